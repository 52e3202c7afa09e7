#pragma once
// Signals held back while a command is in a SCSI driver.
//
// No signal makes a command go to the device twice or lose its ending: the
// tape driver waits for the commands sent through a tape node without
// interruption, and the SCSI generic driver's queue (sg_queued_command.h)
// lets a signal interrupt only the wait for the ending, which then starts
// again. What holding adds is when a handler runs, and whether a signal left
// to its default action ends the process in the middle of a command.
//
// Code that installs a handler for a signal therefore registers the signal
// here for as long as that handler may be in place. Each command blocks the
// registered signals in its thread and gives the thread its mask back exactly
// as it was once the command has ended: a signal that came meanwhile is taken
// then, with the command's result in. The stop requests of the tape data
// tests (run_interruption.cpp) stay registered after the first one puts the
// default actions back: a second one that comes during a command waits for
// it to end (at most its timeout) and then ends the process.
//
// Signals nobody registered are never held. Left to their default action they
// end the process as the drivers let them: during a command through a tape
// node once it has ended, during one through a generic node at once (the
// device carries it out by itself). An ignored signal never reaches a driver.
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
