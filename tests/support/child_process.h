#pragma once
// Runs another program for a test and collects what it wrote.
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace TestSupport {

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    std::string output;  // standard output
};

// `argv` as it is, or, when the variable QUORVEX_I386_EMULATOR names a
// user-mode emulator (qemu-i386) and argv[0] is a 32-bit x86 executable, with
// the emulator before it. A kernel that cannot start
// 32-bit programs runs every one of them under that emulator; the variable lets
// a machine whose kernel can start them show what such a machine sees.
std::vector<std::string> ProgramCommand(const std::vector<std::string>& argv);

// Replaces this process with `command` (a ProgramCommand; its first word is
// looked up in PATH when it has no slash); returns only when that fails. The
// program starts with the default action for SIGHUP, SIGINT, SIGQUIT, SIGTERM
// and SIGPIPE and no signal blocked, however the tests were started. Call
// ProgramCommand before a fork: it reads the program's file.
void ExecuteCommand(const std::vector<std::string>& command);

// Runs `argv` (argv[0] is looked up in PATH when it has no slash, and started
// as ProgramCommand says) in `workDir` (empty: the current folder) with
// `input` as its whole standard input.
// Standard error is dropped unless `keepStderr`, which adds it to the output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir = {},
                         const std::string& input = {}, bool keepStderr = false);

// How a forked child ended: its exit status or the signal that ended it, how
// often it stopped (each stop was continued with SIGCONT) and what its body
// returned (the text of what it found wrong; empty when it found nothing).
struct ForkedEnd {
    int exitCode = -1;
    int signal = 0;
    int stops = 0;
    std::string report;
};

// Runs `body` in a forked child, in a process group of its own that stop
// signals can stop, which exits with status 0 once the body returns. For
// tests whose body stops or ends its own process; run them alone in a fresh
// process (fresh_process.h), where no other thread exists.
ForkedEnd RunForked(const std::function<std::string()>& body);

// Runs a shell command line; standard error is added to the output.
ProcessResult RunCommand(const std::string& commandLine);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace TestSupport
