// Numbers of the configuration files.
#include <gtest/gtest.h>

#include "enterprise/rsm/common/include/convert.h"

namespace {

// The empty text gives 0, surrounding spaces are trimmed, and both a 0x prefix and an h or H
// suffix mark hexadecimal; 0xFFFFFFFF and 4294967295 are the largest a 32-bit field takes.
TEST(ConvertNumberTest, AcceptsDecimalAndBothHexadecimalForms) {
    const std::pair<const char16_t*, std::uint32_t> cases[] = {
        {u"", 0},         {u"0", 0},           {u"600", 600},   {u"0x10", 16},
        {u"10h", 16},     {u"10H", 16},        {u" 12 ", 12},   {u"0xFFFFFFFF", 0xFFFFFFFFu},
        {u"4294967295", 0xFFFFFFFFu},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(Common::ToUtf8(text));
        EXPECT_EQ(Rsm::ConvertNumber<std::uint32_t>(text), value);
    }
}

// Units, signs, fractions, a bare prefix, values past the field's width and a text with an
// embedded null all raise the configuration-number kind.
TEST(ConvertNumberTest, RejectsTextsAndValuesTooWideForTheField) {
    const String rejected32[] = {u"64k", u"4 KB", u"-1", u"1.5", u"0x", u"4294967296", u"4294967301",
                                 u"99999999999999999999999", String(u"7\0" "5", 3)};
    for (const String& text : rejected32) {
        SCOPED_TRACE(Common::ToUtf8(text));
        try {
            Rsm::ConvertNumber<std::uint32_t>(text);
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Kind(), Common::kConfigurationNumberKind);
        }
    }
    // The width comes from the template argument: 255 fits an 8-bit field and 256 does not.
    EXPECT_EQ(Rsm::ConvertNumber<std::uint8_t>(u"255"), 255u);
    EXPECT_THROW(Rsm::ConvertNumber<std::uint8_t>(u"256"), Common::Error);
    // A flag is not just zero or nonzero: 257 is refused while 2 counts as true and the empty text
    // as false.
    EXPECT_THROW(Rsm::ConvertFlag(u"257"), Common::Error);
    EXPECT_TRUE(Rsm::ConvertFlag(u"2"));
    EXPECT_FALSE(Rsm::ConvertFlag(u""));
}

}  // namespace
