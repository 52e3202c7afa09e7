#include <gtest/gtest.h>

#include "core/xml/xml_parse_error.h"

namespace {

TEST(XmlParseErrorTest, CarriesKindTextAndPositionThroughCopies) {
    Common::Error error = MakeXmlParseError(COMMON_ERROR_SITE, 12, 34);
    Common::Error copy = error;
    copy.SetReason(Common::Error(COMMON_ERROR_SITE, 0x40001));  // clones the shared head
    for (const Common::Error* e : {&error, &copy}) {
        ASSERT_EQ(e->Kind(), kXmlParseErrorKind);
        const Common::ErrorRecord* record = e->chain;
        EXPECT_EQ(record->type->GetNumberField(record, "line"), 12u);
        EXPECT_EQ(record->type->GetNumberField(record, "column"), 34u);
        // Field names are matched exactly, so "Line" is not a field and reads as 0.
        EXPECT_EQ(record->type->GetNumberField(record, "Line"), 0u);
        EXPECT_STREQ(record->type->GetFieldNames(record), "line,column,$module");
        EXPECT_STREQ(record->type->GetAsciiField(record, "$module"), Common::GetModuleName());
        String text;
        record->type->GetText(text, record);
        EXPECT_EQ(Common::ToUtf8(text), "Failed to parse the XML.");
    }
    // Setting the reason gave the copy a head record of its own, so the original's chain is
    // unchanged.
    EXPECT_NE(copy.chain, error.chain);
}

}  // namespace
