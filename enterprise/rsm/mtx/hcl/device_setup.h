#pragma once
// What main prepares before any device is tested: the device configuration,
// the SCSI computer with the changer model over it, and the one-line name of a
// device used on the console, in the log, in the report and as the result key.
#include <memory>
#include <string>

#include "core/common/utf16_string.h"
#include "enterprise/rsm/configuration/impl/config.h"

namespace Mtx {
class Computer;
class Device;
}  // namespace Mtx

namespace Hcl {

// Reads the first source that opens: the file named by "--mtx-configuration"
// (empty: none named), the user's "tape_devices.xml", the copy built into the
// program. Sources that do not open are passed over silently; none opening
// gives the defaults. A source that opens but does not parse throws, and so
// does memory running out while one is opened (kind 0xFFF2).
Rsm::DevicesConfiguration LoadDevicesConfiguration(const String& configurationPath);

// Opens no device: nodes are probed only when the computer is asked for them.
// The computer keeps a share of the configuration, not a copy of it.
std::shared_ptr<Mtx::Computer> CreateComputers(std::shared_ptr<const Rsm::DevicesConfiguration> configuration);

// "Vendor Product Revision (Serial)", read from the device on every call.
std::string DescribeDevice(const Mtx::Device& device);

}  // namespace Hcl
