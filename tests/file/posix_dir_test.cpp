// The POSIX directory: naming and relations, special folders, entry operations,
// the self iterator, control requests and CreateDirRecursive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/ioctl.h"
#include "core/linex/fs_names.h"
#include "file/file_error_expectations.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

// A UTF-16 text no locale can encode.
constexpr char16_t kUnconvertibleName[] = {u'b', u'a', u'd', 0xD800, 0};

// Uses lstat so that a dangling link still counts as existing.
bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// The record under the top one holds the system's reason; when its kind is the POSIX error kind,
// its size field carries the errno, and 0 is returned otherwise.
std::uint64_t ErrnoOf(const Common::Error& error) {
    const Common::ErrorRecord* reason = error.chain ? error.chain->next : nullptr;
    return reason && reason->kind == Common::kPosixErrorKind ? reason->size : 0;
}

std::string PathField(const Common::Error& error, const char* name = "path") {
    const char* value = error.chain->type->GetAsciiField(error.chain, name);
    return value ? value : "<none>";
}

class PosixDirTest : public ::testing::Test {
protected:
    // temp is declared before dir, so its path exists when dir is constructed.
    PosixDirTest() : dir(temp.Path()) {}

    void MakeFile(const std::string& name, const std::string& content = "x") {
        WriteWholeFile(temp.File(name), content);
    }

    TempDir temp;
    posix_dir dir;
};

// Each case gives the relation of the first folder to the second.
TEST(PosixDirNamingTest, RelationOfTwoDirectories) {
    struct Case {
        const char* self;
        const char* other;
        std::int32_t relation;
    };
    // "/variable" only shares a text prefix with "/var", so it is unrelated; a folder inside
    // another gives kUnrelated when asked the other way round, while "/" contains everything.
    const Case cases[] = {
        {"/var", "/var/lib", DirRelations::kContains}, {"/var", "/variable", DirRelations::kUnrelated},
        {"/var/lib", "/var", DirRelations::kUnrelated}, {"/var/lib", "/var/lib", DirRelations::kSame},
        {"/", "/srv/tapes", DirRelations::kContains},   {"/var/lib", "/var/log", DirRelations::kUnrelated},
    };
    for (const Case& c : cases) {
        posix_dir self(c.self);
        posix_dir other(c.other);
        EXPECT_EQ(self.GetRelation(&other), c.relation) << c.self << " vs " << c.other;
    }
    posix_dir var("/var");
    EXPECT_EQ(var.GetRelation(&var), DirRelations::kSame);
    // Comparing with itself gives kSame, and a null folder gives kUnrelated.
    EXPECT_EQ(var.GetRelation(nullptr), DirRelations::kUnrelated);
}

TEST(PosixDirNamingTest, CurrentDirIsTheWorkingDirectory) {
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::unique_ptr<posix_dir> current(OpenCurrentDir());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->LocalPath(), cwd);
}

// The full path ends in exactly one separator, so the root stays "/" rather than "//".
TEST(PosixDirNamingTest, FullPathEndsWithOneSeparator) {
    posix_dir root("/");
    EXPECT_EQ(String(root.GetFullPath()), u"/");
    posix_dir lib("/var/lib");
    EXPECT_EQ(String(lib.GetFullPath()), u"/var/lib/");
}

TEST(PosixDirNamingTest, SubdirectoriesResolveDotsOnTheText) {
    posix_dir base("/a/b");
    struct Case {
        const char16_t* name;
        const char* path;
    };
    // Dots are resolved on the text alone, so none of these paths need to exist: "/a/b" plus
    // "../c/./d" gives "/a/c/d", an absolute name replaces the base, and climbing four levels
    // stops at "/".
    const Case cases[] = {{u"c", "/a/b/c"},           {u"../c/./d", "/a/c/d"}, {u"/y", "/y"},
                          {u"..", "/a"},              {u".", "/a/b"},          {u"../../../..", "/"}};
    for (const Case& c : cases) {
        std::unique_ptr<posix_dir> sub(base.OpenDir(c.name));
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->LocalPath(), c.path);
        EXPECT_FALSE(base.HasFailed());
    }
    // An unencodable name fails while the path is being built, so the error names "GetPath".
    EXPECT_EQ(base.OpenDir(kUnconvertibleName), nullptr);
    ExpectFileError(base.LastError(), 0x40007, Msg::FileOpenError, "GetPath");
}

