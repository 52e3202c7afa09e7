// The tape driver's calls of the device-node seam in the test programs, and
// the close that ends an open node: each goes to the driver of the drive the
// descriptor's node leads to.
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>

#include "core/linex/device_node.h"
#include "emulated_host.h"
#include "st_driver.h"

namespace {

using Emulator::Host;
using Emulator::NodeKind;

// Runs `call` on the driver behind a tape descriptor under the host's lock;
// a descriptor of no tape node fails as the kernel fails it.
template <typename Call>
auto OnTapeDriver(int descriptor, int notTapeErrno, Call call) -> decltype(call(std::declval<Emulator::TapeDriver&>())) {
    Host& host = Host::Instance();
    std::lock_guard hold(host.Lock());
    const auto device = host.DeviceOf(descriptor);
    if (!device || host.KindOfDescriptor(descriptor) == NodeKind::Generic) {
        errno = device ? notTapeErrno : EBADF;
        return -1;
    }
    const auto result = call(Emulator::TapeDriverOf(*device));
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

}  // namespace

namespace Linex::DeviceNode {

int TapeOperation(int descriptor, const mtop* operation) {
    return OnTapeDriver(descriptor, ENOTTY, [&](Emulator::TapeDriver& driver) { return driver.Operation(*operation); });
}

int TapeGetStatus(int descriptor, mtget* status) {
    return OnTapeDriver(descriptor, ENOTTY, [&](Emulator::TapeDriver& driver) { return driver.GetStatus(*status); });
}

int TapeGetPosition(int descriptor, mtpos* position) {
    return OnTapeDriver(descriptor, ENOTTY,
                        [&](Emulator::TapeDriver& driver) { return driver.GetPosition(*position); });
}

ssize_t Read(int descriptor, void* buffer, std::size_t count) {
    return OnTapeDriver(descriptor, EINVAL, [&](Emulator::TapeDriver& driver) {
        return driver.Read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), count));
    });
}

ssize_t Write(int descriptor, const void* buffer, std::size_t count) {
    return OnTapeDriver(descriptor, EINVAL, [&](Emulator::TapeDriver& driver) {
        return driver.Write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), count));
    });
}

// The descriptor closes whatever the driver's release reports, as in the kernel.
int Close(int descriptor) {
    Host& host = Host::Instance();
    std::lock_guard hold(host.Lock());
    int released = 0;
    const auto device = host.DeviceOf(descriptor);
    if (device && host.KindOfDescriptor(descriptor) != NodeKind::Generic)
        released = Emulator::TapeDriverOf(*device).Release();
    host.ForgetDescriptor(descriptor);
    if (::close(descriptor) != 0) return -1;
    if (released < 0) {
        errno = -released;
        return -1;
    }
    return 0;
}

}  // namespace Linex::DeviceNode
