/*
 * Converts byte counts between text and numbers. ParseSize has ReadNumber read a C-notation number
 * the way strtoull does, with overflow flagged. It then refuses a sign, overflow, and anything
 * after the digits except one suffix, and scales the value by SuffixFactor within kMaxSize.
 * FormatSize picks the suffix from the size's power of two and prints it with %g.
 */
#include "enterprise/rsm/mtx/hcl/size_text.h"

#include <cmath>
#include <cstdio>

namespace Hcl {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is at least every base used (8, 10, 16), so any other character ends the digit loop.
    return 99;
}

std::uint64_t SuffixFactor(char suffix) {
    switch (suffix) {
        case 'k': case 'K': return std::uint64_t{1} << 10;
        case 'm': case 'M': return std::uint64_t{1} << 20;
        case 'g': case 'G': return std::uint64_t{1} << 30;
        case 't': case 'T': return std::uint64_t{1} << 40;
        default: return 0;
    }
}

struct ParsedNumber {
    std::uint64_t value = 0;
    std::size_t end = 0;  // first character after the number; 0 when no digit was read
    bool overflow = false;
    bool negative = false;
};

// The number at the start of the text, read as strtoull would read it, but
// with overflow reported instead of clamped.
ParsedNumber ReadNumber(const std::string& text) {
    ParsedNumber result;
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        result.negative = text[pos] == '-';
        ++pos;
    }
    unsigned base = 10;
    // As with strtoull, 0x is a prefix only before a hex digit: "0xg" reads the 0 in base 8 and
    // stops at the x.
    if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        pos + 2 < text.size() && DigitValue(text[pos + 2]) < 16) {
        base = 16;
        pos += 2;
    } else if (pos < text.size() && text[pos] == '0') {
        base = 8;
    }
    const std::size_t digitsStart = pos;
    for (; pos < text.size(); ++pos) {
        const int digit = DigitValue(text[pos]);
        if (digit >= static_cast<int>(base)) break;
        // value * base + digit fits exactly when value is at most (max - digit) / base; later
        // digits are still consumed so that end points past all of them.
        if (result.value > (~std::uint64_t{0} - static_cast<unsigned>(digit)) / base) result.overflow = true;
        result.value = result.value * base + static_cast<unsigned>(digit);
    }
    result.end = pos == digitsStart ? 0 : pos;
    return result;
}

}  // namespace

std::uint64_t ParseSize(const std::string& text) {
    if (text.empty()) return kInvalidSize;
    const ParsedNumber number = ReadNumber(text);
    if (number.overflow || (number.negative && number.end != 0)) return kInvalidSize;
    if (number.end == text.size()) return number.value <= kMaxSize ? number.value : kInvalidSize;
    const std::uint64_t factor = SuffixFactor(text[number.end]);
    if (factor == 0 || number.end + 1 != text.size()) return kInvalidSize;
    // Divided rather than multiplied so nothing wraps: for T the bound is 8388607, so "8388608T"
    // (2^63) is refused.
    if (number.value > kMaxSize / factor) return kInvalidSize;
    return number.value * factor;
}

std::uint64_t ParseSizeText(const String& text) { return ParseSize(Common::ToUtf8(text)); }

std::string FormatSize(std::uint64_t size) {
    static constexpr char kSuffixes[] = {'k', 'M', 'G', 'T'};
    if (size >= 1024) {
        const double value = static_cast<double>(size);
        const unsigned exponent = static_cast<unsigned>(std::log2(value));
        // For 1536, log2 is about 10.58, the exponent is 10 and the group is 1, printed as "1.5k";
        // from 2^50 up the group is 5 or more and the decimal count is printed.
        const unsigned group = exponent / 10;
        if (group >= 1 && group <= 4) {
            char text[64];
            std::snprintf(text, sizeof text, "%g%c", value / std::ldexp(1.0, static_cast<int>(10 * group)),
                          kSuffixes[group - 1]);
            return text;
        }
    }
    return std::to_string(size);
}

}  // namespace Hcl
