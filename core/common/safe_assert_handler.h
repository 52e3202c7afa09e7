#pragma once
// The entries of the assertion handler behind SafeAssertFailed.
#include <cstdint>
#include <string>

// Action bits of QUORVEX_SAFE_ASSERT.
inline constexpr std::uint32_t kAssertActionBreak = 0x01;   // trap when a debugger is attached
inline constexpr std::uint32_t kAssertActionDebug = 0x02;   // accepted, no output here
inline constexpr std::uint32_t kAssertActionLog = 0x04;     // message line to the log target
inline constexpr std::uint32_t kAssertActionEvent = 0x08;   // accepted, no effect here
inline constexpr std::uint32_t kAssertActionMsgBox = 0x10;  // like break for reports with an expression
inline constexpr std::uint32_t kAssertActionAbort = 0x20;
inline constexpr std::uint32_t kAssertActionStack = 0x40;   // with log: call-stack trace
inline constexpr std::uint32_t kAssertDefaultActions = 0x4E;
inline constexpr std::uint32_t kAssertHandlerOff = 0xFFFFFFFF;

struct SafeAssertSetting {
    std::uint32_t actions = kAssertDefaultActions;
    bool readsLogFile = false;  // whether QUORVEX_SAFE_ASSERT_LOGFILE applies
};

// Reads a value of QUORVEX_SAFE_ASSERT (null: unset): a hexadecimal number, or
// words of the action table separated by spaces; a word outside the table turns
// the handler off.
SafeAssertSetting ParseSafeAssertSetting(const char* value);

// Handles one report; `expression` and `message` may be null. Returns 1 when
// the report was handled, 0 when the handler is off or after a breakpoint trap.
int HandleSafeAssert(const char* expression, const char* file, int line, const char* message);

// Reports of the C library's assertion entries, routed to the same handler.
int AssertFail(const char* expression, const char* file, unsigned line, const char* function);
int AssertPerrorFail(int errnum, const char* file, unsigned line, const char* function);

// The executable's file name without its folder.
std::string GetProgramName();
