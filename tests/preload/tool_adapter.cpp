// Loaded with LD_PRELOAD into unmodified programs (sg3-utils, mtx, mt, dd, tar),
// this library stands in for the kernel's SCSI generic and SCSI tape drivers:
// the libc calls those programs make on device nodes are answered by the
// emulated host through the same device-node seam the test programs link.
//
//   QUORVEX_TOOL_SCENARIO  the scenario file describing the host (required)
//   QUORVEX_TOOL_STATE     a state file carrying the world from one run to the
//                          next (optional): read at start, written as the
//                          program closes its nodes and when it exits
//
// Without QUORVEX_TOOL_SCENARIO every call goes straight to libc.

// Both the plain and the "64" names are defined here, which the large-file
// renaming of the libc headers would fold into one (on x86-64 they are one call).
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "adapter_session.h"
#include "core/linex/device_node.h"

using ToolAdapter::Session;

namespace {

// Calls made while the adapter itself runs (reading the scenario, the
// emulator's own descriptors) must reach libc, not the adapter again.
thread_local int insideAdapter = 0;

class Inside {
public:
    Inside() { ++insideAdapter; }
    ~Inside() { --insideAdapter; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

template <typename Function>
Function Next(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "tool adapter: no %s after the adapter\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

#define NEXT(name) static const auto next = Next<decltype(&name)>(#name)

// The session, or null when the call is the adapter's own or no scenario is set.
Session* Active() {
    if (insideAdapter > 0) return nullptr;
    Inside inside;
    return Session::Get();
}

template <typename Otherwise>
int OpenOr(const char* path, int flags, Otherwise otherwise) {
    if (Session* session = Active(); session && session->Owns(path)) {
        Inside inside;
        return session->Open(path, flags);
    }
    return otherwise();
}

// Device nodes are no links: every form of stat describes them alike.
template <typename Otherwise>
int DescribePathOr(const char* path, struct stat* status, Otherwise otherwise) {
    if (Session* session = Active(); session && session->Owns(path)) {
        Inside inside;
        return session->DescribePath(path, status);
    }
    return otherwise();
}

mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

// Copies of a node descriptor are real copies of the descriptor the host
// made, and share its open node.
template <typename Duplicate>
int DuplicateNode(int descriptor, Duplicate duplicate) {
    const int copy = duplicate();
    if (copy < 0 || copy == descriptor) return copy;
    if (Session* session = Active(); session && session->IsNode(descriptor)) {
        Inside inside;
        session->Duplicated(descriptor, copy);
    }
    return copy;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenOr(path, flags, [&] {
        NEXT(open);
        return next(path, flags, mode);
    });
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

int creat64(const char* path, mode_t mode) __attribute__((alias("creat")));

// The fortified entries the compiler substitutes when it cannot see the mode.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open(path, flags); }

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenOr(path, flags, [&] {
        NEXT(openat);
        return next(directory, path, flags, mode);
    });
}

int openat64(int directory, const char* path, int flags, ...) __attribute__((alias("openat")));

int __openat_2(int directory, const char* path, int flags) { return openat(directory, path, flags); }
int __openat64_2(int directory, const char* path, int flags) { return openat(directory, path, flags); }

int close(int descriptor) {
    if (Session* session = Active(); session && session->IsNode(descriptor)) {
        Inside inside;
        return session->Close(descriptor);
    }
    NEXT(close);
    return next(descriptor);
}

int ioctl(int descriptor, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (Session* session = Active(); session && session->IsNode(descriptor)) {
        Inside inside;
        return session->Control(descriptor, request, argument);
    }
    NEXT(ioctl);
    return next(descriptor, request, argument);
}

int dup(int descriptor) {
    NEXT(dup);
    return DuplicateNode(descriptor, [&] { return next(descriptor); });
}

int dup2(int descriptor, int target) {
    NEXT(dup2);
    return DuplicateNode(descriptor, [&] { return next(descriptor, target); });
}

int dup3(int descriptor, int target, int flags) {
    NEXT(dup3);
    return DuplicateNode(descriptor, [&] { return next(descriptor, target, flags); });
}

int fcntl(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    NEXT(fcntl);
    if (command != F_DUPFD && command != F_DUPFD_CLOEXEC) return next(descriptor, command, argument);
    return DuplicateNode(descriptor, [&] { return next(descriptor, command, argument); });
}

int fcntl64(int descriptor, int command, ...) __attribute__((alias("fcntl")));

ssize_t read(int descriptor, void* buffer, size_t count) {
    if (Session* session = Active(); session && session->IsNode(descriptor)) {
        Inside inside;
        return session->Read(descriptor, buffer, count);
    }
    NEXT(read);
    return next(descriptor, buffer, count);
}

ssize_t write(int descriptor, const void* buffer, size_t count) {
    if (Session* session = Active(); session && session->IsNode(descriptor)) {
        Inside inside;
        return session->Write(descriptor, buffer, count);
    }
    NEXT(write);
    return next(descriptor, buffer, count);
}

off_t lseek(int descriptor, off_t offset, int whence) {
    if (Session* session = Active(); session && session->IsNode(descriptor)) {
        Inside inside;
        return session->Seek(descriptor);
    }
    NEXT(lseek);
    return next(descriptor, offset, whence);
}

off64_t lseek64(int descriptor, off64_t offset, int whence) { return lseek(descriptor, offset, whence); }

int fstat(int descriptor, struct stat* status) {
    if (Session* session = Active(); session && session->IsNode(descriptor)) {
        Inside inside;
        return session->DescribeDescriptor(descriptor, status);
    }
    NEXT(fstat);
    return next(descriptor, status);
}

int fstat64(int descriptor, struct stat64* status) {
    static_assert(sizeof(struct stat64) == sizeof(struct stat), "one layout on x86-64");
    return fstat(descriptor, reinterpret_cast<struct stat*>(status));
}

int stat(const char* path, struct stat* status) {
    return DescribePathOr(path, status, [&] {
        NEXT(stat);
        return next(path, status);
    });
}

int stat64(const char* path, struct stat64* status) { return stat(path, reinterpret_cast<struct stat*>(status)); }

int lstat(const char* path, struct stat* status) {
    return DescribePathOr(path, status, [&] {
        NEXT(lstat);
        return next(path, status);
    });
}

int lstat64(const char* path, struct stat64* status) { return lstat(path, reinterpret_cast<struct stat*>(status)); }

int fstatat(int directory, const char* path, struct stat* status, int flags) {
    return DescribePathOr(path, status, [&] {
        NEXT(fstatat);
        return next(directory, path, status, flags);
    });
}

int fstatat64(int directory, const char* path, struct stat64* status, int flags) {
    return fstatat(directory, path, reinterpret_cast<struct stat*>(status), flags);
}

// Tools wait for devices to become ready; the emulated devices live in virtual
// time, so a wait moves the clock instead of the process sleeping.
int nanosleep(const struct timespec* duration, struct timespec* remaining) {
    if (Session* session = Active(); session && duration) {
        Inside inside;
        session->Wait(duration);
        if (remaining) *remaining = {};
        return 0;
    }
    NEXT(nanosleep);
    return next(duration, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration, struct timespec* remaining) {
    if (Session* session = Active(); session && duration && (flags & TIMER_ABSTIME) == 0) {
        Inside inside;
        session->Wait(duration);
        if (remaining) *remaining = {};
        return 0;
    }
    NEXT(clock_nanosleep);
    return next(clock, flags, duration, remaining);
}

int usleep(useconds_t microseconds) {
    const struct timespec duration{static_cast<time_t>(microseconds / 1000000),
                                   static_cast<long>(microseconds % 1000000) * 1000};
    return nanosleep(&duration, nullptr);
}

unsigned sleep(unsigned seconds) {
    const struct timespec duration{static_cast<time_t>(seconds), 0};
    return nanosleep(&duration, nullptr) == 0 ? 0 : seconds;
}

}  // extern "C"
