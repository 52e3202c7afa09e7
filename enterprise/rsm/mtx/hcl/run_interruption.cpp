// Signals as stop requests during the tape data tests. The handler only notes
// the signal (and hands the signals back to their default action, so that a
// second one ends the process, once a command in progress has ended); the
// test looks at the note between its commands. SA_RESTART lets the tape
// driver's call in progress finish instead of failing it with EINTR, which
// the tape drive would report as a failed command. The signals that have the
// handler are also held while a command is in a SCSI driver
// (held_signals.h), so that the handler runs, and a second signal ends the
// process, only once the command has ended.
#include "enterprise/rsm/mtx/hcl/run_interruption.h"

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "enterprise/rsm/mtx/hcl/console.h"
#include "enterprise/rsm/scsi/include/held_signals.h"

namespace Hcl {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal of the stop requested during the running tape data test; 0 while
// none was. Set by the handler, cleared as a test starts and as it ends.
volatile sig_atomic_t g_stopSignal = 0;
// Which of kStopSignals have the handler; set before it is installed.
volatile sig_atomic_t g_handled[std::size(kStopSignals)] = {};

void SetDefaultAction(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

extern "C" void TakeStopRequest(int signalNumber) {
    g_stopSignal = signalNumber;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        if (g_handled[i]) SetDefaultAction(kStopSignals[i]);
    }
}

// The handler for the life of the object, over the dispositions it found.
class StopRequests {
public:
    StopRequests() {
        g_stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = TakeStopRequest;
        sigemptyset(&action.sa_mask);
        // The handler runs alone: a second signal waits for it to have put
        // the default actions in place.
        for (const int signalNumber : kStopSignals) sigaddset(&action.sa_mask, signalNumber);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            sigaction(kStopSignals[i], nullptr, &previous_[i]);
            // Someone made the process immune to it (nohup): it stays so.
            if (previous_[i].sa_handler == SIG_IGN) continue;
            g_handled[i] = 1;
            Scsi::HoldSignalDuringCommands(kStopSignals[i]);
            sigaction(kStopSignals[i], &action, nullptr);
        }
    }

    ~StopRequests() {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            if (!g_handled[i]) continue;
            sigaction(kStopSignals[i], &previous_[i], nullptr);
            Scsi::StopHoldingSignalDuringCommands(kStopSignals[i]);
            g_handled[i] = 0;
        }
    }

    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

private:
    struct sigaction previous_[std::size(kStopSignals)] {};
};

std::string SignalName(int signalNumber) {
    switch (signalNumber) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signalNumber);
    }
}

}  // namespace

void StopIfRequested() {
    if (g_stopSignal != 0) throw RunInterrupted(g_stopSignal);
}

void RunTapeDataTest(const char* deviceDescription, const char* testName, const TestBody& body) {
    std::optional<RunInterrupted> stopped;
    {
        const StopRequests requests;
        RunTest(deviceDescription, testName, false, [&](TestScope& scope) {
            try {
                body(scope);
            } catch (const RunInterrupted& interruption) {
                // The test's drive has been given back by now: what the test
                // set up is undone as the body unwinds.
                stopped = interruption;
                MessageBuilder message;
                message << "The test was stopped by " << SignalName(interruption.Signal()).c_str() << ".";
                throw FatalError(message);
            }
        });
    }
    // Read once the handler is gone, so that no request slips in unseen.
    const int lateSignal = g_stopSignal;
    g_stopSignal = 0;
    if (!stopped && lateSignal != 0) stopped.emplace(lateSignal);
    if (stopped) throw *stopped;
}

void EndInterruptedRun(const RunInterrupted& interruption) {
    const int signalNumber = interruption.Signal();
    Console() << "The run was interrupted by " << SignalName(signalNumber) << "." << std::endl;
    std::cout.flush();
    SetDefaultAction(signalNumber);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    // Only a signal whose default action does not end a process gets here.
    std::_Exit(128 + signalNumber);
}

}  // namespace Hcl
