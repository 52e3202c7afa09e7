#include "core/linex/file_lock_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <new>

#include "core/common/safe_assert.h"
#include "core/linex/lock_log.h"

namespace Linex {

FileRegion::FileRegion(std::int64_t start, std::int64_t len, std::int32_t ownerFd)
    : Start(start), Len(len), OwnerFd(ownerFd) {
    SAFE_ASSERT(start >= 0);
    SAFE_ASSERT(len >= 0);
    SAFE_ASSERT(ownerFd >= -1);
}

FileObject::~FileObject() { CloseFds(); }

int FileObject::AccessIndex(int openFlags) {
    if ((openFlags & O_RDWR) != 0)
        return 2;
    return openFlags & 1;
}

int FileObject::TakeIdleFd(int accessIndex) {
    auto& queue = idleFds_[static_cast<std::size_t>(accessIndex)];
    if (queue.empty())
        return -1;
    int fd = queue.front();
    queue.erase(queue.begin());
    return fd;
}

bool FileObject::ParkFd(int fd, int accessIndex) {
    auto& queue = idleFds_[static_cast<std::size_t>(accessIndex)];
    SAFE_ASSERT(queue.size() < queue.capacity());
    if (queue.size() == queue.capacity())
        return false;
    queue.push_back(fd);
    return true;
}

void FileObject::ReserveParking(int accessIndex) {
    const auto index = static_cast<std::size_t>(accessIndex);
    idleFds_[index].reserve(descriptorsOfMode_[index] + 1);
    ++descriptorsOfMode_[index];
}

void FileObject::ReleaseParking(int accessIndex) {
    const auto index = static_cast<std::size_t>(accessIndex);
    SAFE_ASSERT(descriptorsOfMode_[index] > 0);
    if (descriptorsOfMode_[index] > 0)
        --descriptorsOfMode_[index];
}

void FileObject::CloseFds() {
    LogLockTrace("CloseFds", -1);
    for (std::size_t index = 0; index < idleFds_.size(); ++index) {
        for (int fd : idleFds_[index]) {
            int result = close(fd);
            SAFE_ASSERT(result == 0);
            ReleaseParking(static_cast<int>(index));
        }
        idleFds_[index].clear();
    }
}

std::size_t FileObject::WaiterCount() {
    MutexLock lock(mutex_);
    return waiters_.size();
}

bool FileObject::CanLock(const FileRegion& region, LockType type) const {
    // The owner does not matter: a descriptor conflicts with its own locks too,
    // there is no upgrade from shared to exclusive.
    bool free = true;
    VisitOverlappingRegions(region.Start, region.Len, [&](const FileRegion&, const RegionState& held) {
        free = type == LOCK_SHARED && held.Type == LOCK_SHARED;
        return free;
    });
    if (!free)
        return false;
    // A request the system has not answered may yet be refused: the same region
    // of the same descriptor waits for that answer instead of counting on it.
    for (const LockRequest& pending : pending_) {
        if (pending.region.Overlaps(region) &&
            (type != LOCK_SHARED || pending.type != LOCK_SHARED || pending.region == region))
            return false;
    }
    return true;
}

void FileObject::AddRegion(const FileRegion& region, LockType type) {
    auto it = regions_.find(region);
    if (it != regions_.end()) {
        SAFE_ASSERT(it->second.Type == LOCK_SHARED && type == LOCK_SHARED);
        ++it->second.LockCount;
        return;
    }
    regions_.emplace(region, RegionState{type, 1});
}

void FileObject::ReleaseRegion(RegionMap::iterator stored) {
    const FileRegion& region = stored->first;
    DoUnlockRegion(region.OwnerFd, region.Start, region.Len);
    regions_.erase(stored);
    GrantWaiters();
}

void FileObject::GrantWaiters() {
    // Every waiter that can now go is let go, oldest first; a waiter left queued
    // would otherwise wait for a release that may never come although nothing
    // in the process stands in its way. A granted request stays reserved among
    // the pending ones until its thread has the system's answer.
    for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
        auto next = std::next(waiter);
        if (CanLock(waiter->region, waiter->type)) {
            *waiter->granted = true;
            pthread_cond_signal(waiter->condition);
            pending_.splice(pending_.end(), waiters_, waiter);
        }
        waiter = next;
    }
}

