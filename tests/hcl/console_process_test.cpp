// The console, prompts and test log in a process of their own: the log file as
// a whole, a fresh test log, and the key wait on a real terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/test_paths.h"

namespace {

const std::string kHelper = TestPaths::BinaryDir() + "/console_helper";

std::string StripColours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// The log is the console without colours or the pause line, with each answer
// as read ending its prompt's line; the key of the pause is recorded nowhere.
TEST(ConsoleProcessTest, LogFileIsTheConsoleWithoutColoursOrPauseLineButWithTheAnswers) {
    TestSupport::TempDir dir;
    TestSupport::WriteWholeFile(dir.File("quorvex_tape_hcl.txt"), "stale text of an earlier run\n");
    const TestSupport::ProcessResult run = TestSupport::RunProcess({kHelper, "session"}, dir.Path(), "n\n2k\nZ");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string perform = "All tests are configured. Perform testing?[Y/n/c]:";
    const std::string size = "Enter size for read/write test. You can use suffixes k,M,G,T(5G): ";
    const std::string tests =
        "\n[ TEST   ] Inquiry\n"
        "[ INFO   ] Vendor: VENDOR\n"
        "[ ERROR  ] Failed.\n"
        "[ FAILED ] \n";
    const std::string summary = "VENDOR PRODUCT 0001 (S1): Finished with errors.\n\n";
    const std::string expectedLog =
        "Welcome.\n" + perform + "n\nanswer no\n" + tests + size + "2k\nsize 2048\n" + summary;
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt")), expectedLog);
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("report.txt")), expectedLog);
    EXPECT_NE(run.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(StripColours(run.output), "Welcome.\n" + perform + "answer no\n" + tests + size + "size 2048\n" + summary +
                                            "Press any key to exit.\n");
}

// Answers from a pipe may be huge or hold escape sequences: the log file and
// the report show them cut and escaped, never raw, while the answer itself
// still decides (the two rejected here, the ones after them taken).
TEST(ConsoleProcessTest, HugeOrEscapedAnswersAreLoggedCutAndEscaped) {
    TestSupport::TempDir dir;
    const std::string input = std::string(100000, 'y') + "\nn\n\x1b[2J2k\n2k\nZ";
    const TestSupport::ProcessResult run = TestSupport::RunProcess({kHelper, "session"}, dir.Path(), input);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string log = TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt"));
    EXPECT_NE(log.find("Perform testing?[Y/n/c]:" + std::string(64, 'y') + "...\nIncorrect answer.\n"), std::string::npos)
        << log.substr(0, 2000);
    EXPECT_NE(log.find("(5G): \\x1B[2J2k\nIncorrect answer.\n"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("answer no\n"), std::string::npos);
    EXPECT_NE(log.find("size 2048\n"), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_LT(log.size(), 2000u);
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("report.txt")), log);
}

TEST(ConsoleProcessTest, CancelAnswerEndsTheRunWithExitCodeZeroAndAFlushedLog) {
    TestSupport::TempDir dir;
    const TestSupport::ProcessResult run = TestSupport::RunProcess({kHelper, "session"}, dir.Path(), "c\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt")),
              "Welcome.\nAll tests are configured. Perform testing?[Y/n/c]:c\nCanceled by user.\n");
}

TEST(ConsoleProcessTest, ClosedInputTakesEveryDefaultWithoutHanging) {
    TestSupport::TempDir dir;
    const TestSupport::ProcessResult run = TestSupport::RunProcess({kHelper, "session"}, dir.Path(), "");
    EXPECT_EQ(run.exitCode, 0);
    const std::string log = TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt"));
    // Nothing was read: each prompt's line ends without an answer.
    EXPECT_NE(log.find("[Y/n/c]:\nanswer yes\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(5G): \nsize 5368709120\n"), std::string::npos) << log;
}

TEST(ConsoleProcessTest, FreshProcessHasAnEmptySummaryAndNoErrors) {
    TestSupport::TempDir dir;
    const TestSupport::ProcessResult run = TestSupport::RunProcess({kHelper, "fresh-summary"}, dir.Path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "\nsummary-text=[] has-errors=0\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt")), "\n");
}

