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
};

// Where in the CDB (or parameter list) an ILLEGAL REQUEST points.
struct FieldPointer {
    bool inCdb = true;
    std::uint16_t byte = 0;
    std::optional<std::uint8_t> bit;
};

struct SenseError : std::runtime_error {
    explicit SenseError(SenseCode code, std::optional<FieldPointer> field = std::nullopt,
                        std::optional<std::uint32_t> information = std::nullopt);
    SenseCode code;
    std::optional<FieldPointer> field;
    std::optional<std::uint32_t> information;
};

// Named sense conditions.
[[noreturn]] void ThrowInvalidOperationCode();
[[noreturn]] void ThrowInvalidFieldInCdb(std::uint16_t byte, std::optional<std::uint8_t> bit = std::nullopt);
[[noreturn]] void ThrowNotReady(std::uint8_t asc, std::uint8_t ascq);
[[noreturn]] void ThrowMediumNotPresent();

inline constexpr SenseCode kBecomingReady{0x02, 0x04, 0x01};
inline constexpr SenseCode kPowerOnReset{0x06, 0x29, 0x00};

// The sense bytes of a condition: 18 bytes in fixed format, or a header with
// an information and a sense-key-specific descriptor where they apply.
std::vector<std::uint8_t> BuildSenseBytes(const SenseError& error, SenseFormat format);

}  // namespace Emulator
