#pragma once
// The program's text type and its conversions. Paths, device names and messages
// are UTF-16; UTF-8 is used only at the console, log, report and blob borders.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using String = std::u16string;

namespace Common {

// Count of units meaning "up to the terminating zero".
inline constexpr std::size_t kWholeText = static_cast<std::size_t>(-1);

// Never fails: lone surrogates are written as three-byte sequences.
bool Utf16ToUtf8(std::string& out, const char16_t* units, std::size_t count = kWholeText);
inline std::string ToUtf8(const String& text) {
    std::string out;
    Utf16ToUtf8(out, text.data(), text.size());
    return out;
}

// Returns false for malformed or over-long input; the text produced (with
// U+FFFD for each bad byte) is still stored in `out`.
bool Utf8ToUtf16(String& out, const char* bytes, std::size_t count = kWholeText);
inline String FromUtf8(const std::string& text) {
    String out;
    Utf8ToUtf16(out, text.data(), text.size());
    return out;
}

// Each byte becomes one unit of the same value.
String WidenAscii(const char* text);
// Zero-terminated widened copy, owned by the caller; null gives null.
std::unique_ptr<char16_t[]> WidenAsciiBuffer(const char* text);

}  // namespace Common
