// The registry of signals held during commands: one lock-free flag per signal
// number, so that registering needs no lock and each command only reads.
#include "enterprise/rsm/scsi/include/held_signals.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace Scsi {
namespace {

std::atomic<bool> g_held[NSIG] = {};
static_assert(std::atomic<bool>::is_always_lock_free);

bool IsSignalNumber(int signalNumber) { return signalNumber > 0 && signalNumber < NSIG; }

}  // namespace

void HoldSignalDuringCommands(int signalNumber) {
    if (IsSignalNumber(signalNumber)) g_held[signalNumber].store(true);
}

void StopHoldingSignalDuringCommands(int signalNumber) {
    if (IsSignalNumber(signalNumber)) g_held[signalNumber].store(false);
}

SignalsHeldForCommand::SignalsHeldForCommand(JobControlStops stops) {
    sigset_t held;
    sigemptyset(&held);
    bool any = false;
    if (stops == JobControlStops::Hold) {
        for (const int signalNumber : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&held, signalNumber);
        any = true;
    }
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (!g_held[signalNumber].load()) continue;
        sigaddset(&held, signalNumber);
        any = true;
    }
    held_ = any && pthread_sigmask(SIG_BLOCK, &held, &previous_) == 0;
}

SignalsHeldForCommand::~SignalsHeldForCommand() {
    if (!held_) return;
    // A signal that came during the command runs its handler in here.
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
}

}  // namespace Scsi
