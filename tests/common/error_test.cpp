/*
 * Tests Common::Error, a handle on a reference-counted chain of ErrorRecords whose head holds the
 * kind, site and text and whose later records are reasons. Each test builds errors through the
 * site constructor, AddPosixError, SetReason or Adopt, then checks the UTF-8 layout from
 * FormatErrorUtf8, the sharing and release of records through refcount, or the raw bytes of a
 * serialised blob. Records of a test-defined type reach the formatter only through the
 * ErrorRecordType function table, so the display tests exercise the escaping and cutting of texts
 * and named fields that any record type gets.
 */
#include "core/common/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "core/common/error_blob.h"
#include "core/common/message_catalog.h"

namespace {

using Common::Error;

// Every layout check goes through this one formatter, so an expected string is exactly what the
// console or log would receive.
std::string Text(const Error& error) { return Common::FormatErrorUtf8(error); }

// Renders a location as the formatter does, in lower-case hex with a 0x prefix, so a reason
// record's location can be compared without knowing its value.
std::string Hex(unsigned long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", value);
    return buffer;
}

// Each record's block ends with this line, so the expected layouts append it once per record.
const std::string kModuleLine = std::string("| $module: ") + Common::GetModuleName();

TEST(ErrorTest, KindZeroIsTheEmptyError) {
    Error plain(COMMON_ERROR_SITE, 0);
    Error withText(COMMON_ERROR_SITE, 0, "ignored");
    // A kind of 0 makes an empty error whether or not a text is given: no chain is allocated, and
    // the text is dropped.
    for (const Error* error : {static_cast<const Error*>(&plain), static_cast<const Error*>(&withText), &Common::EmptyError()}) {
        EXPECT_TRUE(error->IsEmpty());
        EXPECT_EQ(error->chain, nullptr);
        EXPECT_EQ(error->Kind(), 0u);
        EXPECT_EQ(Text(*error), "Success");
    }
}

TEST(ErrorTest, TextFormOfARecordWithAPosixReason) {
    // The location is given explicitly, so the layout's "line:" row is known: 0x1234500000000 + 7
    // prints as 0x1234500000007.
    const Common::ErrorSite site{0x1234500000000ULL + 7, "core/file/some_file.cpp", "ReadBlock", 7};
    Error error(site, 0x40001, Msg::FileReadError);
    // The reason record's site lies inside AddPosixError, so its location, file and line are read
    // back from the record rather than written out.
    Common::AddPosixError(error, EIO);

    const Common::ErrorRecord* posix = error.chain->next;
    ASSERT_NE(posix, nullptr);
    // The reason is separated by a bare margin line and has kind 0xfff1; its "code:" row shows the
    // errno in hex, which is 0x5 for EIO on Linux.
    const std::string expected = std::string("Error 0x40001: Error occurred while reading the file.\n") +
                                 "| line: 0x1234500000007\n" + "| file: core/file/some_file.cpp:7\n" +
                                 "| function: ReadBlock\n" + kModuleLine + "\n|\n" + "| error 0xfff1: " +
                                 std::strerror(EIO) + "\n" + "| line: " + Hex(posix->location) + "\n" +
                                 "| file: " + posix->file + ":" + std::to_string(posix->line) + "\n" +
                                 "| function: AddPosixError\n" + "| code: 0x5\n" + kModuleLine;
    EXPECT_EQ(Text(error), expected);
}

TEST(ErrorTest, RecordWithoutTextSiteOrFunction) {
    // With no text, file or function, only the kind, the "line:" row and the module row are
    // printed.
    Error error(Common::ErrorSite{0, nullptr, nullptr, 0}, 0x40002, static_cast<const char*>(nullptr));
    EXPECT_EQ(Text(error), "Error 0x40002\n| line: 0x0\n" + kModuleLine);
}

TEST(ErrorTest, MultiLineTextsKeepTheMargin) {
    Error error(Common::ErrorSite{0, nullptr, nullptr, 0}, 0x10, "first\nsecond");
    // A line feed inside a text continues on a new line that starts with the "| " margin.
    EXPECT_EQ(Text(error), "Error 0x10: first\n| second\n| line: 0x0\n" + kModuleLine);
}

TEST(ErrorTest, AsciiTextIsWidenedByteByByte) {
    // The record text is widened one byte to one UTF-16 unit with no UTF-8 decoding, so the single
    // byte 0xE9 becomes the unit 0x00E9.
    Error error(COMMON_ERROR_SITE, 0x10, "caf\xE9");
    String text;
    error.chain->type->GetText(text, error.chain);
    EXPECT_EQ(text, (String{u'c', u'a', u'f', 0xE9}));
}

TEST(ErrorTest, CatalogTextsAreReferencedNotCopied) {
    const char16_t* catalogText = GetMessageText(Msg::FileEndReached);
    ASSERT_NE(catalogText, nullptr);
    Error fromCatalog(COMMON_ERROR_SITE, 0x40002, catalogText);
    // A catalog text is stored by address, so the record needs no room beyond its header, as the
    // size check shows.
    EXPECT_EQ(Common::GetRecordTextPointer(fromCatalog.chain), catalogText);
    EXPECT_EQ(fromCatalog.chain->size, sizeof(Common::ErrorRecord));

    String copy = catalogText;
    Error fromCopy(COMMON_ERROR_SITE, 0x40002, copy);
    // A text that is not from the catalog is copied into the record, because the caller's String
    // may be freed first.
    EXPECT_NE(Common::GetRecordTextPointer(fromCopy.chain), copy.c_str());
    // Only the leading part is compared, since the two records were made on different lines and
    // their locations differ.
    EXPECT_EQ(Text(fromCopy).substr(0, 50), Text(fromCatalog).substr(0, 50));
}

TEST(ErrorTest, SharedHeadIsClonedBeforeItsReasonChanges) {
    Error original(COMMON_ERROR_SITE, 0x40001, "head");
    // Copying shares the head record and only raises its count.
    Error copy = original;
    EXPECT_EQ(copy.chain, original.chain);
    EXPECT_EQ(original.chain->refcount.load(), 2u);

    // Adding a reason to a shared head first clones it for this handle, so the other holder's
    // chain stays without a reason and its count falls back to 1.
    Common::AddPosixError(copy, ENOENT);
    EXPECT_NE(copy.chain, original.chain);
    EXPECT_EQ(original.chain->next, nullptr);
    EXPECT_EQ(original.chain->refcount.load(), 1u);
    ASSERT_NE(copy.chain->next, nullptr);
    EXPECT_EQ(copy.chain->next->kind, Common::kPosixErrorKind);
    // The first 16 characters cover "Error 0x40001: h", so the clone keeps the kind and text.
    EXPECT_EQ(Text(copy).substr(0, 16), Text(original).substr(0, 16));
}

TEST(ErrorTest, ANewReasonReplacesAndReleasesTheOldOne) {
    Error first(COMMON_ERROR_SITE, 0x20, "first");
    Error second(COMMON_ERROR_SITE, 0x21, "second");
    Error error(COMMON_ERROR_SITE, 0x10, "head");

    // Setting a reason takes a reference to the reason's chain, raising its count from 1 to 2.
    error.SetReason(first);
    EXPECT_EQ(first.chain->refcount.load(), 2u);
    // Replacing the reason releases the old one, so first's count falls back to 1.
    error.SetReason(second);
    EXPECT_EQ(first.chain->refcount.load(), 1u);
    EXPECT_EQ(error.chain->next, second.chain);

    Error reasonOfEmpty;
    // An empty error has no head to hang a reason on, so it takes the reason's chain as its own
    // and reports the reason's kind.
    reasonOfEmpty.SetReason(second);
    EXPECT_EQ(reasonOfEmpty.chain, second.chain);
    EXPECT_EQ(reasonOfEmpty.Kind(), 0x21u);
}

TEST(ErrorTest, AnErrorMayBecomeItsOwnReasonWithoutACycle) {
    Error error(COMMON_ERROR_SITE, 0x10, "self");
    // The reason is taken from the chain as it stood before, so the head gains one reason with
    // nothing behind it rather than pointing back at itself.
    error.SetReason(error);
    ASSERT_NE(error.chain->next, nullptr);
    EXPECT_EQ(error.chain->next->next, nullptr);
}

TEST(ErrorTest, CopiesAndMovesShareOrHandOverTheChain) {
    Error error(COMMON_ERROR_SITE, 0x10, "x");
    Common::ErrorRecord* head = error.chain;
    Error assigned;
    // Copy-assignment shares the head (count 2); the move then hands that reference over, leaving
    // the source with no chain and the count still at 2.
    assigned = error;
    EXPECT_EQ(head->refcount.load(), 2u);
    Error moved = std::move(assigned);
    EXPECT_EQ(assigned.chain, nullptr);
    EXPECT_EQ(moved.chain, head);
    EXPECT_EQ(head->refcount.load(), 2u);
    // Assigning the empty error drops moved's reference, leaving only error's.
    moved = Common::EmptyError();
    EXPECT_EQ(head->refcount.load(), 1u);
}

TEST(ErrorTest, OutOfMemoryRecordIsNeverFreed) {
    // Adopt takes the record without adding a reference.
    Error error = Error::Adopt(Common::GetOutOfMemoryError());
    EXPECT_EQ(error.Kind(), Common::kOutOfMemoryKind);
    EXPECT_EQ(Text(error), "Error 0xfff2\n| line: 0x0\n" + kModuleLine);
    // Copying and destroying a handle leaves the count where it was, and a count of at least 2
    // means dropping one handle cannot bring it to zero.
    std::uint32_t held = error.chain->refcount.load();
    { Error more = error; }
    EXPECT_EQ(error.chain->refcount.load(), held);
    EXPECT_GE(held, 2u);
}

TEST(ErrorTest, LocationCodesDifferByLineWithinAFileAndByHighWordAcrossFiles) {
    Common::ErrorSite a = COMMON_ERROR_SITE;
    Common::ErrorSite b = COMMON_ERROR_SITE;
    // COMMON_ERROR_SITE on consecutive lines gives locations one apart, while the high 32 bits
    // come from the file's base, so two files get different high words.
    EXPECT_EQ(b.location - a.location, 1u);
    EXPECT_EQ(a.location >> 32, Common::LocationBaseOf(__FILE__) >> 32);
    EXPECT_NE(Common::LocationBaseOf("core/common/error.cpp") >> 32,
              Common::LocationBaseOf("core/common/error_blob.cpp") >> 32);
    // The site's file is the path relative to the source root, not the compiler's full path.
    EXPECT_STREQ(a.file, "tests/common/error_test.cpp");
}

// A record of the tests' own type: its text and its two fields ("wide" and
// "ascii") are held by the test and referenced by address.
struct FieldRecord {
    // The header comes first, so a pointer to the record can be cast to FieldRecord and back.
    Common::ErrorRecord header;
    const char16_t* wide;
    const char* ascii;
};

// Both accessors answer only their own field name and give null for any other, so the formatter
// finds each value under just one kind of field.
const char16_t* TestWideField(const Common::ErrorRecord* record, const char* name) {
    return std::strcmp(name, "wide") == 0 ? reinterpret_cast<const FieldRecord*>(record)->wide : nullptr;
}
const char* TestAsciiField(const Common::ErrorRecord* record, const char* name) {
    return std::strcmp(name, "ascii") == 0 ? reinterpret_cast<const FieldRecord*>(record)->ascii : nullptr;
}
// The formatter prints the fields in this order, which is why every expected layout has "wide"
// before "ascii".
const char* TestFieldNames(const Common::ErrorRecord*) { return "wide,ascii"; }

// The table is positional, so these entries must stay in the order of ErrorRecordType's members;
// only the field lookups are the test's own.
const Common::ErrorRecordType kFieldRecordType = {Common::DestroyErrorRecord, Common::CloneErrorRecord,
                                                  Common::GetUtf16RecordText, Common::DefaultGetNumberField,
                                                  TestAsciiField,             TestWideField,
                                                  TestFieldNames};

// The record holds only pointers into text, wide and ascii, so the strings must outlive the
// returned error; the test parameters do.
Error FieldError(const String& text, const String& wide, const std::string& ascii) {
    Common::ErrorRecord* record = Common::AllocateErrorRecord(sizeof(FieldRecord), 0x10, &kFieldRecordType,
                                                              Common::ErrorSite{0, nullptr, nullptr, 0});
    // On allocation failure this returns the empty error, which the kind check in the test then
    // rejects.
    if (!record) return {};
    record->text = reinterpret_cast<std::uintptr_t>(text.c_str());
    reinterpret_cast<FieldRecord*>(record)->wide = wide.c_str();
    reinterpret_cast<FieldRecord*>(record)->ascii = ascii.c_str();
    return Error::Adopt(record);
}

struct ShownRecord {
    const char* what;
    String text;
    String wide;
    std::string ascii;
    std::string shown;  // text, wide and ascii as printed, in the layout's lines
};

// Lets gtest print a parameter as its short description rather than as raw bytes.
void PrintTo(const ShownRecord& c, std::ostream* out) { *out << c.what; }

std::string Shown(const std::string& text, const std::string& wide, const std::string& ascii) {
    // With an all-zero site the layout has only the "line: 0x0" row, followed by the two fields.
    return "Error 0x10: " + text + "\n| line: 0x0\n| wide: " + wide + "\n| ascii: " + ascii;
}

class ErrorDisplayTest : public ::testing::TestWithParam<ShownRecord> {};

// Texts and values may come from files, devices and paths the user named; the
// console and the log must not carry their control characters to a terminal
// or print a huge value whole. The layout's own line ends stay line ends.
TEST_P(ErrorDisplayTest, ControlCharactersAreEscapedAndLongValuesCut) {
    const ShownRecord& c = GetParam();
    SCOPED_TRACE(c.what);
    const Error error = FieldError(c.text, c.wide, c.ascii);
    ASSERT_EQ(error.Kind(), 0x10u);
    EXPECT_EQ(Text(error), c.shown);
}

// 1024 units is the longest value shown whole; one more and only the first 64 units are kept,
// followed by "...".
const String kLongestWide(1024, u'w');
// The emoji's surrogate pair takes units 63 and 64, so a cut after 64 units would split it; the
// expected text keeps just the 63 units before it.
const String kSmileAtTheCut = String(63, u's') + u"\U0001F600" + String(1000, u's');

// Cuts count raw units before escaping: the escape case keeps 4 units of ESC[2J plus 60 n, and the
// line-feed case keeps "a\nb" plus 61 c, 64 each. The ascii field's bytes C2 9B are shown as \x9B,
// so that field is read as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Values, ErrorDisplayTest,
    ::testing::Values(
        ShownRecord{"plain texts", u"message", u"wide value", "ascii value",
                    Shown("message", "wide value", "ascii value")},
        ShownRecord{"escape and bell", u"a\x1B[2Jb\a", u"\x1B]0;owned\a", "\x1B[31m",
                    Shown("a\\x1B[2Jb\\x07", "\\x1B]0;owned\\x07", "\\x1B[31m")},
        ShownRecord{"carriage return, tab and line feed", u"one\r\ntwo\tthree", u"a\r\nb\tc", "x\r\ny",
                    Shown("one\\x0D\n| two\\x09three", "a\\x0D\n| b\\x09c", "x\\x0D\n| y")},
        ShownRecord{"DEL and C1 controls, and characters beside them", u"\x7F\x80\x9F\xA0\xE9", u"\x9B" u"2J\u0100",
                    "\xC2\x9B" "2J\xC2\xA0",
                    Shown("\\x7F\\x80\\x9F\xC2\xA0\xC3\xA9", "\\x9B2J\xC4\x80", "\\x9B2J\xC2\xA0")},
        ShownRecord{"values at the longest shown whole", u"m", kLongestWide, std::string(1024, 'a'),
                    Shown("m", std::string(1024, 'w'), std::string(1024, 'a'))},
        ShownRecord{"values one unit too long", u"m", kLongestWide + u"w", std::string(1025, 'a'),
                    Shown("m", std::string(64, 'w') + "...", std::string(64, 'a') + "...")},
        ShownRecord{"escape inside a cut value", u"m", u"\x1B[2J" + String(100000, u'n'),
                    "\x1B[2J" + std::string(100000, 'n'),
                    Shown("m", "\\x1B[2J" + std::string(60, 'n') + "...", "\\x1B[2J" + std::string(60, 'n') + "...")},
        ShownRecord{"surrogate pair at the cut", u"m", kSmileAtTheCut, "z",
                    Shown("m", std::string(63, 's') + "...", "z")},
        ShownRecord{"line feeds in the shown start of a cut value", u"m", u"a\nb" + String(2000, u'c'), "z",
                    Shown("m", "a\n| b" + std::string(61, 'c') + "...", "z")},
        // The message is the program's own sentence: escaped, never cut.
        ShownRecord{"long message", String(3000, u't'), u"w", "a", Shown(std::string(3000, 't'), "w", "a")}),
    [](const ::testing::TestParamInfo<ShownRecord>& info) { return "Case" + std::to_string(info.index); });