TEST(PosixDirNamingTest, ContainingDirectoryOfARelativePath) {
    posix_dir base("/base");
    const char16_t* path = u"a/b/c";
    // Returns the folder holding all but the last component and moves the pointer to that last
    // component: "a/b/c" under "/base" gives "/base/a/b" with "c" left.
    std::unique_ptr<posix_dir> holder(base.OpenContainingDir(&path));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->LocalPath(), "/base/a/b");
    EXPECT_EQ(String(path), u"c");

    const char16_t* bare = u"c";
    // A bare name has no folder part, so the base itself is returned and the pointer is left as it
    // was.
    holder.reset(base.OpenContainingDir(&bare));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->LocalPath(), "/base");
    EXPECT_EQ(String(bare), u"c");
}

TEST(PosixDirNamingTest, SpecialFolders) {
    posix_dir base("/");
    // Identifier-to-path pairs as this test expects them; 150 is a number with no folder and is
    // refused as unsupported.
    const std::pair<std::int32_t, const char*> folders[] = {{143, "/var/lib"}, {149, "/tmp"}, {156, "/var/log"}};
    for (const auto& [id, path] : folders) {
        std::unique_ptr<posix_dir> special(base.OpenSpecialDir(id));
        ASSERT_NE(special, nullptr) << id;
        EXPECT_EQ(special->LocalPath(), path);
    }
    EXPECT_EQ(base.OpenSpecialDir(150), nullptr);
    ExpectFileError(base.LastError(), 0x4000E, Msg::OperationNotSupported, "OpenSpecialDir");

    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> home = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    // HOME is overwritten for the two lookups that depend on it; a relative value is refused with
    // an open error.
    setenv("HOME", "relative/home", 1);
    std::unique_ptr<posix_dir> relative(base.OpenSpecialDir(144));
    ExpectFileError(base.LastError(), 0x40007, Msg::FileOpenError, "OpenSpecialDir");
    setenv("HOME", "/home/operator", 1);
    std::unique_ptr<posix_dir> absolute(base.OpenSpecialDir(145));
    // HOME is restored before any ASSERT, which would return early and leave the changed value in
    // place for later tests.
    if (home) setenv("HOME", home->c_str(), 1); else unsetenv("HOME");

    EXPECT_EQ(relative, nullptr);
    ASSERT_NE(absolute, nullptr);
    EXPECT_EQ(absolute->LocalPath(), "/home/operator");
}

