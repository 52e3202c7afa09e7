#include "core/common/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "core/common/message_catalog.h"

namespace {

using Common::Error;

std::string Text(const Error& error) { return Common::FormatErrorUtf8(error); }

std::string Hex(unsigned long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", value);
    return buffer;
}

const std::string kModuleLine = std::string("| $module: ") + Common::GetModuleName();

TEST(ErrorTest, KindZeroIsTheEmptyError) {
    Error plain(COMMON_ERROR_SITE, 0);
    Error withText(COMMON_ERROR_SITE, 0, "ignored");
    for (const Error* error : {static_cast<const Error*>(&plain), static_cast<const Error*>(&withText), &Common::EmptyError()}) {
        EXPECT_TRUE(error->IsEmpty());
        EXPECT_EQ(error->chain, nullptr);
        EXPECT_EQ(error->Kind(), 0u);
        EXPECT_EQ(Text(*error), "Success");
    }
}

TEST(ErrorTest, TextFormOfARecordWithAPosixReason) {
    const Common::ErrorSite site{0x1234500000000ULL + 7, "core/file/some_file.cpp", "ReadBlock", 7};
    Error error(site, 0x40001, Msg::FileReadError);
    Common::AddPosixError(error, EIO);

    const Common::ErrorRecord* posix = error.chain->next;
    ASSERT_NE(posix, nullptr);
    const std::string expected = std::string("Error 0x40001: Error occurred while reading the file.\n") +
                                 "| line: 0x1234500000007\n" + "| file: core/file/some_file.cpp:7\n" +
                                 "| function: ReadBlock\n" + kModuleLine + "\n|\n" + "| error 0xfff1: " +
                                 std::strerror(EIO) + "\n" + "| line: " + Hex(posix->location) + "\n" +
                                 "| file: " + posix->file + ":" + std::to_string(posix->line) + "\n" +
                                 "| function: AddPosixError\n" + "| code: 0x5\n" + kModuleLine;
    EXPECT_EQ(Text(error), expected);
}

TEST(ErrorTest, RecordWithoutTextSiteOrFunction) {
    Error error(Common::ErrorSite{0, nullptr, nullptr, 0}, 0x40002, static_cast<const char*>(nullptr));
    EXPECT_EQ(Text(error), "Error 0x40002\n| line: 0x0\n" + kModuleLine);
}

TEST(ErrorTest, MultiLineTextsKeepTheMargin) {
    Error error(Common::ErrorSite{0, nullptr, nullptr, 0}, 0x10, "first\nsecond");
    EXPECT_EQ(Text(error), "Error 0x10: first\n| second\n| line: 0x0\n" + kModuleLine);
}

TEST(ErrorTest, AsciiTextIsWidenedByteByByte) {
    Error error(COMMON_ERROR_SITE, 0x10, "caf\xE9");
    String text;
    error.chain->type->GetText(text, error.chain);
    EXPECT_EQ(text, (String{u'c', u'a', u'f', 0xE9}));
}

TEST(ErrorTest, CatalogTextsAreReferencedNotCopied) {
    const char16_t* catalogText = GetMessageText(Msg::FileEndReached);
    ASSERT_NE(catalogText, nullptr);
    Error fromCatalog(COMMON_ERROR_SITE, 0x40002, catalogText);
    EXPECT_EQ(Common::GetRecordTextPointer(fromCatalog.chain), catalogText);
    EXPECT_EQ(fromCatalog.chain->size, sizeof(Common::ErrorRecord));

    String copy = catalogText;
    Error fromCopy(COMMON_ERROR_SITE, 0x40002, copy);
    EXPECT_NE(Common::GetRecordTextPointer(fromCopy.chain), copy.c_str());
    EXPECT_EQ(Text(fromCopy).substr(0, 50), Text(fromCatalog).substr(0, 50));
}

TEST(ErrorTest, SharedHeadIsClonedBeforeItsReasonChanges) {
    Error original(COMMON_ERROR_SITE, 0x40001, "head");
    Error copy = original;
    EXPECT_EQ(copy.chain, original.chain);
    EXPECT_EQ(original.chain->refcount.load(), 2u);

    Common::AddPosixError(copy, ENOENT);
    EXPECT_NE(copy.chain, original.chain);
    EXPECT_EQ(original.chain->next, nullptr);
    EXPECT_EQ(original.chain->refcount.load(), 1u);
    ASSERT_NE(copy.chain->next, nullptr);
    EXPECT_EQ(copy.chain->next->kind, Common::kPosixErrorKind);
    EXPECT_EQ(Text(copy).substr(0, 16), Text(original).substr(0, 16));
}

TEST(ErrorTest, ANewReasonReplacesAndReleasesTheOldOne) {
    Error first(COMMON_ERROR_SITE, 0x20, "first");
    Error second(COMMON_ERROR_SITE, 0x21, "second");
    Error error(COMMON_ERROR_SITE, 0x10, "head");

    error.SetReason(first);
    EXPECT_EQ(first.chain->refcount.load(), 2u);
    error.SetReason(second);
    EXPECT_EQ(first.chain->refcount.load(), 1u);
    EXPECT_EQ(error.chain->next, second.chain);

    Error reasonOfEmpty;
    reasonOfEmpty.SetReason(second);
    EXPECT_EQ(reasonOfEmpty.chain, second.chain);
    EXPECT_EQ(reasonOfEmpty.Kind(), 0x21u);
}

TEST(ErrorTest, AnErrorMayBecomeItsOwnReasonWithoutACycle) {
    Error error(COMMON_ERROR_SITE, 0x10, "self");
    error.SetReason(error);
    ASSERT_NE(error.chain->next, nullptr);
    EXPECT_EQ(error.chain->next->next, nullptr);
}

TEST(ErrorTest, CopiesAndMovesShareOrHandOverTheChain) {
    Error error(COMMON_ERROR_SITE, 0x10, "x");
    Common::ErrorRecord* head = error.chain;
    Error assigned;
    assigned = error;
    EXPECT_EQ(head->refcount.load(), 2u);
    Error moved = std::move(assigned);
    EXPECT_EQ(assigned.chain, nullptr);
    EXPECT_EQ(moved.chain, head);
    EXPECT_EQ(head->refcount.load(), 2u);
    moved = Common::EmptyError();
    EXPECT_EQ(head->refcount.load(), 1u);
}

TEST(ErrorTest, OutOfMemoryRecordIsNeverFreed) {
    Error error = Error::Adopt(Common::GetOutOfMemoryError());
    EXPECT_EQ(error.Kind(), Common::kOutOfMemoryKind);
    EXPECT_EQ(Text(error), "Error 0xfff2\n| line: 0x0\n" + kModuleLine);
    std::uint32_t held = error.chain->refcount.load();
    { Error more = error; }
    EXPECT_EQ(error.chain->refcount.load(), held);
    EXPECT_GE(held, 2u);
}

TEST(ErrorTest, LocationCodesDifferByLineWithinAFileAndByHighWordAcrossFiles) {
    Common::ErrorSite a = COMMON_ERROR_SITE;
    Common::ErrorSite b = COMMON_ERROR_SITE;
    EXPECT_EQ(b.location - a.location, 1u);
    EXPECT_EQ(a.location >> 32, Common::LocationBaseOf(__FILE__) >> 32);
    EXPECT_NE(Common::LocationBaseOf("core/common/error.cpp") >> 32,
              Common::LocationBaseOf("core/common/error_blob.cpp") >> 32);
    EXPECT_STREQ(a.file, "tests/common/error_test.cpp");
}

}  // namespace
