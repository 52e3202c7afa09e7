// The resource archive: the archive this test program carries in its own
// ".zip" section, the ".dat" file that overrides it, language copies of
// members, the member interface, whole-member loading and the ICU hook.
#include "core/common/zipopen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_blob.h"
#include "core/common/language_manager.h"
#include "core/common/module_path.h"
#include "file/file_error_expectations.h"
#include "file/zip_test_archives.h"
#include "support/test_paths.h"

using namespace TestSupport;

using namespace ZipTest;

namespace {

// Gathers a member through the handle interface in 256-byte reads, stopping when ReadResource
// fails or reports zero bytes; a failure part-way returns only what came before it.
std::string ReadHandle(ResourceHandle handle) {
    std::string content;
    char buffer[256];
    std::uint32_t count = 0;
    while (ReadResource(handle, buffer, sizeof buffer, &count) && count != 0) {
        content.append(buffer, count);
    }
    return content;
}

std::string LoadText(si_dir* archive, const char* name, const char* language) {
    std::uint32_t size = 0;
    std::unique_ptr<unsigned char[]> bytes(LoadResource(archive, name, language, &size));
    return bytes ? std::string(reinterpret_cast<char*>(bytes.get()), size) : "<none>";
}

// An archive file in a temporary folder, opened as the resource archive of a
// program that would sit beside it.
struct ArchiveOnDisk {
    // The data is written as "prog.dat" and the archive is opened by the path "prog", which is
    // never created, so it is found through the data file beside that path. A failed open is only
    // reported, leaving archive null.
    explicit ArchiveOnDisk(const std::vector<Member>& members) {
        WriteWholeFile(dir.File("prog.dat"), ToText(MakeZip(members)));
        archive.reset(OpenResourceArchive(Common::FromUtf8(dir.File("prog")).c_str()));
        EXPECT_TRUE(archive);
    }
    // Members are destroyed in reverse order, so archive is closed before dir is destroyed.
    TempDir dir;
    std::unique_ptr<si_dir> archive;
};

// Sets the interface languages for one test and puts the old ones back.
class LanguagesForTest {
public:
    // Swaps the list under the manager's mutex and keeps the old one; nested objects must end in
    // reverse order for the first saved list to come back last.
    explicit LanguagesForTest(std::vector<std::string> languages) {
        LanguageManager& manager = GetLanguageManager();
        MutexLock lock(manager.mutex);
        saved_ = manager.languages;
        manager.languages = std::move(languages);
    }
    ~LanguagesForTest() {
        LanguageManager& manager = GetLanguageManager();
        MutexLock lock(manager.mutex);
        manager.languages = saved_;
    }

private:
    std::vector<std::string> saved_;
};

}  // namespace

// The shared archive is opened on first use and the same pointer comes back afterwards; its
// members match the files shipped in the source tree.
TEST(ResourceArchive, ProgramArchiveIsOpenedOnceAndServesTheShippedConfiguration) {
    si_dir* archive = GetResourceArchive();
    ASSERT_TRUE(archive);
    EXPECT_EQ(GetResourceArchive(), archive);

    const std::string shipped =
        ReadWholeFile(TestPaths::SourceDir() + "/resources/tape_devices.xml");
    std::unique_ptr<si_file> file = OpenResourceFile(u"tape_devices.xml");
    ASSERT_TRUE(file);
    // 569 is the byte size of the shipped tape_devices.xml, as the content check below requires;
    // editing that file means changing this number.
    EXPECT_EQ(file->Size(), 569u);
    EXPECT_EQ(ReadAll(*file), shipped);
    EXPECT_FALSE(file->HasFailed());

    std::uint32_t size = 0;
    std::unique_ptr<unsigned char[]> catalog(
        ReadResourceFile("quorvex_tape_hcl_static.msg", &size));
    ASSERT_TRUE(catalog);
    std::uint32_t word0 = 0;
    // The first four bytes are copied out with memcpy and read in host byte order; they must equal
    // the size ReadResourceFile reported.
    std::memcpy(&word0, catalog.get(), 4);
    EXPECT_EQ(word0, size);

    EXPECT_FALSE(ReadResourceFile("missing.xml", &size));
    EXPECT_FALSE(OpenResourceFile(u"missing.xml"));
    EXPECT_FALSE(OpenResourceFile(nullptr));
}

