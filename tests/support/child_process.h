#pragma once
// Runs another program for a test and collects what it wrote.
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace TestSupport {

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    std::string output;  // standard output
};

// Runs `argv` (argv[0] is looked up in PATH when it has no slash) in `workDir`
// (empty: the current folder) with `input` as its whole standard input.
// Standard error is dropped unless `keepStderr`, which adds it to the output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir = {},
                         const std::string& input = {}, bool keepStderr = false);

// Runs a shell command line; standard error is added to the output.
ProcessResult RunCommand(const std::string& commandLine);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace TestSupport
