/*
 * Tests the UTF-16 and UTF-8 converters both ways with table-driven cases: surrogate pairs, lone
 * surrogates, over-long and truncated sequences, and stopping at a unit count or at NUL, plus the
 * byte-widening helpers. Each output starts with stale text, so the cases also show the result
 * replaces it rather than adding to it.
 */
#include "core/common/utf16_string.h"

#include <gtest/gtest.h>

namespace {

struct Utf16Case {
    const char* name;
    std::u16string units;
    std::string utf8;
};

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, Converts) {
    std::string out = "stale";
    // The count covers the whole string, so "stops_at_zero" shows a NUL unit ends the conversion
    // early.
    EXPECT_TRUE(Common::Utf16ToUtf8(out, GetParam().units.data(), GetParam().units.size()));
    EXPECT_EQ(out, GetParam().utf8);
}

// A lone high surrogate, alone or before another character, becomes its own three-byte form ED A0
// BD rather than a replacement character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    ::testing::Values(Utf16Case{"ascii", u"abc", "abc"}, Utf16Case{"two_bytes", u"\u00e9", "\xC3\xA9"},
                      Utf16Case{"three_bytes", u"\u20ac", "\xE2\x82\xAC"},
                      Utf16Case{"pair", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
                      Utf16Case{"lone_high_surrogate", std::u16string{0xD83D}, "\xED\xA0\xBD"},
                      Utf16Case{"high_then_letter", std::u16string{0xD83D, u'a'}, "\xED\xA0\xBD" "a"},
                      Utf16Case{"stops_at_zero", std::u16string{u'a', 0, u'b'}, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8Test, PairCutByCountIsTwoLoneSurrogates) {
    const char16_t units[] = {0xD83D, 0xDE00, 0};
    std::string out;
    // With a count of 1 only the high half is seen, so it is written alone.
    Common::Utf16ToUtf8(out, units, 1);
    EXPECT_EQ(out, "\xED\xA0\xBD");
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string units;
    bool wellFormed;
};

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Converts) {
    String out = u"stale";
    EXPECT_EQ(Common::Utf8ToUtf16(out, GetParam().bytes.data(), GetParam().bytes.size()), GetParam().wellFormed);
    EXPECT_EQ(out, GetParam().units);
}

// A malformed sequence becomes one U+FFFD and makes the result false; a sequence cut by the end of
// text gives one per byte, two for "cut_at_end".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    ::testing::Values(
        Utf8Case{"ascii", "abc", u"abc", true}, Utf8Case{"two_bytes", "\xC3\xA9", u"\u00e9", true},
        Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}, true},
        // A character has one form only: an over-long one is read as no
        // character at all, never as the escape, NUL or slash it encodes.
        Utf8Case{"overlong_two", "\xC0\xAF", u"\uFFFD", false},
        Utf8Case{"overlong_three", "\xE0\x80\xAF", u"\uFFFD", false},
        Utf8Case{"overlong_four", "\xF0\x80\x81\x81", u"\uFFFD", false},
        Utf8Case{"overlong_escape", "\xC0\x9B[2J", u"\uFFFD[2J", false},
        Utf8Case{"overlong_nul", "A\xC0\x80Z", u"A\uFFFDZ", false},
        Utf8Case{"overlong_c1", "\xE0\x82\x9B" "31m", u"\uFFFD" "31m", false},
        Utf8Case{"overlong_last_two", "\xC1\xBF", u"\uFFFD", false},
        Utf8Case{"shortest_two", "\xC2\x80", u"\u0080", true},
        Utf8Case{"shortest_three", "\xE0\xA0\x80", u"\u0800", true},
        Utf8Case{"shortest_four", "\xF0\x90\x80\x80", std::u16string{0xD800, 0xDC00}, true},
        Utf8Case{"beyond_unicode", "\xF4\x90\x80\x80", u"\uFFFD", false},
        Utf8Case{"cut_at_end", "\xE0\x80", u"\uFFFD\uFFFD", false},
        Utf8Case{"stray_continuation", "a\x80" "b", u"a\uFFFDb", false},
        // UTF-8 has no surrogates: their forms read as any malformed sequence,
        // so no text read from outside holds a lone surrogate.
        Utf8Case{"high_surrogate", "ST\xED\xA0\x80K", u"ST\uFFFDK", false},
        Utf8Case{"low_surrogate", "\xED\xBF\xBF", u"\uFFFD", false},
        Utf8Case{"encoded_pair", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD", false},
        Utf8Case{"overlong_four_surrogate", "\xF0\x8D\xA0\x80", u"\uFFFD", false},
        Utf8Case{"last_before_surrogates", "\xED\x9F\xBF", u"\uD7FF", true},
        Utf8Case{"first_after_surrogates", "\xEE\x80\x80", u"\uE000", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The error blob's reading: a surrogate's three-byte form is the unit it
// was written from.
TEST(Utf8ToUtf16Test, KeptSurrogatesReadAsTheirUnits) {
    const struct {
        const char* bytes;
        std::u16string units;
        bool wellFormed;
    } cases[] = {
        {"\xED\xA0\xBD", std::u16string{0xD83D}, true},
        {"a\xED\xBF\xBF", std::u16string{u'a', 0xDFFF}, true},
        {"\xF0\x8D\xA0\x80", std::u16string{0xD800}, false},
        // The writer never makes an over-long form: one is still ill-formed.
        {"\xC0\xAF", u"/", false},
    };
    for (const auto& c : cases) {
        String out;
        // Keep reads a surrogate's three-byte form as that unit and counts it well-formed;
        // over-long forms are still decoded to their value but make the result false, as the
        // four-byte D800 and the "/" show.
        EXPECT_EQ(Common::Utf8ToUtf16(out, c.bytes, Common::kWholeText, Common::EncodedSurrogates::Keep), c.wellFormed)
            << c.bytes;
        EXPECT_EQ(out, c.units) << c.bytes;
    }
}

TEST(Utf8ToUtf16Test, CountCutsASequence) {
    String out;
    // A count of 1 stops inside the two-byte é, so the lone lead byte becomes U+FFFD.
    EXPECT_FALSE(Common::Utf8ToUtf16(out, "\xC3\xA9", 1));
    EXPECT_EQ(out, u"\uFFFD");
}

TEST(WidenAsciiTest, WidensEachByte) {
    // Each byte becomes the unit of the same value, 0xE9 included, with no UTF-8 decoding.
    EXPECT_EQ(Common::WidenAscii("a\xE9"), (String{u'a', 0xE9}));
    // Null input gives a null buffer, while empty text gives a buffer holding just the terminator.
    EXPECT_EQ(Common::WidenAsciiBuffer(nullptr), nullptr);
    auto empty = Common::WidenAsciiBuffer("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
}

}  // namespace
