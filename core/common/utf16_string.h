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

// How the UTF-8 form of a surrogate unit (ED A0 80 to ED BF BF, or an
// over-long four-byte form such as F0 8D A0 80) and an over-long form of any
// other character (C0 9B for an escape) are read. UTF-8 has no surrogate
// character and takes each character in its shortest form only: text from
// outside reads each such sequence as one U+FFFD, so that neither a lone
// surrogate (no valid text for anything that takes UTF-8 again) nor a control
// character the sender never wrote as one reaches the console, the log or the
// identity patterns. Only the error blob, whose writer keeps a lone surrogate
// of an error's text in its three-byte form, reads such sequences back as the
// units they encode.
enum class EncodedSurrogates { Replace, Keep };

// Returns false for malformed or over-long input and for a replaced
// surrogate; the text produced (with U+FFFD for each bad byte or replaced
// sequence) is still stored in `out`. With Replace the text holds no lone
// surrogate and no character read from an over-long form.
bool Utf8ToUtf16(String& out, const char* bytes, std::size_t count = kWholeText,
                 EncodedSurrogates surrogates = EncodedSurrogates::Replace);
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
