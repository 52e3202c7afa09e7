#pragma once
// The devices offered for testing: every changer with the drives it holds,
// then every drive that no changer claimed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Mtx {
class Changer;
class Computer;
class Drive;
}  // namespace Mtx

namespace Hcl {

struct DeviceListEntry {
    std::string description;  // of the changer, or of the standalone drive
    std::shared_ptr<Mtx::Changer> changer;  // null for a standalone drive
    // Drive slot element address -> drive; key 0 for a standalone drive.
    std::map<std::uint32_t, std::shared_ptr<Mtx::Drive>> drives;
};

// Changers in enumeration order, then unclaimed drives in enumeration order.
// A drive belongs to the changer whose drive slot reports the drive's serial
// number exactly (no trimming, no case folding); a slot without a serial
// number claims no drive. A failure while a changer's
// drive slots are read ends the matching for that changer only; an error while
// a device is opened or identified is thrown.
std::vector<DeviceListEntry> BuildDeviceList(Mtx::Computer& computer);

}  // namespace Hcl
