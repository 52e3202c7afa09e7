// The console, prompts and test log in a process of their own: the log file as
// a whole, a fresh test log, and the key wait on a real terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

// The helper's key wait on a new terminal; once made, the wait has switched
// canonical input off (the master side reports the terminal's settings).
struct KeyWaitOnATerminal {
    KeyWaitOnATerminal() {
        const std::vector<std::string> command = TestSupport::ProgramCommand({kHelper, "pause"});
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(126);
            TestSupport::ExecuteCommand(command);
            _exit(127);
        }
        if (pid < 0) return;
        ReadTerminalUntil(master, "Press any key to exit.", seen);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tcgetattr(master, &settings) == 0 && (settings.c_lflag & ICANON) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(child.seen.find("terminal restored"), std::string::npos) << child.seen;
    EXPECT_EQ(child.seen.find('q'), std::string::npos) << "the key was echoed: " << child.seen;
}

TEST(ConsoleProcessTest, SignalDuringTheKeyWaitRestoresTheTerminal) {
    const struct {
        const char* name;
        const char* typed;  // typed on the terminal; null: the signal is sent
        int signal;
    } cases[] = {{"Ctrl-C", "\x03", SIGINT}, {"Ctrl-\\", "\x1c", SIGQUIT}, {"kill", nullptr, SIGTERM},
                 {"hang-up", nullptr, SIGHUP}};
    for (const auto& c : cases) {
        KeyWaitOnATerminal child;
        ASSERT_GE(child.pid, 0);
        ASSERT_FALSE(child.settings.c_lflag & ICANON) << c.name << ": the key wait never started: " << child.seen;
        if (c.typed) {
            ASSERT_EQ(write(child.master, c.typed, 1), 1);
        } else {
            kill(child.pid, c.signal);
        }
        int status = 0;
        waitpid(child.pid, &status, 0);
        termios after{};
        ASSERT_EQ(tcgetattr(child.master, &after), 0);
        close(child.master);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << ": status " << status;
        EXPECT_TRUE(after.c_lflag & ICANON) << c.name;
        EXPECT_TRUE(after.c_lflag & ECHO) << c.name;
    }
}

TEST(ConsoleProcessTest, KeyWaitOnAClosedPipeReturnsAtOnce) {
    TestSupport::TempDir dir;
    const TestSupport::ProcessResult run = TestSupport::RunProcess({kHelper, "pause"}, dir.Path(), "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "Press any key to exit.\ndone\n");
}

}  // namespace
