// Commands of emulated tape drives (SCSI Stream Commands).
#include "emulated_handlers.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpRewind = 0x01;

void Rewind(CommandContext& context) {
    if (!context.state.MediumPresent()) ThrowMediumNotPresent();
}

}  // namespace

void RegisterSscHandlers(EmulatedDevice& device) { device.Register(kOpRewind, Rewind); }

}  // namespace Emulator
