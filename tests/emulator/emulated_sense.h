#pragma once
// Sense data the emulated devices answer with. Handlers throw a SenseError to
// end a command with CHECK CONDITION; the dispatcher turns it into sense bytes
// in the device's format.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Emulator {

enum class SenseFormat { Fixed, Descriptor };

struct SenseCode {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool operator==(const SenseCode&) const = default;
};

// Where in the CDB (or parameter list) an ILLEGAL REQUEST points.
struct FieldPointer {
    bool inCdb = true;
    std::uint16_t byte = 0;
    std::optional<std::uint8_t> bit;
};

// The stream-command bits of fixed sense byte 2 (and of the stream commands
// descriptor): filemark, end of medium, incorrect length.
struct StreamFlags {
    bool filemark = false;
    bool endOfMedium = false;
    bool incorrectLength = false;
    bool Any() const { return filemark || endOfMedium || incorrectLength; }
};

struct SenseError : std::runtime_error {
    explicit SenseError(SenseCode code, std::optional<FieldPointer> field = std::nullopt,
                        std::optional<std::int64_t> information = std::nullopt);
    SenseCode code;
    std::optional<FieldPointer> field;
    // Fixed format carries the low 32 bits (two's complement for a negative
    // residue), descriptor format all 64.
    std::optional<std::int64_t> information;
    StreamFlags stream;
    // Progress indication, 0..65535 of the whole, for NOT READY during an operation.
    std::optional<std::uint16_t> progress;
};

// Named sense conditions.
[[noreturn]] void ThrowInvalidOperationCode();
[[noreturn]] void ThrowInvalidFieldInCdb(std::uint16_t byte, std::optional<std::uint8_t> bit = std::nullopt);
[[noreturn]] void ThrowInvalidFieldInParameterList(std::uint16_t byte, std::optional<std::uint8_t> bit = std::nullopt);
[[noreturn]] void ThrowNotReady(std::uint8_t asc, std::uint8_t ascq);
[[noreturn]] void ThrowMediumNotPresent();
[[noreturn]] void ThrowIllegalRequest(std::uint8_t asc, std::uint8_t ascq);

// Sense keys the tape driver model branches on.
namespace SenseKey {
inline constexpr std::uint8_t kNoSense = 0x00;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kUnitAttention = 0x06;
inline constexpr std::uint8_t kBlankCheck = 0x08;
inline constexpr std::uint8_t kVolumeOverflow = 0x0D;
}  // namespace SenseKey

inline constexpr SenseCode kNoSense{0x00, 0x00, 0x00};
inline constexpr SenseCode kBecomingReady{0x02, 0x04, 0x01};
inline constexpr SenseCode kPowerOnReset{0x06, 0x29, 0x00};
inline constexpr SenseCode kNotReadyToReadyChange{0x06, 0x28, 0x00};
inline constexpr SenseCode kImportExportElementAccessed{0x06, 0x28, 0x01};
inline constexpr SenseCode kModeParametersChanged{0x06, 0x2A, 0x01};

// The sense bytes of a condition: 18 bytes in fixed format, or a header with
// the descriptors that apply (information, sense-key specific, stream commands).
std::vector<std::uint8_t> BuildSenseBytes(const SenseError& error, SenseFormat format);

}  // namespace Emulator
