/*
 * Tests the text helpers: FormatString's numbered placeholders and its typed overloads, the
 * fixed-width hexadecimal writers and their flag bits, ParseNumber's automatic
 * decimal-or-hexadecimal rule and its plain bases, ASCII trimming, and reading environment
 * variables as UTF-16. Most tests are tables of cases, each run under SCOPED_TRACE so a failure
 * names its input.
 */
#include "core/common/text_helpers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Common::FormatString;

struct FormatCase {
    const char16_t* pattern;
    std::vector<String> arguments;
    const char16_t* expected;
};

TEST(FormatStringTest, ReplacesPlaceholdersOnce) {
    // Each "{n}" is replaced in a single pass, so "{1}" coming from an argument stays as written;
    // an index too large to read, such as twenty nines, leaves its placeholder untouched.
    const FormatCase cases[] = {
        {u"Copy {0} to {1}", {u"a", u"b"}, u"Copy a to b"},
        {u"Copy {0} to {1}", {u"a"}, u"Copy a to {1}"},
        {u"{1} {0}", {u"{1}", u"x"}, u"x {1}"},           // inserted text is not searched again
        {u"{0}{0}{0}", {u"ab"}, u"ababab"},
        {u"{{0}", {u"v"}, u"{v"},
        {u"{x} {0} {", {u"v"}, u"{x} v {"},               // "{" without digits is plain text
        {u"{12", {u"v"}, u"{12"},                         // digits without "}"
        {u"{1} then {0}", {u"a"}, u"{1} then {0}"},       // stops at the first missing argument
        {u"{99999999999999999999}", {u"a"}, u"{99999999999999999999}"},
        {u"", {u"a"}, u""},
        {u"{0}", {u""}, u""},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(Common::ToUtf8(c.pattern));
        EXPECT_EQ(FormatString(c.pattern, c.arguments), c.expected);
    }
}

TEST(FormatStringTest, ConvenienceFormsTakeMixedArguments) {
    // Integer arguments of any width are written in decimal: uint8_t 200 becomes "200", not a
    // character.
    EXPECT_EQ(FormatString(String(u"{0}, path={1}, target={2}, lun={3}"), String(u"sg"), String(u"/dev/sg1"),
                           static_cast<std::uint8_t>(200), static_cast<std::uint8_t>(0)),
              u"sg, path=/dev/sg1, target=200, lun=0");
    EXPECT_EQ(FormatString(u"Cannot open device '{0}'.", String(u"/dev/st0")), u"Cannot open device '/dev/st0'.");
    EXPECT_EQ(FormatString(u"{0} {1}", -5, 4294967296LL), u"-5 4294967296");
    EXPECT_EQ(FormatString(u"{0}", static_cast<signed char>(-1)), u"255");  // bytes are taken unsigned
    // A null pattern yields an empty string whatever the arguments.
    const char16_t* noCatalog = nullptr;
    EXPECT_EQ(FormatString(noCatalog, String(u"x")), u"");
}

std::string Hex(void (*format)(std::span<char>, std::uint64_t, std::uint8_t), std::uint64_t value,
                std::uint8_t flags) {
    char buffer[24];
    // The buffer is filled with '#' first and read up to the first '#', so exactly the bytes the
    // writer stored come back, its terminating NUL included.
    std::memset(buffer, '#', sizeof buffer);
    format(std::span<char>(buffer), value, flags);
    return std::string(buffer, sizeof buffer).substr(0, std::string(buffer, sizeof buffer).find('#'));
}

void Byte(std::span<char> out, std::uint64_t v, std::uint8_t f) { Common::FormatHexByte(out, static_cast<std::uint8_t>(v), f); }
void Word(std::span<char> out, std::uint64_t v, std::uint8_t f) { Common::FormatHexWord(out, static_cast<std::uint16_t>(v), f); }
void Dword(std::span<char> out, std::uint64_t v, std::uint8_t f) { Common::FormatHexDword(out, static_cast<std::uint32_t>(v), f); }
void Qword(std::span<char> out, std::uint64_t v, std::uint8_t f) { Common::FormatHexQword(out, v, f); }

TEST(FormatHexTest, WritesAllDigitsWithTheChosenMarks) {
    using namespace std::string_literals;
    // From the cases: 0x04 adds a terminating NUL, 0x20 a "0x" prefix, 0x40 an "h" suffix after a
    // leading "0", and 0x10 makes the mark upper case; 0x54 is 0x40 | 0x10 | 0x04, giving "0ABH"
    // and a NUL. All digits are always written, with leading zeros.
    struct Case {
        void (*format)(std::span<char>, std::uint64_t, std::uint8_t);
        std::uint64_t value;
        std::uint8_t flags;
        std::string expected;
    } const cases[] = {
        {Byte, 0xAB, 0x24, "0xAB\0"s},
        {Byte, 0xAB, 0x54, "0ABH\0"s},
        {Byte, 0xAB, 0x00, "AB"s},
        {Byte, 0x0F, 0x34, "0X0F\0"s},
        {Byte, 0x0F, 0x60, "0x0Fh"s},          // both forms: one leading "0"
        {Word, 0x0102, 0x04, "0102\0"s},
        {Dword, 0xDEADBEEF, 0x40, "0DEADBEEFh"s},
        {Qword, 0x0123456789ABCDEFULL, 0x24, "0x0123456789ABCDEF\0"s},
        {Qword, 0, 0x00, "0000000000000000"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Hex(c.format, c.value, c.flags), c.expected);
    }
}

