#pragma once
// The medium changer handlers that live in files of their own.
#include "emulated_device.h"

namespace Emulator {

void ReadElementStatus(CommandContext& context);
// Mode pages 1Dh, 1Eh, 1Fh and 1Fh/41h of a library.
void AddSmcModePages(EmulatedDevice& device);

}  // namespace Emulator