// Reads what the terminal shows until `marker` appears or the child closes it.
std::string ReadTerminalUntil(int master, const std::string& marker, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

// The status of a child once it has ended; one still running at the deadline
// is killed, and the test fails.
int WaitForExit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) return status;
        if (reaped < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the child did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits until `done` holds or the deadline passes; whether it holds.
template <typename Condition>
bool WaitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The state letter of a process as /proc shows it ('T' while stopped).
char ProcessState(pid_t pid) {
    const std::string stat = TestSupport::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

bool Canonical(int master) {
    termios settings{};
    return tcgetattr(master, &settings) == 0 && (settings.c_lflag & ICANON);
}

// Runs the command as a shell runs a job: in a process group of its own under
// the session's leader (this process), in the terminal's foreground. The
// kernel stops no process of an orphaned group on Ctrl-Z, and a session
// leader's own group is one. Ends with the job's exit code (128 + the signal
// that ended it).
[[noreturn]] void RunAsAJob(const std::vector<std::string>& command) {
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        signal(SIGTTOU, SIG_DFL);
        TestSupport::ExecuteCommand(command);
        _exit(127);
    }
    if (job < 0) _exit(125);
    setpgid(job, job);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The helper's key wait on a new terminal; once made, the wait has switched
// canonical input off (the master side reports the terminal's settings).
struct KeyWaitOnATerminal {
    // `stopIgnored`: the program starts with SIGTSTP ignored (a shell without
    // job control); `mode`: the helper's run.
    explicit KeyWaitOnATerminal(bool asAJob = false, bool stopIgnored = false, const char* mode = "pause") {
        const std::vector<std::string> command = TestSupport::ProgramCommand({kHelper, mode});
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(126);
            if (stopIgnored) signal(SIGTSTP, SIG_IGN);
            if (asAJob) RunAsAJob(command);
            TestSupport::ExecuteCommand(command);
            _exit(127);
        }
        if (pid < 0) return;
        ReadTerminalUntil(master, "Press any key to exit.", seen);
        WaitUntil([&] { return !Canonical(master); });
        tcgetattr(master, &settings);
    }

    ~KeyWaitOnATerminal() {
        if (master >= 0) close(master);
    }

    TestSupport::TempDir dir;
    int master = -1;
    pid_t pid = -1;
    std::string seen;
    termios settings{};  // as the wait set them
};

TEST(ConsoleProcessTest, KeyWaitOnATerminalTakesOneKeyWithoutEchoOrEnter) {
    KeyWaitOnATerminal child;
    ASSERT_GE(child.pid, 0);
    EXPECT_FALSE(child.settings.c_lflag & ECHO);
    ASSERT_EQ(write(child.master, "q", 1), 1);
    ReadTerminalUntil(child.master, "done", child.seen);
    const int status = WaitForExit(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(child.seen.find("terminal restored"), std::string::npos) << child.seen;
    EXPECT_EQ(child.seen.find('q'), std::string::npos) << "the key was echoed: " << child.seen;
}

// Whatever the tests were started with: the program starts with none of the
// signals blocked (the test launcher clears the mask it inherits).
TEST(ConsoleProcessTest, SignalDuringTheKeyWaitRestoresTheTerminal) {
    const struct {
        const char* name;
        const char* typed;  // typed on the terminal; null: the signal is sent
        int signal;
    } cases[] = {{"Ctrl-C", "\x03", SIGINT}, {"Ctrl-\\", "\x1c", SIGQUIT}, {"kill", nullptr, SIGTERM},
                 {"hang-up", nullptr, SIGHUP}};
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
    for (const bool blockedInTheTests : {false, true}) {
        sigset_t before;
        pthread_sigmask(blockedInTheTests ? SIG_BLOCK : SIG_UNBLOCK, &ending, &before);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (blockedInTheTests ? ", blocked in the tests" : ""));
            KeyWaitOnATerminal child;
            ASSERT_GE(child.pid, 0);
            ASSERT_FALSE(child.settings.c_lflag & ICANON) << "the key wait never started: " << child.seen;
            if (c.typed) {
                ASSERT_EQ(write(child.master, c.typed, 1), 1);
            } else {
                kill(child.pid, c.signal);
            }
            const int status = WaitForExit(child.pid);
            termios after{};
            ASSERT_EQ(tcgetattr(child.master, &after), 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
            EXPECT_TRUE(after.c_lflag & ICANON);
            EXPECT_TRUE(after.c_lflag & ECHO);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

// Ctrl-Z during the key wait: while the program is stopped the shell has the
// terminal as it was, with echo and line editing. However it was stopped (by
// SIGSTOP, and a shell that set its own settings meanwhile), once continued
// the wait has its own settings again and still takes one key without echo;
// after it the stop and continue signals do what they did before.
TEST(ConsoleProcessTest, CtrlZDuringTheKeyWaitGivesTheTerminalBackUntilTheProgramContinues) {
    for (const bool ctrlZ : {true, false}) {
        SCOPED_TRACE(ctrlZ ? "Ctrl-Z" : "SIGSTOP");
        KeyWaitOnATerminal child(true);
        ASSERT_GE(child.pid, 0);
        ASSERT_FALSE(child.settings.c_lflag & ICANON) << "the key wait never started: " << child.seen;
        const pid_t job = tcgetpgrp(child.master);
        ASSERT_GT(job, 0);
        ASSERT_NE(job, child.pid);
        if (ctrlZ) {
            ASSERT_EQ(write(child.master, "\x1a", 1), 1);
        } else {
            ASSERT_EQ(kill(job, SIGSTOP), 0);
        }
        EXPECT_TRUE(WaitUntil([&] { return ProcessState(job) == 'T'; })) << "not stopped: " << ProcessState(job);
        termios stopped{};
        ASSERT_EQ(tcgetattr(child.master, &stopped), 0);
        if (ctrlZ) {
            EXPECT_TRUE(stopped.c_lflag & ICANON);
            EXPECT_TRUE(stopped.c_lflag & ECHO);
        } else {
            stopped.c_lflag |= ICANON | ECHO;
            ASSERT_EQ(tcsetattr(child.master, TCSANOW, &stopped), 0);
        }

        ASSERT_EQ(kill(job, SIGCONT), 0);
        EXPECT_TRUE(WaitUntil([&] { return !Canonical(child.master); })) << "the wait's settings did not come back";
        termios continued{};
        ASSERT_EQ(tcgetattr(child.master, &continued), 0);
        EXPECT_FALSE(continued.c_lflag & ECHO);
        ASSERT_EQ(write(child.master, "q", 1), 1);
        ReadTerminalUntil(child.master, "done", child.seen);
        const int status = WaitForExit(child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << child.seen;
        EXPECT_NE(child.seen.find("terminal restored"), std::string::npos) << child.seen;
        EXPECT_NE(child.seen.find("stop and continue restored"), std::string::npos) << child.seen;
        EXPECT_EQ(child.seen.find('q'), std::string::npos) << "the key was echoed: " << child.seen;
    }
}

// A SIGCONT that comes as the key wait gives the terminal back finds the
// wait's handlers gone: the terminal stays as it was before the wait.
TEST(ConsoleProcessTest, AContinueAsTheKeyWaitEndsLeavesTheTerminalGivenBack) {
    KeyWaitOnATerminal child(false, false, "pause-continued");
    ASSERT_GE(child.pid, 0);
    ASSERT_FALSE(child.settings.c_lflag & ICANON) << "the key wait never started: " << child.seen;
    ASSERT_EQ(write(child.master, "q", 1), 1);
    ReadTerminalUntil(child.master, "done", child.seen);
    const int status = WaitForExit(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_NE(child.seen.find("terminal restored"), std::string::npos) << child.seen;
}

// A program started with Ctrl-Z ignored (a shell without job control) keeps
// it ignored through the key wait: Ctrl-Z neither stops the program nor gives
// the terminal back, and the wait goes on to take its key.
TEST(ConsoleProcessTest, AnIgnoredCtrlZStaysIgnoredAtTheKeyWait) {
    KeyWaitOnATerminal child(true, true);
    ASSERT_GE(child.pid, 0);
    ASSERT_FALSE(child.settings.c_lflag & ICANON) << "the key wait never started: " << child.seen;
    ASSERT_EQ(write(child.master, "\x1a", 1), 1);
    ASSERT_EQ(write(child.master, "q", 1), 1);
    ReadTerminalUntil(child.master, "done", child.seen);
    const int status = WaitForExit(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << child.seen;
    EXPECT_NE(child.seen.find("terminal restored"), std::string::npos) << child.seen;
    EXPECT_NE(child.seen.find("stop still ignored"), std::string::npos) << child.seen;
    EXPECT_EQ(child.seen.find('q'), std::string::npos) << "the key was echoed: " << child.seen;
}

TEST(ConsoleProcessTest, KeyWaitOnAClosedPipeReturnsAtOnce) {
    TestSupport::TempDir dir;
    const TestSupport::ProcessResult run = TestSupport::RunProcess({kHelper, "pause"}, dir.Path(), "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "Press any key to exit.\ndone\n");
}

}  // namespace
