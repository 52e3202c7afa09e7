// The tape driver's calls of the device-node seam in the test programs, the
// close that ends an open node, and the driver's sysfs attribute: each goes to
// the driver of the drive the node leads to. Read and write on a SCSI generic
// node fail as that driver fails a 32-bit program's (sg_driver.h).
#include <fcntl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/linex/device_node.h"
#include "emulated_host.h"
#include "seam_call.h"
#include "st_driver.h"

namespace {

using Emulator::Host;
using Emulator::NodeKind;

// Runs `call` on the driver behind a tape descriptor under the host's lock;
// a descriptor of no tape node fails as the kernel fails it.
template <typename Call>
auto OnTapeDriver(int descriptor, int notTapeErrno, Call call) -> decltype(call(std::declval<Emulator::TapeDriver&>())) {
    const Emulator::SeamCall seamCall;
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

// The tape driver's ioctls: refused with ENODEV once the device is gone from
// the system, before any command, as the kernel refuses them for a SCSI
// device that is no longer online; MTIOCGET, which sends no command, too.
template <typename Call>
int OnTapeIoctl(int descriptor, Call call) {
    return OnTapeDriver(descriptor, ENOTTY, [&](Emulator::TapeDriver& driver) {
        return Host::Instance().DeviceOf(descriptor)->Vanished() ? -ENODEV : call(driver);
    });
}

// Whether the descriptor is an open SCSI generic node.
bool IsGenericDescriptor(int descriptor) {
    Host& host = Host::Instance();
    std::lock_guard hold(host.Lock());
    return host.DeviceOf(descriptor) && host.KindOfDescriptor(descriptor) == NodeKind::Generic;
}

}  // namespace

namespace Linex::DeviceNode {

int TapeOperation(int descriptor, const mtop* operation) {
    return OnTapeIoctl(descriptor, [&](Emulator::TapeDriver& driver) { return driver.Operation(*operation); });
}

int TapeGetStatus(int descriptor, mtget* status) {
    return OnTapeIoctl(descriptor, [&](Emulator::TapeDriver& driver) { return driver.GetStatus(*status); });
}

int TapeGetPosition(int descriptor, mtpos* position) {
    return OnTapeIoctl(descriptor, [&](Emulator::TapeDriver& driver) { return driver.GetPosition(*position); });
}

ssize_t Read(int descriptor, void* buffer, std::size_t count) {
    if (IsGenericDescriptor(descriptor)) {
        // The open file's status flags, as F_SETFL left them (Host::Open).
        errno = Emulator::QueuedReadErrno((::fcntl(descriptor, F_GETFL) & O_NONBLOCK) != 0);
        return -1;
    }
    return OnTapeDriver(descriptor, EINVAL, [&](Emulator::TapeDriver& driver) {
        return driver.Read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), count));
    });
}

ssize_t Write(int descriptor, const void* buffer, std::size_t count) {
    if (IsGenericDescriptor(descriptor)) {
        errno = Emulator::QueuedWriteErrno(buffer, count);
        return -1;
    }
    return OnTapeDriver(descriptor, EINVAL, [&](Emulator::TapeDriver& driver) {
        return driver.Write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), count));
    });
}

// The descriptor closes whatever the driver's release reports, as in the kernel.
int Close(int descriptor) {
    const Emulator::SeamCall seamCall;
    Host& host = Host::Instance();
    std::lock_guard hold(host.Lock());
    int released = 0;
    const auto device = host.DeviceOf(descriptor);
    if (device && host.KindOfDescriptor(descriptor) != NodeKind::Generic) {
        released = Emulator::TapeDriverOf(*device).Release();
        host.TapeReleased(*device);
    }
    host.ForgetDescriptor(descriptor);
    if (::close(descriptor) != 0) return -1;
    if (released < 0) {
        errno = -released;
        return -1;
    }
    return 0;
}

// The options attribute of a tape node's class device ("stN", and "nstN" for
// the node that does not rewind): the one sysfs file this host has.
ssize_t ReadAttribute(const char* path, char* buffer, std::size_t size) {
    constexpr std::string_view kClass = "/sys/class/scsi_tape/";
    constexpr std::string_view kOptions = "/options";
    const Emulator::SeamCall seamCall;
    Host& host = Host::Instance();
    std::lock_guard hold(host.Lock());
    const std::string_view asked = path != nullptr ? path : "";
    std::shared_ptr<Emulator::EmulatedDevice> device;
    if (asked.size() > kClass.size() + kOptions.size() && asked.starts_with(kClass) && asked.ends_with(kOptions)) {
        const std::string node =
            "/dev/" + std::string(asked.substr(kClass.size(), asked.size() - kClass.size() - kOptions.size()));
        if (host.KindOf(node) != NodeKind::Generic) device = host.DeviceOfNode(node);
    }
    const auto shown = device ? Emulator::TapeDriverOf(*device).OptionsAttribute() : std::nullopt;
    if (!shown) {
        errno = ENOENT;
        return -1;
    }
    const std::size_t count = std::min(size, shown->size());
    std::memcpy(buffer, shown->data(), count);
    return static_cast<ssize_t>(count);
}

}  // namespace Linex::DeviceNode
