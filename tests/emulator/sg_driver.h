#pragma once
// The Linux sg driver's part of the emulated host: what it checks in a request
// header, how it reports a command's ending in the header, how signals end its
// interruptible waits, and how its write() and read() answer a 32-bit
// program.
#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulated_device.h"

namespace Emulator {

// The host adapter's DID_TIME_OUT.
inline constexpr std::uint16_t kHostTimedOut = 0x03;
// The sg driver's timeout when the header gives none.
inline constexpr std::uint32_t kDefaultTimeoutMs = 60000;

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
    bool restartable = true;  // every handler that ran has SA_RESTART (or none ran)
};
WaitWakening DeliverDuringWait(const std::vector<int>& signals);

// The sg_io_hdr of the x86-64 kernel. A write() whose header is of the
// sg_io_hdr kind (a negative reply_len where the old sg_header has it, which
// dxfer_direction's negative values give) is measured against this size
// whoever calls: sg_new_write does not ask in_compat_syscall(), so a 32-bit
// program's 64-byte header is refused, while SG_IO, which translates that
// header itself, passes this size along with it.
inline constexpr std::size_t kKernelSgIoHeaderBytes = 88;

// What the sg driver's write() of the `count` bytes at `buffer` on a generic
// node fails with, as a 64-bit kernel answers. Shorter than the old sg_header
// (36 bytes): EIO. Then the header's reply_len tells the kinds apart: a
// negative one (where sg_io_hdr has dxfer_direction) is an sg_io_hdr, refused
// with EINVAL when shorter than the kernel's own; any other is the old
// sg_header, which needs at least a 6-byte CDB behind it, EIO without. The
// queue a write leads to is not emulated, as nothing here uses it (the program
// and the tools send SG_IO): a request the kernel would take up, of either
// kind, is refused with EOPNOTSUPP, which its driver never answers. (So are
// the refusals that come with taking it up, such as an old header whose
// command is longer than the bytes written.)
int QueuedWriteErrno(const void* buffer, std::size_t count);

// What the sg driver's read() on a generic node fails with. The driver looks
// for a completed request before it looks at the size: with none, a file
// opened (or set with F_SETFL) O_NONBLOCK gets EAGAIN, whatever the count,
// and any other waits. Only a request found is measured against the caller's
// own header (sg_new_read: 64 bytes for a 32-bit caller, by
// in_compat_syscall(), 88 for a 64-bit one), and one of the old interface
// not at all. Here nothing is ever queued for read(): every write() is
// refused, and the requests of SG_IO are its own. So a read finds nothing;
// the wait, which the kernel would end only for a signal or the device's
// removal, is refused with EOPNOTSUPP instead.
int QueuedReadErrno(bool nonBlocking);

}  // namespace Emulator
