// The polling thread of the directory change notification and the watch list
// it walks. One mutex guards the thread handle, the list and every record.
#include "core/file/unix/posixsp/dir_change_notification.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/common/message_ids.h"
#include "core/common/safe_assert.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/include/file/file_error_kinds.h"

namespace {

struct Stamp {
    std::uint32_t seconds;
    std::int32_t nanoseconds;
    bool operator==(const Stamp&) const = default;
};

constexpr Stamp kNotExamined = {0, -1};
constexpr Stamp kUnreadable = {0, -2};

Stamp ReadStamp(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return kUnreadable;
    return {static_cast<std::uint32_t>(status.st_mtim.tv_sec), static_cast<std::int32_t>(status.st_mtim.tv_nsec)};
}

}  // namespace

// One per directory object with notification enabled; shared by the temporary
// directories the thread hands to the watcher.
struct NotificationRecord {
    // A copy, so that a temporary directory that outlives the enabling one can
    // still re-arm the watch.
    std::string path;
    DirectoryWatcher* watcher;  // one reference held
    Stamp stamp = kNotExamined;
    bool listed = false;
    std::int32_t references = 1;
    NotificationRecord* previous = nullptr;
    NotificationRecord* next = nullptr;
};

class DirChangeNotifier {
public:
    static DirChangeNotifier& Instance() {
        static DirChangeNotifier notifier;
        return notifier;
    }

    // At process exit: every directory should have let go of its watch by now.
    ~DirChangeNotifier() {
        std::unique_lock lock(mutex_);
        if (!worker_.joinable()) return;
        SAFE_ASSERT(current_ == nullptr);
        SAFE_ASSERT(listedCount_ == 0);
        StopWorker(lock);
    }

    // The empty error, or why nothing is watched.
    Common::Error Enable(posix_dir& directory, DirectoryWatcher* watcher);
    void Disable(posix_dir& directory);
    void Continue(posix_dir& directory) {
        std::lock_guard lock(mutex_);
        if (directory.notification_ != nullptr) AddToWatchList(directory.notification_);
    }

    void SetRoundPeriod(std::uint32_t milliseconds) {
        std::lock_guard lock(mutex_);
        roundMs_ = std::max<std::uint32_t>(milliseconds, 1);
    }

private:
    DirChangeNotifier() = default;

    bool EnsureWorker(std::unique_lock<std::mutex>& lock);
    void StopWorker(std::unique_lock<std::mutex>& lock);
    void Run();
    void Examine(std::unique_lock<std::mutex>& lock, NotificationRecord* record);
    void Notify(std::unique_lock<std::mutex>& lock, NotificationRecord* record);
    // Returns the watcher whose reference the caller releases once the mutex is
    // no longer held (a watcher's destructor may use notification itself), or null.
    [[nodiscard]] DirectoryWatcher* DropReference(std::unique_lock<std::mutex>& lock, NotificationRecord* record);
    void AddToWatchList(NotificationRecord* record);
    void RemoveFromWatchList(NotificationRecord* record);
    bool IsWorkerThread() const { return workerId_ == std::this_thread::get_id(); }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
    // The thread that serves the list; any other worker still running ends.
    std::thread::id workerId_;
    bool workerFinished_ = false;
    NotificationRecord* current_ = nullptr;  // examined next
    std::uint32_t listedCount_ = 0;
    std::uint32_t recordCount_ = 0;
    std::uint32_t roundMs_ = 1000;
};

Common::Error DirChangeNotifier::Enable(posix_dir& directory, DirectoryWatcher* watcher) {
    std::unique_lock lock(mutex_);
    if (NotificationRecord* record = directory.notification_) {
        // The new watcher gains its reference before the old one is released,
        // so enabling twice with the same watcher keeps it alive.
        watcher->AddReference();
        DirectoryWatcher* replaced = record->watcher;
        record->watcher = watcher;
        AddToWatchList(record);
        lock.unlock();
        replaced->Release();
        return Common::EmptyError();
    }
    NotificationRecord* record = nullptr;
    try {
        record = new NotificationRecord{directory.LocalPath(), watcher};
    } catch (const std::bad_alloc&) {
        return MakeFileError(POSIX_FILE_ERROR_SITE("EnableNotification"), FileErrors::kNotEnoughMemory);
    }
    if (!EnsureWorker(lock)) {
        delete record;
        return MakeFileError(POSIX_FILE_ERROR_SITE("EnableNotification"), FileErrors::kOpenError);
    }
    watcher->AddReference();
    ++recordCount_;
    directory.notification_ = record;
    AddToWatchList(record);
    return Common::EmptyError();
}

void DirChangeNotifier::Disable(posix_dir& directory) {
    std::unique_lock lock(mutex_);
    NotificationRecord* record = directory.notification_;
    directory.notification_ = nullptr;
    DirectoryWatcher* released = record != nullptr ? DropReference(lock, record) : nullptr;
    lock.unlock();
    if (released != nullptr) released->Release();
}

