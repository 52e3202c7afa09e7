#pragma once
// Small text helpers shared by the SCSI layer, the changer model, the device
// configuration and the Linux support code: filling catalog messages,
// hexadecimal dumps, numbers from configuration texts, trimming, environment
// look-ups and millisecond sleeps.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/common/utf16_string.h"

namespace Common {

// Replaces "{0}", "{1}", ... by the arguments. A placeholder whose index has no
// argument stops the replacement: it and everything after it stay as they are.
// Inserted text is never searched again.
String FormatString(const String& pattern, const std::vector<String>& arguments);

// Turns one argument of the convenience forms into text: strings unchanged,
// integers in decimal (byte-sized ones taken unsigned).
inline String ToFormatArgument(const String& value) { return value; }
inline String ToFormatArgument(const char16_t* value) { return value ? String(value) : String(); }
String FormatIntegerArgument(std::int64_t value);
template <std::integral Integer>
String ToFormatArgument(Integer value) {
    if constexpr (sizeof(Integer) == 1)
        return FormatIntegerArgument(static_cast<std::int64_t>(static_cast<unsigned char>(value)));
    else
        return FormatIntegerArgument(static_cast<std::int64_t>(value));
}

template <typename T>
concept FormatArgument = requires(const T& value) { ToFormatArgument(value); };

// Convenience forms: a template (a String or a catalog text, which may be null
// while no catalog is loaded) and one to four arguments of mixed types.
template <FormatArgument... Arguments>
    requires(sizeof...(Arguments) >= 1 && sizeof...(Arguments) <= 4)
String FormatString(const String& pattern, const Arguments&... arguments) {
    return FormatString(pattern, std::vector<String>{ToFormatArgument(arguments)...});
}
template <FormatArgument... Arguments>
    requires(sizeof...(Arguments) >= 1 && sizeof...(Arguments) <= 4)
String FormatString(const char16_t* pattern, const Arguments&... arguments) {
    return FormatString(pattern ? String(pattern) : String(), std::vector<String>{ToFormatArgument(arguments)...});
}

// Flags of the hexadecimal writers.
inline constexpr std::uint8_t kHexTerminate = 0x04;      // terminating zero byte
inline constexpr std::uint8_t kHexUpperMarks = 0x10;     // "X" and "H" instead of "x" and "h"
inline constexpr std::uint8_t kHexCPrefix = 0x20;        // "0x" before the digits
inline constexpr std::uint8_t kHexAssemblerForm = 0x40;  // "0" before and "h" after the digits

// Write all digits (upper case, most significant first) with the marks chosen
// by `flags`. An output too small for the text is reported through the safe
// assertion and left untouched.
void FormatHexByte(std::span<char> out, std::uint8_t value, std::uint8_t flags);
void FormatHexWord(std::span<char> out, std::uint16_t value, std::uint8_t flags);
void FormatHexDword(std::span<char> out, std::uint32_t value, std::uint8_t flags);
void FormatHexQword(std::span<char> out, std::uint64_t value, std::uint8_t flags);

// Reads an unsigned number. Base 10 selects the automatic rule of the
// configuration files: decimal, "0x" prefix or "h" suffix for hexadecimal,
// surrounding spaces allowed. Any other base is used as given, without marks.
// False (output left unchanged for an empty text) on anything else, including
// overflow beyond 64 bits.
bool ParseNumber(std::uint64_t& out, const char16_t* text, std::uint8_t base);

// White space is what isspace accepts among bytes 0x00-0x7F; bytes from 0x80 up
// are never white space.
std::string Trim(const std::string& text);
void TrimLeft(std::string& text);
void TrimRight(std::string& text);

// The value of an environment variable; empty when unset or not valid UTF-8.
String GetEnv(const String& name);

// Sleeps the whole time, resuming after interruptions.
void SleepMilliseconds(std::uint32_t milliseconds);

}  // namespace Common
