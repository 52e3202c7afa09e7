// A whole run that a signal interrupts during a tape data test: the program
// ends by that signal, as a shell or a service manager expects, with the log
// complete and the drive given back the settings it had; a second signal ends
// it at once. The emulated drive sends the signal while it runs a chosen
// command, so the run is interrupted at a known point, and the program keeps
// the drive's settings in a file as it closes the tape node (what the next
// user of the drive would find).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

struct InterruptedRun {
    int exitCode = -1;
    int signal = 0;  // the signal that ended the program, if one did
    int stops = 0;   // how often it stopped (each time continued)
    std::string log;
    std::string driveState;
};

// The program in a fresh folder on the scenario text, `input` its whole
// standard input; ExecuteCommand gives it default dispositions whatever this
// process was started with. A program that stops is continued.
InterruptedRun RunProgram(const std::string& scenario, const std::vector<std::string>& arguments,
                          const std::string& input = "") {
    const TestSupport::TempDir dir;
    TestSupport::WriteWholeFile(dir.File("scenario.json"), scenario);
    TestSupport::WriteWholeFile(dir.File("input.txt"), input);
    std::vector<std::string> argv = {TestPaths::BinaryDir() + "/quorvex_tape_hcl_emulated"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> command = TestSupport::ProgramCommand(argv);
    const std::string scenarioVariable = "QUORVEX_SCENARIO=" + dir.File("scenario.json");
    const std::string stateVariable = "QUORVEX_DRIVE_STATE=" + dir.File("drive_state.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        // Ctrl-Z stops no process of an orphaned group, as this one may be.
        setpgid(0, 0);
        const int input = open(dir.File("input.txt").c_str(), O_RDONLY);
        const int output = open(dir.File("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
            dup2(output, STDERR_FILENO) < 0 || chdir(dir.Path().c_str()) != 0)
            _exit(126);
        putenv(const_cast<char*>(scenarioVariable.c_str()));
        putenv(const_cast<char*>(stateVariable.c_str()));
        TestSupport::ExecuteCommand(command);
        _exit(127);
    }
    InterruptedRun run;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t reaped = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        reaped = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (reaped == pid && WIFSTOPPED(status)) {
            ++run.stops;
            kill(pid, SIGCONT);
            continue;
        }
        if (reaped != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end:\n" << TestSupport::ReadWholeFile(dir.File("console.txt"));
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.log = TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt"));
    run.driveState = TestSupport::ReadWholeFile(dir.File("drive_state.txt"));
    return run;
}

// One standalone drive whose commands of `faults` (JSON objects) misbehave.
std::string DriveWith(const std::string& faults) {
    return R"({"devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
                            "revision": "0107", "serial": "QX9D000417"}],
               "nodes": [{"path": "/dev/st0", "device": "drive0"}, {"path": "/dev/sg0", "device": "drive0"}],
               "faults": [)" +
           faults + "]}";
}

// The signal `signal` while the drive runs the `skip`+1-th command the CDB
// pattern selects.
std::string SignalDuring(const char* cdb, int skip, int signal) {
    return std::string(R"({"device": "drive0", "cdb": ")") + cdb + R"(", "skip": )" + std::to_string(skip) +
           R"(, "signal": )" + std::to_string(signal) + "}";
}

const std::vector<std::string> kArguments = {"--silent", "--disable-report", "--disable-pause", "--data-size=1M"};
// The kernel's defaults: buffered and asynchronous writes, read-ahead,
// backspacing over records, compression on, variable blocks.
const std::string kDriveAsFound = "drive0 options=0x00000107 compression=on block=0\n";

TEST(InterruptedRunTest, TheProgramEndsByTheSignalWithTheLogCompleteAndTheDriveGivenBack) {
    struct SignalCase {
        int signal;
        const char* name;
        const char* cdb;  // a command of the test the signal comes during
        int skip;
        const char* test;
    };
    const SignalCase cases[] = {
        {SIGINT, "SIGINT", "19", 0, "Basic operations with tape."},     // the first fast erase
        {SIGTERM, "SIGTERM", "0A", 500, "Basic operations with tape."},  // writing its blocks
        {SIGHUP, "SIGHUP", "0A", 1026, "Reading/writing."},              // writing the archive
    };
    for (const SignalCase& c : cases) {
        const InterruptedRun run = RunProgram(DriveWith(SignalDuring(c.cdb, c.skip, c.signal)), kArguments);
        EXPECT_EQ(run.signal, c.signal) << c.name << ", exit code " << run.exitCode << ":\n" << run.log;
        const std::string end = std::string("[ ERROR  ] The test was stopped by ") + c.name +
                                ".\n[ FAILED ] \nThe run was interrupted by " + c.name + ".\n";
        EXPECT_TRUE(run.log.ends_with(end)) << c.name << ":\n" << run.log;
        const std::size_t lastTest = run.log.rfind("[ TEST   ] ");
        ASSERT_NE(lastTest, std::string::npos) << c.name;
        EXPECT_EQ(run.log.substr(lastTest + 11, run.log.find('\n', lastTest) - lastTest - 11), c.test) << c.name;
        EXPECT_EQ(run.driveState, kDriveAsFound) << c.name;
    }
}

// A second signal ends the program by its default action: the drive is not
// given back, and the log ends where the run was. During a command the
// program sends (the fast erase) both signals are held until it returns;
// during one the tape driver sends of its own (the open after the erase,
// switching compression off) the second ends the program as that command
// returns, before the test goes on.
TEST(InterruptedRunTest, ASecondSignalEndsTheProgramByItsDefaultAction) {
    const struct {
        const char* name;
        std::string second;
    } cases[] = {
        {"during the same command", SignalDuring("19", 0, SIGTERM)},
        {"during the tape driver's next command", SignalDuring("15 10 00 00 14", 1, SIGTERM)},
    };
    for (const auto& c : cases) {
        const InterruptedRun run = RunProgram(DriveWith(SignalDuring("19", 0, SIGINT) + ", " + c.second), kArguments);
        EXPECT_EQ(run.signal, SIGTERM) << c.name << ", exit code " << run.exitCode << ":\n" << run.log;
        EXPECT_TRUE(run.log.ends_with("[ INFO   ] Trying to perform fast erase of tape.\n")) << c.name << ":\n" << run.log;
        EXPECT_EQ(run.log.find("interrupted"), std::string::npos) << c.name << ":\n" << run.log;
        EXPECT_NE(run.driveState, kDriveAsFound) << c.name;
    }
}

// Ctrl-Z while the library carries out the changer test's first MOVE MEDIUM:
// the program stops once the move has returned and, continued, goes on, so
// the library does the move once and the changer's tests end well. (Sent
// again, the move would find its source empty.)
TEST(InterruptedRunTest, CtrlZDuringAMoveMediumSendsTheMoveOnce) {
    const std::string library = TestSupport::ReadWholeFile(TestPaths::SourceDir() + "/tests/fixtures/scsi/library_a.json");
    ASSERT_EQ(library.front(), '{');
    const std::string scenario =
        R"({"faults": [{"device": "changer", "opcode": "0xA5", "signal": )" + std::to_string(SIGTSTP) + "}], " +
        library.substr(1);
    const InterruptedRun run = RunProgram(scenario, {"--disable-report", "--disable-pause"}, "1\n");
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(run.stops, 1);
    EXPECT_NE(run.log.find("[ TEST   ] Moving tape between slots."), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("[ FAILED ]"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Finished with errors"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("\nSummary:\nSTK L700 550V (XYZZY_A): Finished"), std::string::npos) << run.log;
}

}  // namespace
