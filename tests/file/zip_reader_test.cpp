// Opening zip archives: the record decoders, the end record search through the
// ELF section table and the tail scan, and the loading of the central
// directory, on archives made by the zip tool and on damaged copies of them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/common/module_path.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/file/zip_directory.h"
#include "core/file/zip_search.h"
#include "file/file_error_expectations.h"
#include "file/zip_test_archives.h"

using namespace TestSupport;

using namespace ZipTest;

namespace {

const std::vector<Member> kMembers = {
    {"alpha.txt", "The first member.\n"},
    {"docs/beta.xml", std::string(3000, 'b') + "<end/>"},
    {"empty", ""},
};

std::string ReadMember(si_dir& archive, const char16_t* name) {
    std::unique_ptr<si_file> member(archive.OpenI(name, true));
    if (!member) return "<not found>";
    std::string content = ReadAll(*member);
    if (member->HasFailed()) return "<error>";
    return content;
}

// The outcome of constructing the directory object: its last error.
Common::Error LoadError(const Bytes& archive) {
    zip_file_impl directory(BytesFile(archive));
    return directory.LastError();
}

}  // namespace

// Decodes each record of a one-member archive, then feeds every shorter prefix to the decoders,
// which must refuse it rather than read past the end of the bytes they were given.
TEST(ZipRecords, DecodersRefuseEveryTruncation) {
    // "-0" stores the content, so the local header's uncompressed size is the 7 bytes of
    // "content".
    const Bytes archive = MakeZip({{"name.txt", "content"}}, "-0");
    const Layout layout = LayoutOf(archive);
    const Zip::ByteSpan bytes(archive);

    const auto end = Zip::DecodeEndRecord(bytes.subspan(layout.endRecord));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->totalEntries, 1);
    EXPECT_EQ(end->directoryOffset, layout.centralDirectory);
    const auto local = Zip::DecodeLocalHeader(bytes.subspan(layout.firstLocalHeader));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->uncompressedSize, 7u);
    // The directory runs from its first header up to the end record; with one member it holds
    // exactly one header, which is why recordSize equals the whole span.
    const Zip::ByteSpan directory =
        bytes.subspan(layout.centralDirectory, layout.endRecord - layout.centralDirectory);
    const auto central = Zip::DecodeCentralHeader(directory, 0);
    ASSERT_TRUE(central);
    EXPECT_EQ(std::string(central->name.begin(), central->name.end()), "name.txt");
    EXPECT_EQ(central->recordSize, directory.size());
    EXPECT_TRUE(Zip::LocalHeaderMatches(*local, *central));

    // Lengths run from 0 to one byte short of the fixed record size; the full size is excluded
    // because it decodes, as checked above.
    for (std::size_t length = 0; length < Zip::kEndRecordSize; ++length) {
        EXPECT_FALSE(Zip::DecodeEndRecord(bytes.subspan(layout.endRecord, length))) << length;
    }
    for (std::size_t length = 0; length < Zip::kLocalHeaderSize; ++length) {
        EXPECT_FALSE(Zip::DecodeLocalHeader(bytes.subspan(layout.firstLocalHeader, length)))
            << length;
    }
    // The name belongs to the header: a copy that cuts into it is refused too.
    for (std::size_t length = 0; length < directory.size(); ++length) {
        EXPECT_FALSE(Zip::DecodeCentralHeader(directory.first(length), 0)) << length;
        // Walking one announced entry over any prefix must fail too, so the walk needs every byte
        // of each header, name included.
        EXPECT_FALSE(Zip::IsWalkableCentralDirectory(directory.first(length), 1)) << length;
    }
    // Offset 1 starts one byte into the header, so its signature no longer lines up; and two
    // entries cannot be walked over a directory that holds one.
    EXPECT_FALSE(Zip::DecodeCentralHeader(directory, 1));
    EXPECT_FALSE(Zip::IsWalkableCentralDirectory(directory, 2));
}

// Each test runs once per option string handed to the zip tool, as instantiated below: "-0" for
// stored archives, "-9" for deflated ones.
class ZipToolArchive : public testing::TestWithParam<const char*> {};

