// The opened archive as a directory: name lookup, the iterator and its
// identifiers, the directory operations an archive refuses, and member files
// with stored and deflated data, their local header checks and CRC-32.
#include "core/file/zip_directory.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "core/file/zip_iterator.h"
#include "file/file_error_expectations.h"
#include "file/zip_test_archives.h"

using namespace TestSupport;

using namespace ZipTest;

namespace {

// The second name has a directory part and mixed case, and its 5000 bytes of one letter shrink
// when deflated.
const std::vector<Member> kThree = {
    {"first.txt", "one"},
    {"Dir/Second.TXT", std::string(5000, 's')},
    {"third", "3"},
};

// Text that does not compress away, so a deflated copy needs several input buffers.
std::string NoisyText(std::size_t size, unsigned seed) {
    // A fixed seed gives the same text on every run.
    std::mt19937 generator(seed);
    std::string text(size, ' ');
    for (char& c : text) c = static_cast<char>('a' + generator() % 26);
    return text;
}

struct OpenArchive {
    // EXPECT rather than ASSERT, because a constructor cannot return early from the test.
    explicit OpenArchive(const Bytes& bytes) : directory(OpenZipArchive(BytesFile(bytes))) {
        EXPECT_TRUE(directory);
    }
    std::unique_ptr<si_file> Open(const char16_t* name) {
        return std::unique_ptr<si_file>(directory->OpenI(name, true));
    }
    std::unique_ptr<si_dir> directory;
};

// Offset of the first member's fields in an archive of the zip tool.
struct FirstMember {
    // The helpers add standard ZIP field offsets to the first member's headers. The tests use, in
    // the central header, 10 for the method, 16 for the CRC-32, 20 and 24 for the sizes and 42 for
    // the local header offset; in the local header, 6 for the flags, 8 for the method, 14 for the
    // CRC-32 and 18 and 22 for the sizes.
    explicit FirstMember(const Bytes& archive) : layout(LayoutOf(archive)) {}
    std::size_t Central(std::size_t field) const { return layout.centralDirectory + field; }
    std::size_t Local(std::size_t field) const { return layout.firstLocalHeader + field; }
    Layout layout;
};

}  // namespace

