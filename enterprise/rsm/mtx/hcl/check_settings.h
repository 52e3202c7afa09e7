#pragma once
// The test plan of one device: which tests run on a changer and on its drives
// or on a standalone drive. The option parser fills the default plan; the
// dialog copies it per device.
#include <cstdint>
#include <map>

#include "enterprise/common/optional.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Hcl {

struct ChangerTestSettings {
    bool inquiry = true;
    bool inventory = true;
    bool move = true;  // a tape between two storage slots and back
    Scsi::DeviceIdentifier identifier;
};

inline constexpr std::uint64_t kDefaultDataSize = 5ull << 30;  // 5 GiB

struct DriveTestSettings {
    bool erase = false;
    // Bytes for the write and read-back test; 0 also skips the basic tape
    // operations test.
    std::uint64_t dataSize = kDefaultDataSize;
    bool tapeAttributes = true;
};

struct DeviceTestSettings {
    // Standalone drive: eject and re-inject; changer: eject through the
    // import/export slot.
    bool eject = true;
    // Set for a changer (also when only its drives were chosen), empty for a
    // standalone drive.
    Optional<ChangerTestSettings> changer;
    // Set when at least one drive is to be tested.
    Optional<DriveTestSettings> drive;
    // Element address of the drive slot holding the drive (0 for a standalone
    // drive) -> the drive's own identifier.
    std::map<std::uint32_t, Scsi::DeviceIdentifier> drives;
};

}  // namespace Hcl
