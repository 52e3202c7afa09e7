#pragma once
// Mtx::CartridgeInfo: the cartridge format derived from a drive's densities.
#include <cstdint>
#include <string>

#include "core/common/error.h"

namespace Mtx {

// A drive reported no density to derive a cartridge format from.
inline constexpr Common::ErrorKind kErrorNoMediaFormats = 0x1FB0005;

struct CartridgeInfo {
    // "LTO" for an LTO cartridge, otherwise the density's assigning organization.
    std::string Type;
    // For LTO the generation ("LTO5", empty for an unknown density code),
    // otherwise the density's description.
    std::string Format;
    // 2^20-byte units for LTO4 and later, else as the density reports it
    // (10^6-byte units).
    std::uint32_t Capacity = 0;

    friend bool operator==(const CartridgeInfo&, const CartridgeInfo&) = default;
};

}  // namespace Mtx
