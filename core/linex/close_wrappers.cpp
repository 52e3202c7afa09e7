#include "core/linex/close_wrappers.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common/backtrace.h"

namespace {

using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(FILE*);

// Filled on first use without a lock; two threads racing here store the same pointer.
std::atomic<CloseFunction> g_libcClose{nullptr};
std::atomic<FcloseFunction> g_libcFclose{nullptr};

// -1 until QUORVEX_SAFE_CLOSE has been read. A close made by another static
// initialiser before ours has run reads the variable on the spot.
constexpr int kModeUnread = -1;
int g_safeCloseMode = kModeUnread;

void* ResolveLibcSymbol(const char* name) {
    void* library = dlopen("libc.so.6", RTLD_NOW);
    if (library == nullptr)
        return nullptr;
    void* symbol = dlsym(library, name);
    // On success the handle stays open: the pointer lives as long as the process.
    if (symbol == nullptr)
        dlclose(library);
    return symbol;
}

void ResolveLibcClose() {
    if (void* symbol = ResolveLibcSymbol("close"))
        g_libcClose.store(reinterpret_cast<CloseFunction>(symbol), std::memory_order_relaxed);
}

void ResolveLibcFclose() {
    if (void* symbol = ResolveLibcSymbol("fclose"))
        g_libcFclose.store(reinterpret_cast<FcloseFunction>(symbol), std::memory_order_relaxed);
}

int CurrentMode() {
    if (g_safeCloseMode == kModeUnread)
        g_safeCloseMode = Linex::ParseSafeCloseMode(std::getenv("QUORVEX_SAFE_CLOSE"));
    return g_safeCloseMode;
}

// Read before main, as the variable is meant to be set when the program starts.
const int g_modeAtStart = CurrentMode();

[[noreturn]] void MissingSystemFunction() {
    if (CurrentMode() == Linex::kSafeCloseBreak)
        RaiseBreakpointTrap();
    std::abort();
}

// Applies the mode to a failed close; returns `result` when the process goes on.
int CheckCloseResult(int result, int savedErrno) {
    if (result == 0 || savedErrno != EBADF) {
        errno = savedErrno;
        return result;
    }
    switch (CurrentMode()) {
        case Linex::kSafeCloseBreak:
            RaiseBreakpointTrap();
            break;
        case Linex::kSafeCloseAbort:
            std::abort();
        default:
            break;
    }
    errno = savedErrno;
    return result;
}

}  // namespace

namespace Linex {

SafeCloseMode ParseSafeCloseMode(const char* value) {
    if (value == nullptr)
        return kSafeCloseAbort;
    if (std::strstr(value, "break") != nullptr)
        return kSafeCloseBreak;
    if (std::strstr(value, "abort") != nullptr)
        return kSafeCloseAbort;
    return kSafeCloseIgnore;
}

}  // namespace Linex

extern "C" int close(int fd) {
    if (g_libcClose.load(std::memory_order_relaxed) == nullptr)
        ResolveLibcClose();
    const CloseFunction libcClose = g_libcClose.load(std::memory_order_relaxed);
    if (libcClose == nullptr)
        MissingSystemFunction();
    int result = libcClose(fd);
    return CheckCloseResult(result, errno);
}

extern "C" int fclose(FILE* stream) {
    if (g_libcFclose.load(std::memory_order_relaxed) == nullptr)
        ResolveLibcFclose();
    const FcloseFunction libcFclose = g_libcFclose.load(std::memory_order_relaxed);
    if (libcFclose == nullptr)
        MissingSystemFunction();
    int result = libcFclose(stream);
    return CheckCloseResult(result, errno);
}
