/*
 * Reads and writes unsigned 16-, 32- and 64-bit values at a byte pointer, least significant byte
 * first, with no bounds checks.
 */
#pragma once
// Little-endian fields of chunk contents. Callers check that the field fits.
#include <cstdint>

namespace BackupBytes {

inline std::uint16_t Get16(const unsigned char* bytes) noexcept {
    // Both bytes are promoted to int before the shift, so the bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t Get32(const unsigned char* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::uint64_t Get64(const unsigned char* bytes) noexcept {
    // The low word comes first: the bytes 01 00 00 00 02 00 00 00 read as 0x0000000200000001.
    return static_cast<std::uint64_t>(Get32(bytes)) | static_cast<std::uint64_t>(Get32(bytes + 4)) << 32;
}

inline void Put16(unsigned char* bytes, std::uint16_t value) noexcept {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

inline void Put32(unsigned char* bytes, std::uint32_t value) noexcept {
    // Byte i takes value >> 8*i, so 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void Put64(unsigned char* bytes, std::uint64_t value) noexcept {
    Put32(bytes, static_cast<std::uint32_t>(value));
    Put32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace BackupBytes
