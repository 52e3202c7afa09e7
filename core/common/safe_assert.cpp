/*
 * Turns each failed-assertion report into the actions QUORVEX_SAFE_ASSERT selects: a message line,
 * a call-stack trace, a breakpoint trap under a debugger, or an abort. The three report entries
 * format a message and pass it to HandleSafeAssert. HandleSafeAssert reads the settings once into
 * g_settings through GetAssertSettings, then acts in a fixed order: message, trace, trap, abort.
 * The log-file variable is consulted only when the parsed actions include logging.
 */
#include "core/common/safe_assert.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/backtrace.h"
#include "core/common/module_path.h"
#include "core/common/safe_assert_handler.h"

namespace {

struct ActionWord {
    const char* word;
    std::uint32_t bit;
};

constexpr ActionWord kActionWords[] = {
    {"break", kAssertActionBreak}, {"debug", kAssertActionDebug}, {"log", kAssertActionLog},
    {"event", kAssertActionEvent}, {"msgbox", kAssertActionMsgBox}, {"abort", kAssertActionAbort},
    {"stack", kAssertActionStack},
};

constexpr std::size_t kMaxSettingWordsLength = 127;
constexpr int kStackDepth = 32;
constexpr int kHandlerFrames = 2;  // PrintBacktrace and HandleSafeAssert

// Accepts hexadecimal such as "4e" or "0x44" (log and stack). Zero, stray characters or more than
// 32 bits give false, and the caller then reads the value as words. Words like "log" or "abort"
// fail here because strtoull stops at their first non-hex letter.
bool ParseActionNumber(const char* value, std::uint32_t& actions) {
    // A value holding "0x" anywhere is read from its third character on.
    const char* digits = (std::strstr(value, "0x") || std::strstr(value, "0X")) ? value + 2 : value;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(digits, &end, 16);
    if (end == digits || *end != '\0' || number == 0 || number > 0xFFFFFFFFULL) return false;
    actions = static_cast<std::uint32_t>(number);
    return true;
}

std::uint32_t LookUpActionWord(const std::string& word) {
    for (const ActionWord& entry : kActionWords)
        if (word == entry.word) return entry.bit;
    return 0;
}

struct AssertSettings {
    std::uint32_t actions = kAssertDefaultActions;
    FILE* target = nullptr;   // null: standard error
    FILE* logFile = nullptr;  // owned, closed at exit
};

// Constant-initialised, so reports made during static initialisation find it.
constinit AssertSettings g_settings;

void CloseAssertLogFile() {
    if (!g_settings.logFile) return;
    std::fclose(g_settings.logFile);
    g_settings.logFile = nullptr;
    g_settings.target = nullptr;  // later reports go to standard error
}

// A file that cannot be opened for appending leaves the target null, so reports stay on standard
// error.
void ApplyLogFileSetting(AssertSettings& settings) {
    const char* name = std::getenv("QUORVEX_SAFE_ASSERT_LOGFILE");
    if (!name) return;
    if (std::strcmp(name, "stdout") == 0) {
        settings.target = stdout;
    } else if (std::strcmp(name, "stderr") == 0) {
        settings.target = stderr;
    } else if (FILE* file = std::fopen(name, "a")) {
        settings.logFile = file;
        settings.target = file;
    }
}

AssertSettings ReadAssertSettings() {
    AssertSettings settings;
    const SafeAssertSetting parsed = ParseSafeAssertSetting(std::getenv("QUORVEX_SAFE_ASSERT"));
    settings.actions = parsed.actions;
    if (parsed.readsLogFile) ApplyLogFileSetting(settings);
    return settings;
}

// Read once, at the first report; the environment is not looked at again.
const AssertSettings& GetAssertSettings() {
    static const bool loaded = [] {
        g_settings = ReadAssertSettings();
        std::atexit(CloseAssertLogFile);
        return true;
    }();
    (void)loaded;
    return g_settings;
}

FILE* LogTarget(const AssertSettings& settings) { return settings.target ? settings.target : stderr; }

// Frames 0 and 1 are PrintBacktrace and HandleSafeAssert themselves, so the printed trace starts
// at the report entry.
bool AssertStackLineSink(int frameIndex, const char* line, void* context) {
    if (frameIndex < kHandlerFrames) return true;
    FILE* target = static_cast<FILE*>(context);
    std::fprintf(target, "%s\n", line);
    return true;
}

}  // namespace