TEST_P(ZipToolArchive, MembersReadBackAsWritten) {
    // A null result from OpenZipArchive is how every test here sees an archive refused.
    auto archive = OpenZipArchive(BytesFile(MakeZip(kMembers, GetParam())));
    ASSERT_TRUE(archive);
    for (const Member& member : kMembers) {
        // Member names are converted from UTF-8 to the char16_t form that OpenI takes.
        EXPECT_EQ(ReadMember(*archive, Common::FromUtf8(member.name).c_str()), member.content)
            << member.name;
    }
}

INSTANTIATE_TEST_SUITE_P(StoredAndDeflated, ZipToolArchive, testing::Values("-0", "-9"));

TEST(ZipReader, EveryTruncatedCopyIsRefused) {
    const Bytes archive = MakeZip(kMembers);
    // A tool-made archive here carries no comment, so its end record fills the last 22 bytes;
    // every shorter copy loses all or part of it.
    for (std::size_t length = 0; length < archive.size(); ++length) {
        const Bytes truncated(archive.begin(), archive.begin() + length);
        EXPECT_FALSE(OpenZipArchive(BytesFile(truncated))) << "length " << length;
    }
}

// Each case rewrites one end record field at its offset from the record start, 2 or 4 bytes wide;
// both the directory constructor and OpenZipArchive must refuse the copy.
TEST(ZipReader, InconsistentEndRecordsAreCorrupted) {
    const Bytes archive = MakeZip(kMembers);
    const std::size_t end = LayoutOf(archive).endRecord;
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        int width;
    };
    // In the end record, offsets 4 and 6 hold disk numbers, 8 and 10 the entry counts on this disk
    // and in total, 12 the directory size and 16 its offset.
    const Case cases[] = {
        {"disk number", 4, 1, 2},
        {"central directory disk", 6, 1, 2},
        {"entries on this disk differ from the total", 8, 2, 2},
        {"no entries at all", 8, 0, 2},
        {"directory offset reaches past the end record", 16, 0x7FFFFFFF, 4},
        {"directory size reaches past the end record", 12, 0xFFFFFFF0, 4},
    };
    for (const Case& c : cases) {
        Bytes damaged = archive;
        if (c.width == 2) {
            PutLe16(damaged, end + c.offset, static_cast<std::uint16_t>(c.value));
            // For "no entries at all" the total at offset 10 is zeroed as well, so the two counts
            // agree and only the zero count is left to refuse.
            if (c.value == 0) PutLe16(damaged, end + 10, 0);
        } else {
            PutLe32(damaged, end + c.offset, c.value);
        }
        SCOPED_TRACE(c.what);
        // The error must come from the constructor: the end record is still found, and only its
        // contents fail the checks.
        ExpectFileError(LoadError(damaged), FileErrors::kCorrupted, Msg::FileCorrupted,
                        "zip_file_impl");
        EXPECT_FALSE(OpenZipArchive(BytesFile(damaged)));
    }
}

// Each case overwrites one 16-bit field of the first central header: 28, 30 and 32 are the name,
// extra and comment lengths, 0 the first half of the signature.
TEST(ZipReader, CentralDirectoryThatDoesNotHoldItsEntriesIsRefused) {
    const Bytes archive = MakeZip(kMembers);
    const Layout layout = LayoutOf(archive);
    struct Case {
        const char* what;
        std::size_t offset;  // from the first central header
        std::uint16_t value;
    };
    const Case cases[] = {
        {"name runs past the directory", 28, 0xFFFF},
        {"extra field runs past the directory", 30, 0x8000},
        {"comment runs past the directory", 32, 0x1000},
        {"header signature damaged", 0, 0x1234},
    };
    for (const Case& c : cases) {
        Bytes damaged = archive;
        PutLe16(damaged, layout.centralDirectory + c.offset, c.value);
        SCOPED_TRACE(c.what);
        ExpectFileError(LoadError(damaged), FileErrors::kCorrupted, Msg::FileCorrupted,
                        "zip_file_impl");
    }
    // More entries announced than the directory holds.
    Bytes overcounted = archive;
    // Both counts go from 3 to 4 so that they still agree; only the walk over the directory can
    // notice that the fourth entry is missing.
    PutLe16(overcounted, layout.endRecord + 8, 4);
    PutLe16(overcounted, layout.endRecord + 10, 4);
    ExpectFileError(LoadError(overcounted), FileErrors::kCorrupted, Msg::FileCorrupted,
                    "zip_file_impl");
}

