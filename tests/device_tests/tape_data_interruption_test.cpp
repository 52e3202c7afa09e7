// Ctrl-C, SIGTERM or SIGHUP during a tape data test: the command in progress
// ends, the test stops at its next step or block with a line saying so, the
// drive gets its settings back, and the request leaves the test for the run
// to end by. The signal arrives from the emulated drive while it runs a
// chosen command, so every case stops at a known point.
//
// The handler is installed in this process: every test runs alone in a fresh
// one (support/fresh_process.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device_tests/driver_state.h"
#include "device_tests/tape_data_fixture.h"
#include "enterprise/rsm/mtx/hcl/run_interruption.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "support/fresh_process.h"

namespace {

using namespace TapeDataTesting;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A fault rule that sends `signal` to the process while the drive runs the
// command the CDB pattern selects, after `skip` such commands.
std::string SignalDuring(const char* cdb, int skip, int signal) {
    return std::string(R"({"device": "drive0", "cdb": ")") + cdb + R"(", "skip": )" + std::to_string(skip) +
           R"(, "signal": )" + std::to_string(signal) + "}";
}

void SetDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(signal, &action, nullptr), 0);
}

void (*DispositionOf(int signal))(int) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

class TapeDataInterruptionTest : public TapeDataTest {
protected:
    enum class Test { BasicOperations, ReadingWriting };

    struct Stopped {
        TestOutcome outcome;
        std::optional<int> signal;  // the request that left the test
    };

    Stopped Run(Test test) {
        Stopped stopped;
        stopped.outcome = Capture([&](const char* description) {
            try {
                if (test == Test::BasicOperations)
                    Tests().TestBasicOperations(description, identifier);
                else
                    Tests().TestReadingWriting(description, identifier, 1u << 20);
            } catch (const Hcl::RunInterrupted& interruption) {
                stopped.signal = interruption.Signal();
            }
        });
        return stopped;
    }

    Emulator::EmulatedDevice& Drive() { return *host.FindDevice("drive0"); }

    // Settings of the drive's own, each unlike what the tests set.
    const DriverState before_{.options = Emulator::kDefaultDriverOptions | MT_ST_TWO_FM,
                              .compression = true,
                              .blockSize = 32u << 10};
};

TEST_F(TapeDataInterruptionTest, ASignalStopsTheTestAtItsNextStepOrBlockAndTheDriveIsGivenBack) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    for (const int signal : kStopSignals) SetDisposition(signal, SIG_DFL);
    struct StopCase {
        const char* name;
        Test test;
        std::string fault;
        std::string lastStep;  // the last line before the test stopped
        int signal;
    };
    const StopCase cases[] = {
        // The erase ends; the rewind after it is not started.
        {"during the fast erase", Test::BasicOperations, SignalDuring("19", 0, SIGINT),
         "[ INFO   ] Trying to perform fast erase of tape.", SIGINT},
        // The block being written ends; the 1,013 others are not written.
        {"while writing blocks", Test::BasicOperations, SignalDuring("0A", 10, SIGTERM),
         "[ INFO   ] Writing some data.", SIGTERM},
        {"while writing the archive", Test::ReadingWriting, SignalDuring("0A", 5, SIGHUP),
         "[ INFO   ] Writing data with block size 16k", SIGHUP},
        {"while reading it back", Test::ReadingWriting, SignalDuring("08 01 00 00 07", 2, SIGINT), "[ INFO   ] Reading data.",
         SIGINT},
    };
    for (const StopCase& c : cases) {
        LoadWorld({.faults = c.fault});
        SetDriverState(Drive(), before_);
        const Stopped stopped = Run(c.test);
        EXPECT_EQ(stopped.signal, c.signal) << c.name;
        EXPECT_EQ(stopped.outcome.status, 2) << c.name;
        const std::string stoppedBy = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_TRUE(stopped.outcome.text.ends_with(
            Lines({c.lastStep, "[ ERROR  ] The test was stopped by " + stoppedBy + ".", "[ FAILED ] "})))
            << c.name << ":\n" << stopped.outcome.text;
        EXPECT_EQ(DriverStateOf("st0", Drive()), before_) << c.name;
        for (const int signal : kStopSignals) EXPECT_EQ(DispositionOf(signal), SIG_DFL) << c.name << " " << signal;
    }
    // Stopped after block 10: the tape holds the eleven blocks written (and
    // the filemark the tape driver writes at the close after them).
    LoadWorld({.faults = SignalDuring("0A", 10, SIGTERM)});
    ASSERT_EQ(Run(Test::BasicOperations).signal, SIGTERM);
    EXPECT_EQ(Tape().ObjectCount(), 12u);
}

// A request that comes while the drive is given back, after the test's last
// step, lets the test end as it does, and still ends the run.
TEST_F(TapeDataInterruptionTest, ASignalAfterTheLastStepLetsTheTestEndAndStillStopsTheRun) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    for (const int signal : kStopSignals) SetDisposition(signal, SIG_DFL);
    // The give-back's own open switches compression off, its next select
    // switches it back on: two selects of the test's opens before them.
    LoadWorld({.faults = SignalDuring("15 10 00 00 14", 3, SIGTERM)});
    SetDriverState(Drive(), before_);
    const Stopped stopped = Run(Test::BasicOperations);
    EXPECT_EQ(stopped.signal, SIGTERM);
    EXPECT_EQ(stopped.outcome.status, 0) << stopped.outcome.text;
    EXPECT_TRUE(stopped.outcome.text.ends_with(Lines({"[ INFO   ] Moving backward to previous filemark.", "[ PASSED ] "})))
        << stopped.outcome.text;
    EXPECT_EQ(DriverStateOf("st0", Drive()), before_);
}

