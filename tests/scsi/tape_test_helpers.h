#pragma once
// What the tape drive tests share: a drive's identity and recognisable bytes.
#include <cstdint>
#include <numeric>
#include <vector>

#include "emulator/emulated_device.h"

namespace TapeTest {

inline Emulator::DeviceIdentity TapeDriveIdentity() {
    Emulator::DeviceIdentity identity;
    identity.kind = Emulator::DeviceKind::TapeDrive;
    identity.vendor = "QUORVEX";
    identity.product = "EMU-TAPE";
    identity.revision = "0001";
    identity.serial = "S1";
    return identity;
}

// `size` bytes counting up from `seed`.
inline std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

}  // namespace TapeTest
