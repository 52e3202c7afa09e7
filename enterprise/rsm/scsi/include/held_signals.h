#pragma once
// Signals held back while a command is in the SCSI generic driver.
//
// The sg driver waits for a command interruptibly. A signal that the process
// takes with a handler while the driver waits makes it give up waiting and
// orphan the command: the device still carries the command out, but its
// status, sense and data are thrown away, and the call fails with EINTR or,
// for a handler installed with SA_RESTART, is made again, so that the same CDB
// reaches the device a second time while the first may still be running. (The
// tape driver waits without interruption; its commands are not concerned.)
//
// Code that installs a handler for a signal therefore registers the signal
// here for as long as the handler stays installed. Each SG_IO call blocks the
// registered signals in its thread and gives the thread its mask back exactly
// as it was once the call has returned: a signal that came meanwhile is taken
// then, after the command's result is in, and the command went to the device
// once. A second signal that comes during the same command waits with it.
//
// Only registered signals are held. A signal left to its default action ends
// the process, and nothing a lost command would have said matters then, while
// holding it for the length of a command (a MOVE MEDIUM may take minutes)
// would make Ctrl-C seem to hang. An ignored signal never reaches the driver.
#include <signal.h>

namespace Scsi {

// Both calls are safe from any thread. Numbers outside 1 to NSIG - 1 are
// passed over.
void HoldSignalDuringCommands(int signalNumber);
void StopHoldingSignalDuringCommands(int signalNumber);

// The registered signals blocked in the calling thread for the object's life;
// the thread's mask of before comes back, and errno is kept across that, when
// it goes. Nothing is blocked when no signal is registered.
class SignalsHeldForCommand {
public:
    SignalsHeldForCommand();
    ~SignalsHeldForCommand();
    SignalsHeldForCommand(const SignalsHeldForCommand&) = delete;
    SignalsHeldForCommand& operator=(const SignalsHeldForCommand&) = delete;

private:
    sigset_t previous_{};
    bool held_ = false;
};

}  // namespace Scsi
