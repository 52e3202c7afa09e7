#pragma once
// The host as a set of SCSI devices: lists tape drives, changers and disks by
// probing device nodes, and hands out the shared device of an identifier.
#include <memory>
#include <vector>

#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/device_cache.h"

namespace Scsi {

class Computer : private Common::NonCopyable {
public:
    virtual ~Computer() = default;
    // Each enumeration empties the vector, then appends in ascending node order.
    virtual void EnumerateTapeDrives(std::vector<DeviceIdentifier>& devices) = 0;
    virtual void EnumerateChangers(std::vector<DeviceIdentifier>& devices) = 0;
    virtual void EnumerateDisks(std::vector<DeviceIdentifier>& devices) = 0;
    virtual void EnumerateOtherDevices(std::vector<DeviceIdentifier>& devices) = 0;
    virtual std::shared_ptr<Device> OpenDevice(const DeviceIdentifier& identifier) = 0;
};

// Owns the device cache; OpenDevice goes through it.
class ComputerBase : public Computer {
public:
    ComputerBase() : cache_(CreateDeviceCache()) {}
    std::shared_ptr<Device> OpenDevice(const DeviceIdentifier& identifier) override {
        return cache_->GetDevice(identifier);
    }

private:
    std::unique_ptr<DeviceCache> cache_;
};

// No node is probed and no device opened at creation.
std::unique_ptr<Computer> CreateComputer();

}  // namespace Scsi
