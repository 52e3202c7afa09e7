#pragma once
// The byte buffers a SCSI command carries: its CDB, its reply and the sense data
// that comes back. Code that reads a buffer goes by `length`, never by the size
// of the vector, which may hold more bytes than are in use.
#include <array>
#include <cstdint>
#include <vector>

namespace Scsi {

struct CommandBuffer {
    std::vector<std::uint8_t> bytes;
    // CDB length for a CDB, allocation length for a reply, bytes written back
    // for sense data.
    std::uint32_t length = 0;
    // For a reply: the bytes the latest transfer really delivered, the length
    // less the driver's residual count (0 before any transfer and after a
    // failed one). Reply decoders read no further (see ReplyBytes).
    std::uint32_t transferred = 0;
};

// Fixed-format sense data, 18 bytes exactly as a device returns them. All
// bytes zero stands for "no sense data came back".
struct SENSE_DATA {
    static constexpr std::uint32_t kSize = 18;
    std::array<std::uint8_t, kSize> bytes{};

    std::uint8_t ResponseCode() const { return bytes[0] & 0x7F; }
    bool Valid() const { return (bytes[0] & 0x80) != 0; }
    std::uint8_t SenseKey() const { return bytes[2] & 0x0F; }
    std::uint8_t Asc() const { return bytes[12]; }
    std::uint8_t Ascq() const { return bytes[13]; }
};

}  // namespace Scsi
