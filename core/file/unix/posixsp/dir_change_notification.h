#pragma once
// Change notification of the POSIX directory. A caller hands a DirectoryWatcher
// to posix_dir::EnableNotification; one polling thread looks at the watched
// folders in turn and calls the watcher when a folder's modification time
// differs from the one it saw last. A notification is one-shot: the folder is
// off the watch list until ContinueNotification re-arms it.
//
// Only the folder's own modification time is compared, so entries created,
// removed or renamed in it are seen; a file rewritten in place is not.
//
// The thread starts with the first watched folder and is stopped and joined
// when the last one lets go of its watch (or at process exit). It carries the
// name below, so that it can be told apart in the process's thread list.
#include <atomic>
#include <cstdint>

class i_dir;

inline constexpr char kDirNotificationThreadName[] = "dir-notify";

class DirectoryWatcher {
public:
    // Runs on the notification thread with a temporary directory for the
    // watched path, valid only during the call. It may re-arm the watch through
    // that directory (ContinueNotification, or EnableNotification with a
    // watcher). Exceptions are caught and dropped on the thread.
    virtual void Notify(i_dir& changed) = 0;

    // The creator holds the first reference; EnableNotification takes one of
    // its own. The watcher deletes itself when the last one is released.
    void AddReference() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

protected:
    DirectoryWatcher() = default;
    virtual ~DirectoryWatcher() = default;

private:
    std::atomic<std::uint32_t> references_{1};
};

// The notification thread's pace: how long one round over all watched folders
// takes (1000 ms until set; at least 1 ms). Each wake-up examines one folder,
// and wake-ups come no closer than a tenth of a round, so a change is seen
// within about one round. A program that needs changes sooner sets it before
// or while watching; it applies from the thread's next wait.
void SetNotificationRoundPeriod(std::uint32_t milliseconds);
