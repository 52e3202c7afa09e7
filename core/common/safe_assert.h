#pragma once
// The program's one assertion entry. By default a failed assertion writes a line
// and a call-stack trace to standard error and returns; QUORVEX_SAFE_ASSERT and
// QUORVEX_SAFE_ASSERT_LOGFILE choose other actions at run time.

// Returns what the handler returns (1 handled, 0 off or after a breakpoint trap).
int SafeAssertFailed(const char* expression, const char* file, int line);

#define SAFE_ASSERT(condition) \
    ((condition) ? (void)0 : (void)SafeAssertFailed(#condition, __FILE__, __LINE__))
