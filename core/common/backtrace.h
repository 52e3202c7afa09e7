#pragma once
// Debugging aids of the assertion handler: a readable call-stack trace and a
// check for an attached debugger.
#include <string>

// Receives each frame line; returning false stops the trace.
using BacktraceSink = bool (*)(int frameIndex, const char* line, void* context);

// Captures at most `depth` frames, innermost first (frame 0 is PrintBacktrace
// itself), and hands each one, formatted, to `sink`.
void PrintBacktrace(int depth, BacktraceSink sink, void* context);

// One frame text of the form module(symbol+offset) [address] as an aligned
// line with the symbol demangled; a text without the parentheses is padded as
// a whole. At most 4095 characters.
std::string FormatBacktraceFrame(const char* frameText);

// Whether a tracer is attached (TracerPid in /proc/self/status is not 0).
bool IsDebuggerAttached();

// Stops in an attached debugger; without one the process gets SIGTRAP.
void RaiseBreakpointTrap();
