// Backup of folder entries into chunks through "BKUP" and their restore through
// "RSTR" into another folder: a small tree compared byte for byte and attribute
// by attribute, the chunks of single entries, damaged chunk streams, and what
// becomes of an entry whose restore fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/message_ids.h"
#include "core/file/backup/backup_error.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/ioctl.h"
#include "file/chunk_stream_fakes.h"
#include "file/file_error_expectations.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

// Runs a backup request through the folder's IOCTL and returns every chunk recorded, in the order
// their writers closed. A null `entry` backs up the folder itself. With `failure` given, the
// folder's error is handed to the caller to inspect. Without it, any failure counts as a test
// failure, but the chunks made so far are still returned.
std::vector<Chunk> Backup(posix_dir& dir, const file_identifier* entry, std::uint32_t flags = 0,
                          BackupCallback* callback = nullptr, Common::Error* failure = nullptr) {
    RecordingFactory writers;
    BackupRequest request{IoctlCodes::kBackupEntry, &writers, callback, flags, entry};
    dir.IOCTL(&request);
    if (failure != nullptr) *failure = dir.TakeLastError();
    else EXPECT_FALSE(dir.HasFailed()) << Common::FormatErrorUtf8(dir.LastError());
    return std::move(writers.chunks);
}

// Replays `chunks` through a ChunkList into a restore request that creates `name` inside `dir`. An
// empty result means success. Unlike Backup, the callback comes before the flags.
Common::Error Restore(posix_dir& dir, const char16_t* name, std::vector<Chunk> chunks,
                      BackupCallback* callback = nullptr, std::uint32_t flags = 0) {
    ChunkList reader(std::move(chunks));
    RestoreRequest request{IoctlCodes::kRestoreEntry, &reader, callback, flags, name};
    dir.IOCTL(&request);
    return dir.TakeLastError();
}

// Gives the chunk ids in stream order, so a test can compare the whole sequence a backup produced.
std::vector<std::uint8_t> Ids(const std::vector<Chunk>& chunks) {
    std::vector<std::uint8_t> ids;
    for (const Chunk& chunk : chunks) ids.push_back(chunk.id);
    return ids;
}

// Returns the first chunk with `id`, or null; tests use the null result to show that a chunk is
// absent.
const Chunk* Find(const std::vector<Chunk>& chunks, std::uint8_t id) {
    for (const Chunk& chunk : chunks)
        if (chunk.id == id) return &chunk;
    return nullptr;
}

// Does not follow links, so a symlink's own mode and owner are compared. If the call fails, a
// failure is recorded and a zeroed status is returned.
struct stat Lstat(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Drops anything below a millisecond: tv_sec 1300000000 with tv_nsec 123456789 gives
// 1300000000123.
std::int64_t Milliseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// UTIME_OMIT leaves the access time alone, and AT_SYMLINK_NOFOLLOW acts on the entry itself. For
// example, 1300000000123 ms becomes {1300000000 s, 123000000 ns}.
void SetModificationTime(const std::string& path, std::int64_t ms) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Maps each extended attribute name to its value. If listing fails, size is negative, the loop
// does not run, and the map is empty.
std::map<std::string, std::string> Xattrs(const std::string& path) {
    std::map<std::string, std::string> values;
    char names[4096];
    const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
    // The names are stored back to back, each ending in its zero byte, so the next name starts
    // strlen + 1 bytes further on.
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t length = lgetxattr(path.c_str(), names + at, value, sizeof value);
        // A value that cannot be read still appears under its name, so a missing value cannot make
        // two maps compare equal.
        values[names + at] = length >= 0 ? std::string(value, static_cast<std::size_t>(length)) : "<unreadable>";
    }
    return values;
}

