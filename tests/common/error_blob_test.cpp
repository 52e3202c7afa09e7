#include "core/common/error_blob.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/message_catalog.h"

namespace {

using Common::Error;

std::vector<unsigned char> Serialize(const Error& error) {
    Common::ErrorBlob blob = Common::SerializeError(error);
    return std::vector<unsigned char>(blob.bytes.get(), blob.bytes.get() + blob.size);
}

Error Parse(const std::vector<unsigned char>& bytes) { return Common::DeserializeError(bytes.data(), bytes.size()); }

Error SampleChain() {
    Error error(COMMON_ERROR_SITE, 0x40001, Msg::FileReadError);
    Common::AddPosixError(error, EIO);
    return error;
}

TEST(ErrorBlobTest, EmptyErrorIsTheVersionByteAlone) {
    EXPECT_EQ(Serialize(Error()), std::vector<unsigned char>{1});
    EXPECT_TRUE(Parse({1}).IsEmpty());
    std::vector<unsigned char> twelve(12, 0);
    twelve[0] = 1;
    twelve[1] = 5;
    EXPECT_TRUE(Parse(twelve).IsEmpty());
}

TEST(ErrorBlobTest, RoundTripKeepsTheTextForm) {
    Error original = SampleChain();
    Error parsed = Parse(Serialize(original));
    ASSERT_FALSE(parsed.IsEmpty());
    EXPECT_EQ(Common::FormatError(parsed), Common::FormatError(original));
    ASSERT_NE(parsed.chain->next, nullptr);
    const Common::ErrorRecord* posix = parsed.chain->next;
    EXPECT_EQ(posix->kind, Common::kPosixErrorKind);
    EXPECT_EQ(posix->type->GetNumberField(posix, "code"), static_cast<std::uint64_t>(EIO));
    EXPECT_STREQ(posix->type->GetAsciiField(posix, "$module"), Common::GetModuleName());
    EXPECT_EQ(posix->type->GetAsciiField(posix, "code"), nullptr);  // a number asked for as text
    // A parsed record survives another round trip unchanged.
    EXPECT_EQ(Serialize(parsed), Serialize(original));
}

// The writer keeps a lone surrogate as its three-byte form; the reader takes
// it back, in the text and in a wide field alike.
TEST(ErrorBlobTest, LoneSurrogatesSurviveTheRoundTrip) {
    const String text{u'n', 0xD800, u'x'};
    Error original(COMMON_ERROR_SITE, 0x10, text);
    Error parsed = Parse(Serialize(original));
    ASSERT_FALSE(parsed.IsEmpty());
    String parsedText;
    parsed.chain->type->GetText(parsedText, parsed.chain);
    EXPECT_EQ(parsedText, text);
    EXPECT_EQ(Common::FormatError(parsed), Common::FormatError(original));

    // kind 0x10, location 0, no text, field "p" as W holding U+DC00.
    const std::vector<unsigned char> blob = {1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 'p',  0, 'W', 0xED, 0xB0, 0x80, 0, 0};
    Error wide = Parse(blob);
    ASSERT_FALSE(wide.IsEmpty());
    EXPECT_EQ(String(wide.chain->type->GetWideField(wide.chain, "p")), (String{0xDC00}));
}

TEST(ErrorBlobTest, OtherVersionsAndCutRecordsAreDropped) {
    std::vector<unsigned char> blob = Serialize(SampleChain());
    std::vector<unsigned char> otherVersion = blob;
    otherVersion[0] = 2;
    EXPECT_TRUE(Parse(otherVersion).IsEmpty());

    // A cut anywhere gives nothing or the complete first record without its reason.
    for (std::size_t length = 13; length < blob.size(); ++length) {
        Error parsed = Parse(std::vector<unsigned char>(blob.begin(), blob.begin() + length));
        if (parsed.IsEmpty()) continue;
        EXPECT_EQ(parsed.Kind(), 0x40001u) << length;
        EXPECT_EQ(parsed.chain->next, nullptr) << length;
    }
    EXPECT_NE(Parse(blob).chain->next, nullptr);
}

TEST(ErrorBlobTest, MalformedFieldsEndParsing) {
    // version, kind 0x10, location 0, text "t", then a field with an unknown letter.
    std::vector<unsigned char> blob = {1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 't', 0, 'x', 0, 'Q', 0, 0};
    EXPECT_TRUE(Parse(blob).IsEmpty());
    // Invalid UTF-8 in the text.
    std::vector<unsigned char> badText = {1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xAF, 0, 0};
    EXPECT_TRUE(Parse(badText).IsEmpty());
    // A number field cut short.
    std::vector<unsigned char> cutNumber = {1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'n', 0, 'N', 1, 2};
    EXPECT_TRUE(Parse(cutNumber).IsEmpty());
    // A comma in a field name would split it into two names with one value.
    std::vector<unsigned char> commaName = {1, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    using namespace std::string_literals;
    const std::string rest = std::string(16, 'A') + "\0a,b\0Avalue\0\0"s;
    commaName.insert(commaName.end(), rest.begin(), rest.end());
    Error parsed = Parse(commaName);
    EXPECT_TRUE(parsed.IsEmpty());
    EXPECT_EQ(Common::FormatErrorUtf8(parsed), "Success");
}

TEST(ErrorBlobTest, SiteFieldsBecomeTheHeaderAndNamesAreInterned) {
    Error first(Common::ErrorSite{5, "core/x/source.cpp", "Run", 0}, 0x10, "a");
    Error second(Common::ErrorSite{6, "core/x/source.cpp", "Run", 12}, 0x11, "b");
    Error parsedFirst = Parse(Serialize(first));
    Error parsedSecond = Parse(Serialize(second));
    EXPECT_EQ(parsedFirst.chain->line, 0u);
    EXPECT_EQ(parsedSecond.chain->line, 12u);
    EXPECT_STREQ(parsedFirst.chain->file, "core/x/source.cpp");
    EXPECT_EQ(parsedFirst.chain->file, parsedSecond.chain->file);
    EXPECT_EQ(parsedFirst.chain->function, parsedSecond.chain->function);
    EXPECT_STREQ(parsedFirst.chain->type->GetFieldNames(parsedFirst.chain), "$module");

    std::vector<unsigned char> blob = Serialize(first);
    const std::string lineField = "$line";
    EXPECT_EQ(std::search(blob.begin(), blob.end(), lineField.begin(), lineField.end()), blob.end());
}

TEST(ErrorBlobTest, WideFileFieldStaysAnOrdinaryField) {
    // kind 0x10, location 0, no text, field "$file" as W "p", field "n" as N 7.
    std::vector<unsigned char> blob = {1,    0x10, 0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '$', 'f',
                                       'i',  'l',  'e', 0,   'W', 'p', 0, 'n', 0, 'N', 7, 0, 0, 0, 0, 0, 0, 0, 0};
    Error parsed = Parse(blob);
    ASSERT_FALSE(parsed.IsEmpty());
    const Common::ErrorRecord* record = parsed.chain;
    EXPECT_EQ(record->file, nullptr);
    EXPECT_STREQ(record->type->GetFieldNames(record), "$file,n");
    EXPECT_EQ(String(record->type->GetWideField(record, "$file")), u"p");
    EXPECT_EQ(record->type->GetNumberField(record, "n"), 7u);
}

}  // namespace
