// File names between UTF-16 and the locale's bytes. ICU on Linux is built with
// UTF-8 as its only default encoding, so the locale's encoding is UTF-8 here.
#include <gtest/gtest.h>

#include <string>

#include "core/file/unix/posixsp/file_name_encoding.h"

namespace {

struct RoundTripCase {
    const char* what;
    std::u16string name;
    std::string native;
};

// Each name and its bytes on disk convert into one another in both directions.
const RoundTripCase kRoundTrips[] = {
    {"ascii", u"tape_devices.xml", "tape_devices.xml"},
    {"two-byte characters", u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
    {"outside the basic plane", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
    {"undecodable byte between valid text", u"caf\xF8E9-\u00E9.txt", "caf\xE9-\xC3\xA9.txt"},
    {"only undecodable bytes", u"\xF880\xF8FF", "\x80\xFF"},
    {"truncated sequence at the end", u"x\xF8E2\xF882", "x\xE2\x82"},
    {"over-long encoding", u"\xF8C0\xF8AF", "\xC0\xAF"},
};

TEST(FileNameEncoding, NamesSurviveTheRoundTrip) {
    for (const RoundTripCase& c : kRoundTrips) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToNativeName(c.name.c_str()), c.native);
        EXPECT_EQ(FromNativeName(c.native.c_str()), c.name);
    }
}

TEST(FileNameEncoding, AsciiByteInsideABrokenSequenceDecodesToItself) {
    EXPECT_EQ(FromNativeName("\xE2\x82" "A\xFF" "b"), u"\xF8E2\xF882" u"A\xF8FF" u"b");
}

// An escape unit is a byte even where the converter would encode the code point.
TEST(FileNameEncoding, EscapeUnitsAreBytesBetweenConvertedRuns) {
    EXPECT_EQ(ToNativeName(u"\u00E9\xF8FF\xF880z\u00FC"), "\xC3\xA9\xFF\x80z\xC3\xBC");
}

TEST(FileNameEncoding, UnrepresentableNamesGiveNoName) {
    const char16_t loneHigh[] = {u'a', 0xD800, u'b', 0};
    const char16_t loneLow[] = {0xDC00, 0};
    const char16_t highAtEnd[] = {u'\u00E9', 0xD83D, 0};
    EXPECT_EQ(ToNativeName(loneHigh), "");
    EXPECT_EQ(ToNativeName(loneLow), "");
    EXPECT_EQ(ToNativeName(highAtEnd), "");
}

TEST(FileNameEncoding, EmptyNamesStayEmpty) {
    EXPECT_EQ(ToNativeName(u""), "");
    EXPECT_EQ(FromNativeName(""), u"");
    EXPECT_EQ(ToNativeName(nullptr), "");
    EXPECT_EQ(FromNativeName(nullptr), u"");
}

}  // namespace
