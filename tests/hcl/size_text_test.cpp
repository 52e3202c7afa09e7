#include "enterprise/rsm/mtx/hcl/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Hcl::kInvalidSize;

TEST(ParseSizeTest, AcceptsNumbersAndSuffixes) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"512", 512},
        {"2G", 2147483648ull},
        {"2g", 2147483648ull},
        {"1k", 1024},
        {"1K", 1024},
        {"3m", 3ull << 20},
        {"5T", 5ull << 40},
        {"0x10", 16},
        {"0X1fk", 31 * 1024},
        {"010", 8},
        {"  7", 7},
        {"+9", 9},
        {"k", 0},  // no digits before the suffix: zero of that unit
        {"9223372036854775807", 9223372036854775807ull},  // the largest count accepted
        {"0x7fffffffffffffff", 0x7fffffffffffffffull},
        {"8388607T", 8388607ull << 40},
    };
    for (const Case& c : cases) EXPECT_EQ(Hcl::ParseSize(c.text), c.expected) << c.text;
}

TEST(ParseSizeTest, RejectsWhatIsNoSize) {
    const char* const cases[] = {
        "",      "1.5G", "2GB",  "G2", "1 ",  " k",  "abc", "08", "0x", "1kk", "5x",
        "-1",    // the invalid marker itself
        "-2",    // a negative count must not wrap into an enormous one
        "-0",
        "18446744073709551615",   // equals the marker
        "18446744073709551616",   // beyond 64 bits
        "99999999999999999999999",
        "16777216T",              // suffix multiplication overflows 64 bits
        "9223372036854775808",    // 2^63 and more turn negative as a file offset
        "18446744073709551614",
        "0x8000000000000000",
        "8388608T",               // 2^63 by its suffix
        "16777215T",
        "8589934592G",
        "0x40000000000000000",
    };
    for (const char* text : cases) EXPECT_EQ(Hcl::ParseSize(text), kInvalidSize) << '"' << text << '"';
}

TEST(ParseSizeTest, Utf16TextIsParsedLikeItsUtf8Form) {
    EXPECT_EQ(Hcl::ParseSizeText(u"4k"), 4096u);
    EXPECT_EQ(Hcl::ParseSizeText(u"4\u00e4"), kInvalidSize);
}

TEST(FormatSizeTest, PicksTheLargestFittingSuffix) {
    struct Case {
        std::uint64_t size;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {512, "512"},
        {1023, "1023"},
        {1024, "1k"},
        {1536, "1.5k"},
        {5368709120ull, "5G"},
        {1000ull << 20, "1000M"},
        {(1ull << 40) * 3, "3T"},
        {1ull << 50, "1125899906842624"},  // beyond T: plain bytes
        {~0ull, "18446744073709551615"},
        {1234567, "1.17737M"},             // six significant digits
    };
    for (const Case& c : cases) EXPECT_EQ(Hcl::FormatSize(c.size), c.expected) << c.size;
}

TEST(FormatSizeTest, RoundTripsThroughParseForWholeUnits) {
    for (std::uint64_t size : {1ull << 10, 7ull << 20, 5ull << 30, 2ull << 40, 100ull}) {
        EXPECT_EQ(Hcl::ParseSize(Hcl::FormatSize(size)), size);
    }
}

}  // namespace