DirectoryWatcher* DirChangeNotifier::DropReference(std::unique_lock<std::mutex>& lock, NotificationRecord* record) {
    if (--record->references != 0) return nullptr;
    if (record->listed) RemoveFromWatchList(record);
    DirectoryWatcher* watcher = record->watcher;
    delete record;
    // The last watch gone: the thread is stopped and joined, unless this is the
    // thread itself, which ends on its own when the watcher call returns.
    if (--recordCount_ == 0 && worker_.joinable() && !IsWorkerThread()) StopWorker(lock);
    return watcher;
}

bool DirChangeNotifier::EnsureWorker(std::unique_lock<std::mutex>& lock) {
    (void)lock;
    if (worker_.joinable()) {
        if (!workerFinished_) return true;
        // It left its loop under this mutex and takes it no more.
        worker_.join();
    }
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    // Named before Enable returns; a name refused costs nothing but the name.
    (void)pthread_setname_np(worker_.native_handle(), kDirNotificationThreadName);
    // The new thread waits for this mutex, so it sees its own id here first.
    workerId_ = worker_.get_id();
    workerFinished_ = false;
    return true;
}

void DirChangeNotifier::StopWorker(std::unique_lock<std::mutex>& lock) {
    std::thread stopping = std::move(worker_);
    workerId_ = std::thread::id();
    wake_.notify_all();
    lock.unlock();
    stopping.join();
    lock.lock();
}

void DirChangeNotifier::AddToWatchList(NotificationRecord* record) {
    if (record->listed) return;
    ++listedCount_;
    record->listed = true;
    if (current_ != nullptr) {
        // Just before the current one: after every record already listed.
        record->next = current_;
        record->previous = current_->previous;
        current_->previous->next = record;
        current_->previous = record;
        return;
    }
    record->next = record;
    record->previous = record;
    current_ = record;
    wake_.notify_all();
}

void DirChangeNotifier::RemoveFromWatchList(NotificationRecord* record) {
    record->listed = false;
    --listedCount_;
    if (record->next == record) {
        current_ = nullptr;
    } else {
        record->previous->next = record->next;
        record->next->previous = record->previous;
        if (current_ == record) current_ = record->next;
    }
    record->next = record->previous = nullptr;
}

void DirChangeNotifier::Run() {
    std::unique_lock lock(mutex_);
    while (IsWorkerThread() && recordCount_ != 0) {
        if (current_ == nullptr) {
            wake_.wait(lock);
            continue;
        }
        NotificationRecord* record = current_;
        current_ = record->next;
        Examine(lock, record);
        if (!IsWorkerThread() || recordCount_ == 0 || current_ == nullptr) continue;
        // One folder per wake-up: a round over all of them takes about one
        // period, and wake-ups come no closer than a tenth of it.
        const std::uint32_t delayMs = std::max(roundMs_ / std::max<std::uint32_t>(listedCount_, 1), roundMs_ / 10);
        wake_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs));
    }
    if (IsWorkerThread()) workerFinished_ = true;
}

void DirChangeNotifier::Examine(std::unique_lock<std::mutex>& lock, NotificationRecord* record) {
    const Stamp now = ReadStamp(record->path);
    if (now == record->stamp) return;
    if (record->stamp == kNotExamined) {
        // The first look only learns the stamp.
        record->stamp = now;
        return;
    }
    record->stamp = now;
    if (record->listed) RemoveFromWatchList(record);
    Notify(lock, record);
}

void DirChangeNotifier::Notify(std::unique_lock<std::mutex>& lock, NotificationRecord* record) {
    // The temporary directory shares the record, so that the watcher can re-arm
    // it; both references keep the record alive while the mutex is released.
    ++record->references;
    DirectoryWatcher* watcher = record->watcher;
    watcher->AddReference();
    lock.unlock();
    bool attached = false;
    try {
        posix_dir changed(record->path);
        changed.notification_ = record;
        attached = true;
        watcher->Notify(changed);
        // Its destructor lets go of its share of the record.
    } catch (...) {
        // Nothing a watcher throws may end the thread or the process.
    }
    watcher->Release();
    lock.lock();
    if (attached) return;
    if (DirectoryWatcher* released = DropReference(lock, record)) {
        lock.unlock();
        released->Release();
        lock.lock();
    }
}

void posix_dir::EnableNotification(DirectoryWatcher* watcher) {
    if (watcher == nullptr) {
        // A directory that never watched leaves the notifier alone (it may be a
        // static object destroyed after it).
        if (notification_ != nullptr) DirChangeNotifier::Instance().Disable(*this);
        ClearLastError();
    } else {
        SetLastError(DirChangeNotifier::Instance().Enable(*this, watcher));
    }
}

void posix_dir::ContinueNotification() {
    if (notification_ != nullptr) DirChangeNotifier::Instance().Continue(*this);
}

void SetNotificationRoundPeriod(std::uint32_t milliseconds) {
    DirChangeNotifier::Instance().SetRoundPeriod(milliseconds);
}
