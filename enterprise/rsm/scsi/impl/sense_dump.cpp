// Byte-range dumps and the multi-line description of fixed-format sense data.
#include <string>

#include "core/common/text_helpers.h"
#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi {
namespace {

// Flags in the dump are single bits masked from a byte, so any nonzero mask result prints as true.
const char* BoolText(bool value) { return value ? "true" : "false"; }

// Each field becomes one line of label, value and newline, so the text DumpSenseData returns
// always ends with a newline.
void AppendLine(std::string& text, const char* label, const std::string& value) {
    text += label;
    text += value;
    text += '\n';
}

}  // namespace

// The formatter writes a terminated string with the C prefix. Five bytes hold the two prefix
// characters, two digits and the terminator, and only the first four become the string.
std::string HexByteText(std::uint8_t value) {
    char buffer[5];
    Common::FormatHexByte(buffer, value, Common::kHexCPrefix | Common::kHexTerminate);
    return std::string(buffer, 4);
}

// Same scheme for 16 bits: seven bytes hold the prefix, four digits and the terminator, and six
// characters are kept.
std::string HexWordText(std::uint16_t value) {
    char buffer[7];
    Common::FormatHexWord(buffer, value, Common::kHexCPrefix | Common::kHexTerminate);
    return std::string(buffer, 6);
}

// Walks the half-open range [first, end). Each byte gets its hex text, then the byte itself in
// parentheses when it is above 31 (values above 127 included), then the separator. The result
// therefore ends with a separator, and an empty range gives an empty string.
std::string DumpBytes(const std::uint8_t* first, const std::uint8_t* end, const std::string& separator) {
    std::string text;
    for (const std::uint8_t* byte = first; byte != end; ++byte) {
        text += HexByteText(*byte);
        if (*byte > 31) {
            text += '(';
            text += static_cast<char>(*byte);
            text += ')';
        }
        text += separator;
    }
    return text;
}

// Every field is read from its fixed-format position whatever Valid or the additional sense length
// say. An all-zero SENSE_DATA (no sense data) still prints a full description, with sense key 0
// named by GetSenseKeyName.
std::string DumpSenseData(const SENSE_DATA& sense) {
    const auto& b = sense.bytes;
    // Covers bytes first through last inclusive, so range(3, 6) dumps four bytes. DumpBytes'
    // trailing separator leaves a space before the closing bracket.
    const auto range = [&](std::size_t first, std::size_t last) {
        return "[" + DumpBytes(b.data() + first, b.data() + last + 1, " ") + "]";
    };
    std::string text = "SENSE data description:\n";
    AppendLine(text, "  Error code = ", HexByteText(b[0] & 0x7F));
    AppendLine(text, "  Valid = ", BoolText(b[0] & 0x80));
    AppendLine(text, "  Segment number = ", std::to_string(b[1]));
    // The low nibble gives 0..15. Key 15 is past the name table and prints as "Unknown".
    AppendLine(text, "  Sense key = ", HexByteText(b[2] & 0x0F) + "(" + GetSenseKeyName(b[2] & 0x0F) + ")");
    AppendLine(text, "  Reserved = ", HexByteText((b[2] >> 4) & 0x01));
    AppendLine(text, "  Incorrect length = ", BoolText(b[2] & 0x20));
    AppendLine(text, "  End of media = ", BoolText(b[2] & 0x40));
    AppendLine(text, "  File mark = ", BoolText(b[2] & 0x80));
    AppendLine(text, "  Information = ", range(3, 6));
    AppendLine(text, "  Additional sense length = ", HexByteText(b[7]));
    AppendLine(text, "  Command specific information = ", range(8, 11));
    AppendLine(text, "  Additional sense code = ", HexByteText(b[12]) + " (" + GetAscName(b[12]) + ")");
    // The description is keyed by the ASC and ASCQ pair, so both bytes are passed, not the
    // qualifier alone.
    AppendLine(text, "  Additional sense code qualifier = ",
               HexByteText(b[13]) + " (" + GetAscAscqDescription(b[12], b[13]) + ")");
    AppendLine(text, "  Field replaceable unit code = ", HexByteText(b[14]));
    AppendLine(text, "  Sense key specific = ", range(15, 17));
    return text;
}

}  // namespace Scsi
