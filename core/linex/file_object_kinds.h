#pragma once
// How the system is asked for a lock depends on the file system: local files
// get record locks with careful partial unlocking; CIFS mounts honour record
// locks only under the network mount folders, and elsewhere whole-file flock.
#include <cstdint>
#include <memory>

#include "core/linex/file_lock_object.h"

namespace Linex {

inline constexpr std::uint32_t kCifsMagic = 0xFF534D42;

// Record locks; on release the system keeps every byte that another region of
// the process still holds (record locks belong to the process, not to the descriptor).
class PosixFileObject : public FileObject {
protected:
    int SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) override;
    void DoUnlockRegion(int fd, std::int64_t start, std::int64_t len) override;
};

// Record locks, released over the whole range.
class WindowsFileObject : public FileObject {
protected:
    int SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) override;
    void DoUnlockRegion(int fd, std::int64_t start, std::int64_t len) override;
};

// Whole-file flock only; any other range fails with EOPNOTSUPP.
class WindowsFileObjectNoRanges : public WindowsFileObject {
protected:
    int SysLockOp(int fd, std::int64_t start, std::int64_t len, LockType type, bool wait) override;
};

// True for "/tmp/.mnt_net_" plus six characters, alone or followed by "/".
bool IsNetworkMountPath(const char* path);

// The kind for a file with the statfs type `fileSystemType` opened by `path`.
std::unique_ptr<FileObject> CreateFileObject(std::uint32_t fileSystemType, const char* path);

}  // namespace Linex
