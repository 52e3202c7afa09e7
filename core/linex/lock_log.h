#pragma once
// Diagnostic lines of the descriptor registry on standard error, switched on by
// LX_SUPP_LOG: unset or empty is silent, a value starting with "F" or "f"
// ("full") writes trace and error lines, any other value only error lines.
// Writing a line never changes errno.
#include <fcntl.h>

namespace Linex {

enum LockLogLevel : int {
    kLockLogOff = 0,
    kLockLogErrors = 1,
    kLockLogFull = 2,
};

// The level for a value of LX_SUPP_LOG; null stands for an unset variable.
LockLogLevel ParseLockLogLevel(const char* value);
// Read from the environment once per process, on first need.
LockLogLevel CurrentLockLogLevel();

// "called with fd = ..., name = ..." on entry to `operation` (full level).
void LogLockTrace(const char* operation, int fd);
// The failed check at `sourceLine` with `error` (an errno value); errors level and up.
void LogLockError(const char* operation, int sourceLine, int error, int fd);
// The record about to go to fcntl (full level).
void LogFlockRecord(const char* text, const struct flock64& record);
// The lock that the system reports as conflicting, with its owner (full level).
void LogConflictingFlock(const char* text, const struct flock64& record);
// A range that a whole-file-only object refuses (full level).
void LogUnsupportedRange(int type, int fd, long long start, long long len, bool wait);

}  // namespace Linex
