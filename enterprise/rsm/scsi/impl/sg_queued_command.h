#pragma once
// One command through the SCSI generic driver's queue: write() hands the
// driver the request, poll() and read() wait for its completion and take it
// back. The driver waits interruptibly either way, but a signal here
// interrupts only the waiting: the command stays queued, and the wait starts
// again for the same command, so it reaches the device once whatever signal
// comes, a stop included. SG_IO instead gives up a command whose wait a signal
// interrupts (the device still carries it out, its ending is thrown away), and
// the call, made again after a stop or a handler with SA_RESTART, sends it a
// second time.
#include <scsi/sg.h>

namespace Scsi {

// Answers as SG_IO does: 0 with the completed header, or -1 and errno. The
// descriptor must be open without blocking reads, and no other thread may
// use it meanwhile. The buffers the header points to are the driver's until
// the call returns.
int SendThroughSgQueue(int descriptor, sg_io_hdr& header);

}  // namespace Scsi