TEST_F(PosixDirTest, OpenAndCreateFailuresName) {
    MakeFile("plain");
    ASSERT_EQ(mkdir(temp.File("folder").c_str(), 0755), 0);

    struct Case {
        const char* what;
        // Each case gives the open call, the top error kind, the kind of the record below it (0
        // when there is none), the errno carried there and the expected path relative to the
        // folder.
        std::function<file_object*()> open;
        Common::ErrorKind kind;
        Common::ErrorKind reasonKind;
        int errnoValue;
        const char* pathInRecord;  // null: no path field
    };
    // Opening a folder for writing, or treating a file as a folder, gives an open error with
    // EISDIR or ENOTDIR; creating over a folder gives 0x4000A wrapping an open error without an
    // errno; an unencodable name gives no reason record at all.
    const Case cases[] = {
        {"missing file", [&] { return dir.OpenI(u"missing", false); }, 0x40011, 0xFFF1, ENOENT, "missing"},
        {"file inside a missing folder", [&] { return dir.Create(u"none/new", false, nullptr); }, 0x40011, 0xFFF1,
         ENOENT, "none/new"},
        {"directory opened for writing", [&] { return dir.OpenO(u"folder", false); }, 0x40007, 0xFFF1, EISDIR,
         "folder"},
        {"file used as a folder", [&] { return dir.OpenI(u"plain/inner", false); }, 0x40007, 0xFFF1, ENOTDIR,
         "plain/inner"},
        {"directory created as a file", [&] { return dir.Create(u"folder", false, nullptr); }, 0x4000A, 0x40007, 0,
         nullptr},
        {"unconvertible name", [&] { return dir.OpenI(kUnconvertibleName, false); }, 0x40007, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every call must return null and leave its failure on the directory, which is read
        // through LastError.
        std::unique_ptr<file_object> file(c.open());
        EXPECT_EQ(file, nullptr);
        const Common::Error& error = dir.LastError();
        ASSERT_FALSE(error.IsEmpty());
        EXPECT_EQ(error.Kind(), c.kind);
        const Common::ErrorRecord* reason = error.chain->next;
        EXPECT_EQ(reason ? reason->kind : 0u, c.reasonKind);
        EXPECT_EQ(ErrnoOf(error), static_cast<std::uint64_t>(c.errnoValue));
        if (c.pathInRecord) {
            EXPECT_EQ(PathField(error), temp.File(c.pathInRecord));
        }
    }
    // A success clears the directory's error.
    std::unique_ptr<ri_file> file(dir.OpenI(u"plain", false));
    EXPECT_NE(file, nullptr);
    EXPECT_FALSE(dir.HasFailed());
}

TEST_F(PosixDirTest, EntryOperations) {
    MakeFile("old", "content");
    // Rename succeeds, and the old content can be read under the new name.
    dir.Rename(u"old", u"new");
    EXPECT_FALSE(dir.HasFailed());
    EXPECT_EQ(ReadWholeFile(temp.File("new")), "content");

    dir.Rename(u"old", u"other");
    ExpectFileError(dir.LastError(), 0x40011, Msg::FileDoesNotExist, "Rename");
    // A failed rename records both full paths, in the fields "path1" and "path2".
    EXPECT_EQ(PathField(dir.LastError(), "path1"), temp.File("old"));
    EXPECT_EQ(PathField(dir.LastError(), "path2"), temp.File("other"));

    dir.CreateDir(u"sub", nullptr);
    EXPECT_FALSE(dir.HasFailed());
    // Creating the same folder twice fails the second time with FileAlreadyExists.
    dir.CreateDir(u"sub", nullptr);
    ExpectFileError(dir.LastError(), 0x40013, Msg::FileAlreadyExists, "CreateDir");
    dir.RemoveDir(u"sub");
    EXPECT_FALSE(dir.HasFailed());
    EXPECT_FALSE(Exists(temp.File("sub")));

    dir.Remove(u"new");
    EXPECT_FALSE(dir.HasFailed());
    // A second Remove of the same name fails, recording the full path and ENOENT.
    dir.Remove(u"new");
    ExpectFileError(dir.LastError(), 0x40011, Msg::FileDoesNotExist, "Remove");
    EXPECT_EQ(PathField(dir.LastError()), temp.File("new"));
    EXPECT_EQ(ErrnoOf(dir.LastError()), static_cast<std::uint64_t>(ENOENT));

    // Names that cannot be converted never reach the system.
    MakeFile("bad");
    // The unencodable name is refused as a delete error with no system reason, and "bad" stays on
    // disk.
    dir.Remove(kUnconvertibleName);
    ExpectFileError(dir.LastError(), 0x40008, Msg::FileDeleteError, "Remove");
    EXPECT_EQ(dir.LastError().chain->next, nullptr);
    EXPECT_TRUE(Exists(temp.File("bad")));
}

TEST_F(PosixDirTest, LinksNodesAndPermissions) {
    MakeFile("target");
    // The hard link raises the target's link count to 2, which the case table checks.
    dir.CreateHardLink(u"hard", u"target");
    EXPECT_FALSE(dir.HasFailed());
    dir.CreateSymLink(u"soft", u"target");
    EXPECT_FALSE(dir.HasFailed());
    // A link to a target that does not exist is still created without error.
    dir.CreateSymLink(u"dangling", u"../nowhere");
    EXPECT_FALSE(dir.HasFailed());
    dir.CreateDeviceNode(u"pipe", EntryTypes::kFifo, 0600, 0, 0);
    EXPECT_FALSE(dir.HasFailed());
    // Only known entry types can be created; type 7 is refused and nothing appears on disk.
    dir.CreateDeviceNode(u"odd", 7, 0600, 0, 0);
    ExpectFileError(dir.LastError(), 0x4000A, Msg::FileCreateError, "CreateDeviceNode");
    EXPECT_FALSE(Exists(temp.File("odd")));

    struct Case {
        const char16_t* name;
        std::uint32_t type;
        std::uint32_t links;
        const char16_t* linkTarget;
    };
    const Case cases[] = {{u"target", EntryTypes::kRegularFile, 2, nullptr},
                          {u"soft", EntryTypes::kSymbolicLink, 1, u"target"},
                          {u"dangling", EntryTypes::kSymbolicLink, 1, u"../nowhere"},
                          {u"pipe", EntryTypes::kFifo, 1, nullptr}};
    for (const Case& c : cases) {
        std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(c.name));
        ASSERT_NE(entry, nullptr) << Common::FormatErrorUtf8(dir.LastError());
        EXPECT_EQ(String(entry->GetName()), String(c.name));
        EXPECT_EQ(entry->GetType(), c.type);
        EXPECT_EQ(entry->GetLinkCount(), c.links);
        const char16_t* target = entry->GetSymLinkTarget();
        EXPECT_EQ(target ? String(target) : String(u"<none>"), c.linkTarget ? String(c.linkTarget) : u"<none>");
    }

    dir.SetUnixPermissions(u"target", 0640);
    EXPECT_FALSE(dir.HasFailed());
    access_record access{0, 0600};
    // The hard link shares the target's inode, so setting 0600 through "hard" overrides the 0640
    // just set through "target".
    dir.SetAccessRights(u"hard", &access);
    EXPECT_FALSE(dir.HasFailed());
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(u"target"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetUnixMode() & 07777, 0600u);

    // The link is refused and its target stays as it was.
    dir.SetUnixPermissions(u"soft", 0777);
    ExpectFileError(dir.LastError(), 0x4000E, Msg::OperationNotSupported, "SetUnixPermissions");
    entry.reset(dir.GetIterator(u"target"));
    EXPECT_EQ(entry->GetUnixMode() & 07777, 0600u);

    // Changing the owner of the link to the current user and group is accepted.
    dir.SetUnixOwner(u"soft", getuid(), getgid());
    EXPECT_FALSE(dir.HasFailed());
    // A missing access record is a caller fault, refused rather than read.
    dir.SetAccessRights(u"target", nullptr);
    ExpectFileError(dir.LastError(), 0x4001F, Msg::InvalidUsage, "SetAccessRights");
}

