/*
 * Tests the report metadata helpers: BuildMetadataJson over a ReportMetadata value, the product
 * version string, report file names, upload addresses and FormatUtcTime.
 */
#include "enterprise/rsm/mtx/hcl/report_metadata.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Fills every field; the name holds double quotes and non-ASCII bytes so that JSON escaping is
// exercised.
Hcl::ReportMetadata SampleMetadata(bool hasErrors) {
    Hcl::ReportMetadata metadata;
    metadata.reportId = 17;
    metadata.reporterName = "J\xc3\xbcrgen \"JJ\"";
    metadata.reporterEmail = "jj@example.org";
    metadata.summary = "IBM ULT3580 (S1): Successful.\n\n";
    metadata.sentDate = "2026-12-14";
    metadata.hasErrors = hasErrors;
    return metadata;
}

TEST(BuildMetadataJsonTest, CompactMembersInKeyOrder) {
    const std::string tail =
        "\"description\":\"Description\",\"instance_id\":\"\",\"product\":\"QuorvexBackup\",\"report_id\":17,"
        "\"report_type\":\"TapeHclReport\",\"reporter\":\"J\\u00fcrgen \\\"JJ\\\"\",\"reporter_email\":"
        "\"jj@example.org\",\"sent_date\":\"2026-12-14\",\"summary\":\"IBM ULT3580 (S1): Successful.\\n\\n\","
        "\"version\":\"" + std::string(Hcl::GetProductVersion()) + "\"}\n";
    EXPECT_EQ(Hcl::BuildMetadataJson(SampleMetadata(false)), "{" + tail);
    EXPECT_EQ(Hcl::BuildMetadataJson(SampleMetadata(true)),
              "{\"create_issue\":{\"component\":\"Tapes\",\"issue_type\":\"Dev task\",\"priority\":\"LOW\","
              "\"project\":\"QuorvexBackup\"}," + tail);
}

// A default ReportMetadata with only a negative id still yields every member, with the id signed
// and both sender fields as empty strings.
TEST(BuildMetadataJsonTest, EmptySenderAndNegativeIdAreKept) {
    Hcl::ReportMetadata metadata;
    metadata.reportId = -5;
    const std::string json = Hcl::BuildMetadataJson(metadata);
    EXPECT_NE(json.find("\"report_id\":-5,"), std::string::npos);
    EXPECT_NE(json.find("\"reporter\":\"\",\"reporter_email\":\"\","), std::string::npos);
}

TEST(ProductVersionTest, HasFourNumericParts) {
    EXPECT_TRUE(std::regex_match(Hcl::GetProductVersion(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
}

TEST(ReportNamesTest, FileNameAndUploadAddress) {
    EXPECT_EQ(Hcl::MakeReportFileName("2026-12-14-05-06-07", false), "quorvex_tape_hcl-2026-12-14-05-06-07-succ.txt");
    EXPECT_EQ(Hcl::MakeReportFileName("2026-12-14-05-06-07", true), "quorvex_tape_hcl-2026-12-14-05-06-07-err.txt");
    EXPECT_EQ(Hcl::MakeUploadAddress("https://h/reports", 17, "metadata.json"), "https://h/reports/17/metadata.json");
    // -2147483647 - 1 spells the lowest 32-bit int without a literal that overflows int; it is
    // printed in full with its sign.
    EXPECT_EQ(Hcl::MakeUploadAddress("https://h/r", -2147483647 - 1, "a"), "https://h/r/-2147483648/a");
}

TEST(FormatUtcTimeTest, FormatsTheCurrentUtcTime) {
    // The seconds field allows 60, leaving room for a leap second.
    EXPECT_TRUE(std::regex_match(Hcl::FormatUtcTime("%Y-%m-%d-%H-%M-%S"),
                                 std::regex(R"(20\d\d-[01]\d-[0-3]\d-[0-2]\d-[0-5]\d-[0-6]\d)")));
    // %Z yields "GMT", showing that the time is formatted in UTC.
    EXPECT_EQ(Hcl::FormatUtcTime("%Z"), "GMT");
}

}  // namespace
