#pragma once
// Runs the program built with the emulated library (quorvex_tape_hcl_emulated)
// as a child process in a fresh working folder, on a pipe or on a terminal,
// and collects what it showed and what it logged.
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ProgramTests {

// A file below tests/fixtures.
std::string FixturePath(const std::string& relative);

// The console text without its colour sequences.
std::string WithoutColours(const std::string& text);
// What a terminal showed as the program wrote it: no colours, and line ends
// without the carriage returns the terminal added.
std::string AsWritten(const std::string& terminalText);

struct RunOptions {
    std::string scenario = "program/no_devices.json";  // below tests/fixtures
    std::vector<std::string> arguments;
    std::string input;  // the whole standard input
    std::vector<std::string> environment;  // NAME=value, besides the scenario
    std::string previousLog;  // a log file left by an earlier run, when not empty
};

struct ProgramRun {
    int exitCode = -1;
    std::string console;  // standard output
    std::string log;      // the log file it left
};

ProgramRun Run(const RunOptions& options);

struct TerminalEnd {
    int exitCode = -1;  // -1 when a signal ended it
    int signal = 0;
    bool settingsRestored = false;  // the terminal's modes are those it started with
};

// The program on the slave side of a new pseudo-terminal.
class TerminalRun {
public:
    TerminalRun(const std::string& scenario, const std::vector<std::string>& arguments);
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool Started() const { return pid_ > 0; }
    // Reads what the terminal shows until `text` appears (or 30 s pass, which
    // fails the test).
    void WaitFor(const std::string& text);
    // Keys as typed on the terminal.
    void Type(const std::string& keys);
    // Ctrl-C typed on the terminal: the line discipline signals the program.
    void Interrupt() { Type("\x03"); }
    // Waits until the program reads single keys without echo (the pause after
    // "Press any key to exit."): a key typed before would be echoed.
    void WaitForKeyWait();
    // Reads to the end and reaps the program.
    TerminalEnd Finish();

    const std::string& Seen() const { return seen_; }
    std::string Log() const;

private:
    bool ReadSome(int timeoutMs);

    TestSupport::TempDir dir_;
    termios initial_{};
    int master_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
    std::size_t waitedUpTo_ = 0;
};

}  // namespace ProgramTests