TEST(ZipReader, TailScanFindsOnlyWhatItCanReach) {
    // An end record alone at byte 0 is never tried, and neither is a file under 24 bytes.
    const Bytes empty = MakeZip({{"x", "x"}});
    // Keeps only the last kEndRecordSize bytes, so the record starts at byte 0; the error is
    // raised by the search, not by the directory load.
    const Bytes endOnly(empty.end() - Zip::kEndRecordSize, empty.end());
    ExpectFileError(LoadError(endOnly), FileErrors::kCorrupted, Msg::FileCorrupted,
                    "SearchCentralDir");
    ExpectFileError(LoadError(Bytes(23, 0)), FileErrors::kCorrupted, Msg::FileCorrupted,
                    "SearchCentralDir");
    // An end record more than 65,535 bytes before the end is out of reach.
    Bytes padded = MakeZip({{"x", "x"}}, "-0");
    // After 65,536 zero bytes the end record starts 65,536 + 22 = 65,558 bytes before the end of
    // the file.
    padded.resize(padded.size() + 65536, 0);
    ExpectFileError(LoadError(padded), FileErrors::kCorrupted, Msg::FileCorrupted,
                    "SearchCentralDir");
    // Up to the limit it is found.
    Bytes reachable = MakeZip({{"x", "x"}}, "-0");
    // Padding by 65,535 − 22 bytes puts the start of the record exactly 65,535 bytes before the
    // end; the padding comes after the archive, so none of its offsets move.
    reachable.resize(reachable.size() + 65535 - Zip::kEndRecordSize, 0);
    EXPECT_TRUE(OpenZipArchive(BytesFile(reachable)));
}

TEST(ZipReader, LaterOfTwoArchivesWins) {
    Bytes twoArchives = MakeZip({{"first.txt", "first"}});
    const Bytes second = MakeZip({{"second.txt", "second"}});
    // The second archive's end record is now last in the file, so the tail scan meets it first and
    // the first archive's records are never consulted.
    twoArchives.insert(twoArchives.end(), second.begin(), second.end());
    auto archive = OpenZipArchive(BytesFile(twoArchives));
    ASSERT_TRUE(archive);
    // Offsets of the later archive count from where it starts in the file.
    EXPECT_EQ(ReadMember(*archive, u"second.txt"), "second");
    // first.txt is absent from the later directory, so it is reported as not found instead of
    // being read from the earlier archive.
    EXPECT_EQ(ReadMember(*archive, u"first.txt"), "<not found>");
}

