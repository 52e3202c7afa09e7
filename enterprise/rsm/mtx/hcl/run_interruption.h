#pragma once
// Ctrl-C, SIGTERM or SIGHUP while a tape data test runs. Such a test leaves the
// drive with compression off, the tape driver's buffering off and a block size
// of its own until the test gives them back, so a signal that ended the
// process there would leave the next backup writing uncompressed and
// unbuffered. While a tape data test runs, the first of these signals is a
// request to stop instead: the command in progress ends, the test stops at its
// next step or block, the drive gets its settings back, the log says that the
// run was interrupted, and the process ends by that signal as it would have
// at once. A second signal ends the process at once, or, while a command is
// in the SCSI generic driver, as soon as that command has returned.
//
// Outside the tape data tests (prompts, the final pause, the other tests) the
// signals keep whatever they did.
#include "enterprise/rsm/mtx/hcl/check_harness.h"

namespace Hcl {

// A stop request taken from a signal. Thrown out of a test's steps to unwind
// it, and out of RunTapeDataTest to end the run; neither a Common::Error nor a
// FatalError, so that no test frame takes it for a failure of its own.
class RunInterrupted {
public:
    explicit RunInterrupted(int signalNumber) : signal_(signalNumber) {}
    int Signal() const { return signal_; }

private:
    int signal_;
};

// Throws RunInterrupted when a stop was requested during the running tape
// data test. Every command of those tests belongs to a step or to one turn of
// a loop, and each looks here before it starts.
void StopIfRequested();

// Runs a tape data test in the frame of RunTest, with the three signals taken
// as a request to stop for its duration (a signal found ignored, as under
// nohup, stays ignored). When a request stopped the test, the test ends with
// an error line saying so; a request that came after the test's last step (as
// the drive was given back) lets it end as it does. Either way RunInterrupted
// then leaves this function, with the dispositions of before back in place.
void RunTapeDataTest(const char* deviceDescription, const char* testName, const TestBody& body);

// Ends an interrupted run: writes "The run was interrupted by <signal>." to the
// console, the log and the report text, then ends the process by the signal's
// own default action, as a shell and a service manager expect to see it.
[[noreturn]] void EndInterruptedRun(const RunInterrupted& interruption);

}  // namespace Hcl