// Reports failure as false instead of failing the test, so a test can fall back when the file
// system refuses user attributes.
bool SetUserXattr(const std::string& path, const char* name, const std::string& value) {
    return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Backs up every entry below `source` and restores it into `target`, folders
// first so that their entries can follow.
void CopyTree(posix_dir& source, posix_dir& target) {
    // The walk ends when the iterator fails. The check after the loop expects that last error to
    // be of kind 0x40002, so a failure of any other kind becomes a test failure.
    std::unique_ptr<i_dir::iterator> entries(source.GetIterator());
    ASSERT_NE(entries, nullptr);
    for (; !entries->HasFailed(); entries->Next()) {
        const String name = entries->GetName();
        std::unique_ptr<file_identifier> identifier(entries->GetIdentifier());
        // The entry is restored before the walk descends into it, so a folder already exists in
        // the target when its own entries are restored into it.
        const Common::Error result = Restore(target, name.c_str(), Backup(source, identifier.get()));
        ASSERT_TRUE(result.IsEmpty()) << Common::ToUtf8(name) << ": " << Common::FormatErrorUtf8(result);
        if (entries->GetType() == EntryTypes::kDirectory) {
            std::unique_ptr<posix_dir> from(source.OpenDir(name.c_str()));
            std::unique_ptr<posix_dir> to(target.OpenDir(name.c_str()));
            CopyTree(*from, *to);
        }
    }
    EXPECT_EQ(entries->LastError().Kind(), 0x40002u);
}

// The TempDir members are declared before the posix_dir members, so both folders exist before each
// posix_dir is built from their paths.
class BackupRestoreTest : public ::testing::Test {
protected:
    BackupRestoreTest() : sourceDir(source.Path()), targetDir(target.Path()) {}

    std::string Source(const std::string& name) const { return source.File(name); }
    std::string Target(const std::string& name) const { return target.File(name); }

    TempDir source;
    TempDir target;
    posix_dir sourceDir;
    posix_dir targetDir;
};

TEST_F(BackupRestoreTest, TreeIsRestoredByteForByteAndAttributeForAttribute) {
    std::string big(40000, '\0');
    // Gives a byte pattern that keeps changing along the file, so a block that is dropped,
    // repeated or misplaced changes the contents.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    WriteWholeFile(Source("plain.txt"), "hello, tape");
    WriteWholeFile(Source("big.bin"), big);
    WriteWholeFile(Source("empty"), "");
    ASSERT_EQ(chmod(Source("plain.txt").c_str(), 0640), 0);
    ASSERT_EQ(chmod(Source("big.bin").c_str(), 0600), 0);
    // One link points to an existing file and one points nowhere; both must come back as the same
    // link text, and neither target is followed.
    ASSERT_EQ(symlink("plain.txt", Source("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at/all", Source("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Source("pipe").c_str(), 0620), 0);
    ASSERT_EQ(mkdir(Source("sub").c_str(), 0750), 0);
    ASSERT_EQ(mkdir(Source("sub/deeper").c_str(), 0700), 0);
    WriteWholeFile(Source("sub/inner.txt"), "inside");
    WriteWholeFile(Source("sub/deeper/leaf"), "leaf");
    // The three calls are joined with &&, so after the first refusal none of the others is tried.
    // The folder's attribute is then required to succeed only when the files' attributes did.
    const bool xattrs = SetUserXattr(Source("plain.txt"), "user.comment", "first") &&
                        SetUserXattr(Source("plain.txt"), "user.binary", std::string("\0\1\2", 3)) &&
                        SetUserXattr(Source("sub/inner.txt"), "user.origin", "tree");
    if (xattrs) {
        ASSERT_TRUE(SetUserXattr(Source("sub"), "user.folder", "yes"));
    }
    // The times have non-zero milliseconds, so precision below a second must survive the copy.
    SetModificationTime(Source("plain.txt"), 1300000000123);
    SetModificationTime(Source("big.bin"), 1600000000999);
    SetModificationTime(Source("pipe"), 1200000000500);

    CopyTree(sourceDir, targetDir);

    std::size_t compared = 0;
    // Walks the source tree and looks up each relative path in the target. A path that is missing
    // from the target makes Lstat record a failure.
    for (const auto& item : std::filesystem::recursive_directory_iterator(source.Path())) {
        const std::string relative = item.path().lexically_relative(source.Path()).string();
        SCOPED_TRACE(relative);
        const struct stat from = Lstat(Source(relative));
        const struct stat to = Lstat(Target(relative));
        // st_mode holds the entry type as well as the permission bits, so one comparison checks
        // both.
        EXPECT_EQ(to.st_mode, from.st_mode);
        EXPECT_EQ(to.st_uid, from.st_uid);
        EXPECT_EQ(to.st_gid, from.st_gid);
        // On a file system without user attributes both maps are empty and still compare equal.
        EXPECT_EQ(Xattrs(Target(relative)), Xattrs(Source(relative)));
        if (S_ISREG(from.st_mode)) {
            EXPECT_EQ(ReadWholeFile(Target(relative)), ReadWholeFile(Source(relative)));
            // The access time follows the modification time.
            EXPECT_EQ(Milliseconds(to.st_atim), Milliseconds(from.st_mtim));
        }
        if (S_ISREG(from.st_mode) || S_ISFIFO(from.st_mode)) {
            EXPECT_EQ(Milliseconds(to.st_mtim), Milliseconds(from.st_mtim));
        }
        if (S_ISLNK(from.st_mode)) {
            EXPECT_EQ(std::filesystem::read_symlink(Target(relative)), std::filesystem::read_symlink(item.path()));
        }
        ++compared;
    }
    // Ten entries: three top-level files, two links, the pipe, two folders, and one file in each
    // folder.
    EXPECT_EQ(compared, 10u);
    // Nothing more was made than the source holds.
    std::size_t restored = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(target.Path());
         it != std::filesystem::recursive_directory_iterator(); ++it)
        ++restored;
    // Every source path was found in the target, so equal counts mean the target holds nothing
    // extra.
    EXPECT_EQ(restored, compared);
    // The skip comes last, so every other check still ran and reported before it.
    if (!xattrs) GTEST_SKIP() << "the file system keeps no user extended attributes; the rest was compared";
}

// The stream starts with chunk ids 1, 4, 5, 6 and 7 in that order. The tests below check chunk[1]
// as the contents, chunk[2] as the times, chunk[3] as the Unix information and chunk[4] as the
// attribute record.
TEST_F(BackupRestoreTest, ChunksOfARegularFileInTheirOrder) {
    WriteWholeFile(Source("file"), std::string(40000, 'z'));
    SetModificationTime(Source("file"), 1234567890123);
    const bool xattrs = SetUserXattr(Source("file"), "user.k", "value");
    std::unique_ptr<i_dir::iterator> entry(sourceDir.GetIterator(u"file"));
    std::unique_ptr<file_identifier> identifier(entry->GetIdentifier());

    ScriptedCallback progress;
    const std::vector<Chunk> chunks = Backup(sourceDir, identifier.get(), 0, &progress);
    const std::vector<std::uint8_t> ids = Ids(chunks);
    ASSERT_GE(ids.size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(ids.begin(), ids.begin() + 5), (std::vector<std::uint8_t>{1, 4, 5, 6, 7}));
    EXPECT_LE(ids.size(), 6u);  // inode flags only when the file has some
    // The first word is 0 for a regular file; the folder test below finds 0x10 there.
    EXPECT_EQ(Le32At(chunks[0].bytes, 0), 0u);
    EXPECT_EQ(chunks[1].bytes.size(), 40000u);
    // Progress is reported as a running total in 16384-byte steps: 16384, then 32768, then the
    // 7232 bytes left, which gives 40000.
    EXPECT_EQ(progress.progress, (std::vector<std::uint64_t>{16384, 32768, 40000}));
    ASSERT_EQ(chunks[2].bytes.size(), 16u);
    // The modification time is stored as two little-endian 32-bit halves, low half first, and is
    // reassembled here as low | high << 32.
    EXPECT_EQ(Le32At(chunks[2].bytes, 0) | static_cast<std::uint64_t>(Le32At(chunks[2].bytes, 4)) << 32,
              1234567890123u);
    EXPECT_EQ(Le32At(chunks[2].bytes, 8), 0u);  // no creation time on this platform
    const struct stat status = Lstat(Source("file"));
    // The record holds size 20, type 0, owner, group and mode, which is the field order
    // UnixInfoChunk writes.
    ASSERT_EQ(chunks[3].bytes.size(), 20u);
    EXPECT_EQ(Le32At(chunks[3].bytes, 0), 20u);
    EXPECT_EQ(Le32At(chunks[3].bytes, 4), 0u);
    EXPECT_EQ(Le32At(chunks[3].bytes, 8), status.st_uid);
    EXPECT_EQ(Le32At(chunks[3].bytes, 12), status.st_gid);
    EXPECT_EQ(Le32At(chunks[3].bytes, 16), status.st_mode);
    if (xattrs) {
        // Name size with its zero byte, the 64-bit value size, name, value.
        std::vector<unsigned char> record;
        // The name size is 7: the six characters of "user.k" plus the zero. The value size is 5,
        // for "value". The record is 2 + 8 + 7 + 5 = 22 bytes.
        Append16(record, 7);
        Append64(record, 5);
        for (char c : std::string("user.k\0value", 12)) record.push_back(static_cast<unsigned char>(c));
        EXPECT_EQ(chunks[4].bytes, record);
    }

    // Without contents, and without attributes, times and Unix information.
    EXPECT_EQ(Ids(Backup(sourceDir, identifier.get(), BackupFlags::kNoContents)).front(), 1);
    // The test needs at least two ids before it reads bare[1]; the remaining chunks are expected
    // in the order 4, then 7.
    const std::vector<std::uint8_t> bare = Ids(Backup(sourceDir, identifier.get(), BackupFlags::kNoAttributes));
    ASSERT_GE(bare.size(), 2u);
    EXPECT_EQ(bare[0], 4);
    EXPECT_EQ(bare[1], 7);
}

TEST_F(BackupRestoreTest, TheFolderItselfAndASymbolicLink) {
    // A null entry backs up the folder itself. Its attribute word is 0x10 and its Unix information
    // type is 128, and it has no times or contents chunk.
    const std::vector<Chunk> self = Backup(sourceDir, nullptr);
    ASSERT_GE(self.size(), 3u);
    EXPECT_EQ(self[0].id, 1);
    EXPECT_EQ(Le32At(self[0].bytes, 0), 0x10u);
    EXPECT_EQ(self[1].id, 6);
    EXPECT_EQ(Le32At(self[1].bytes, 4), 128u);
    EXPECT_EQ(Find(self, BackupChunks::kTimes), nullptr);
    EXPECT_EQ(Find(self, BackupChunks::kContents), nullptr);

    ASSERT_EQ(symlink("target-text", Source("link").c_str()), 0);
    std::unique_ptr<i_dir::iterator> entry(sourceDir.GetIterator(u"link"));
    std::unique_ptr<file_identifier> identifier(entry->GetIdentifier());
    const std::vector<Chunk> link = Backup(sourceDir, identifier.get());
    EXPECT_EQ(Find(link, BackupChunks::kContents), nullptr);
    EXPECT_EQ(Find(link, BackupChunks::kInodeFlags), nullptr);
    const Chunk* info = Find(link, BackupChunks::kUnixInfo);
    ASSERT_NE(info, nullptr);
    // The record is 20 head bytes, a 16-bit length, 11 UTF-16 units of "target-text" and a zero
    // unit: 20 + 2 + 22 + 2 = 46. That is 24 + 2 × 11, and it matches the size in the first word.
    // The length sits at byte 20, the text starts at byte 22, and the zero unit is at bytes 44 and
    // 45.
    ASSERT_EQ(info->bytes.size(), 24u + 2 * 11);
    EXPECT_EQ(Le32At(info->bytes, 0), 46u);
    EXPECT_EQ(Le32At(info->bytes, 4), 5u);
    EXPECT_EQ(info->bytes[20], 11);
    EXPECT_EQ(info->bytes[22], 't');
    EXPECT_EQ(info->bytes[44], 0);
    EXPECT_EQ(info->bytes[45], 0);
}

TEST_F(BackupRestoreTest, BackupFailuresNameTheFolderAndTheEntry) {
    WriteWholeFile(Source("file"), "content");
    std::unique_ptr<i_dir::iterator> entry(sourceDir.GetIterator(u"file"));
    std::unique_ptr<file_identifier> identifier(entry->GetIdentifier());
    // A limit of 0 cancels at the very first check.
    ScriptedCallback cancel;
    cancel.cancelAfterChecks = 0;
    Common::Error failure;
    const std::vector<Chunk> chunks = Backup(sourceDir, identifier.get(), 0, &cancel, &failure);
    ExpectFileError(failure, kBackupErrorKind, Msg::BackupError, "CommonBackupFile");
    const Common::ErrorRecord* head = failure.chain;
    // The folder path is named with its trailing slash and the entry by its name alone. The next
    // record in the chain has the same kind, 0x4000F, that the canceled restore below reports.
    EXPECT_EQ(String(head->type->GetWideField(head, "path")), Common::FromUtf8(source.Path() + "/"));
    EXPECT_EQ(String(head->type->GetWideField(head, "name")), u"file");
    EXPECT_STREQ(head->type->GetFieldNames(head), "path,name,$module");
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->kind, 0x4000Fu);
    // The attributes chunk was already written; the contents chunk ended empty.
    EXPECT_EQ(Ids(chunks), (std::vector<std::uint8_t>{1, 4}));

    // An entry that vanished is the directory's own error, unwrapped.
    ASSERT_EQ(unlink(Source("file").c_str()), 0);
    // Only the error is wanted here, so the chunks are discarded.
    Backup(sourceDir, identifier.get(), 0, nullptr, &failure);
    EXPECT_EQ(failure.Kind(), 0x40011u);
}

TEST_F(BackupRestoreTest, RestoreOfSingleEntries) {
    // Only times: an empty regular file that gets them.
    Chunk times{BackupChunks::kTimes, {}};
    // The times chunk holds two 64-bit values: the modification time in milliseconds, then 0 in
    // the second slot.
    Append64(times.bytes, 1111111111222);
    Append64(times.bytes, 0);
    ASSERT_TRUE(Restore(targetDir, u"only-times", {times}).IsEmpty());
    EXPECT_EQ(ReadWholeFile(Target("only-times")), "");
    EXPECT_EQ(Milliseconds(Lstat(Target("only-times")).st_mtim), 1111111111222);

    // Ignoring times leaves them alone.
    ASSERT_TRUE(Restore(targetDir, u"no-times", {times, BytesChunk(4, "abc")}, nullptr,
                        RestoreFlags::kIgnoreTimes).IsEmpty());
    EXPECT_NE(Milliseconds(Lstat(Target("no-times")).st_mtim), 1111111111222);

    // A folder over an existing one is accepted; a link's contents are not read.
    ASSERT_EQ(mkdir(Target("folder").c_str(), 0700), 0);
    Chunk folder{BackupChunks::kAttributes, {}};
    Append32(folder.bytes, 0x10);
    // The mode 040751 is applied to the folder that already exists, and its permissions become
    // 751.
    ASSERT_TRUE(Restore(targetDir, u"folder", {folder, UnixInfoChunk(20, 128, getuid(), getgid(), 040751)}).IsEmpty());
    EXPECT_EQ(Lstat(Target("folder")).st_mode, 040751u);
    // The link text is a 16-bit length of 1, the unit 'x' and a zero unit, so the record size is
    // 20 + 6 = 26.
    std::vector<unsigned char> text;
    Append16(text, 1);
    Append16(text, 'x');
    Append16(text, 0);
    ASSERT_TRUE(Restore(targetDir, u"link", {UnixInfoChunk(26, 5, getuid(), getgid(), 0120777, text),
                                              BytesChunk(4, "never read")})
                    .IsEmpty());
    EXPECT_EQ(std::filesystem::read_symlink(Target("link")), "x");

    // A FIFO and a socket are made as device nodes.
    ASSERT_TRUE(Restore(targetDir, u"fifo", {UnixInfoChunk(20, 3, getuid(), getgid(), 010600)}).IsEmpty());
    EXPECT_TRUE(S_ISFIFO(Lstat(Target("fifo")).st_mode));
    ASSERT_TRUE(Restore(targetDir, u"socket", {UnixInfoChunk(20, 4, getuid(), getgid(), 0140600)}).IsEmpty());
    EXPECT_TRUE(S_ISSOCK(Lstat(Target("socket")).st_mode));

    // Unknown chunk ids are passed over.
    ASSERT_TRUE(Restore(targetDir, u"with-extras", {BytesChunk(4, "data"), BytesChunk(99, "?"), BytesChunk(8, "flag")})
                    .IsEmpty());
    EXPECT_EQ(ReadWholeFile(Target("with-extras")), "data");
}

// Damaged chunk streams: every one is refused with an error, and what the
// restore made of the entry is gone again (a created folder stays).
TEST_F(BackupRestoreTest, DamagedChunkStreamsAreRefused) {
    const std::uint32_t uid = getuid(), gid = getgid();
    // A 2^40-byte value size comes with no value bytes after it, so the restore must refuse the
    // size and must not try to read it.
    Chunk directory{BackupChunks::kAttributes, {}};
    Append32(directory.bytes, 0x10);
    Chunk hugeValue{BackupChunks::kExtendedAttributes, {}};
    Append16(hugeValue.bytes, 7);
    Append64(hugeValue.bytes, 0x10000000000ULL);
    for (char c : std::string("user.k\0", 7)) hugeValue.bytes.push_back(static_cast<unsigned char>(c));
    // The sizes here are near the top of the signed 64-bit range, so adding them to a position
    // would overflow.
    Chunk overflowingSkip{BackupChunks::kWindowsStream, {}};
    Append32(overflowingSkip.bytes, 4);  // a stream that is read past
    Append32(overflowingSkip.bytes, 0);
    Append64(overflowingSkip.bytes, 0x7FFFFFFFFFFFFFFFULL);
    Append32(overflowingSkip.bytes, 2);
    Chunk overflowingSparse{BackupChunks::kWindowsStream, {}};
    Append32(overflowingSparse.bytes, 9);
    Append32(overflowingSparse.bytes, 0);
    Append64(overflowingSparse.bytes, 0x7FFFFFFFFFFFFFF0ULL);
    Append32(overflowingSparse.bytes, 0);
    Append64(overflowingSparse.bytes, 0x7FFFFFFFFFFFFF00ULL);
    // This link text declares two units and gives no zero unit after them. With record size 26,
    // the record ends before any terminator.
    std::vector<unsigned char> unterminated;
    Append16(unterminated, 2);
    Append16(unterminated, 'a');
    Append16(unterminated, 'b');

    struct Case {
        const char* label;
        std::vector<Chunk> chunks;
        Common::ErrorKind kind;
        bool entryStays;
    };
    // Each case gives the expected error kind and whether the entry remains. "Record size below
    // its head" declares 8 where the head alone is 20 bytes. "Record cut short" declares 28 but
    // gives only 20 bytes, and it expects the same kind as the other truncated heads.
    const Case cases[] = {
        {"device without numbers", {UnixInfoChunk(20, 1, uid, gid, 020600)}, 0x4000D, false},
        {"record size beyond any record", {UnixInfoChunk(0xFFFFFFF0, 0, uid, gid, 0100600)}, 0x4000D, false},
        {"record size below its head", {BytesChunk(4, "x"), UnixInfoChunk(8, 0, uid, gid, 0100600)}, 0x4000D, false},
        {"link text without its end", {UnixInfoChunk(26, 5, uid, gid, 0120777, unterminated)}, 0x4000D, false},
        {"record cut short", {BytesChunk(4, "x"), UnixInfoChunk(28, 1, uid, gid, 020600)}, 0x40002, false},
        {"attribute value beyond any value", {BytesChunk(4, "x"), hugeValue}, 0x4000D, false},
        {"attribute head cut short", {BytesChunk(4, "x"), BytesChunk(7, "1234567")}, 0x40002, false},
        {"times cut short", {BytesChunk(5, "0123456789")}, 0x40002, false},
        {"skipped record overflows", {overflowingSkip}, 0x4000D, false},
        {"sparse block overflows", {overflowingSparse}, 0x4000D, false},
        {"folder, then a file", {directory, UnixInfoChunk(20, 0, uid, gid, 0100600)}, 0x4000D, true},
        {"reserved chunk first", {BytesChunk(3, "?")}, 0x4000E, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case restores a fresh name (entry-0, entry-1 and so on), so anything one case
        // leaves behind cannot affect another.
        const String name = Common::FromUtf8("entry-" + std::to_string(index++));
        const Common::Error result = Restore(targetDir, name.c_str(), c.chunks);
        EXPECT_EQ(result.Kind(), c.kind) << Common::FormatErrorUtf8(result);
        struct stat status {};
        EXPECT_EQ(lstat(Target(Common::ToUtf8(name)).c_str(), &status) == 0, c.entryStays);
    }
}

TEST_F(BackupRestoreTest, FailedPropertiesAskTheCallerAndSuccessKeepsTheEntry) {
    // A modification time the system refuses (before 1970 by a fraction of a
    // second) fails the times; with Unix information the caller is asked.
    Chunk badTimes{BackupChunks::kTimes, {}};
    // The value -1 becomes all one bits once it is stored as a 64-bit unsigned value.
    Append64(badTimes.bytes, static_cast<std::uint64_t>(-1));
    Append64(badTimes.bytes, 0);
    const std::vector<Chunk> chunks = {BytesChunk(4, "kept?"), badTimes,
                                       UnixInfoChunk(20, 0, getuid(), getgid(), 0100644)};
    struct Case {
        const char* name;
        bool withCallback;
        std::uint32_t answer;
        bool succeeds;
    };
    // Ignoring the failure and having no callback both keep the entry. Answering stop fails the
    // restore and removes the file that was already written.
    for (const Case& c : {Case{"ignored", true, RestoreAnswers::kIgnore, true},
                          Case{"no-callback", false, 0, true}, Case{"stopped", true, RestoreAnswers::kStop, false}}) {
        SCOPED_TRACE(c.name);
        ScriptedCallback callback;
        callback.answer = c.answer;
        const String name = Common::FromUtf8(c.name);
        const Common::Error result = Restore(targetDir, name.c_str(), chunks, c.withCallback ? &callback : nullptr);
        // Success is reported exactly for an entry that is still there.
        EXPECT_EQ(result.IsEmpty(), c.succeeds) << Common::FormatErrorUtf8(result);
        struct stat status {};
        EXPECT_EQ(lstat(Target(c.name).c_str(), &status) == 0, c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(ReadWholeFile(Target(c.name)), "kept?");
        }
        if (!c.withCallback) continue;
        // The callback is asked exactly once. It gets an error of kind 0x40023 with the full
        // target path, and that error has a cause of kind 0x40003 chained behind it.
        ASSERT_EQ(callback.asked, 1);
        EXPECT_EQ(callback.askedError.Kind(), 0x40023u);
        EXPECT_EQ(callback.askedPath, Common::FromUtf8(target.Path() + "/" + c.name));
        ASSERT_NE(callback.askedError.chain->next, nullptr);
        EXPECT_EQ(callback.askedError.chain->next->kind, 0x40003u);
    }
}

TEST_F(BackupRestoreTest, CanceledOrFailedRestoresLeaveNothingBehind) {
    ScriptedCallback cancelAtOnce;
    cancelAtOnce.cancelAfterChecks = 0;
    ChunkList reader({BytesChunk(4, "data")});
    RestoreRequest request{IoctlCodes::kRestoreEntry, &reader, &cancelAtOnce, 0, u"canceled"};
    targetDir.IOCTL(&request);
    ExpectFileError(targetDir.LastError(), 0x4000F, Msg::Canceled, "DoRestore");
    // No chunk was fetched, so the cancel check runs before the reader is first used.
    EXPECT_EQ(reader.Fetched(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Target("canceled")));

    // Canceled inside the contents: the partly written file is removed.
    ScriptedCallback cancelLater;
    // The first two checks answer no and the third cancels, partway through the 50000 bytes of
    // contents.
    cancelLater.cancelAfterChecks = 2;
    const Common::Error result =
        Restore(targetDir, u"half", {BytesChunk(4, std::string(50000, 'h'))}, &cancelLater);
    EXPECT_EQ(result.Kind(), 0x4000Fu);
    EXPECT_FALSE(std::filesystem::exists(Target("half")));

    // A request without reader or name is refused, not followed.
    RestoreRequest noReader{IoctlCodes::kRestoreEntry, nullptr, nullptr, 0, u"x"};
    targetDir.IOCTL(&noReader);
    EXPECT_EQ(targetDir.LastError().Kind(), 0x40001u);
    ChunkList empty({});
    RestoreRequest noName{IoctlCodes::kRestoreEntry, &empty, nullptr, 0, nullptr};
    targetDir.IOCTL(&noName);
    EXPECT_EQ(targetDir.LastError().Kind(), 0x40007u);
    BackupRequest noWriters{IoctlCodes::kBackupEntry, nullptr, nullptr, 0, nullptr};
    targetDir.IOCTL(&noWriters);
    EXPECT_EQ(targetDir.LastError().Kind(), kBackupErrorKind);
}

}  // namespace
