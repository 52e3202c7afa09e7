#pragma once
// The command sets an emulated device is built from: SPC (every device), SSC
// (tape drives) and SMC (medium changers). Each registers one handler per
// operation code it models, with the command's description.
#include "emulated_device.h"

namespace Emulator {

void RegisterSpcHandlers(EmulatedDevice& device);
void RegisterSscHandlers(EmulatedDevice& device);
void RegisterSmcHandlers(EmulatedDevice& device);

// The SPC handlers shared by several files.
void RegisterModeSense(EmulatedDevice& device);
void RegisterReportSupportedOperationCodes(EmulatedDevice& device);
void RegisterReadAttribute(EmulatedDevice& device);

// Peripheral device type of INQUIRY byte 0 for a kind of device.
std::uint8_t PeripheralDeviceType(DeviceKind kind);

// The T10 vendor identification designator of a device (VPD page 83h), which
// a library also reports for the drive in a data transfer element (DVCID):
// code set, designator type, length, then vendor, product and serial number.
std::vector<std::uint8_t> T10VendorIdDesignator(const DeviceIdentity& identity);

}  // namespace Emulator
