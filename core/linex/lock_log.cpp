/*
 * Writes lock diagnostics to standard error, gated by a level read once from LX_SUPP_LOG. Each
 * line is formatted in stack buffers with the time, process and thread ids. Where a descriptor is
 * involved, the line also carries the path /proc/self/fd resolves for it, so no heap memory is
 * needed during a close. Every entry point leaves errno as it found it.
 */
#include "core/linex/lock_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/linex/file_region.h"

namespace {

constexpr std::size_t kMaxLinkTarget = 4095;

// The path behind a descriptor, for the diagnostic lines only. Written into
// the caller's buffer: a close writes these lines and must not need memory.
class DescriptorPath {
public:
    // readlink does not terminate its result, so the returned length places the terminator;
    // reading at most kMaxLinkTarget bytes leaves room for it. A closed descriptor gives "(invalid
    // fd)".
    explicit DescriptorPath(int fd) {
        char link[32];
        std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target_, kMaxLinkTarget);
        if (length < 0)
            std::snprintf(target_, sizeof(target_), "(invalid fd)");
        else
            target_[length] = '\0';
    }
    const char* c_str() const { return target_; }

private:
    char target_[kMaxLinkTarget + 1];
};

const char* FlockTypeName(int type) {
    switch (type) {
        case F_RDLCK: return "F_RDLCK";
        case F_WRLCK: return "F_WRLCK";
        case F_UNLCK: return "F_UNLCK";
        default: return "Unknown";
    }
}

const char* WhenceName(int whence) {
    switch (whence) {
        case SEEK_SET: return "SEEK_SET";
        case SEEK_CUR: return "SEEK_CUR";
        case SEEK_END: return "SEEK_END";
        default: return "Unknown";
    }
}

const char* LockTypeName(int type) {
    switch (type) {
        case Linex::LOCK_NONE: return "LOCK_NONE";
        case Linex::LOCK_SHARED: return "LOCK_SHARED";
        case Linex::LOCK_EXCLUSIVE: return "LOCK_EXCLUSIVE";
        default: return "Unknown";
    }
}

// One line: the prefix "<seconds>:[<pid>:<tid>] <operation>:" and the text.
__attribute__((format(printf, 2, 3))) void WriteLine(const char* operation, const char* format, ...) {
    // snprintf and fputs may change errno, so it is restored and logging never alters the error a
    // caller is about to report.
    const int savedErrno = errno;
    char text[8192];
    int used = std::snprintf(text, sizeof(text), "%llu:[%d:%d] %s:",
                             static_cast<unsigned long long>(std::time(nullptr)), static_cast<int>(getpid()),
                             static_cast<int>(gettid()), operation);
    // When the prefix alone fills the buffer, the message is left out. vsnprintf cuts a message
    // that would overrun the 8192 bytes.
    if (used > 0 && static_cast<std::size_t>(used) < sizeof(text)) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text + used, sizeof(text) - static_cast<std::size_t>(used), format, arguments);
        va_end(arguments);
    }
    std::fputs(text, stderr);
    errno = savedErrno;
}

}  // namespace

namespace Linex {

// Only the first character counts. "full" and "F" give full tracing; "errors" or "1" give errors
// only.
LockLogLevel ParseLockLogLevel(const char* value) {
    if (value == nullptr || value[0] == '\0')
        return kLockLogOff;
    if (value[0] == 'F' || value[0] == 'f')
        return kLockLogFull;
    return kLockLogErrors;
}

LockLogLevel CurrentLockLogLevel() {
    // The local static reads the environment once, on first use. A later change to LX_SUPP_LOG has
    // no effect.
    static const LockLogLevel level = ParseLockLogLevel(std::getenv("LX_SUPP_LOG"));
    return level;
}

void LogLockTrace(const char* operation, int fd) {
    if (CurrentLockLogLevel() < kLockLogFull)
        return;
    const int savedErrno = errno;
    WriteLine(operation, "called with fd = %d, name = %s\n", fd, DescriptorPath(fd).c_str());
    errno = savedErrno;
}

// Logged at the errors level and above, so full tracing includes it; sourceLine is the caller's
// __LINE__.
void LogLockError(const char* operation, int sourceLine, int error, int fd) {
    if (CurrentLockLogLevel() < kLockLogErrors)
        return;
    const int savedErrno = errno;
    WriteLine(operation, "Line = %d, Error = %d, name = %s\n", sourceLine, error, DescriptorPath(fd).c_str());
    errno = savedErrno;
}

void LogFlockRecord(const char* text, const struct flock64& record) {
    if (CurrentLockLogLevel() < kLockLogFull)
        return;
    // An l_len of 0 here means to the end of the file, as RecordLockOp sends for a range reaching
    // the largest offset.
    WriteLine("DumpFlockStruct", "%s: LockType %s, whence %s, start %llu, len %llu\n", text,
              FlockTypeName(record.l_type), WhenceName(record.l_whence),
              static_cast<unsigned long long>(record.l_start), static_cast<unsigned long long>(record.l_len));
}

void LogConflictingFlock(const char* text, const struct flock64& record) {
    if (CurrentLockLogLevel() < kLockLogFull)
        return;
    WriteLine("DumpFlockStructPid", "%s: LockType %s, whence %s, start %llu, len %llu, pid %llu\n", text,
              FlockTypeName(record.l_type), WhenceName(record.l_whence),
              static_cast<unsigned long long>(record.l_start), static_cast<unsigned long long>(record.l_len),
              static_cast<unsigned long long>(record.l_pid));
}

void LogUnsupportedRange(int type, int fd, long long start, long long len, bool wait) {
    if (CurrentLockLogLevel() < kLockLogFull)
        return;
    const int savedErrno = errno;
    WriteLine("SysLockOp", "Lock %s not supp name='%s', fd=%d, start=%llu, len=%llu, wait=%d\n", LockTypeName(type),
              DescriptorPath(fd).c_str(), fd, static_cast<unsigned long long>(start),
              static_cast<unsigned long long>(len), wait ? 1 : 0);
    errno = savedErrno;
}

}  // namespace Linex