// Each case fails reads that start at one byte position, then checks which function reports the
// read error and that the file's own error is chained as its reason.
TEST(ZipReader, ReadFailuresCarryTheArchiveFilesErrorAsReason) {
    // Enough members that the first window of the tail scan does not reach the
    // start of the central directory.
    std::vector<Member> many;
    // Forty members with long names make the central directory larger than 1100 bytes, as asserted
    // below.
    for (int i = 0; i < 40; ++i)
        many.push_back({"member-with-a-long-name-" + std::to_string(i), "x"});
    const Bytes archive = MakeZip(many);
    const Layout layout = LayoutOf(archive);
    ASSERT_GT(layout.endRecord - layout.centralDirectory, 1100u);
    struct Case {
        const char* what;
        std::uint64_t failBegin;
        const char* function;
    };
    // The first tail-scan window starts 1042 bytes before the end, the end record 22 bytes before
    // it, and the directory at its first header; only a read that starts exactly there fails.
    const Case cases[] = {
        {"tail scan", archive.size() - 18 - 1024, "SearchCentralDir"},  // its first window
        {"end record", archive.size() - 22, "zip_file_impl"},
        {"central directory", layout.centralDirectory, "zip_file_impl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The failing range covers one byte, [failBegin, failBegin + 1); raw keeps access to the
        // file after ownership moves into the directory.
        auto file = std::make_unique<FaultyFile>(archive, c.failBegin, c.failBegin + 1);
        FaultyFile& raw = *file;
        zip_file_impl directory(std::move(file));
        ExpectFileError(directory.LastError(), FileErrors::kReadError, Msg::FileReadError,
                        c.function);
        // The reason sits in chain->next and is recognised by the kind that FaultyFile sets.
        ASSERT_NE(directory.LastError().chain->next, nullptr);
        EXPECT_EQ(directory.LastError().chain->next->kind, FaultyFile::kInjectedKind);
        // Taken out of the file, so that it can be read again.
        EXPECT_FALSE(raw.HasFailed());
    }
}

// Whatever single byte is damaged, the reader either reports an error or
// delivers exactly the original content: damage never passes as data.
TEST_P(ZipToolArchive, EveryDamagedByteIsReportedOrHarmless) {
    // The 200 'z' bytes compress under "-9", so the deflate path is also damaged byte by byte.
    const std::vector<Member> members = {{"one.txt", "A short text, read back whole.\n"},
                                         {"two.txt", std::string(200, 'z')}};
    const Bytes archive = MakeZip(members, GetParam());
    for (std::size_t offset = 0; offset < archive.size(); ++offset) {
        Bytes damaged = archive;
        // XOR with a nonzero value always changes the byte, so each copy differs from the archive
        // in exactly one byte.
        damaged[offset] ^= 0x5A;
        auto directory = OpenZipArchive(BytesFile(damaged));
        // Refusal is an accepted outcome, and so is a member that fails or is not found; only a
        // successful read of wrong content fails the test.
        if (!directory) continue;
        for (const Member& member : members) {
            const std::string read = ReadMember(*directory, Common::FromUtf8(member.name).c_str());
            if (read == "<error>" || read == "<not found>") continue;
            EXPECT_EQ(read, member.content) << "byte " << offset << " of " << member.name;
        }
    }
}

TEST(ZipElf, DecoderRefusesShortOrForeignHeaders) {
    const Bytes image = MakeElf(Zip::ElfClass::Elf32, {}).bytes;
    EXPECT_EQ(Zip::DecodeElfIdentification(image), Zip::ElfClass::Elf32);
    for (std::size_t length = 0; length < Zip::kElfIdentificationSize; ++length) {
        EXPECT_FALSE(Zip::DecodeElfIdentification(Zip::ByteSpan(image).first(length))) << length;
    }
    // Each pair damages one identification byte: the first magic byte, the class (MakeElf writes
    // only 1 or 2), the data encoding and the version.
    const std::pair<std::size_t, unsigned char> foreign[] = {{0, 0x7E}, {4, 3}, {5, 0}, {6, 2}};
    for (const auto& [offset, value] : foreign) {
        Bytes damaged = image;
        damaged[offset] = value;
        EXPECT_FALSE(Zip::DecodeElfIdentification(damaged)) << "byte " << offset;
    }
}

// .zip is the second given section, so after the null section it is record 2; the name table comes
// last, at record 4 of 5.
class ZipElfClass : public testing::TestWithParam<Zip::ElfClass> {
protected:
    ElfImage MakeImage(const Bytes& archive) {
        return MakeElf(GetParam(), {{".text", Bytes(100, 0x90)},
                                    {".zip", archive},
                                    {".comment", ToBytes("built by the tests")}});
    }
};

TEST_P(ZipElfClass, ArchiveIsFoundThroughTheZipSection) {
    const Bytes archive = MakeZip(kMembers);
    const ElfImage image = MakeImage(archive);
    auto file = BytesFile(image.bytes);
    Common::Error error;
    // dataOffsets[1] is where the .zip data begins; with no archive comment the end record fills
    // the section's last bytes, and its position is the expected result.
    EXPECT_EQ(Zip::SearchCentralDirInElf(*file, error),
              image.dataOffsets[1] + archive.size() - Zip::kEndRecordSize);
    EXPECT_TRUE(error.IsEmpty());

    // The archive's offsets count from its own start, yet it lies at dataOffsets[1] inside the
    // image, and its members must still read back.
    auto directory = OpenZipArchive(std::move(file));
    ASSERT_TRUE(directory);
    EXPECT_EQ(ReadMember(*directory, u"docs/beta.xml"), kMembers[1].content);
}

// A damaged section table fails the ELF route with "The file is corrupted.";
// the archive is then still found by the tail scan.
TEST_P(ZipElfClass, DamagedSectionTablesFallBackToTheTailScan) {
    const Bytes archive = MakeZip(kMembers);
    const ElfImage image = MakeImage(archive);
    const bool is64 = GetParam() == Zip::ElfClass::Elf64;
    // The section header entry size, section count and name table index are at 58, 60 and 62 in a
    // 64-bit header and at 46, 48 and 50 in a 32-bit one, as MakeElf writes them.
    const std::size_t entrySizeField = is64 ? 58 : 46;
    const std::size_t countField = is64 ? 60 : 48;
    const std::size_t namesIndexField = is64 ? 62 : 50;
    // Record 2 describes .zip and record 4 the name table, following MakeElf's order: null, .text,
    // .zip, .comment, names.
    const std::size_t zipRecord = image.headerTable + 2 * image.entrySize;
    const std::size_t namesRecord = image.headerTable + 4 * image.entrySize;
    // Inside a section record, offset and size sit at 24 and 32 for 64-bit and at 16 and 20 for
    // 32-bit.
    const std::size_t sizeField = is64 ? 32 : 20;
    const std::size_t offsetField = is64 ? 24 : 16;
    // Writes 8 bytes for a 64-bit image and 4 for a 32-bit one, matching the width of the field
    // being damaged.
    auto putField = [&](Bytes& bytes, std::size_t at, std::uint64_t value) {
        if (is64)
            PutLe64(bytes, at, value);
        else
            PutLe32(bytes, at, static_cast<std::uint32_t>(value));
    };

    struct Case {
        const char* what;
        const char* function;
        std::function<void(Bytes&)> damage;
    };
    // Checks on the header and on the section table fail in GetElfZipSection; checks on the .zip
    // section's own extent fail in SearchCentralDirInElf.
    const std::vector<Case> cases = {
        {"header version", "GetElfZipSection", [](Bytes& b) { PutLe32(b, 20, 2); }},
        {"header size", "GetElfZipSection", [&](Bytes& b) { PutLe16(b, is64 ? 52 : 40, 40); }},
        {"record size 0", "GetElfZipSection", [&](Bytes& b) { PutLe16(b, entrySizeField, 0); }},
        {"record size below a section header", "GetElfZipSection",
         [&](Bytes& b) { PutLe16(b, entrySizeField, image.entrySize - 4); }},
        {"no sections", "GetElfZipSection", [&](Bytes& b) { PutLe16(b, countField, 0); }},
        {"name table index outside the table", "GetElfZipSection",
         [&](Bytes& b) { PutLe16(b, namesIndexField, 5); }},
        {"section table beyond the file", "GetElfZipSection",
         [&](Bytes& b) { putField(b, is64 ? 40 : 32, b.size() - 10); }},
        {"name offset outside the name table", "GetElfZipSection",
         [&](Bytes& b) { PutLe32(b, zipRecord, 0x10000); }},
        {"name that runs to the end of the name table", "GetElfZipSection",
         [&](Bytes& b) {
             // Cut the table's last terminator and let the section before .zip
             // use the last name, which now has none.
             const std::uint64_t size = is64 ? Zip::GetLe64(b, namesRecord + sizeField)
                                             : Zip::GetLe32(b, namesRecord + sizeField);
             // One byte less drops the NUL that ends ".shstrtab".
             putField(b, namesRecord + sizeField, size - 1);
             // Record 1 takes the name offset held in record 4, the one that names the table
             // itself.
             PutLe32(b, zipRecord - image.entrySize, Zip::GetLe32(b, namesRecord));
         }},
        {"name table beyond the file", "GetElfZipSection",
         [&](Bytes& b) { putField(b, namesRecord + offsetField, 0xFFFFFFF0u); }},
        {"no section named .zip", "GetElfZipSection",
         [&](Bytes& b) {
             // The byte after the dot of ".zip" becomes 'Z', so no section name matches any more.
             const std::uint32_t name = Zip::GetLe32(b, zipRecord);
             const std::size_t names = is64 ? Zip::GetLe64(b, namesRecord + offsetField)
                                            : Zip::GetLe32(b, namesRecord + offsetField);
             b[names + name + 1] = 'Z';
         }},
        {"section end beyond the file", "SearchCentralDirInElf",
         [&](Bytes& b) { putField(b, zipRecord + sizeField, b.size()); }},
        {"section shorter than an end record", "SearchCentralDirInElf",
         [&](Bytes& b) {
             // Offset 0 with size 21 is one byte short of an end record.
             putField(b, zipRecord + offsetField, 0);
             putField(b, zipRecord + sizeField, 21);
         }},
        {"section does not end with an end record", "SearchCentralDirInElf",
         [&](Bytes& b) { putField(b, zipRecord + sizeField, archive.size() - 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = image.bytes;
        c.damage(damaged);
        auto file = BytesFile(damaged);
        Common::Error error;
        // A result of 0 means the ELF route found no end record; error names the function whose
        // check failed.
        EXPECT_EQ(Zip::SearchCentralDirInElf(*file, error), 0u);
        ExpectFileError(error, FileErrors::kCorrupted, Msg::FileCorrupted, c.function);

        // Every case damages only ELF structures and leaves the archive bytes intact, so opening
        // the file still succeeds.
        auto directory = OpenZipArchive(std::move(file));
        ASSERT_TRUE(directory);
        EXPECT_EQ(ReadMember(*directory, u"alpha.txt"), kMembers[0].content);
    }
}

// "zip -z" takes the comment from standard input, so the end record no longer fills the section's
// last bytes and the ELF route refuses the archive.
TEST_P(ZipElfClass, ArchiveWithCommentIsFoundByTheTailScan) {
    TempDir dir;
    const Bytes plain = MakeZip(kMembers);
    WriteWholeFile(dir.File("a.zip"), ToText(plain));
    ASSERT_EQ(
        RunCommand("cd " + ShellQuote(dir.Path()) + " && echo remark | zip -q -z a.zip").exitCode,
        0);
    const Bytes commented = ToBytes(ReadWholeFile(dir.File("a.zip")));
    ASSERT_GT(commented.size(), plain.size());

    auto file = BytesFile(MakeImage(commented).bytes);
    Common::Error error;
    EXPECT_EQ(Zip::SearchCentralDirInElf(*file, error), 0u);
    ExpectFileError(error, FileErrors::kCorrupted, Msg::FileCorrupted, "SearchCentralDirInElf");
    auto directory = OpenZipArchive(std::move(file));
    ASSERT_TRUE(directory);
    EXPECT_EQ(ReadMember(*directory, u"alpha.txt"), kMembers[0].content);
}

INSTANTIATE_TEST_SUITE_P(BothClasses, ZipElfClass,
                         testing::Values(Zip::ElfClass::Elf32, Zip::ElfClass::Elf64));

TEST(ZipElf, TestProgramCarriesItsArchiveInItsZipSection) {
    std::unique_ptr<posix_dir> workingDir(OpenCurrentDir());
    std::unique_ptr<ri_file> self(workingDir->OpenI(GetModulePathString().c_str(), true));
    ASSERT_TRUE(self);
    Common::Error error;
    EXPECT_NE(Zip::SearchCentralDirInElf(*self, error), 0u);
    EXPECT_TRUE(error.IsEmpty());

    auto archive = OpenZipArchive(std::move(self));
    ASSERT_TRUE(archive);
    for (const char16_t* name :
         {u"quorvex_tape_hcl_static.msg", u"tape_devices.xml", u"resource.xml"}) {
        // A non-null iterator counts as that entry being present.
        std::unique_ptr<i_dir::iterator> entry(archive->GetIterator(name));
        EXPECT_TRUE(entry) << Common::ToUtf8(name);
    }
}
