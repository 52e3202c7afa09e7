/*
 * Small text utilities: positional formatting of UTF-16 patterns, fixed-width hexadecimal output,
 * number parsing with an automatic choice of decimal or hexadecimal, ASCII trimming, environment
 * lookup and sleeping. FormatString replaces "{n}" placeholders from left to right through
 * FindPlaceholder and ParsePlaceholderIndex. The FormatHex* entries share FormatHex, which checks
 * the buffer against HexTextLength before writing anything.
 */
#include "core/common/text_helpers.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/common/safe_assert.h"

namespace Common {

namespace {

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A "{" followed by one or more ASCII digits and a "}", at or after `from`.
// Returns the position of the "{" and sets `end` just past the "}".
std::size_t FindPlaceholder(const String& text, std::size_t from, std::size_t& end) {
    for (std::size_t open = text.find(u'{', from); open != String::npos; open = text.find(u'{', open + 1)) {
        std::size_t pos = open + 1;
        while (pos < text.size() && IsAsciiDigit(text[pos])) ++pos;
        // "{}" and "{a}" are skipped and the search goes on from the next "{", so "{{0}" matches
        // at its second brace.
        if (pos > open + 1 && pos < text.size() && text[pos] == u'}') {
            end = pos + 1;
            return open;
        }
    }
    return String::npos;
}

// The digits between the braces; an index too large for any argument list
// saturates, which leaves the placeholder unreplaced.
std::size_t ParsePlaceholderIndex(const String& text, std::size_t open, std::size_t end) {
    std::size_t index = 0;
    for (std::size_t pos = open + 1; pos + 1 < end; ++pos) {
        std::size_t digit = static_cast<std::size_t>(text[pos] - u'0');
        // Checked before each step, so a huge index saturates instead of wrapping to a small one
        // that names a real argument.
        if (index > (static_cast<std::size_t>(-1) - digit) / 10) return static_cast<std::size_t>(-1);
        index = index * 10 + digit;
    }
    return index;
}

}  // namespace

String FormatString(const String& pattern, const std::vector<String>& arguments) {
    String result = pattern;
    std::size_t search = 0;
    for (;;) {
        std::size_t end = 0;
        std::size_t open = FindPlaceholder(result, search, end);
        if (open == String::npos) return result;
        std::size_t index = ParsePlaceholderIndex(result, open, end);
        // The first placeholder with no argument ends the formatting: with one argument, "{1} {0}"
        // comes back unchanged.
        if (index >= arguments.size()) return result;
        result.replace(open, end - open, arguments[index]);
        // The search resumes after the inserted text, so arguments are never expanded themselves:
        // "{0} of {1}" with ["{1}", "9"] gives "{1} of 9".
        search = open + arguments[index].size();
    }
}

String FormatIntegerArgument(std::int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lli", static_cast<long long>(value));
    return WidenAscii(buffer);
}

namespace {

// For a byte: "0ABh" with the assembler form (4), "0xAB" with the C prefix (4), "0xABh" with both
// (5); a terminating zero adds 1.
std::size_t HexTextLength(unsigned digits, std::uint8_t flags) {
    std::size_t length = digits;
    if (flags & kHexCPrefix)
        length += 2;
    else if (flags & kHexAssemblerForm)
        length += 1;
    if (flags & kHexAssemblerForm) length += 1;
    if (flags & kHexTerminate) length += 1;
    return length;
}

void FormatHex(std::span<char> out, std::uint64_t value, unsigned digits, std::uint8_t flags) {
    if (out.size() < HexTextLength(digits, flags)) {
        SafeAssertFailed("out.size() >= HexTextLength(digits, flags)", "core/common/text_helpers", __LINE__);
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const bool upperMarks = (flags & kHexUpperMarks) != 0;
    std::size_t pos = 0;
    if (flags & (kHexCPrefix | kHexAssemblerForm)) out[pos++] = '0';
    if (flags & kHexCPrefix) out[pos++] = upperMarks ? 'X' : 'x';
    // Most significant digit first, zero-padded: 0x1F as a word is "001F".
    for (unsigned i = digits; i-- > 0;) out[pos++] = kDigits[(value >> (4 * i)) & 0xF];
    if (flags & kHexAssemblerForm) out[pos++] = upperMarks ? 'H' : 'h';
    if (flags & kHexTerminate) out[pos++] = '\0';
}

}  // namespace

void FormatHexByte(std::span<char> out, std::uint8_t value, std::uint8_t flags) { FormatHex(out, value, 2, flags); }
void FormatHexWord(std::span<char> out, std::uint16_t value, std::uint8_t flags) { FormatHex(out, value, 4, flags); }
void FormatHexDword(std::span<char> out, std::uint32_t value, std::uint8_t flags) { FormatHex(out, value, 8, flags); }
void FormatHexQword(std::span<char> out, std::uint64_t value, std::uint8_t flags) { FormatHex(out, value, 16, flags); }

namespace {

// "0"-"9" are 0-9, letters 10-35; -1 for anything else.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    return -1;
}

bool IsHexEndMark(char16_t c) { return c == u'h' || c == u'H'; }

// With the automatic rule a trailing "h" (looking no further back than the
// second character) selects hexadecimal.
unsigned ChooseAutomaticBase(const char16_t* text, std::size_t length) {
    // Trailing spaces are skipped and index 0 is never examined, so "h" alone stays decimal and
    // then fails for want of digits.
    for (std::size_t i = length; i-- > 1;) {
        if (text[i] == u' ') continue;
        return IsHexEndMark(text[i]) ? 16 : 10;
    }
    return 10;
}

}  // namespace

bool ParseNumber(std::uint64_t& out, const char16_t* text, std::uint8_t base) {
    if (!text || !*text) return false;
    const std::size_t length = std::char_traits<char16_t>::length(text);

    // Only base 10 enables the "0x" prefix and the "h" suffix. Any other base is used as given,
    // with "x" and "h" read as digits of that base.
    const bool automatic = base == 10;
    unsigned radix = automatic ? ChooseAutomaticBase(text, length) : base;

    std::size_t pos = 0;
    while (pos < length && text[pos] == u' ') ++pos;

    std::uint64_t value = 0;
    bool spaceSeen = false;
    bool endMarkSeen = false;
    bool prefixSeen = false;
    std::size_t digitsSinceMark = 0;  // digits after the "0x" mark, or from the start
    std::size_t digitsBeforePrefix = 0;
    out = 0;
    for (; pos < length; ++pos) {
        char16_t c = text[pos];
        if (c == u' ') {
            spaceSeen = true;
            continue;
        }
        // After an inner space or the end mark only spaces may follow, and every character up to
        // "/" is refused, so "1 2" and "-5" both fail.
        if (spaceSeen || endMarkSeen || c <= u'/') return false;
        if (automatic && IsHexEndMark(c)) {
            if (prefixSeen) return false;
            endMarkSeen = true;
            continue;
        }
        if (automatic && (c == u'x' || c == u'X')) {
            // The prefix may follow only zero digits: "0x1F" and "00x1F" give 31, while "x1F" and
            // "5x1F" fail.
            if (prefixSeen || digitsBeforePrefix == 0 || value != 0) return false;
            prefixSeen = true;
            radix = 16;
            digitsSinceMark = 0;
            continue;
        }
        int digit = DigitValue(c);
        // "1Fh" is read in radix 16, but "1F" alone is decimal and fails at "F".
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return false;
        std::uint64_t next = 0;
        if (__builtin_mul_overflow(value, static_cast<std::uint64_t>(radix), &next) ||
            __builtin_add_overflow(next, static_cast<std::uint64_t>(digit), &next))
            return false;
        value = next;
        // `out` follows each accepted digit, so after a failure or an overflow it holds the value
        // read so far.
        out = value;
        ++digitsSinceMark;
        if (!prefixSeen) ++digitsBeforePrefix;
    }
    // Digits must follow the "0x" mark: "0x" alone fails.
    return digitsSinceMark > 0;
}

namespace {

bool IsTrimSpace(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up, which UTF-8 uses for non-ASCII characters, are never trimmed. The cast
    // keeps isspace away from negative values.
    return byte < 0x80 && std::isspace(byte);
}

}  // namespace

void TrimLeft(std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && IsTrimSpace(text[start])) ++start;
    text.erase(0, start);
}

void TrimRight(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsTrimSpace(text[end - 1])) --end;
    text.erase(end);
}

std::string Trim(const std::string& text) {
    std::string copy = text;
    TrimRight(copy);
    TrimLeft(copy);
    return copy;
}

String GetEnv(const String& name) {
    std::string utf8Name;
    Utf16ToUtf8(utf8Name, name.data(), name.size());
    const char* value = std::getenv(utf8Name.c_str());
    if (!value) return String();
    String result;
    // A value that is not valid UTF-8 is returned empty, the same as an unset variable.
    if (!Utf8ToUtf16(result, value)) return String();
    return result;
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns. An interrupted sleep resumes with the remaining time,
    // and any other error ends it early.
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace Common
