// Value forms of the command dumps.
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

#include <array>
#include <cstdio>

#include "core/common/text_helpers.h"

namespace Scsi::Dump {

std::string HexDwordText(std::uint32_t value) {
    // Eleven characters: "0x", eight digits and the terminator.
    std::array<char, 11> text{};
    Common::FormatHexDword(text, value, Common::kHexCPrefix | Common::kHexTerminate);
    return text.data();
}

std::string LowerHexText(std::uint32_t value) {
    // Eight digits cover any 32-bit value and the ninth character holds the terminator, so
    // snprintf never cuts the text.
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%x", static_cast<unsigned>(value));
    return text.data();
}

// A field with no zero byte yields all of its bytes; an empty field yields an empty text.
std::string TextUpToZero(std::span<const std::uint8_t> field) {
    std::string text;
    for (std::uint8_t byte : field) {
        if (byte == 0) break;
        text += static_cast<char>(byte);
    }
    return text;
}

}  // namespace Scsi::Dump
