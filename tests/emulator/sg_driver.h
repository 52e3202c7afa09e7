#pragma once
// The Linux sg driver's part of the emulated host: what it checks in a request
// header, how it reports a command's ending in the header, how signals end its
// interruptible waits, and the queue of a descriptor's commands started with
// write() and taken back with read().
#include <scsi/sg.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "emulated_device.h"

namespace Emulator {

// The host adapter's DID_TIME_OUT.
inline constexpr std::uint16_t kHostTimedOut = 0x03;
// The sg driver's timeout when the header gives none.
inline constexpr std::uint32_t kDefaultTimeoutMs = 60000;
// The commands one descriptor may have queued (SG_MAX_QUEUE).
inline constexpr std::size_t kSgMaxQueue = 16;

// 0, or the errno the driver refuses the request header with before it sends
// anything.
int CheckRequestHeader(const sg_io_hdr& header);

// Writes the command's ending into the header's reply fields and the sense
// into header.sbp: sense only with a CHECK CONDITION that carries valid
// sense, as many bytes as its additional length says (capped by the caller's
// buffer and the driver's 96 bytes), the residual count, host and driver
// statuses, the duration, and a command that outlived the header's timeout
// ending with a timed-out host status.
void ReportEnding(sg_io_hdr& header, const CommandOutcome& outcome, bool dataIn);

// What signals that come while the driver waits interruptibly in the calling
// thread did to the wait. A signal the thread blocks, or that the process
// ignores, does not wake it; any other does. Each signal is then delivered as
// the kernel delivers it: a blocked one stays pending, a handler runs, a stop
// stops the process until SIGCONT, a default action that ends the process
// ends it there.
struct WaitWakening {
    bool woken = false;
    bool handlerRan = false;   // a handler ran: poll() ends with EINTR
    bool restartable = true;   // every handler that ran has SA_RESTART (or none ran)
};
WaitWakening DeliverDuringWait(const std::vector<int>& signals);

// A command written to a descriptor and not yet read back. The driver keeps
// its own buffers: data-in and sense reach the program's with read().
struct SgRequest {
    // As written: `data` holds dxfer_len bytes for a data-in command.
    explicit SgRequest(const sg_io_hdr& written);
    // The device ran it at `startMs` on `data`: its ending goes into the
    // header's reply fields.
    void Complete(const CommandOutcome& outcome, std::uint64_t startMs);
    // Whether the program's buffer takes data in.
    bool DataIn() const;

    sg_io_hdr header{};
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense;
    std::uint64_t doneAtMs = 0;
    // Come while the device runs it, for the program's wait for it.
    std::vector<int> signals;
};

// One descriptor's queue.
class SgQueue {
public:
    bool Full() const { return requests_.size() >= kSgMaxQueue; }
    bool Empty() const { return requests_.empty(); }
    void Add(SgRequest request) { requests_.push_back(std::move(request)); }
    // The earliest time a queued command completes.
    std::optional<std::uint64_t> NextDoneAtMs() const;
    // Whether a command has completed by `nowMs`.
    bool HasCompleted(std::uint64_t nowMs) const;
    // The signals of the command that completes next, taken out.
    std::vector<int> TakeSignalsOfNext();
    // Every signal not yet delivered, taken out (the descriptor closes).
    std::vector<int> TakeAllSignals();
    // The command that completed first, taken out of the queue; null when none has.
    std::optional<SgRequest> TakeCompleted(std::uint64_t nowMs);

private:
    // The command that completes first (the first written among equals).
    std::deque<SgRequest>::const_iterator Next() const;
    std::deque<SgRequest> requests_;
};

// Hands a completed request to the program as read() does: its data and
// sense to the buffers its header named, the header to `buffer`.
void DeliverCompletion(const SgRequest& request, void* buffer);

}  // namespace Emulator
