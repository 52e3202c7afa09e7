#pragma once
// The parts of the tape drive's command set, each registering its handlers;
// RegisterSscHandlers (emulated_handlers.h) puts them together.
#include "emulated_device.h"

namespace Emulator {

// The description of a tape command: CDB length, timeouts in seconds, and
// the bits of each CDB byte its handler looks at (operation code first).
inline CommandSpec TapeCommand(std::uint8_t cdbLength, std::uint32_t nominalTimeoutS, std::uint32_t recommendedTimeoutS,
                               std::vector<std::uint8_t> cdbUsage) {
    CommandSpec spec;
    spec.cdbLength = cdbLength;
    spec.nominalTimeoutS = nominalTimeoutS;
    spec.recommendedTimeoutS = recommendedTimeoutS;
    spec.cdbUsage = std::move(cdbUsage);
    return spec;
}

void RegisterSscDataHandlers(EmulatedDevice& device);
void RegisterSscPositionHandlers(EmulatedDevice& device);
void RegisterSscMediumHandlers(EmulatedDevice& device);
void RegisterSscModeParameters(EmulatedDevice& device);

}  // namespace Emulator