TEST(FormatHexTest, TooSmallOutputIsLeftUntouched) {
    char buffer[4] = {'#', '#', '#', '#'};
    ::testing::internal::CaptureStderr();
    // 0x24 needs "0x", two digits and a NUL, five bytes; with four available nothing is written,
    // and the report on standard error is captured and dropped.
    Common::FormatHexByte(std::span<char>(buffer, 4), 0xAB, 0x24);  // needs five bytes
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(buffer, 4), "####");
}

TEST(ParseNumberTest, AutomaticRule) {
    // In base 10 a number is decimal, or hexadecimal with a "0x" prefix or an "h" suffix but not
    // both; leading zeros are allowed, blanks only around the number, and a sign, a fraction or a
    // value above 2^64 − 1 fails.
    struct Case {
        const char16_t* text;
        bool ok;
        std::uint64_t value;
    } const cases[] = {
        {u"123", true, 123},
        {u"  7  ", true, 7},
        {u"1 2", false, 0},
        {u"0x1F", true, 31},
        {u"0X1f", true, 31},
        {u"1Fh", true, 31},
        {u"1fh", true, 31},
        {u"1FH  ", true, 31},
        {u"0x1Fh", false, 0},
        {u"012", true, 12},
        {u"-5", false, 0},
        {u"+5", false, 0},
        {u"1.5", false, 0},
        {u"18446744073709551615", true, 18446744073709551615ULL},
        {u"18446744073709551616", false, 0},
        {u"FFFFFFFFFFFFFFFFh", true, 0xFFFFFFFFFFFFFFFFULL},
        {u"10000000000000000h", false, 0},
        {u"1F", false, 0},          // hexadecimal digits need a mark
        {u"   ", false, 0},
        {u"h", false, 0},
        {u"0x", false, 0},
        {u"x1", false, 0},          // the prefix needs a zero before it
        {u"10x1", false, 0},
        {u"00x10", true, 16},
        {u"0x0x1", false, 0},
        {u"12h3", false, 0},
        {u"5h", true, 5},
        {u"\u00B9", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Common::ToUtf8(c.text));
        // 99 only marks the start; the value is compared only when parsing succeeds.
        std::uint64_t value = 99;
        EXPECT_EQ(Common::ParseNumber(value, c.text, 10), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ParseNumberTest, EmptyTextLeavesOutputAndOtherBasesHaveNoMarks) {
    std::uint64_t value = 42;
    EXPECT_FALSE(Common::ParseNumber(value, u"", 10));
    EXPECT_FALSE(Common::ParseNumber(value, nullptr, 10));
    // Failing on empty or null text leaves the output at 42.
    EXPECT_EQ(value, 42u);

    EXPECT_TRUE(Common::ParseNumber(value, u"ff", 16));
    EXPECT_EQ(value, 255u);
    EXPECT_FALSE(Common::ParseNumber(value, u"0xff", 16));
    EXPECT_TRUE(Common::ParseNumber(value, u"hx", 36));  // letters are plain digits here
    // In base 36 "h" is 17 and "x" is 33, so "hx" is 17 × 36 + 33 = 645.
    EXPECT_EQ(value, 17u * 36 + 33);
    EXPECT_FALSE(Common::ParseNumber(value, u"102", 2));
}

TEST(TrimTest, TrimsAsciiWhiteSpaceOnly) {
    EXPECT_EQ(Common::Trim(" \t\r\n "), "");
    EXPECT_EQ(Common::Trim("  IBM  ULT3580 \t"), "IBM  ULT3580");
    // 0xA0 bytes are not ASCII white space, so they stay.
    EXPECT_EQ(Common::Trim("\xA0x\xA0"), "\xA0x\xA0");
    std::string left = "  a  ";
    Common::TrimLeft(left);
    EXPECT_EQ(left, "a  ");
    std::string right = "  a  ";
    Common::TrimRight(right);
    EXPECT_EQ(right, "  a");
}

TEST(GetEnvTest, ConvertsUtf8AndRefusesMalformedValues) {
    ::setenv("QUORVEX_TEXT_HELPERS_TEST", "caf\xC3\xA9", 1);
    // The UTF-8 bytes C3 A9 become the single unit U+00E9; a value holding a byte that is not
    // valid UTF-8 comes back empty, the same as an unset variable.
    EXPECT_EQ(Common::GetEnv(u"QUORVEX_TEXT_HELPERS_TEST"), u"caf\u00E9");
    ::setenv("QUORVEX_TEXT_HELPERS_TEST", "bad\xFF", 1);
    EXPECT_EQ(Common::GetEnv(u"QUORVEX_TEXT_HELPERS_TEST"), u"");
    ::unsetenv("QUORVEX_TEXT_HELPERS_TEST");
    EXPECT_EQ(Common::GetEnv(u"QUORVEX_TEXT_HELPERS_TEST"), u"");
}

}  // namespace
