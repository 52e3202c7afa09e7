#pragma once
// Multi-byte fields of CDBs and replies: big-endian, read through the bounds of
// the bytes held (a byte beyond them reads as zero) and written only inside
// the buffer. Shared by the command families.
#include <cstdint>
#include <span>
#include <vector>

#include "enterprise/rsm/scsi/include/byte_order.h"

namespace Scsi::Fields {

inline std::uint32_t Get24(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{ByteAt(bytes, offset)} << 16 | std::uint32_t{ByteAt(bytes, offset + 1)} << 8 |
           ByteAt(bytes, offset + 2);
}

inline std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{ByteAt(bytes, offset)} << 24 | Get24(bytes, offset + 1);
}

// Writes the low `width` bytes of `value`, most significant first.
inline void PutBigEndian(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width,
                         std::uint32_t value) {
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (width - 1 - i);
        if (offset + i < bytes.size()) bytes[offset + i] = static_cast<std::uint8_t>(shift < 32 ? value >> shift : 0);
    }
}

// Replaces the bits of `mask` (already in place) with those of `value` shifted
// to `shift`; the other bits keep their value.
inline std::uint8_t WithBits(std::uint8_t byte, std::uint8_t mask, int shift, std::uint32_t value) {
    return static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// Bits `shift` .. `shift`+width-1 of a byte, shifted down.
inline std::uint8_t BitsOf(std::uint8_t byte, int shift, std::uint8_t widthMask) {
    return static_cast<std::uint8_t>((byte >> shift) & widthMask);
}

}  // namespace Scsi::Fields
