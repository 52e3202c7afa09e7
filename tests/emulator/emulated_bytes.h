#pragma once
// Big-endian fields of CDBs, replies and sense data, of any width up to 8 bytes.
#include <cstddef>
#include <cstdint>
#include <span>

namespace Emulator {

inline std::uint64_t GetBigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | (at + i < bytes.size() ? bytes[at + i] : 0);
    return value;
}

inline void PutBigEndian(std::span<std::uint8_t> bytes, std::size_t at, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

}  // namespace Emulator
