#pragma once
// One FileObject per file identity keeps every byte-range lock that the
// process's descriptors hold on that file, so that two descriptors of one
// process conflict with each other (POSIX record locks never do), and it parks
// descriptors whose close would drop the system locks of the others.
//
// Lock order: the registry's mutex before a FileObject's mutex, never after.
#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <vector>

#include "core/common/mutex.h"
#include "core/common/non_copyable.h"
#include "core/linex/file_region.h"

namespace Linex {

class FileObject : private Common::NonCopyable {
public:
    virtual ~FileObject();

    // Takes the lock (start, len) for `fd`. A conflict with another region held
    // or requested in the process fails with EAGAIN, or with `wait` blocks until
    // a release grants it; then the system is asked, and the region is recorded
    // only once the system has granted it. 0, or -1 with errno.
    int LockRegion(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait);
    // Releases exactly the region (start, len) of `fd` once; EINVAL when `fd`
    // holds no such region.
    int UnlockRegion(int fd, std::int64_t start, std::int64_t len);

    // The registry's side. The caller holds GetMutex().
    Mutex& GetMutex() { return mutex_; }
    // Queue index of the access mode in open flags: 0 read, 1 write, 2 both.
    static int AccessIndex(int openFlags);
    // The oldest parked descriptor of the access mode, or -1.
    int TakeIdleFd(int accessIndex);
    void ParkFd(int fd, int accessIndex);
    // Drops every region of `fd`, however often it holds each.
    void ReleaseRegionsOf(int fd);
    // Granted regions, and requests that the system has not answered yet: a
    // close of another descriptor would drop the lock the system is about to grant.
    bool HasRegions() const { return !regions_.empty() || !pending_.empty(); }
    // Closes every parked descriptor.
    void CloseFds();
    void AddReference() { ++refCount_; }
    // The number of registered descriptors left.
    std::int32_t DropReference() { return --refCount_; }

protected:
    using RegionMap = std::map<FileRegion, RegionState>;

    FileObject() = default;

    // How many lock requests wait for other holders in the process; takes the mutex.
    std::size_t WaiterCount();

    // Asks the system for the lock, or releases it with LOCK_NONE.
    virtual int SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) = 0;
    // Releases the system lock of a region that is being released; called while
    // the region is still stored.
    virtual void DoUnlockRegion(int fd, std::int64_t start, std::int64_t len) = 0;

    // Every stored region that overlaps (start, len), in region order.
    std::vector<RegionMap::const_iterator> FindOverlappingRegions(std::int64_t start, std::int64_t len) const;

private:
    // A lock request that the process allows or waits for; the waiting thread's
    // condition variable and granted flag are null for one that never waited.
    struct LockRequest {
        FileRegion region;
        LockType type;
        pthread_cond_t* condition;
        bool* granted;
    };
    using RequestList = std::list<LockRequest>;

    bool CanLock(const FileRegion& region, LockType type) const;
    void AddRegion(const FileRegion& region, LockType type);
    void ReleaseRegion(const FileRegion& region);
    // Moves every waiter that can now be allowed, oldest first, to the pending requests.
    void GrantWaiters();
    // Queues the request and waits until it is granted; on success `request`
    // names it among the pending requests.
    int WaitForGrant(const FileRegion& region, LockType type, RequestList::iterator& request);
    // Asks the system for a request allowed in the process and records the
    // region when it is granted; 0, or an errno value.
    int AcquireFromSystem(const FileRegion& region, LockType type, bool wait);

    Mutex mutex_;
    std::array<std::deque<int>, 3> idleFds_;
    // Only what the system has granted.
    RegionMap regions_;
    RequestList waiters_;
    // Requests allowed in the process whose system call has not returned; they
    // stand in the way of conflicting requests as held regions do.
    RequestList pending_;
    std::int32_t refCount_ = 0;
};

}  // namespace Linex
