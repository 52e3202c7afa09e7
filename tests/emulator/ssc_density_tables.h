#pragma once
// The recording densities and medium types the emulated drives know, as data.
#include <cstdint>
#include <string_view>
#include <vector>

#include "cartridge.h"

namespace Emulator {

struct DensityDescriptor {
    std::uint8_t primaryCode;
    std::uint32_t bitsPerMm;
    std::uint16_t mediaWidthTenthsMm;
    std::uint16_t tracks;
    std::uint32_t capacityMegabytes;  // 10^6 bytes
    std::string_view organization;    // 8 characters at most
    std::string_view densityName;     // 8
    std::string_view description;     // 20
    // The cartridges written at this density.
    std::uint8_t mediumType;
    std::uint16_t mediumLengthM;
    std::string_view mediumTypeName;  // 8
};

// Sorted by density code; the last one is the drive's default.
extern const DensityDescriptor kDriveDensities[2];

// The density of a cartridge: the one it names, else the drive's default.
const DensityDescriptor& MountedDensity(const Cartridge& cartridge);
bool IsDriveDensity(std::uint8_t code);

// REPORT DENSITY SUPPORT descriptors (SSC): a 52-byte density support data
// block, and a 56-byte medium type descriptor.
std::vector<std::uint8_t> EncodeDensityDescriptor(const DensityDescriptor& density, bool writable, bool isDefault);
std::vector<std::uint8_t> EncodeMediumTypeDescriptor(const DensityDescriptor& density);

}  // namespace Emulator
