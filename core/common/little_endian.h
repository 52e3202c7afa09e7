#pragma once
// Little-endian fields in byte buffers: the zip archive, the message catalog,
// the error blob and the backup chunks all store their numbers this way. The
// caller has checked that the field lies inside its buffer.
#include <cstdint>

namespace Common {

inline std::uint16_t GetLe16(const unsigned char* bytes) noexcept {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t GetLe32(const unsigned char* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::uint64_t GetLe64(const unsigned char* bytes) noexcept {
    return static_cast<std::uint64_t>(GetLe32(bytes)) | static_cast<std::uint64_t>(GetLe32(bytes + 4)) << 32;
}

inline void PutLe16(unsigned char* bytes, std::uint16_t value) noexcept {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutLe32(unsigned char* bytes, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void PutLe64(unsigned char* bytes, std::uint64_t value) noexcept {
    PutLe32(bytes, static_cast<std::uint32_t>(value));
    PutLe32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace Common