// Called with the file's mutex held exactly once; returns with it held.
int FileObject::WaitForGrant(const FileRegion& region, LockType type, RequestList::iterator& request) {
    pthread_cond_t condition;
    int result = pthread_cond_init(&condition, nullptr);
    if (result != 0)
        return result;
    bool granted = false;
    try {
        request = waiters_.insert(waiters_.end(), LockRequest{region, type, &condition, &granted});
    } catch (const std::bad_alloc&) {
        pthread_cond_destroy(&condition);
        return ENOMEM;
    }
    while (!granted)
        pthread_cond_wait(&condition, mutex_.Native());
    pthread_cond_destroy(&condition);
    request->condition = nullptr;
    request->granted = nullptr;
    return 0;
}

// Called with the file's mutex held and the request among the pending ones.
int FileObject::AcquireFromSystem(const FileRegion& region, LockType type, bool wait) {
    auto held = regions_.find(region);
    if (held != regions_.end()) {
        // The same shared region again: the system granted it already.
        SAFE_ASSERT(held->second.Type == LOCK_SHARED && type == LOCK_SHARED);
        ++held->second.LockCount;
        return 0;
    }
    int result;
    if (wait) {
        // The system may block for another process; nobody in this process
        // must be held up meanwhile.
        mutex_.Unlock();
        result = SysLockOp(region.OwnerFd, region.Start, region.Len, type, true);
        const int error = errno;
        mutex_.Lock();
        errno = error;
    } else {
        result = SysLockOp(region.OwnerFd, region.Start, region.Len, type, false);
    }
    if (result != 0)
        return errno;
    try {
        AddRegion(region, type);
    } catch (const std::bad_alloc&) {
        // A lock that cannot be recorded could never be released: give it back.
        DoUnlockRegion(region.OwnerFd, region.Start, region.Len);
        return ENOMEM;
    }
    return 0;
}

int FileObject::LockRegion(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) {
    LogLockTrace("LockRegion", fd);
    const FileRegion region(start, len, fd);
    MutexLock lock(mutex_);
    RequestList::iterator request;
    int error = 0;
    if (CanLock(region, type)) {
        try {
            request = pending_.insert(pending_.end(), LockRequest{region, type, nullptr, nullptr});
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    } else {
        error = wait ? WaitForGrant(region, type, request) : EAGAIN;
    }
    if (error == 0) {
        error = AcquireFromSystem(region, type, wait);
        pending_.erase(request);
        // The request stood in the way of others while it was pending.
        GrantWaiters();
    }
    if (error != 0) {
        LogLockError("LockRegion", __LINE__, error, fd);
        errno = error;
        return -1;
    }
    return 0;
}

int FileObject::UnlockRegion(int fd, std::int64_t start, std::int64_t len) {
    LogLockTrace("UnlockRegion", fd);
    const FileRegion region(start, len, fd);
    MutexLock lock(mutex_);
    auto stored = regions_.find(region);
    if (stored == regions_.end()) {
        // An unlock has to name a locked range exactly.
        LogLockError("UnlockRegion", __LINE__, EINVAL, fd);
        errno = EINVAL;
        return -1;
    }
    if (stored->second.LockCount > 1) {
        --stored->second.LockCount;
        return 0;
    }
    ReleaseRegion(stored);
    return 0;
}

void FileObject::ReleaseRegionsOf(int fd) {
    // A close runs this, so it walks the regions in place instead of
    // collecting them. Releasing one erases it alone and only moves waiters to
    // the pending requests; their threads need the mutex held here.
    for (auto it = regions_.begin(); it != regions_.end();) {
        const auto next = std::next(it);
        // A shared region held several times is released at every level: a
        // level left behind would belong to a descriptor nobody can unlock any more.
        if (it->first.OwnerFd == fd)
            ReleaseRegion(it);
        it = next;
    }
}

}  // namespace Linex
