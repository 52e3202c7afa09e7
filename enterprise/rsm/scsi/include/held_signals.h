#pragma once
// Signals held back while a command is in a SCSI driver.
//
// The tape driver waits for a command sent through a tape node without
// interruption: a signal that comes meanwhile is the process's once the
// command has ended. The SCSI generic driver's SG_IO waits interruptibly: a
// signal that wakes the wait (one with a handler, or a stop) has the driver
// give the command up (the device still carries it out, its ending is thrown
// away), and the call, made again by the kernel after a stop or after a
// handler with SA_RESTART, sends the command to the device a second time. A
// signal the waiting thread blocks does not wake it.
//
// So each command blocks in its thread the signals registered here and,
// through a generic node, the job-control stops that can be blocked: SIGTSTP
// (Ctrl-Z), SIGTTIN and SIGTTOU. The thread gets its mask back exactly as it
// was once the command has ended: a signal that came meanwhile is taken then,
// with the command's result in, and a stop then stops the process. SIGSTOP
// cannot be blocked: during a command through a generic node (a `kill -STOP`,
// a debugger attaching) the device receives the command again once the
// process is continued. Holding is the calling thread's: a stop that another
// thread of the process takes stops the whole process, the waiting thread
// included.
//
// Code that installs a handler for a signal registers the signal here for as
// long as that handler may be in place. The stop requests of the tape data
// tests (run_interruption.cpp) stay registered after the first one puts the
// default actions back: a second one that comes during a command waits for
// it to end (at most its timeout) and then ends the process.
//
// Other signals are never held. Left to their default action they end the
// process as the drivers let them: during a command through a tape node once
// it has ended, during one through a generic node at once (the device carries
// it out by itself). An ignored signal never reaches a driver.
#include <signal.h>

namespace Scsi {

// Both calls are safe from any thread. Numbers outside 1 to NSIG - 1 are
// passed over.
void HoldSignalDuringCommands(int signalNumber);
void StopHoldingSignalDuringCommands(int signalNumber);

// Whether a command holds SIGTSTP, SIGTTIN and SIGTTOU as well: one through
// a SCSI generic node does.
enum class JobControlStops { Pass, Hold };

// The registered signals, and the job-control stops when asked, blocked in the
// calling thread for the object's life; the thread's mask of before comes
// back, and errno is kept across that, when it goes.
class SignalsHeldForCommand {
public:
    explicit SignalsHeldForCommand(JobControlStops stops);
    ~SignalsHeldForCommand();
    SignalsHeldForCommand(const SignalsHeldForCommand&) = delete;
    SignalsHeldForCommand& operator=(const SignalsHeldForCommand&) = delete;

private:
    sigset_t previous_{};
    bool held_ = false;
};

}  // namespace Scsi
