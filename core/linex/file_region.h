#pragma once
// Byte ranges held by one descriptor, and what the registry keeps for each.
#include <cstdint>
#include <limits>

namespace Linex {

enum LockType : std::int32_t {
    LOCK_NONE = 0,  // unlock
    LOCK_SHARED = 1,
    LOCK_EXCLUSIVE = 2,
};

// The largest file offset; a lock "to the end of the file" reaches it.
inline constexpr std::int64_t kLargestOffset = std::numeric_limits<std::int64_t>::max();

struct FileRegion {
    std::int64_t Start;
    std::int64_t Len;
    std::int32_t OwnerFd;  // -1 in ranges used only for searching

    // A negative start or length, or an owner below -1, is reported as an assertion.
    FileRegion(std::int64_t start, std::int64_t len, std::int32_t ownerFd);

    // First offset past the range; Start + Len never exceeds the largest offset.
    std::int64_t End() const { return Start + Len; }
    bool Overlaps(const FileRegion& other) const {
        return Start < other.End() && other.Start < End();
    }
    bool ReachesLargestOffset() const { return Len == kLargestOffset - Start; }

    friend bool operator<(const FileRegion& a, const FileRegion& b) {
        if (a.Start != b.Start)
            return a.Start < b.Start;
        if (a.Len != b.Len)
            return a.Len < b.Len;
        return a.OwnerFd < b.OwnerFd;
    }
    friend bool operator==(const FileRegion& a, const FileRegion& b) {
        return a.Start == b.Start && a.Len == b.Len && a.OwnerFd == b.OwnerFd;
    }
};

struct RegionState {
    LockType Type = LOCK_NONE;    // never LOCK_NONE for a stored region
    std::uint32_t LockCount = 0;  // only shared locks are held more than once
};

}  // namespace Linex
