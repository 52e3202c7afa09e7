#pragma once
#include <string>

#include "core/common/utf16_string.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace KernelTest {

// The program's identifier of a device node, as its discovery makes them.
inline Scsi::DeviceIdentifier NodeIdentifier(const std::string& path) {
    Scsi::DeviceIdentifier identifier;
    identifier.Path = Common::FromUtf8(path);
    return identifier;
}

inline std::string PathOf(const Scsi::DeviceIdentifier& identifier) { return Common::ToUtf8(identifier.Path); }

}  // namespace KernelTest
