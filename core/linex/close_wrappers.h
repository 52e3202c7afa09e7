#pragma once
// The program defines the global `close` and `fclose` itself, so every caller
// linked against those names (our code and the libraries built into the
// program) goes through a check for EBADF: a double close or a close of a stray
// descriptor is a descriptor mix-up, and by default it stops the process at
// once instead of silently closing someone else's descriptor later.
//
// QUORVEX_SAFE_CLOSE, read once before main, picks what happens on EBADF:
// unset or containing "abort" aborts, containing "break" traps into a debugger
// ("break" wins when both words appear), anything else returns the failure.
#include <cstdint>

namespace Linex {

enum SafeCloseMode : std::int32_t {
    kSafeCloseIgnore = 0,
    kSafeCloseAbort = 1,
    kSafeCloseBreak = 2,
};

// The mode for a value of QUORVEX_SAFE_CLOSE; null stands for an unset variable.
SafeCloseMode ParseSafeCloseMode(const char* value);

}  // namespace Linex
