#pragma once
// Mtx::Device: what changers and drives of the changer model have in common.
#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "enterprise/rsm/mtx/include/device_info.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Mtx {

// A null device, operation set or other required argument given to a factory
// of the changer model.
inline constexpr Common::ErrorKind kErrorInvalidArgument = 0x1FB0001;

class Device : private Common::NonCopyable {
public:
    virtual ~Device() = default;
    // The identifier of the underlying SCSI device; sends nothing.
    virtual Scsi::DeviceIdentifier GetIdentifier() const = 0;
    // Read from the device on every call (standard INQUIRY, then the unit
    // serial number page through the configured operations); nothing cached.
    virtual DeviceInfo GetDeviceInfo() const = 0;
};

}  // namespace Mtx
