#pragma once
// One shared device per identifier while anybody holds it. The cache keeps only
// weak references, so it never keeps a device node open by itself.
#include <memory>

#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Scsi {

class DeviceCache : private Common::NonCopyable {
public:
    virtual ~DeviceCache() = default;
    // The live device for the identifier, created when there is none. Throws
    // what CreateDevice throws.
    virtual std::shared_ptr<Device> GetDevice(const DeviceIdentifier& identifier) = 0;
};

std::unique_ptr<DeviceCache> CreateDeviceCache();

}  // namespace Scsi