// A signal someone made the process immune to (nohup) stays ignored: the test
// runs to its end and the run goes on.
TEST_F(TapeDataInterruptionTest, AnIgnoredSignalStaysIgnored) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    SetDisposition(SIGHUP, SIG_IGN);
    LoadWorld({.faults = SignalDuring("19", 0, SIGHUP)});
    const Stopped stopped = Run(Test::BasicOperations);
    EXPECT_EQ(stopped.signal, std::nullopt);
    EXPECT_EQ(stopped.outcome.status, 0) << stopped.outcome.text;
    EXPECT_EQ(DispositionOf(SIGHUP), SIG_IGN);
}

// The fast erase and the keeper's MODE SENSE of the compression page go
// through the tape node's SG_IO, and the keeper's MODE SELECT through the tape
// driver's own commands: that driver waits for the drive without
// interruption, so the command reaches the drive once, its result is kept
// (the compression read is given back), and the test stops at its next step.
TEST_F(TapeDataInterruptionTest, ACommandASignalComesDuringReachesTheDriveOnceAndItsResultIsKept) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    for (const int signal : kStopSignals) SetDisposition(signal, SIG_DFL);
    struct CommandCase {
        const char* name;
        std::vector<std::uint8_t> cdb;  // the command the signal comes during
        int skip;                       // of such commands before it
        std::size_t sent;               // such commands the drive receives in all
        int signal;
        std::string ending;  // the test's last lines
    };
    const CommandCase cases[] = {
        {"the fast erase", {0x19, 0, 0, 0, 0, 0}, 0, 1, SIGINT,
         Lines({"[ INFO   ] Trying to perform fast erase of tape.", "[ ERROR  ] The test was stopped by SIGINT.",
                "[ FAILED ] "})},
        // Before the test's first step: it stops there.
        {"the keeper's MODE SENSE", {0x1A, 0x08, 0x0F, 0x00, 0xFF, 0}, 0, 1, SIGTERM,
         Lines({"[ TEST   ] Basic operations with tape.", "[ ERROR  ] The test was stopped by SIGTERM.",
                "[ FAILED ] "})},
        // The give-back's switching compression back on, after the last step.
        {"the keeper's MODE SELECT", {0x15, 0x10, 0x00, 0x00, 0x14, 0}, 3, 4, SIGHUP,
         Lines({"[ INFO   ] Moving backward to previous filemark.", "[ PASSED ] "})},
    };
    for (const CommandCase& c : cases) {
        std::string pattern;
        for (const std::uint8_t byte : c.cdb) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X ", byte);
            pattern += text;
        }
        pattern.pop_back();
        LoadWorld({.faults = SignalDuring(pattern.c_str(), c.skip, c.signal)});
        SetDriverState(Drive(), before_);
        const Stopped stopped = Run(Test::BasicOperations);
        EXPECT_EQ(stopped.signal, c.signal) << c.name;
        const auto& received = Drive().ReceivedCdbs();
        EXPECT_EQ(static_cast<std::size_t>(std::count(received.begin(), received.end(), c.cdb)), c.sent) << c.name;
        EXPECT_TRUE(stopped.outcome.text.ends_with(c.ending)) << c.name << ":\n" << stopped.outcome.text;
        EXPECT_EQ(stopped.outcome.text.find("cannot be"), std::string::npos) << c.name << ":\n" << stopped.outcome.text;
        EXPECT_EQ(DriverStateOf("st0", Drive()), before_) << c.name;
    }
}

// A test that ends without a signal puts back what it found: a handler of the
// caller's, the default action and an ignored signal, and the signals are no
// longer held during commands.
volatile sig_atomic_t g_callerHandled = 0;
void CallerHandler(int) { g_callerHandled = g_callerHandled + 1; }

TEST_F(TapeDataInterruptionTest, ATestThatEndsWithoutASignalPutsTheDispositionsBack) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    struct sigaction callers {};
    callers.sa_handler = CallerHandler;
    sigemptyset(&callers.sa_mask);
    callers.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGINT, &callers, nullptr), 0);
    SetDisposition(SIGTERM, SIG_DFL);
    SetDisposition(SIGHUP, SIG_IGN);
    LoadWorld({});
    const Stopped stopped = Run(Test::BasicOperations);
    EXPECT_EQ(stopped.signal, std::nullopt);
    EXPECT_EQ(stopped.outcome.status, 0) << stopped.outcome.text;
    EXPECT_EQ(DispositionOf(SIGINT), CallerHandler);
    EXPECT_EQ(DispositionOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(DispositionOf(SIGHUP), SIG_IGN);

    // A command now runs with none of the stop signals blocked.
    std::vector<int> blockedDuringTheCommand;
    host.SetCommandObserver([&](Emulator::EmulatedDevice&) {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (const int signal : kStopSignals)
            if (sigismember(&mask, signal) == 1) blockedDuringTheCommand.push_back(signal);
    });
    const auto device = Scsi::CreateDevice(identifier);
    Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()->Execute(*device, 10);
    EXPECT_EQ(blockedDuringTheCommand, std::vector<int>{});
    EXPECT_EQ(g_callerHandled, 0);
}

}  // namespace
