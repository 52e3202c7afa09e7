// Change notification of the POSIX directory on its polling thread: entries
// created, replaced and removed are reported once per arming, a watcher that
// throws does not end the thread, and the thread goes with the last watch.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/file/unix/posixsp/dir_change_notification.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; a passing test never waits this long.
constexpr auto kPatience = 10s;
// Comfortably more than a polling round and the file system's time stamp step.
constexpr auto kSettle = 60ms;

class CountingWatcher : public DirectoryWatcher {
public:
    void Notify(i_dir& changed) override {
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            lastPath_ = changed.GetFullPath();
            if (rearm_) changed.ContinueNotification();
        }
        changed_.notify_all();
        if (throwInside_) throw std::runtime_error("watcher failure");
    }

    // True when the calls reach `count` in time.
    bool WaitForCalls(int count, std::chrono::milliseconds patience = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return calls_ >= count; });
    }
    int Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    String LastPath() {
        std::lock_guard lock(mutex_);
        return lastPath_;
    }
    void RearmInside(bool on) { rearm_ = on; }
    void ThrowInside(bool on) { throwInside_ = on; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    String lastPath_;
    std::atomic<bool> rearm_{false};
    std::atomic<bool> throwInside_{false};
};

// Releases the creator's reference when the test is done with the watcher.
struct WatcherReference {
    void operator()(DirectoryWatcher* watcher) const { watcher->Release(); }
};
using WatcherPointer = std::unique_ptr<CountingWatcher, WatcherReference>;

// Threads of this process that carry the notification thread's name; other
// threads (the test framework's, a user-mode emulator's) are not counted.
std::size_t NotificationThreads() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == kDirNotificationThreadName) ++count;
        }
        closedir(tasks);
    }
    return count;
}

// A joined thread can stay listed for a moment while the kernel (or a user-mode
// emulator) finishes tearing it down, so a count that must drop is waited for,
// within a bound.
std::size_t NotificationThreadsSettlingAt(std::size_t expected) {
    for (int round = 0; round < 500 && NotificationThreads() != expected; ++round) usleep(2000);
    return NotificationThreads();
}

class DirChangeNotificationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetNotificationRoundPeriod(20); }
    static void TearDownTestSuite() { SetNotificationRoundPeriod(1000); }

    DirChangeNotificationTest() : watcher(new CountingWatcher) {}

    // The first look at a folder only learns its stamp, so a change is made
    // again until one is seen (normally at the first try).
    void CreateUntilNotified() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::this_thread::sleep_for(kSettle);
            WriteWholeFile(temp.File("created-" + std::to_string(attempt)), "x");
            if (watcher->WaitForCalls(1, 10 * kSettle)) return;
        }
        FAIL() << "no change was reported";
    }

    TempDir temp;
    WatcherPointer watcher;
};

TEST_F(DirChangeNotificationTest, ReportsCreatedReplacedAndRemovedEntriesOncePerArming) {
    WriteWholeFile(temp.File("kept"), "old");
    auto dir = std::make_unique<posix_dir>(temp.Path());
    dir->EnableNotification(watcher.get());
    ASSERT_FALSE(dir->HasFailed());

    CreateUntilNotified();
    EXPECT_EQ(watcher->LastPath(), Common::FromUtf8(temp.Path() + "/"));

    // A file replaced the way editors save it: written aside, renamed over.
    dir->ContinueNotification();
    std::this_thread::sleep_for(kSettle);
    WriteWholeFile(temp.File("kept.new"), "new");
    ASSERT_EQ(std::rename(temp.File("kept.new").c_str(), temp.File("kept").c_str()), 0);
    EXPECT_TRUE(watcher->WaitForCalls(2));

    dir->ContinueNotification();
    std::this_thread::sleep_for(kSettle);
    ASSERT_EQ(std::remove(temp.File("kept").c_str()), 0);
    EXPECT_TRUE(watcher->WaitForCalls(3));

    // Not re-armed: further changes go unreported.
    std::this_thread::sleep_for(kSettle);
    WriteWholeFile(temp.File("unseen"), "x");
    std::this_thread::sleep_for(5 * kSettle);
    EXPECT_EQ(watcher->Calls(), 3);
}

