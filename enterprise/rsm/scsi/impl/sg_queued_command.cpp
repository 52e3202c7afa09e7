#include "enterprise/rsm/scsi/impl/sg_queued_command.h"

#include <poll.h>

#include <atomic>
#include <cerrno>

#include "core/linex/device_node.h"

namespace Scsi {
namespace {

// Tells this command's completion from one a command given up before left
// queued (a wait that failed otherwise than by a signal).
std::atomic<int> g_nextPackId{1};

int NextPackId() {
    int id = g_nextPackId.fetch_add(1);
    // Past INT_MAX the numbering wraps; -1 asks the driver for any completion.
    if (id <= 0) {
        g_nextPackId.store(2);
        id = 1;
    }
    return id;
}

}  // namespace

int SendThroughSgQueue(int descriptor, sg_io_hdr& header) {
    header.pack_id = NextPackId();
    if (Linex::DeviceNode::Write(descriptor, &header, sizeof header) == -1) return -1;
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        if (Linex::DeviceNode::Poll(&ready, 1, -1) == -1) {
            if (errno == EINTR) continue;
            return -1;
        }
        sg_io_hdr completed{};
        const ssize_t got = Linex::DeviceNode::Read(descriptor, &completed, sizeof completed);
        if (got == static_cast<ssize_t>(sizeof completed)) {
            if (completed.pack_id != header.pack_id) continue;
            header = completed;
            return 0;
        }
        if (got >= 0) {
            errno = EIO;
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -1;
        // Nothing completed yet, and the device is gone from the system (or
        // the descriptor is): nothing worth waiting for.
        if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            errno = (ready.revents & POLLNVAL) != 0 ? EBADF : ENODEV;
            return -1;
        }
    }
}

}  // namespace Scsi
