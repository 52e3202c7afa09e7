#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {
namespace {

// An ELF executable for 32-bit x86: class ELFCLASS32, machine EM_386.
bool IsI386Executable(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[20] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    return header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' && header[4] == 1 &&
           header[18] == 3 && header[19] == 0;
}

// What a test process may have been started with (an ignored SIGHUP under
// nohup or a CI runner, the SIGPIPE that RunProcess ignores, a blocked signal)
// would otherwise pass through exec to the program under test, which rightly
// keeps what it finds. Only calls that are safe between fork and exec.
void StartWithDefaultSignalHandling() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

std::vector<std::string> ProgramCommand(const std::vector<std::string>& argv) {
    const char* emulator = std::getenv("QUORVEX_I386_EMULATOR");
    if (emulator == nullptr || *emulator == '\0' || argv.empty() || !IsI386Executable(argv[0])) return argv;
    std::vector<std::string> command = {emulator};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

void ExecuteCommand(const std::vector<std::string>& command) {
    std::vector<char*> args;
    for (const std::string& word : command) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    StartWithDefaultSignalHandling();
    execvp(args[0], args.data());
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir, const std::string& input,
                         bool keepStderr) {
    // A program that exits without reading its input must not take the test down.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> command = ProgramCommand(argv);
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        if (keepStderr) {
            dup2(fromChild[1], STDERR_FILENO);
        } else {
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDERR_FILENO);
        }
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        ExecuteCommand(command);
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);

    // Feed the input and read the output together, so neither pipe can fill up.
    ProcessResult result;
    std::size_t written = 0;
    int inputFd = toChild[1];
    if (input.empty()) {
        close(inputFd);
        inputFd = -1;
    }
    for (;;) {
        pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {inputFd, POLLOUT, 0}};
        if (poll(fds, inputFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inputFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inputFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == input.size()) {
                close(inputFd);
                inputFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (inputFd >= 0) close(inputFd);
    close(fromChild[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ProcessResult RunCommand(const std::string& commandLine) {
    ProcessResult result = RunProcess({"/bin/sh", "-c", commandLine}, {}, {}, true);
    // The shell reports a command killed by a signal as 128 + the signal.
    if (result.signal == 0 && result.exitCode > 128) result.signal = result.exitCode - 128;
    return result;
}

}  // namespace TestSupport

namespace TestSupport {

ForkedEnd RunForked(const std::function<std::string()>& body) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A group of its own, whose parent is in another group of the
        // session: the kernel drops a Ctrl-Z (SIGTSTP) in an orphaned group,
        // as the test's own may be.
        setpgid(0, 0);
        close(report[0]);
        const std::string found = body();
        std::size_t written = 0;
        while (written < found.size()) {
            const ssize_t put = write(report[1], found.data() + written, found.size() - written);
            if (put <= 0) _exit(125);
            written += static_cast<std::size_t>(put);
        }
        _exit(0);
    }
    close(report[1]);
    ForkedEnd end;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WUNTRACED) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("waitpid failed");
        }
        if (!WIFSTOPPED(status)) break;
        ++end.stops;
        kill(pid, SIGCONT);
    }
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) end.report.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    return end;
}

}  // namespace TestSupport
