#pragma once
// Building blocks of the CDB and reply dumps: "label value\n" lines with the
// value forms the dumps share.
#include <cstdint>
#include <span>
#include <string>

#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi::Dump {

// "0x" and eight upper-case hexadecimal digits.
std::string HexDwordText(std::uint32_t value);
// Lower-case hexadecimal without leading zeros and without prefix (0 is "0").
std::string LowerHexText(std::uint32_t value);
inline const char* BoolText(bool value) { return value ? "true" : "false"; }

inline std::string Line(const char* label, const std::string& value) { return std::string(label) + value + "\n"; }
inline std::string HexLine(const char* label, std::uint8_t value) { return Line(label, HexByteText(value)); }
// The label (ending in "[") and the bytes as DumpBytes writes them, then "]".
inline std::string BracketLine(const char* label, std::span<const std::uint8_t> bytes) {
    return std::string(label) + DumpBytes(bytes, " ") + "]\n";
}
// Bytes [first, first + count) of a CDB or reply, clipped to what it holds.
inline std::span<const std::uint8_t> Slice(std::span<const std::uint8_t> bytes, std::size_t first, std::size_t count) {
    if (first >= bytes.size()) return {};
    return bytes.subspan(first, std::min(count, bytes.size() - first));
}

// The field's bytes up to its first zero byte.
std::string TextUpToZero(std::span<const std::uint8_t> field);

}  // namespace Scsi::Dump
