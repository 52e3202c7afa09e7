#pragma once
// Byte-range locks with per-open-file semantics on Linux. A lock belongs to
// one descriptor: two opens of one file conflict even inside this process, and
// closing one open leaves the locks of the others in place, which plain POSIX
// record locks (owned by the process) do not give. The file layer opens,
// closes and locks every file through these three entries instead of `open`,
// `close` and `fcntl`. Any thread may call them.
#include <fcntl.h>
#include <sys/types.h>

// Opens `path` (absolute) like `open`. A descriptor parked by an earlier
// close of the same file with the same access mode is handed out again, at
// offset 0 and with O_TRUNC and O_APPEND of this request applied.
// Returns the descriptor, or -1 with errno.
int GetDescriptor(const char* path, int flags, mode_t mode);

// Closes a descriptor from GetDescriptor and drops its locks. While other
// descriptors of the file still hold locks the descriptor stays open, parked,
// so that the process keeps its system locks. 0, or -1 with errno (EBADF for
// a descriptor that is not registered).
int LinuxExClose(int fd);

// Sets or releases a byte-range lock. `command` is F_SETLK64 (fails with
// EAGAIN on a conflict) or F_SETLKW64 (waits); the record's l_type F_RDLCK
// asks for a shared lock, F_WRLCK for an exclusive one, anything else
// releases. l_whence must be SEEK_SET; l_len 0 means to the end of the file.
// An unlock must name exactly a range this descriptor locked.
// 0, or -1 with errno.
int LinuxExRangeLock(int fd, int command, struct flock64* record);
