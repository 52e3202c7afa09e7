// The device cache: weak references keyed by identifier, guarded by a mutex.
#include <map>

#include "core/common/mutex.h"
#include "enterprise/rsm/scsi/include/device_cache.h"

namespace Scsi {
namespace {

class DeviceCacheImpl final : public DeviceCache {
public:
    // Hands back the live device for the identifier or makes one, with CreateDevice running under
    // the lock. The map holds only weak references, so a device lives while some caller holds it,
    // and the call after the last release creates a new one.
    std::shared_ptr<Device> GetDevice(const DeviceIdentifier& identifier) override {
        MutexLock hold(lock_);
        std::weak_ptr<Device>& entry = devices_[identifier];
        if (std::shared_ptr<Device> live = entry.lock()) return live;
        std::shared_ptr<Device> created = CreateDevice(identifier);
        entry = created;
        return created;
    }

private:
    Mutex lock_;
    std::map<DeviceIdentifier, std::weak_ptr<Device>> devices_;
};

}  // namespace

std::unique_ptr<DeviceCache> CreateDeviceCache() { return std::make_unique<DeviceCacheImpl>(); }

}  // namespace Scsi
