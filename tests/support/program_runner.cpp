/*
 * Starts the emulated program in a child with a fresh TempDir as its working directory, so the log
 * file it leaves there can be read afterwards. Run feeds standard input through RunProcess, using
 * /usr/bin/env to remove the proxy variables and add the scenario. TerminalRun forks the program
 * onto the slave side of a new pseudo-terminal. It appends everything read from the master side to
 * seen_; WaitFor, WaitForKeyWait and Finish all read through ReadSome. Finish belongs last: it
 * reaps the child and compares the terminal's modes with those recorded before the fork.
 */
#include "support/program_runner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <regex>

#include "support/child_process.h"
#include "support/test_paths.h"

namespace ProgramTests {
namespace {

std::string ProgramPath() {
    return TestPaths::BinaryDir() + "/quorvex_tape_hcl_emulated";
}

// The variables a child gets besides the parent's: the scenario, and no proxy
// between the program and the local report server.
std::vector<std::string> ChildEnvironment(const std::string& scenario, const std::vector<std::string>& extra) {
    // The scenario is given as an absolute fixture path, so the child's working directory does not
    // matter.
    std::vector<std::string> variables = {"QUORVEX_SCENARIO=" + FixturePath(scenario)};
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

// Run removes these with env -u, TerminalRun with unsetenv in the child.
const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};

// Compares the input, output and local flags and the VMIN and VTIME characters; c_cflag and the
// other control characters are not compared.
bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace

std::string FixturePath(const std::string& relative) {
    return TestPaths::SourceDir() + "/tests/fixtures/" + relative;
}

std::string WithoutColours(const std::string& text) {
    // Matches SGR sequences, so "\x1b[1;31mError\x1b[0m" becomes "Error". Being static, the
    // pattern is compiled once.
    static const std::regex colour("\x1b\\[[0-9;]*m");
    return std::regex_replace(text, colour, "");
}

// Colours go first, then CRLF becomes LF: "\x1b[0mok\r\n" becomes "ok\n".
std::string AsWritten(const std::string& terminalText) {
    static const std::regex lineEnd("\r\n");
    return std::regex_replace(WithoutColours(terminalText), lineEnd, "\n");
}

ProgramRun Run(const RunOptions& options) {
    TestSupport::TempDir dir;
    // Uses the same name the log is read from afterwards, so the program finds the earlier log in
    // its working directory.
    if (!options.previousLog.empty()) TestSupport::WriteWholeFile(dir.File("quorvex_tape_hcl.txt"), options.previousLog);
    std::vector<std::string> argv = {"/usr/bin/env"};
    // The command becomes "env -u http_proxy ... -u all_proxy QUORVEX_SCENARIO=... [extras]
    // program args", and env applies the removals and assignments before running the program.
    for (const char* variable : kProxyVariables) argv.insert(argv.end(), {"-u", variable});
    for (const std::string& variable : ChildEnvironment(options.scenario, options.environment)) argv.push_back(variable);
    std::vector<std::string> program = {ProgramPath()};
    program.insert(program.end(), options.arguments.begin(), options.arguments.end());
    for (const std::string& word : TestSupport::ProgramCommand(program)) argv.push_back(word);
    const TestSupport::ProcessResult result = TestSupport::RunProcess(argv, dir.Path(), options.input);
    ProgramRun run;
    run.exitCode = result.exitCode;
    run.console = result.output;
    run.log = TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt"));
    return run;
}

TerminalRun::TerminalRun(const std::string& scenario, const std::vector<std::string>& arguments) {
    int slave = -1;
    // If openpty fails, pid_ stays -1, so Started() returns false.
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    // The slave's modes are recorded before the child can change them; Finish compares against
    // them.
    tcgetattr(slave, &initial_);
    // Built before the fork. putenv keeps the pointer it is given, so these strings must stay
    // alive in the child until the exec, and this frame does not return before then.
    const std::vector<std::string> environment = ChildEnvironment(scenario, {});
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> command = TestSupport::ProgramCommand(argv);
    pid_ = fork();
    if (pid_ == 0) {
        close(master_);
        // login_tty makes the slave the child's controlling terminal and its standard streams.
        // Exit 126 marks a failed set-up, as opposed to 127 for a failed exec.
        if (login_tty(slave) != 0 || chdir(dir_.Path().c_str()) != 0) _exit(126);
        for (const char* variable : kProxyVariables) unsetenv(variable);
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        TestSupport::ExecuteCommand(command);
        _exit(127);
    }
    // Leaves the child as the only holder of the slave, so that reads on the master fail once the
    // program closes it.
    close(slave);
}

TerminalRun::~TerminalRun() {
    if (pid_ > 0) {
        int status = 0;
        // A result of 0 means the child is still running, so it is killed and then reaped. Any
        // other result means it had ended and that call has already reaped it.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (master_ >= 0) close(master_);
}

// Returns true on a timeout and when data arrives. It returns false only when read yields 0 bytes
// or an error.
bool TerminalRun::ReadSome(int timeoutMs) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program has closed the terminal
    seen_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

void TerminalRun::WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t found = std::string::npos;
    // The search starts at waitedUpTo_, so one occurrence satisfies only one wait: waiting twice
    // for "> " needs two prompts on the terminal.
    while ((found = seen_.find(text, waitedUpTo_)) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !ReadSome(50)) {
            ADD_FAILURE() << "the terminal never showed '" << text << "'; it showed:\n" << seen_;
            return;
        }
    }
    waitedUpTo_ = found + text.size();
}

void TerminalRun::WaitForKeyWait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    termios now{};
    // tcgetattr on the master reports the terminal's current modes, so the loop ends once the
    // program clears ICANON. Reading meanwhile keeps seen_ current and drains the program's
    // output.
    while (tcgetattr(master_, &now) == 0 && (now.c_lflag & ICANON)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program never waited for a key; it showed:\n" << seen_;
            return;
        }
        ReadSome(5);
    }
}

void TerminalRun::Type(const std::string& keys) {
    // Bytes written to the master arrive as terminal input and pass through the line discipline.
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        ADD_FAILURE() << "typing on the terminal failed";
}

TerminalEnd TerminalRun::Finish() {
    TerminalEnd end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    pid_t reaped = 0;
    // Reads while waiting, so that output still pending cannot keep the program from ending before
    // the 30 s deadline.
    while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ReadSome(50);
    if (reaped != pid_) {
        ADD_FAILURE() << "the program did not end; it showed:\n" << seen_;
        return end;
    }
    // Marks the child as reaped, so the destructor does not wait for it again.
    pid_ = -1;
    // Drains whatever is left until the read fails or nothing more is ready, capped at 64 MiB (64u
    // << 20 = 67,108,864 bytes).
    while (ReadSome(0) && seen_.size() < (64u << 20)) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) break;
    }
    // After a signal, exitCode keeps its -1 and signal holds the signal number.
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    termios now{};
    end.settingsRestored = tcgetattr(master_, &now) == 0 && SameModes(now, initial_);
    return end;
}

// dir_ was the child's working directory, so its log file is there.
std::string TerminalRun::Log() const {
    return TestSupport::ReadWholeFile(dir_.File("quorvex_tape_hcl.txt"));
}

}  // namespace ProgramTests
