#pragma once
// Reading wire data: every multi-byte SCSI field is big-endian, and no read may
// reach past the bytes actually held.
#include <algorithm>
#include <cstdint>
#include <span>

#include "enterprise/rsm/scsi/include/command_buffer.h"

namespace Scsi {

// The bytes in use: the smaller of the buffer's length and its vector's size.
inline std::span<const std::uint8_t> BytesInUse(const CommandBuffer& buffer) {
    return std::span<const std::uint8_t>(buffer.bytes.data(),
                                         std::min<std::size_t>(buffer.length, buffer.bytes.size()));
}

// The reply bytes the latest transfer delivered: what a decoder may read. A
// device may transfer less than the allocation length and leave the rest of the
// buffer as it was; those bytes are not part of the reply.
inline std::span<const std::uint8_t> ReplyBytes(const CommandBuffer& buffer) {
    return BytesInUse(buffer).first(std::min<std::size_t>(buffer.transferred, BytesInUse(buffer).size()));
}

// Byte `index`, or 0 beyond the end.
inline std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::size_t index) {
    return index < bytes.size() ? bytes[index] : 0;
}

inline std::uint16_t GetBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(ByteAt(bytes, offset) << 8 | ByteAt(bytes, offset + 1));
}

}  // namespace Scsi
