#pragma once
// A SCSI device reached through its device node, and the request that carries
// one attempt of one command to it.
#include <compare>
#include <cstdint>
#include <memory>

#include "core/common/non_copyable.h"
#include "core/common/utf16_string.h"
#include "enterprise/rsm/scsi/include/command_buffer.h"
#include "enterprise/rsm/scsi/include/transfer_status.h"

namespace Scsi {

// Names a device. On Linux only mode 0 (by node path) exists and the ids are 0.
struct DeviceIdentifier {
    std::uint8_t Mode = 0;
    String Path;
    std::uint8_t PathId = 0;
    std::uint8_t TargetId = 0;
    std::uint8_t Lun = 0;

    // Path first (by unsigned 16-bit code units, a proper prefix first), then
    // mode, path id, target id and LUN.
    friend std::strong_ordering operator<=>(const DeviceIdentifier& a, const DeviceIdentifier& b) {
        if (auto order = a.Path <=> b.Path; order != 0) return order;
        if (auto order = a.Mode <=> b.Mode; order != 0) return order;
        if (auto order = a.PathId <=> b.PathId; order != 0) return order;
        if (auto order = a.TargetId <=> b.TargetId; order != 0) return order;
        return a.Lun <=> b.Lun;
    }
    friend bool operator==(const DeviceIdentifier&, const DeviceIdentifier&) = default;
};

// The path for mode 0, else "{path}, path={id}, target={id}, lun={lun}".
String DeviceIdentifierToString(const DeviceIdentifier& identifier);

// Data direction of a transfer.
inline constexpr std::uint32_t kDataFromDevice = 0;
inline constexpr std::uint32_t kDataToDevice = 1;

// A timeout of 0 leaves the bound to the kernel, which then allows an SG_IO
// command 60 seconds (BLK_DEFAULT_SG_TIMEOUT).
inline constexpr std::uint32_t kTransportDefaultTimeoutSeconds = 60;

class DeviceRequest : private Common::NonCopyable {
public:
    virtual ~DeviceRequest() = default;
    // One SG_IO call; the reply lands in the data buffer. Throws kind
    // 0x1E30002 with the errno when the ioctl fails.
    virtual TransferResult Process(std::uint32_t timeoutSeconds) = 0;
    // A running ioctl cannot be interrupted on Linux: does nothing.
    virtual void Cancel() = 0;
};

class Device : private Common::NonCopyable {
public:
    virtual ~Device() = default;
    virtual DeviceIdentifier GetIdentifier() const = 0;
    // Opens the node on first use (throws kind 0x1E30001 with the errno when it
    // cannot) and returns a request over the given buffers, which must outlive it.
    virtual std::unique_ptr<DeviceRequest> Open(std::uint32_t dataDirection, CommandBuffer& cdb,
                                                CommandBuffer& data) = 0;
};

// A new device for the identifier, not yet open. Throws kind 0x1E30001 for an
// addressing mode other than 0.
std::shared_ptr<Device> CreateDevice(const DeviceIdentifier& identifier);

}  // namespace Scsi
