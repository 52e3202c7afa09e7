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
    // ParkFd and ReleaseRegionsOf run in a close, often from a destructor,
    // so they never allocate. ParkFd uses the room reserved when the
    // descriptor was opened, and is false only when that room is missing.
    bool ParkFd(int fd, int accessIndex);
    // Drops every region of `fd`, however often it holds each.
    void ReleaseRegionsOf(int fd);
    // A descriptor opened afresh makes room to be parked one day (throws
    // std::bad_alloc when it cannot); one closed for good gives that room back.
    void ReserveParking(int accessIndex);
    void ReleaseParking(int accessIndex);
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

    // Calls `visit(region, state)` for every stored region that overlaps
    // (start, len), in region order, until it returns false. Nothing is
    // allocated: a release runs it while a descriptor is being closed.
    template <class Visit>
    void VisitOverlappingRegions(std::int64_t start, std::int64_t len, Visit visit) const {
        // Regions are ordered by start, so a long region that begins well
        // before `start` can still reach into the range: every region starting
        // before the range's end has to be looked at.
        const FileRegion range(start, len, -1);
        for (auto it = regions_.begin(); it != regions_.end() && it->first.Start < range.End(); ++it) {
            if (it->first.Overlaps(range) && !visit(it->first, it->second))
                return;
        }
    }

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
    // Gives the system lock back and forgets the region at every level.
    void ReleaseRegion(RegionMap::iterator stored);
    // Moves every waiter that can now be allowed, oldest first, to the pending requests.
    void GrantWaiters();
    // Queues the request and waits until it is granted; on success `request`
    // names it among the pending requests.
    int WaitForGrant(const FileRegion& region, LockType type, RequestList::iterator& request);
    // Asks the system for a request allowed in the process and records the
    // region when it is granted; 0, or an errno value.
    int AcquireFromSystem(const FileRegion& region, LockType type, bool wait);

    Mutex mutex_;
    // Oldest first; each has room for every descriptor of its access mode
    // that is registered or parked.
    std::array<std::vector<int>, 3> idleFds_;
    std::array<std::size_t, 3> descriptorsOfMode_{};
    // Only what the system has granted.
    RegionMap regions_;
    RequestList waiters_;
    // Requests allowed in the process whose system call has not returned; they
    // stand in the way of conflicting requests as held regions do.
    RequestList pending_;
    std::int32_t refCount_ = 0;
};

}  // namespace Linex
