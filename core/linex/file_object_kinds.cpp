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
    LogFlockRecord("calling fcntl for ", record);
    int result = fcntl(fd, wait ? F_SETLKW64 : F_SETLK64, &record);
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
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;  // [first, end)
    std::int64_t cursor = released.Start;
    const std::int64_t end = released.End();
    for (auto holder : FindOverlappingRegions(start, len)) {
        if (holder->first == released)
            continue;
        SAFE_ASSERT(holder->first.Overlaps(released));
        SAFE_ASSERT(holder->second.Type == LOCK_SHARED);
        SAFE_ASSERT(holder->second.LockCount >= 1);
        if (cursor >= end)
            break;
        if (holder->first.Start <= cursor) {
            cursor = std::max(cursor, holder->first.End());
        } else {
            gaps.emplace_back(cursor, holder->first.Start);
            cursor = holder->first.End();
        }
    }
    if (cursor < end)
        gaps.emplace_back(cursor, end);
    for (const auto& [gapStart, gapEnd] : gaps) {
        int res = SysLockOp(fd, gapStart, gapEnd - gapStart, LOCK_NONE, false);
        SAFE_ASSERT(res == 0);
    }
}

int WindowsFileObject::SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) {
    return RecordLockOp(fd, start, len, type, wait);
}

void WindowsFileObject::DoUnlockRegion(int fd, std::int64_t start, std::int64_t len) {
    LogLockTrace("DoUnlockRegion", fd);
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
    SAFE_ASSERT(path[0] == '/');
    if (IsNetworkMountPath(path))
        return std::make_unique<WindowsFileObject>();
    return std::make_unique<WindowsFileObjectNoRanges>();
}

}  // namespace Linex
