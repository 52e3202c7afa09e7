/*
 * Turns FileObject's abstract lock calls into system calls for three kinds of file. Local files
 * and CIFS paths under a network mount folder get fcntl record locks through RecordLockOp; other
 * CIFS paths get whole-file flock. The record-lock kinds differ only in unlocking: the POSIX kind
 * unlocks just the bytes that no other stored region covers, while the others unlock the whole
 * range.
 */
#include "core/linex/file_object_kinds.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/common/safe_assert.h"
#include "core/linex/lock_log.h"

namespace Linex {

namespace {

constexpr char kNetworkMountPrefix[] = "/tmp/.mnt_net_";
constexpr std::size_t kNetworkMountSuffixLength = 6;

short FlockType(LockType type) {
    switch (type) {
        case LOCK_NONE: return F_UNLCK;
        case LOCK_SHARED: return F_RDLCK;
        default: return F_WRLCK;
    }
}

int RecordLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) {
    LogLockTrace("SysLockOp", fd);
    struct flock64 record {};
    record.l_type = FlockType(type);
    record.l_whence = SEEK_SET;
    record.l_start = start;
    // A range that runs to the largest offset goes as "to the end of the file",
    // so that the system lock also covers whatever the file grows into.
    record.l_len = FileRegion(start, len, fd).ReachesLargestOffset() ? 0 : len;
    // For example, start 100 with length kLargestOffset - 100 goes as l_len 0, while start 100
    // with length 50 keeps l_len 50.
    LogFlockRecord("calling fcntl for ", record);
    int result = fcntl(fd, wait ? F_SETLKW64 : F_SETLK64, &record);
    // The conflicting lock is queried on a copy so the request stays as sent. The query is skipped
    // for unlocks, and errno is put back so the caller sees the fcntl error, not the query's.
    if (result != 0 && CurrentLockLogLevel() >= kLockLogFull) {
        const int error = errno;
        struct flock64 conflicting = record;
        if (type != LOCK_NONE && fcntl(fd, F_GETLK64, &conflicting) == 0)
            LogConflictingFlock("Lock err, busy lock ", conflicting);
        errno = error;
    }
    return result;
}

}  // namespace

int PosixFileObject::SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) {
    return RecordLockOp(fd, start, len, type, wait);
}

void PosixFileObject::DoUnlockRegion(int fd, std::int64_t start, std::int64_t len) {
    LogLockTrace("DoUnlockRegion", fd);
    const FileRegion released(start, len, fd);
    // The gaps between the other holders are unlocked as they are found: a
    // close runs this, and a list of them would need memory.
    const auto unlockGap = [&](std::int64_t gapStart, std::int64_t gapEnd) {
        int res = SysLockOp(fd, gapStart, gapEnd - gapStart, LOCK_NONE, false);
        SAFE_ASSERT(res == 0);
    };
    // Example: releasing (0, 100) while shared regions (10, 20) and (25, 40) are stored unlocks
    // (0, 10) and moves the cursor to 30, then to 65. After the walk it unlocks (65, 100).
    std::int64_t cursor = released.Start;
    const std::int64_t end = released.End();
    VisitOverlappingRegions(start, len, [&](const FileRegion& holder, const RegionState& state) {
        if (holder == released)
            return true;
        SAFE_ASSERT(holder.Overlaps(released));
        SAFE_ASSERT(state.Type == LOCK_SHARED);
        SAFE_ASSERT(state.LockCount >= 1);
        // Past the end no later holder can open a gap, so the walk stops.
        if (cursor >= end)
            return false;
        if (holder.Start > cursor)
            unlockGap(cursor, holder.Start);
        cursor = std::max(cursor, holder.End());
        return true;
    });
    if (cursor < end)
        unlockGap(cursor, end);
}

int WindowsFileObject::SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) {
    return RecordLockOp(fd, start, len, type, wait);
}

void WindowsFileObject::DoUnlockRegion(int fd, std::int64_t start, std::int64_t len) {
    LogLockTrace("DoUnlockRegion", fd);
    // This one call unlocks every byte of the range. For the no-ranges kind, the virtual SysLockOp
    // turns it into a whole-file flock unlock.
    int res = SysLockOp(fd, start, len, LOCK_NONE, false);
    SAFE_ASSERT(res == 0);
}

int WindowsFileObjectNoRanges::SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) {
    LogLockTrace("SysLockOp", fd);
    if (start != 0 || len != kLargestOffset) {
        LogUnsupportedRange(type, fd, start, len, wait);
        errno = EOPNOTSUPP;
        return -1;
    }
    int operation = type == LOCK_NONE ? LOCK_UN : type == LOCK_SHARED ? LOCK_SH : LOCK_EX;
    if (!wait)
        operation |= LOCK_NB;
    return flock(fd, operation);
}

// "/tmp/.mnt_net_abcdef" and "/tmp/.mnt_net_abcdef/x" match. "/tmp/.mnt_net_abc/x" fails at the
// slash, and "/tmp/.mnt_net_abcdefg" fails on the seventh character.
bool IsNetworkMountPath(const char* path) {
    constexpr std::size_t prefixLength = sizeof(kNetworkMountPrefix) - 1;
    if (std::strncmp(path, kNetworkMountPrefix, prefixLength) != 0)
        return false;
    const char* suffix = path + prefixLength;
    for (std::size_t i = 0; i < kNetworkMountSuffixLength; ++i) {
        if (suffix[i] == '\0' || suffix[i] == '/')
            return false;
    }
    const char after = suffix[kNetworkMountSuffixLength];
    return after == '\0' || after == '/';
}

std::unique_ptr<FileObject> CreateFileObject(std::uint32_t fileSystemType, const char* path) {
    if (fileSystemType != kCifsMagic)
        return std::make_unique<PosixFileObject>();
    // The prefix test compares from the root, so a relative path could never match a mount folder.
    SAFE_ASSERT(path[0] == '/');
    if (IsNetworkMountPath(path))
        return std::make_unique<WindowsFileObject>();
    return std::make_unique<WindowsFileObjectNoRanges>();
}

}  // namespace Linex