TEST_F(PosixDirTest, SelfIteratorStandsOnOneEntry) {
    MakeFile(".profile", "12345");
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(u".profile"));
    ASSERT_NE(entry, nullptr);
    // An iterator opened by name describes that one entry: its 5-byte size, its hidden dot name,
    // and the inode and times from lstat.
    EXPECT_EQ(entry->GetSize(), 5u);
    EXPECT_TRUE(entry->IsHidden());
    struct stat status {};
    ASSERT_EQ(lstat(temp.File(".profile").c_str(), &status), 0);
    EXPECT_EQ(entry->GetInode(), static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(entry->GetModificationTime(),
              static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000);

    // It cannot move on: Next is unsupported, the size and mode then read as empty, while the link
    // count of 1 and the name stay.
    entry->Next();
    ExpectFileError(entry->LastError(), 0x4000E, Msg::OperationNotSupported, "Next");
    EXPECT_EQ(entry->GetSize(), 0u);
    EXPECT_EQ(entry->GetUnixMode(), 0xFFFFFFFFu);
    EXPECT_EQ(entry->GetLinkCount(), 1u);
    EXPECT_EQ(String(entry->GetName()), u".profile");

    std::unique_ptr<i_dir::iterator> self(dir.GetSelfIterator());
    ASSERT_NE(self, nullptr);
    // The self iterator describes the folder itself as a directory that is not hidden; for the
    // root its name is "/".
    EXPECT_EQ(self->GetType(), EntryTypes::kDirectory);
    EXPECT_FALSE(self->IsHidden());
    posix_dir root("/");
    std::unique_ptr<i_dir::iterator> rootSelf(root.GetSelfIterator());
    ASSERT_NE(rootSelf, nullptr);
    EXPECT_EQ(String(rootSelf->GetName()), u"/");

    // Looking up a missing name fails in DoStat and records the full path.
    EXPECT_EQ(dir.GetIterator(u"missing"), nullptr);
    ExpectFileError(dir.LastError(), 0x40011, Msg::FileDoesNotExist, "DoStat");
    EXPECT_EQ(PathField(dir.LastError()), temp.File("missing"));
}