TEST_F(DirChangeNotificationTest, TheWatcherReArmsFromInsideAndMayThrow) {
    watcher->RearmInside(true);
    watcher->ThrowInside(true);
    posix_dir dir(temp.Path());
    dir.EnableNotification(watcher.get());
    CreateUntilNotified();
    // Re-armed through the temporary directory: the next change is seen too,
    // so the exception ended neither the call's clean-up nor the thread.
    std::this_thread::sleep_for(kSettle);
    const int before = watcher->Calls();
    WriteWholeFile(temp.File("after-throw"), "x");
    EXPECT_TRUE(watcher->WaitForCalls(before + 1));
}

TEST_F(DirChangeNotificationTest, RemovedFolderIsAChange) {
    const std::string folder = temp.File("watched");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    posix_dir dir(folder);
    dir.EnableNotification(watcher.get());
    std::this_thread::sleep_for(5 * kSettle);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    EXPECT_TRUE(watcher->WaitForCalls(1));
    dir.ContinueNotification();
    std::this_thread::sleep_for(kSettle);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_TRUE(watcher->WaitForCalls(2));
}

TEST_F(DirChangeNotificationTest, TheThreadGoesWithTheLastWatch) {
    // Nothing watches yet: a notification thread still listed is one an earlier
    // watch ended and that is being torn down.
    ASSERT_EQ(NotificationThreadsSettlingAt(0), 0u);
    auto first = std::make_unique<posix_dir>(temp.Path());
    auto second = std::make_unique<posix_dir>(temp.Path());
    first->EnableNotification(watcher.get());
    second->EnableNotification(watcher.get());
    // Enabling again with the same watcher keeps it alive and re-arms.
    second->EnableNotification(watcher.get());
    EXPECT_EQ(NotificationThreads(), 1u);
    first.reset();
    EXPECT_EQ(NotificationThreads(), 1u);
    second.reset();
    // With the last watching directory gone no notification thread is left,
    // once a joined one has had up to a second to drop out of the task list.
    EXPECT_EQ(NotificationThreadsSettlingAt(0), 0u);

    // Disabling is also how a directory lets go; the watcher is still usable.
    posix_dir again(temp.Path());
    again.EnableNotification(watcher.get());
    EXPECT_EQ(NotificationThreads(), 1u);
    again.EnableNotification(nullptr);
    EXPECT_FALSE(again.HasFailed());
    EXPECT_EQ(NotificationThreadsSettlingAt(0), 0u);
    EXPECT_EQ(watcher->Calls(), 0);
}

TEST_F(DirChangeNotificationTest, TheWatchHoldsItsWatcherUntilItEnds) {
    struct FlaggingWatcher : DirectoryWatcher {
        explicit FlaggingWatcher(bool& gone) : gone(gone) {}
        ~FlaggingWatcher() override { gone = true; }
        void Notify(i_dir&) override {}
        bool& gone;
    };
    bool firstGone = false, secondGone = false;
    auto* first = new FlaggingWatcher(firstGone);
    auto* second = new FlaggingWatcher(secondGone);
    posix_dir dir(temp.Path());
    dir.EnableNotification(first);
    first->Release();
    EXPECT_FALSE(firstGone);
    // Replacing the watcher lets go of the old one.
    dir.EnableNotification(second);
    second->Release();
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    dir.EnableNotification(nullptr);
    EXPECT_TRUE(secondGone);
}

TEST_F(DirChangeNotificationTest, ContinueWithoutNotificationChangesNothing) {
    posix_dir dir(temp.File("missing"));
    dir.Remove(u"nothing-here");
    const Common::ErrorKind kind = dir.LastError().Kind();
    ASSERT_NE(kind, 0u);
    dir.ContinueNotification();
    EXPECT_EQ(dir.LastError().Kind(), kind);
}

}  // namespace