TEST(ResourceArchive, ThreadsReadMembersOfTheSharedArchiveAtOnce) {
    ASSERT_TRUE(GetResourceArchive());
    const std::string shipped =
        ReadWholeFile(TestPaths::SourceDir() + "/resources/tape_devices.xml");
    // Found and missing members alternate, so failed lookups meet successful ones.
    const char* const names[] = {"tape_devices.xml", "missing.xml", "absent/other.msg"};
    // Three threads, one per name, each make 2000 lookups at once; mismatches go into an atomic
    // because every thread adds to it, and the check waits until all have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const char* name : names) {
        // name is captured by value since the loop variable changes; the rest by reference, which
        // holds because each thread is joined before shipped and wrong go out of scope.
        threads.emplace_back([&, name] {
            for (int round = 0; round < 2000; ++round) {
                std::uint32_t size = 0;
                std::unique_ptr<unsigned char[]> bytes(ReadResourceFile(name, &size));
                const std::string got =
                    bytes ? std::string(reinterpret_cast<char*>(bytes.get()), size) : "<none>";
                // Comparing pointers suffices, as name was copied from names itself; only the
                // first name is expected to be found.
                if (got != (name == names[0] ? shipped : "<none>")) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Runs as its own process, because in this one the archive is opened once and an earlier test may
// already have opened it.
TEST(ResourceArchive, FirstUseBeforeAnyMessageLoadsTheCatalogThroughTheArchive) {
    const ProcessResult result =
        RunCommand(ShellQuote(TestPaths::BinaryDir() + "/resource_first_use_helper"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "archive=1 same=1 catalog=1\n");
}

TEST(ResourceArchive, WrapperTakesOverTheMembersErrorAndStaysFailed) {
    std::unique_ptr<si_file> file = OpenResourceFile(u"tape_devices.xml");
    ASSERT_TRUE(file);
    // The member cannot rewind; from then on the wrapper reads nothing and reports size 0,
    // although the member held data.
    file->Rewind();
    // The member's own "not supported" wins over the wrapper's generic seek error.
    ExpectFileError(file->LastError(), FileErrors::kNotSupported, Msg::OperationNotSupported,
                    "Rewind");
    ExpectReadsNothing(*file);
    EXPECT_EQ(file->Size(), 0u);
}

TEST(ResourceArchive, DataFileBesideTheProgramOverridesItsSection) {
    struct Case {
        const char* program;
        const char* dataFile;
    };
    // The data file is the program path with everything from the first dot of its last component
    // replaced by ".dat": "tool.x.bin" gives "tool.dat", while "my.dir/tool" keeps its folder and
    // gives "my.dir/tool.dat".
    const Case cases[] = {
        {"tool.bin", "tool.dat"},
        {"quorvex_tape_hcl", "quorvex_tape_hcl.dat"},
        {"my.dir/tool", "my.dir/tool.dat"},  // a dot before the last slash is no extension
        {"tool.x.bin", "tool.dat"},
    };
    const Bytes data = MakeZip({{"which", "dat"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        RunCommand("mkdir -p " + ShellQuote(dir.File("my.dir")));
        // The program itself also carries an archive, which must not be read.
        const std::string self = GetModulePath();
        ASSERT_EQ(
            RunCommand("cp " + ShellQuote(self) + " " + ShellQuote(dir.File(c.program))).exitCode,
            0);
        WriteWholeFile(dir.File(c.dataFile), ToText(data));
        std::unique_ptr<si_dir> archive(
            OpenResourceArchive(Common::FromUtf8(dir.File(c.program)).c_str()));
        ASSERT_TRUE(archive);
        // "which" exists only in the data file and tape_devices.xml only in the program's section,
        // so these two lines tell which archive was opened.
        EXPECT_EQ(LoadText(archive.get(), "which", "en"), "dat");
        EXPECT_EQ(LoadText(archive.get(), "tape_devices.xml", "en"), "<none>");
    }
}

TEST(ResourceArchive, WithoutDataFileTheProgramsSectionIsRead) {
    TempDir dir;
    ASSERT_EQ(RunCommand("cp " + ShellQuote(GetModulePath()) + " " + ShellQuote(dir.File("prog")))
                  .exitCode,
              0);
    std::unique_ptr<si_dir> archive(
        OpenResourceArchive(Common::FromUtf8(dir.File("prog")).c_str()));
    ASSERT_TRUE(archive);
    EXPECT_EQ(LoadText(archive.get(), "tape_devices.xml", "en"),
              ReadWholeFile(TestPaths::SourceDir() + "/resources/tape_devices.xml"));

    // A missing path, a null path and a file holding no archive each give null.
    EXPECT_FALSE(OpenResourceArchive(Common::FromUtf8(dir.File("absent")).c_str()));
    EXPECT_FALSE(OpenResourceArchive(nullptr));
    // A file that holds no archive.
    WriteWholeFile(dir.File("plain.txt"), "no archive in here");
    EXPECT_FALSE(OpenResourceArchive(Common::FromUtf8(dir.File("plain.txt")).c_str()));
}

// With no language named, the manager's list is tried in order for a copy under
// "<language>/<name>", falling back to the plain member; the language used is reported, "en" for
// the plain member and for a miss.
TEST(ResourceArchive, LanguageCopiesArePreferredInLanguageOrder) {
    ArchiveOnDisk disk(
        {{"name.txt", "plain"}, {"de/name.txt", "german"}, {"fr/other.txt", "french"}});
    si_dir* archive = disk.archive.get();
    struct Case {
        std::vector<std::string> languages;
        const char* name;
        const char* expected;
        const char* used;
    };
    // The second case shows a language without a copy is skipped; the last shows "fr/other.txt" is
    // not found for other.txt under "de", and "en" is still reported.
    const Case cases[] = {
        {{"de"}, "name.txt", "german", "de"},
        {{"fr", "de"}, "name.txt", "german", "de"},
        {{"fr"}, "name.txt", "plain", "en"},
        {{"de"}, "other.txt", "<none>", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.languages.front());
        LanguagesForTest languages(c.languages);
        EXPECT_EQ(LoadText(archive, c.name, nullptr), c.expected);
        // Starts as "?" so that a call writing nothing fails the check.
        char used[8] = "?";
        std::unique_ptr<si_file> member(
            OpenResourceInLanguages(archive, c.name, used, sizeof used));
        EXPECT_STREQ(used, c.used);
    }
    // A named language is taken alone; "en" is the plain member.
    EXPECT_EQ(LoadText(archive, "name.txt", "de"), "german");
    EXPECT_EQ(LoadText(archive, "name.txt", "en"), "plain");
    EXPECT_EQ(LoadText(archive, "name.txt", "fr"), "<none>");
    EXPECT_EQ(LoadText(archive, "name.txt", ""), "<none>");

    // zh_TW has no copy, so the plain member opens: a null buffer of size 0 is accepted, and a
    // 3-byte buffer holds exactly "en" with its terminator.
    LanguagesForTest longCode({"zh_TW"});
    std::unique_ptr<si_file> member(OpenResourceInLanguages(archive, "name.txt", nullptr, 0));
    EXPECT_TRUE(member);
    char shortBuffer[3] = "??";
    member.reset(OpenResourceInLanguages(archive, "name.txt", shortBuffer, sizeof shortBuffer));
    EXPECT_STREQ(shortBuffer, "en");
}

// Every call fails on a null archive or handle, and closing null is accepted.
TEST(ResourceArchive, MemberInterfaceReportsFailureThroughBlobs) {
    ArchiveOnDisk disk(std::vector<Member>{{"data.bin", "0123456789"}});
    EXPECT_FALSE(OpenResource(nullptr, "data.bin", nullptr));
    std::uint64_t size = 0;
    std::uint32_t count = 0;
    char buffer[4];
    EXPECT_FALSE(GetResourceSize(nullptr, &size));
    EXPECT_FALSE(RewindResource(nullptr));
    EXPECT_FALSE(ReadResource(nullptr, buffer, sizeof buffer, &count));
    EXPECT_FALSE(GetResourceError(nullptr, &count));
    CloseResource(nullptr);

    ResourceHandle handle = OpenResource(disk.archive.get(), "data.bin", nullptr);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(GetResourceSize(handle, &size));
    EXPECT_EQ(size, 10u);
    EXPECT_TRUE(ReadResource(handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "0123");

    // The failed rewind keeps the member failed, so the next read fails too, until the error is
    // taken out as a serialized blob.
    EXPECT_FALSE(RewindResource(handle));
    EXPECT_FALSE(ReadResource(handle, buffer, sizeof buffer, &count));
    std::uint32_t blobSize = 0;
    std::unique_ptr<unsigned char[]> blob(GetResourceError(handle, &blobSize));
    ASSERT_TRUE(blob);
    EXPECT_EQ(Common::DeserializeError(blob.get(), blobSize).Kind(), FileErrors::kNotSupported);
    // Taking the error out leaves the member working where it stopped.
    EXPECT_EQ(ReadHandle(handle), "456789");
    CloseResource(handle);
}

// Members that fail their CRC check, and empty members, give null.
TEST(ResourceArchive, WholeMembersLoadOnlyWhenIntact) {
    Bytes bytes = MakeZip({{"good", "intact"}, {"empty", ""}, {"bad", "damaged data"}});
    // The third entry of the tool's directory: damage its CRC in both headers.
    const Layout layout = LayoutOf(bytes);
    // Each central directory entry is 46 fixed bytes plus the name, extra field and comment
    // lengths stored at offsets 28, 30 and 32; the two steps skip "good" and "empty", e.g. 46 + 4
    // = 50 bytes for "good" when it has no extra field or comment.
    std::size_t central = layout.centralDirectory;
    for (int i = 0; i < 2; ++i) {
        central += 46 + Zip::GetLe16(bytes, central + 28) + Zip::GetLe16(bytes, central + 30) +
                   Zip::GetLe16(bytes, central + 32);
    }
    // The CRC sits at offset 16 of the central entry and at offset 14 of the local header, whose
    // start is read from offset 42 of the central entry; both are changed.
    PutLe32(bytes, central + 16, 0xDEADBEEF);
    PutLe32(bytes, Zip::GetLe32(bytes, central + 42) + 14, 0xDEADBEEF);
    TempDir dir;
    WriteWholeFile(dir.File("prog.dat"), ToText(bytes));
    std::unique_ptr<si_dir> archive(
        OpenResourceArchive(Common::FromUtf8(dir.File("prog")).c_str()));
    ASSERT_TRUE(archive);

    EXPECT_EQ(LoadText(archive.get(), "good", "en"), "intact");
    std::unique_ptr<unsigned char[]> withoutSize(
        LoadResource(archive.get(), "good", "en", nullptr));
    EXPECT_TRUE(withoutSize);
    // Preset so the check after both failures shows size was not written.
    std::uint32_t size = 1234;
    EXPECT_FALSE(LoadResource(archive.get(), "empty", "en", &size));
    EXPECT_FALSE(LoadResource(archive.get(), "bad", "en", &size));
    EXPECT_EQ(size, 1234u);
}

// Paths of the form "./icudt38l/<item>" are served from the archive, with mapAddr and pHeader at
// the member's bytes; the other paths here, the "coll/root.res" item among them, are refused and
// leave map null.
TEST(ResourceArchive, IcuDataRequestsAreAnsweredFromTheArchive) {
    struct Case {
        const char* path;
        const char* member;  // null: refused
    };
    const Case cases[] = {
        {"./icudt38l/tape_devices.xml", "tape_devices.xml"},
        // Folders of an item become part of the flat member name.
        {"./icudt38l/quorvex/tape_hcl_static.msg", "quorvex_tape_hcl_static.msg"},
        {"./icudt38l/coll/root.res", nullptr},
        {"./icudt38l.dat", nullptr},
        {"/usr/share/icu/icudt38l.dat", nullptr},
        {"icudt38l/tape_devices.xml", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        ResourceDataMemory memory;
        if (!c.member) {
            EXPECT_FALSE(uprv_mapFile(&memory, c.path));
            EXPECT_EQ(memory.map, nullptr);
            continue;
        }
        ASSERT_TRUE(uprv_mapFile(&memory, c.path));
        std::uint32_t size = 0;
        std::unique_ptr<unsigned char[]> expected(ReadResourceFile(c.member, &size));
        ASSERT_EQ(static_cast<std::uint32_t>(memory.length), size);
        EXPECT_EQ(std::memcmp(memory.pHeader, expected.get(), size), 0);
        EXPECT_EQ(memory.mapAddr, memory.pHeader);
        // Unmapping clears map, pHeader and length, and unmapping null is accepted.
        uprv_unmapFile(&memory);
        EXPECT_EQ(memory.map, nullptr);
        EXPECT_EQ(memory.pHeader, nullptr);
        EXPECT_EQ(memory.length, 0);
    }
    uprv_unmapFile(nullptr);
}
