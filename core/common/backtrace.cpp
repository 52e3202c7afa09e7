/*
 * Turns a glibc backtrace into aligned, demangled lines and hands them one by one to a caller's
 * sink, and offers two debugger aids. FormatBacktraceFrame splits each backtrace_symbols text at
 * its last parentheses, demangles the symbol and pads the parts into columns. IsDebuggerAttached
 * reads the TracerPid field of /proc/self/status, and RaiseBreakpointTrap stops in a debugger.
 */
#include "core/common/backtrace.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kMaxLineLength = 4095;

std::string Demangle(const std::string& symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : symbol;
}

}  // namespace

std::string FormatBacktraceFrame(const char* frameText) {
    const std::string text = frameText ? frameText : "";
    char line[kMaxLineLength + 1];

    const std::size_t open = text.rfind('(');
    std::size_t plus = text.rfind('+');
    // A '+' counts as the offset separator only when it comes after the last '('; otherwise the
    // symbol runs up to the ')'.
    if (open == std::string::npos || plus == std::string::npos || plus < open) plus = std::string::npos;
    const std::size_t searchFrom = plus != std::string::npos ? plus : open;
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find_last_of(')');
    // A text without '(' or ')', or whose last ')' comes before the split point, is only padded to
    // 40 columns.
    if (open == std::string::npos || close == std::string::npos || close < searchFrom) {
        std::snprintf(line, sizeof line, "%-40s", text.c_str());
        return line;
    }

    // For "app(_Z3foov+0x10) [0x401000]" the parts are module "app", symbol "foo()", offset "0x10"
    // and rest " [0x401000]".
    const std::string module = text.substr(0, open);
    const std::size_t symbolEnd = plus != std::string::npos ? plus : close;
    const std::string symbol = Demangle(text.substr(open + 1, symbolEnd - open - 1));
    const std::string rest = text.substr(close + 1);
    if (plus != std::string::npos) {
        const std::string offset = text.substr(plus + 1, close - plus - 1);
        std::snprintf(line, sizeof line, "%-30s ( %-40s  + %-6s) %s", module.c_str(), symbol.c_str(), offset.c_str(),
                      rest.c_str());
    } else {
        // Blanks stand in for "+ " so that lines with and without an offset keep the same columns.
        std::snprintf(line, sizeof line, "%-30s ( %-40s    %-6s) %s", module.c_str(), symbol.c_str(), "",
                      rest.c_str());
    }
    return line;
}

__attribute__((noinline)) void PrintBacktrace(int depth, BacktraceSink sink, void* context) {
    if (depth <= 0 || !sink) return;
    // Failures to allocate, capture or look up symbols all end the trace silently, with no line
    // printed.
    std::unique_ptr<void*[]> frames(new (std::nothrow) void*[static_cast<std::size_t>(depth)]);
    if (!frames) return;
    const int count = backtrace(frames.get(), depth);
    if (count <= 0) return;
    // backtrace_symbols returns one malloc'd block that holds the pointers and their strings, so a
    // single free releases all of it.
    std::unique_ptr<char*, decltype(&std::free)> texts(backtrace_symbols(frames.get(), count), &std::free);
    if (!texts) return;
    for (int i = 0; i < count; ++i) {
        if (!sink(i, FormatBacktraceFrame(texts.get()[i]).c_str(), context)) break;
    }
}

bool IsDebuggerAttached() {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char status[1025];
    // Only one read of up to 1024 bytes is searched; the added terminator keeps strstr inside the
    // data that was read.
    const ssize_t got = read(fd, status, sizeof status - 1);
    close(fd);
    if (got <= 0) return false;
    status[got] = '\0';
    const char* field = std::strstr(status, "TracerPid:");
    if (!field) return false;
    return std::atoi(field + std::strlen("TracerPid:")) != 0;
}

void RaiseBreakpointTrap() {
#if defined(__i386__) || defined(__x86_64__)
    // int3 traps into an attached debugger and otherwise delivers SIGTRAP; other architectures
    // raise SIGTRAP directly.
    __asm__ volatile("int3");
#else
    std::raise(SIGTRAP);
#endif
}