SafeAssertSetting ParseSafeAssertSetting(const char* value) {
    SafeAssertSetting setting;
    if (!value || !*value) return setting;

    std::uint32_t number = 0;
    if (ParseActionNumber(value, number)) {
        setting.actions = number;
        setting.readsLogFile = (number & kAssertActionLog) != 0;
        return setting;
    }

    const std::string words(value, std::min(std::strlen(value), kMaxSettingWordsLength));
    // Words start from no actions, so "log" alone gives 0x04 without the default trace. A value of
    // spaces only gives 0, which is not the off value, so reports then do nothing and return 1.
    setting.actions = 0;
    std::size_t pos = 0;
    while (pos < words.size()) {
        const std::size_t start = words.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(words.find(' ', start), words.size());
        const std::uint32_t bit = LookUpActionWord(words.substr(start, end - start));
        // Later words only OR bits in, so one unknown word keeps every bit set: "log bogus" leaves
        // the handler off.
        if (bit == 0) setting.actions = kAssertHandlerOff;
        setting.actions |= bit;
        if (bit == kAssertActionLog) setting.readsLogFile = true;
        pos = end;
    }
    return setting;
}

// Kept out of line so it stays a frame of its own, which the two-frame skip in AssertStackLineSink
// counts on.
__attribute__((noinline)) int HandleSafeAssert(const char* expression, const char*, int, const char* message) {
    const AssertSettings& settings = GetAssertSettings();
    const std::uint32_t actions = settings.actions;
    if (actions == kAssertHandlerOff) return 0;

    FILE* target = LogTarget(settings);
    const bool log = (actions & kAssertActionLog) != 0;
    // Each part is flushed at once, since std::abort below does not flush streams.
    if (message && log) {
        std::fprintf(target, "%s\n", message);
        std::fflush(target);
    }
    if (log && (actions & kAssertActionStack)) {
        PrintBacktrace(kStackDepth, AssertStackLineSink, target);
        std::fflush(target);
    }
    // Without a debugger, break and msgbox do nothing and the abort check follows. Msgbox needs an
    // expression, so AssertPerrorFail reports never trap through it.
    if ((actions & kAssertActionBreak) || ((actions & kAssertActionMsgBox) && expression)) {
        if (IsDebuggerAttached()) {
            RaiseBreakpointTrap();
            return 0;
        }
    }
    if (actions & kAssertActionAbort) std::abort();
    return 1;
}

int SafeAssertFailed(const char* expression, const char* file, int line) {
    char message[540];
    const int length = std::snprintf(message, sizeof message, "Assertion failed: %s, file %s, line %d",
                                     expression ? expression : "", file ? file : "", line);
    // A message longer than the buffer is cut by snprintf and still passed. Only an encoding error
    // passes null, and then no message line is written.
    return HandleSafeAssert(expression, file, line, length < 0 ? nullptr : message);
}

int AssertFail(const char* expression, const char* file, unsigned line, const char* function) {
    char message[4096];
    // Laid out like the C library's report, e.g. "tool: a.c:12: main: Assertion `x > 0' failed.";
    // without a function, both its name and the ": " after it are left out.
    const int length = std::snprintf(message, sizeof message, "%s: %s:%u: %s%sAssertion `%s' failed.",
                                     GetProgramName().c_str(), file ? file : "", line, function ? function : "",
                                     function ? ": " : "", expression ? expression : "");
    return HandleSafeAssert(expression, file, static_cast<int>(line), length < 0 ? nullptr : message);
}

int AssertPerrorFail(int errnum, const char* file, unsigned line, const char* function) {
    char reason[256];
    // The GNU strerror_r returns the text, which may be a static string rather than `reason`.
    const char* text = strerror_r(errnum, reason, sizeof reason);
    char message[4096];
    const int length = std::snprintf(message, sizeof message, "%s: %s:%u: %s%sUnexpected error: %s.",
                                     GetProgramName().c_str(), file ? file : "", line, function ? function : "",
                                     function ? ": " : "", text ? text : "");
    return HandleSafeAssert(nullptr, file, static_cast<int>(line), length < 0 ? nullptr : message);
}

// "/usr/bin/tool" gives "tool"; a path that cannot be found gives an empty name.
std::string GetProgramName() {
    const std::string path = GetModulePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