TEST(ZipNames, LookupRules) {
    struct Case {
        const char16_t* requested;
        std::u16string stored;
        bool matches;
    };
    const Case cases[] = {
        {u"DIR\\FILE.TXT", u"dir/file.txt", true},
        {u"dir/file.txt", u"dir/file.txt", true},
        {u"dir/file.txt", u"dir\\file.txt", false},  // a stored backslash never matches
        {u"dir\\file.txt", u"dir\\file.txt", false},
        {u"\u00e9", u"\u00c9", false},  // only ASCII letters ignore case
        {u"[", u"{", false},
        {u"name", u"name2", false},
        {u"name2", u"name", false},
        {u"", u"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZipNameMatches(c.requested, c.stored), c.matches)
            << Common::ToUtf8(c.requested) << " / " << Common::ToUtf8(c.stored);
    }
}

TEST(ZipDirectory, IteratorWalksEveryEntryOnce) {
    OpenArchive archive(MakeZip(kThree));
    std::unique_ptr<i_dir::iterator> entry(archive.directory->GetIterator());
    ASSERT_TRUE(entry);
    EXPECT_EQ(String(entry->GetName()), u"first.txt");
    entry->Next();
    EXPECT_EQ(String(entry->GetName()), u"Dir/Second.TXT");
    EXPECT_EQ(entry->GetSize(), 5000u);
    // The allocated size is the compressed size, which for the deflated 5000 bytes is smaller.
    EXPECT_LT(entry->GetAllocatedSize(), 5000u);  // deflated
    EXPECT_EQ(entry->GetType(), EntryTypes::kRegularFile);
    entry->Next();
    EXPECT_EQ(String(entry->GetName()), u"third");
    EXPECT_FALSE(entry->HasFailed());

    // Stepping past the last entry records the end of entries. A further Next keeps that very
    // record, and the name stays on the last entry.
    entry->Next();
    ExpectFileError(entry->LastError(), FileErrors::kEndOfFile, Msg::FileEndReached, "Next");
    const Common::ErrorRecord* endOfEntries = entry->LastError().chain;
    entry->Next();
    EXPECT_EQ(entry->LastError().chain, endOfEntries);
    EXPECT_EQ(String(entry->GetName()), u"third");
}

TEST(ZipDirectory, LookupIgnoresAsciiCaseAndTakesBackslashes) {
    OpenArchive archive(MakeZip(kThree));
    // The request's backslash counts as a slash and ASCII case is ignored, so this finds
    // "Dir/Second.TXT".
    auto member = archive.Open(u"DIR\\second.txt");
    ASSERT_TRUE(member);
    EXPECT_EQ(ReadAll(*member), kThree[1].content);
    EXPECT_TRUE(archive.directory->LastError().IsEmpty());
}

TEST(ZipDirectory, MissingNamesLeaveEndOfEntriesOnTheDirectory) {
    OpenArchive archive(MakeZip(kThree));
    // A missing name walks to the end, so the directory's error is the iterator's end of entries
    // from "Next".
    EXPECT_FALSE(archive.directory->GetIterator(u"missing"));
    ExpectFileError(archive.directory->LastError(), FileErrors::kEndOfFile, Msg::FileEndReached,
                    "Next");
    EXPECT_FALSE(archive.Open(u"missing"));
    ExpectFileError(archive.directory->LastError(), FileErrors::kEndOfFile, Msg::FileEndReached,
                    "Next");
    // A later success clears it.
    EXPECT_TRUE(archive.Open(u"third"));
    EXPECT_TRUE(archive.directory->LastError().IsEmpty());
}

TEST(ZipDirectory, OnlyDotOpensAsADirectory) {
    OpenArchive archive(MakeZip(kThree));
    si_dir& directory = *archive.directory;
    std::unique_ptr<si_dir> copy(directory.OpenDir(u"."));
    ASSERT_TRUE(copy);
    EXPECT_EQ(directory.GetRelation(&directory), DirRelations::kSame);
    // The copy from "." is a separate object, so it is unrelated even though it reads the same
    // archive.
    EXPECT_EQ(directory.GetRelation(copy.get()), DirRelations::kUnrelated);
    std::unique_ptr<si_file> viaCopy(copy->OpenI(u"third", true));
    ASSERT_TRUE(viaCopy);
    EXPECT_EQ(ReadAll(*viaCopy), "3");

    const char16_t* path = u"Dir/Second.TXT";
    const char16_t* const original = path;
    // The archive has no real directories, so the containing directory is the archive itself and
    // the path pointer is not advanced.
    std::unique_ptr<si_dir> containing(directory.OpenContainingDir(&path));
    ASSERT_TRUE(containing);
    EXPECT_EQ(path, original);  // the whole path stays one member name

    // Any name other than "." is refused as a directory, whether given by name or by iterator
    // entry.
    EXPECT_FALSE(directory.OpenDir(u"Dir"));
    ExpectFileError(directory.LastError(), FileErrors::kNotSupported, Msg::OperationNotSupported,
                    "OpenDir");
    std::unique_ptr<i_dir::iterator> entry(directory.GetIterator());
    EXPECT_FALSE(directory.OpenDir(entry.get()));
    ExpectFileError(directory.LastError(), FileErrors::kNotSupported, Msg::OperationNotSupported,
                    "OpenDir");
    EXPECT_FALSE(directory.GetSelfIterator());
    ExpectFileError(directory.LastError(), FileErrors::kNotSupported, Msg::OperationNotSupported,
                    "GetSelfIterator");
}

TEST(ZipDirectory, IdentifiersNameTheirEntry) {
    OpenArchive archive(MakeZip(kThree));
    si_dir& directory = *archive.directory;
    std::unique_ptr<i_dir::iterator> entry(directory.GetIterator());
    std::unique_ptr<file_identifier> first(entry->GetIdentifier());
    entry->Next();
    std::unique_ptr<file_identifier> second(entry->GetIdentifier());
    std::unique_ptr<file_identifier> clone(second->Clone());
    EXPECT_EQ(directory.CompareIdentifiers(second.get(), clone.get()), 0);
    // 0 means the two identifiers are equal; different entries give 1 here.
    EXPECT_EQ(directory.CompareIdentifiers(first.get(), second.get()), 1);

    std::unique_ptr<si_file> member(directory.OpenI(clone.get(), true));
    ASSERT_TRUE(member);
    EXPECT_EQ(ReadAll(*member), kThree[1].content);
    // An iterator made from an identifier starts at that entry and goes on from there in the
    // archive's order.
    std::unique_ptr<i_dir::iterator> again(directory.GetIterator(second.get()));
    ASSERT_TRUE(again);
    EXPECT_EQ(String(again->GetName()), u"Dir/Second.TXT");
    again->Next();
    EXPECT_EQ(String(again->GetName()), u"third");  // it keeps its place in the walk

    // A null identifier fails in different ways for opening and for iterating, each with its own
    // kind and text.
    EXPECT_FALSE(directory.OpenI(static_cast<const file_identifier*>(nullptr), true));
    ExpectFileError(directory.LastError(), FileErrors::kOpenError, Msg::FileOpenError, "OpenI");
    EXPECT_FALSE(directory.GetIterator(static_cast<const file_identifier*>(nullptr)));
    ExpectFileError(directory.LastError(), FileErrors::kDoesNotExist, Msg::FileDoesNotExist,
                    "GetIterator");
    again->Next();  // past the end: the iterator has failed
    // The iterator failed when it passed the end, so OpenI refuses it.
    EXPECT_FALSE(directory.OpenI(again.get(), true));
    ExpectFileError(directory.LastError(), FileErrors::kOpenError, Msg::FileOpenError, "OpenI");
}

TEST(ZipMember, StoredDataEndsCleanlyAfterItsSize) {
    // "-0" stores the data without compression.
    OpenArchive archive(MakeZip(kThree, "-0"));
    auto member = archive.Open(u"first.txt");
    ASSERT_TRUE(member);
    char buffer[16] = {};
    std::uint32_t count = 99;
    // A zero-length read gives 0 and no error. Then the 3 bytes come, then 0 at the end, still
    // without an error.
    member->Read(buffer, 0, &count);
    EXPECT_EQ(count, 0u);
    member->Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(std::string(buffer, count), "one");
    member->Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(member->HasFailed());
}

TEST(ZipMember, RewindIsRefusedAndSticks) {
    OpenArchive archive(MakeZip(kThree));
    auto member = archive.Open(u"first.txt");
    // The refusal stays on the member, so every later read gives nothing, while Size still
    // answers.
    member->Rewind();
    ExpectFileError(member->LastError(), FileErrors::kNotSupported, Msg::OperationNotSupported,
                    "Rewind");
    ExpectReadsNothing(*member);
    EXPECT_EQ(member->Size(), 3u);
}

TEST(ZipMember, UnsupportedMethodGivesAFailedMemberThatKnowsItsSize) {
    Bytes bytes = MakeZip(kThree, "-0");
    const FirstMember first(bytes);
    // Method 12, not handled here, is written into both headers so that they agree. The member
    // still opens, already failed, and knows its size from the central entry.
    PutLe16(bytes, first.Central(10), 12);
    PutLe16(bytes, first.Local(8), 12);
    OpenArchive archive(bytes);
    auto member = archive.Open(u"first.txt");
    ASSERT_TRUE(member);
    ExpectFileError(member->LastError(), FileErrors::kNotSupported, Msg::OperationNotSupported,
                    "ReadLocalHeader");
    ExpectReadsNothing(*member);
    EXPECT_EQ(member->Size(), 3u);
}

TEST(ZipMember, LocalHeaderMustAgreeWithItsEntry) {
    const Bytes archive = MakeZip(kThree, "-0");
    const FirstMember first(archive);
    struct Case {
        const char* what;
        std::size_t field;  // of the local header
        std::uint16_t flags;
        std::uint32_t value;
        bool opens;
    };
    // Each case changes one local field away from the central entry. 0x04034B51 is one off the
    // local header signature.
    const Case cases[] = {
        {"signature", 0, 0, 0x04034B51, false},
        {"CRC-32", 14, 0, 0, false},
        {"compressed size", 18, 0, 4, false},
        {"uncompressed size", 22, 0, 4, false},
        // Sizes in a data descriptor: the local CRC and sizes are not compared.
        {"CRC-32 with data descriptor", 14, 0x0008, 0, true},
        {"sizes with data descriptor", 18, 0x0008, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so damage does not pile up across cases.
        Bytes damaged = archive;
        PutLe16(damaged, first.Local(6), c.flags);
        PutLe32(damaged, first.Local(c.field), c.value);
        OpenArchive opened(damaged);
        auto member = opened.Open(u"first.txt");
        ASSERT_TRUE(member);
        if (c.opens) {
            EXPECT_EQ(ReadAll(*member), "one");
            EXPECT_FALSE(member->HasFailed());
        } else {
            ExpectFileError(member->LastError(), FileErrors::kCorrupted, Msg::FileCorrupted,
                            "ReadLocalHeader");
        }
    }
    Bytes method = archive;
    // The local header says deflate (8) while the central entry says stored, and that disagreement
    // counts as corruption.
    PutLe16(method, first.Local(8), 8);
    OpenArchive opened(method);
    ExpectFileError(opened.Open(u"first.txt")->LastError(), FileErrors::kCorrupted,
                    Msg::FileCorrupted, "ReadLocalHeader");
}

TEST(ZipMember, LocalHeaderOutsideTheFileIsAReadError) {
    Bytes bytes = MakeZip(kThree);
    // The local header offset is set far past the end of the file. The read then runs out, and
    // that end of file becomes the reason for the read error.
    PutLe32(bytes, FirstMember(bytes).Central(42), 0x7FFFFF00);
    OpenArchive archive(bytes);
    auto member = archive.Open(u"first.txt");
    ExpectFileError(member->LastError(), FileErrors::kReadError, Msg::FileReadError,
                    "ReadLocalHeader");
    ASSERT_NE(member->LastError().chain->next, nullptr);
    EXPECT_EQ(member->LastError().chain->next->kind, FileErrors::kEndOfFile);
    // The archive file was left without error: the other members still read.
    EXPECT_EQ(ReadAll(*archive.Open(u"third")), "3");
}

class ZipMemberMethod : public testing::TestWithParam<const char*> {};

TEST_P(ZipMemberMethod, CrcMismatchFailsTheReadThatDeliversTheLastByte) {
    // The parameter is the compression option used to build the archive.
    Bytes bytes = MakeZip(kThree, GetParam());
    const FirstMember first(bytes);
    // The CRC is changed in both headers, so the open succeeds and the mismatch can only show once
    // all the data has passed.
    PutLe32(bytes, first.Central(16), 0x12345678);
    PutLe32(bytes, first.Local(14), 0x12345678);
    OpenArchive archive(bytes);
    auto member = archive.Open(u"first.txt");
    ASSERT_TRUE(member);
    char buffer[3];
    // A read of exactly 3 bytes delivers the last byte, so this is the read that fails.
    Read(*member, buffer, sizeof buffer);
    ExpectFileError(member->LastError(), FileErrors::kCorrupted, Msg::FileCorrupted, "Read");
    EXPECT_EQ(std::string(buffer, 3), "one");  // the bytes went out all the same
}

TEST_P(ZipMemberMethod, SizesTheDataCannotHoldFailAtOpen) {
    const Bytes archive = MakeZip(kThree, GetParam());
    const FirstMember first(archive);
    struct Case {
        const char* what;
        // Central offset 24 pairs with local 22, and 20 with 18.
        std::size_t field;  // of the central header; the local one has it 2 bytes earlier
        std::uint32_t value;
    };
    const Case cases[] = {
        // More than even deflate could make of the stored bytes.
        {"uncompressed size", 24, 0xFFFFFF00},
        // Data that would run into the central directory.
        {"compressed size", 20, static_cast<std::uint32_t>(first.layout.centralDirectory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = archive;
        PutLe32(damaged, first.Central(c.field), c.value);
        PutLe32(damaged, first.Local(c.field - 2), c.value);
        OpenArchive opened(damaged);
        auto member = opened.Open(u"first.txt");
        ASSERT_TRUE(member);
        ExpectFileError(member->LastError(), FileErrors::kCorrupted, Msg::FileCorrupted,
                        "ReadLocalHeader");
        ExpectReadsNothing(*member);
    }
}

TEST_P(ZipMemberMethod, ReadErrorsOfTheArchiveBecomeTheReason) {
    const Bytes bytes = MakeZip(kThree, GetParam());
    const FirstMember first(bytes);
    // The first member's data follows its 30-byte header and its name.
    const std::uint64_t data = first.layout.firstLocalHeader + 30 + kThree[0].name.size();
    // The faulty file is given the range from the first data byte to the next, so the open
    // succeeds and the first read of the data fails.
    auto file = std::make_unique<FaultyFile>(bytes, data, data + 1);
    std::unique_ptr<si_dir> directory(OpenZipArchive(std::move(file)));
    ASSERT_TRUE(directory);
    std::unique_ptr<si_file> member(directory->OpenI(u"first.txt", true));
    ASSERT_FALSE(member->HasFailed());
    char buffer[8];
    std::uint32_t count = 0;
    member->Read(buffer, sizeof buffer, &count);
    ExpectFileError(member->LastError(), FileErrors::kReadError, Msg::FileReadError, "Read");
    ASSERT_NE(member->LastError().chain->next, nullptr);
    // The injected failure is kept as the reason. The other member still reads, so the archive
    // file itself was not left failed.
    EXPECT_EQ(member->LastError().chain->next->kind, FaultyFile::kInjectedKind);
    std::unique_ptr<si_file> other(directory->OpenI(u"third", true));
    EXPECT_EQ(ReadAll(*other), "3");
}

TEST_P(ZipMemberMethod, InterleavedMembersReadAsWhenAlone) {
    const std::vector<Member> members = {{"a", NoisyText(150000, 1)}, {"b", NoisyText(90000, 2)}};
    OpenArchive archive(MakeZip(members, GetParam()));
    auto a = archive.Open(u"a");
    auto b = archive.Open(u"b");
    std::string readA;
    std::string readB;
    std::vector<char> buffer(1000);
    // 1000-byte reads alternate between the two members. Both share one archive file, so each
    // member has to keep its own place. The loop ends once both return 0.
    for (bool more = true; more;) {
        std::uint32_t countA = 0;
        std::uint32_t countB = 0;
        a->Read(buffer.data(), 1000, &countA);
        readA.append(buffer.data(), countA);
        b->Read(buffer.data(), 1000, &countB);
        readB.append(buffer.data(), countB);
        more = countA != 0 || countB != 0;
    }
    EXPECT_FALSE(a->HasFailed());
    EXPECT_FALSE(b->HasFailed());
    EXPECT_TRUE(readA == members[0].content);
    EXPECT_TRUE(readB == members[1].content);
}

// Every test in the suite runs once on stored data and once on data deflated at level 9.
INSTANTIATE_TEST_SUITE_P(StoredAndDeflated, ZipMemberMethod, testing::Values("-0", "-9"));