TEST_F(PosixDirTest, EntryTimesDeviceNumbersAndFileSystem) {
    MakeFile("stamped");
    // Times go in as milliseconds and are split on the way: 1234567890987 becomes 1234567890 s and
    // 987000000 ns.
    EntryTimesRequest times{};
    SetIoctlCode(&times, IoctlCodes::kSetEntryTimes);
    times.name = u"stamped";
    times.modificationTime = 1234567890987;
    times.accessTime = 1000000000000;
    dir.IOCTL(&times);
    EXPECT_FALSE(dir.HasFailed());
    struct stat status {};
    ASSERT_EQ(stat(temp.File("stamped").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(status.st_mtim.tv_nsec, 987000000);
    EXPECT_EQ(status.st_atim.tv_sec, 1000000000);

    times.name = u"absent";
    // Setting times on a name that is not there is reported as FileDoesNotExist, naming "IOCTL".
    dir.IOCTL(&times);
    ExpectFileError(dir.LastError(), 0x40011, Msg::FileDoesNotExist, "IOCTL");

    // A folder that does not exist yet answers with its nearest ancestor.
    posix_dir future(temp.File("not/yet/there"));
    DeviceNumbersRequest numbers{};
    SetIoctlCode(&numbers, IoctlCodes::kGetDeviceNumbers);
    future.IOCTL(&numbers);
    // The major and minor numbers come from the temp folder, the nearest existing ancestor, while
    // the path reported is the requested folder with a trailing slash.
    EXPECT_FALSE(future.HasFailed());
    ASSERT_EQ(stat(temp.Path().c_str(), &status), 0);
    EXPECT_EQ(numbers.major, major(status.st_dev));
    EXPECT_EQ(numbers.minor, minor(status.st_dev));
    ASSERT_NE(numbers.path, nullptr);
    EXPECT_EQ(String(numbers.path), Common::WidenAscii((temp.File("not/yet/there") + "/").c_str()));

    FileSystemTypeRequest type{};
    SetIoctlCode(&type, IoctlCodes::kGetFileSystemType);
    dir.IOCTL(&type);
    struct statfs fileSystem {};
    ASSERT_EQ(statfs(temp.Path().c_str(), &fileSystem), 0);
    // The expected name is the table name for statfs's f_type, in upper case.
    std::string expected = GetFileSystemName(static_cast<std::int32_t>(fileSystem.f_type));
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(String(type.name), Common::WidenAscii(expected.c_str()));
    // The failure goes through the errno mapping like any other.
    future.IOCTL(&type);
    ExpectFileError(future.LastError(), 0x40011, Msg::FileDoesNotExist, "IOCTL");
    EXPECT_EQ(PathField(future.LastError()), temp.File("not/yet/there") + "/");

    // The buffer is zeroed and large enough for the request header; code "ZZZZ" matches no known
    // request and is refused as unsupported.
    std::uint32_t unknown[8] = {};
    SetIoctlCode(unknown, IoctlCode("ZZZZ"));
    dir.IOCTL(unknown);
    ExpectFileError(dir.LastError(), 0x4000E, Msg::OperationNotSupported, "IOCTL");
}

TEST_F(PosixDirTest, DriveSize) {
    std::uint64_t total = 0, free = 0, available = 0;
    // Total must be positive, free cannot exceed total, and available cannot exceed free.
    dir.GetDriveSize(&total, &free, &available);
    EXPECT_FALSE(dir.HasFailed());
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_LE(available, free);

    posix_dir missing(temp.File("missing"));
    missing.GetDriveSize(&total, &free, &available);
    ExpectFileError(missing.LastError(), 0x40011, Msg::FileDoesNotExist, "GetDriveSize");
    // All three values are unsigned, so a zero sum means each was set to 0 when the call failed.
    EXPECT_EQ(total + free + available, 0u);
}

TEST_F(PosixDirTest, CreateDirRecursiveCreatesEveryMissingLevel) {
    posix_dir deep(temp.File("x/y/z"));
    // An empty returned error means success; every missing level from x down to x/y/z is created.
    EXPECT_TRUE(CreateDirRecursive(deep).IsEmpty());
    for (const char* level : {"x", "x/y", "x/y/z"}) {
        struct stat status {};
        ASSERT_EQ(stat(temp.File(level).c_str(), &status), 0) << level;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << level;
    }
    EXPECT_FALSE(deep.HasFailed());
    // Existing folders are success at every level.
    EXPECT_TRUE(CreateDirRecursive(deep).IsEmpty());
    posix_dir sibling(temp.File("x/y/w"));
    EXPECT_TRUE(CreateDirRecursive(sibling).IsEmpty());
    EXPECT_TRUE(Exists(temp.File("x/y/w")));
}

TEST_F(PosixDirTest, CreateDirRecursiveReportsAFileInTheWay) {
    MakeFile("blocker");
    posix_dir below(temp.File("blocker/a/b"));
    // The plain file "blocker" sits where a folder is needed, so creation fails with kind 0x4000A
    // and ENOTDIR, and the file's content is left as "x".
    const Common::Error error = CreateDirRecursive(below);
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_EQ(error.Kind(), 0x4000Au);
    EXPECT_EQ(ErrnoOf(error), static_cast<std::uint64_t>(ENOTDIR));
    EXPECT_EQ(ReadWholeFile(temp.File("blocker")), "x");
}

}  // namespace
