// Commands of emulated tape drives (SCSI Stream Commands).
#include "ssc_handlers.h"

#include "emulated_handlers.h"
#include "ssc_state.h"

namespace Emulator {

void RegisterSscHandlers(EmulatedDevice& device) {
    DriveState(device);
    device.SetCartridgeHooks(OnCartridgeThreaded, {});
    RegisterSscDataHandlers(device);
    RegisterSscPositionHandlers(device);
    RegisterSscMediumHandlers(device);
    RegisterSscModeParameters(device);
}

}  // namespace Emulator