// The escaping is for the eyes only: a serialised error keeps the texts and
// values byte for byte, and its parsed copy prints as the original does.
TEST(ErrorTest, SerialisedErrorKeepsTheRawTextsAndValues) {
    const String text = u"bell\a";
    const String wide = u"\x1B[2J" + String(5000, u'w');
    const std::string ascii = "\x1B]0;t\a";
    const Error error = FieldError(text, wide, ascii);
    // The blob carries the wide value as UTF-8 and the ascii value unchanged, 5004 units and
    // control bytes included, so both are searched for as raw bytes.
    const Common::ErrorBlob blob = Common::SerializeError(error);
    const std::string bytes(reinterpret_cast<const char*>(blob.bytes.get()), blob.size);
    EXPECT_NE(bytes.find(Common::ToUtf8(wide)), std::string::npos);
    EXPECT_NE(bytes.find(ascii), std::string::npos);

    // The parsed record must give back the same text and wide field through its own type's table,
    // not the test's.
    const Error parsed = Common::DeserializeError(blob.bytes.get(), blob.size);
    ASSERT_EQ(parsed.Kind(), 0x10u);
    String parsedText;
    parsed.chain->type->GetText(parsedText, parsed.chain);
    EXPECT_EQ(parsedText, text);
    const char16_t* parsedWide = parsed.chain->type->GetWideField(parsed.chain, "wide");
    ASSERT_NE(parsedWide, nullptr);
    EXPECT_EQ(String(parsedWide), wide);
    // Equal layouts mean the parsed copy is escaped and cut on display just as the original is.
    EXPECT_EQ(Text(parsed), Text(error));
}

}  // namespace
