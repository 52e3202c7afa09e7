#pragma once
// The command sets an emulated device is built from: SPC (every device) and
// SSC (tape drives). Each registers one handler per operation code it models.
#include "emulated_device.h"

namespace Emulator {

void RegisterSpcHandlers(EmulatedDevice& device);
void RegisterSscHandlers(EmulatedDevice& device);

// Peripheral device type of INQUIRY byte 0 for a kind of device.
std::uint8_t PeripheralDeviceType(DeviceKind kind);

}  // namespace Emulator
