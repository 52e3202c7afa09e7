// Listing a POSIX folder: entries with their attributes and times, the end of
// the listing, and the identifiers that name entries again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "file/file_error_expectations.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

// Converts to whole milliseconds and drops the remainder: {1500000000 s, 250000000 ns} gives
// 1500000000250.
std::int64_t Milliseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Splits milliseconds into seconds and nanoseconds, e.g. 1400000000123 becomes 1400000000 s and
// 123000000 ns; AT_SYMLINK_NOFOLLOW changes a link's own times, not its target's.
void SetTimes(const std::string& path, std::int64_t accessMs, std::int64_t modifiedMs) {
    const timespec times[2] = {
        {static_cast<time_t>(accessMs / 1000), static_cast<long>((accessMs % 1000) * 1000000)},
        {static_cast<time_t>(modifiedMs / 1000), static_cast<long>((modifiedMs % 1000) * 1000000)}};
    // A failing ASSERT here only leaves this helper, so callers go on to check values that were
    // not set.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every entry of a listing by name, walked to its end.
std::map<std::string, std::unique_ptr<i_dir::iterator>> ListNames(posix_dir& dir, std::string& endKind) {
    // Keyed by UTF-8 name; each value is a second iterator opened by that name, so the caller
    // holds one entry iterator per listed name.
    std::map<std::string, std::unique_ptr<i_dir::iterator>> names;
    std::unique_ptr<i_dir::iterator> entries(dir.GetIterator());
    EXPECT_NE(entries, nullptr);
    EXPECT_FALSE(dir.HasFailed());
    // The listing signals its end by failing, so HasFailed is the loop's stop condition and the
    // end kind is read afterwards.
    for (; entries && !entries->HasFailed(); entries->Next()) {
        const std::string name = Common::ToUtf8(entries->GetName());
        // emplace fails on a name already present, catching a listing that returns an entry twice.
        EXPECT_TRUE(names.emplace(name, dir.GetIterator(entries->GetName())).second) << "listed twice: " << name;
    }
    // endKind stays unset when no iterator was created, so the caller's comparison then fails.
    if (entries) endKind = std::to_string(entries->LastError().Kind());
    return names;
}

class PosixDirIteratorTest : public ::testing::Test {
protected:
    // dir is built from temp.Path(), which works only because temp is declared first and so
    // constructed first.
    PosixDirIteratorTest() : dir(temp.Path()) {}
    TempDir temp;
    posix_dir dir;
};

TEST_F(PosixDirIteratorTest, ListsEveryEntryWithItsAttributesAndTimes) {
    // The entries cover a 5000-byte file with mode 0640 and fixed times, a folder, a link to a
    // missing target, a FIFO, and two dot-leading names; "..x" checks that only the exact "." and
    // ".." are left out.
    WriteWholeFile(temp.File("data.bin"), std::string(5000, 'd'));
    ASSERT_EQ(chmod(temp.File("data.bin").c_str(), 0640), 0);
    SetTimes(temp.File("data.bin"), 1500000000250, 1400000000123);
    ASSERT_EQ(mkdir(temp.File("sub").c_str(), 0750), 0);
    ASSERT_EQ(symlink("missing/target", temp.File("link").c_str()), 0);
    ASSERT_EQ(mkfifo(temp.File("pipe").c_str(), 0600), 0);
    WriteWholeFile(temp.File("..x"), "");
    WriteWholeFile(temp.File(".profile"), "");

    std::string endKind;
    auto names = ListNames(dir, endKind);
    EXPECT_EQ(endKind, std::to_string(0x40002));
    // Six created entries and six listed, so "." and ".." never appear.
    ASSERT_EQ(names.size(), 6u);
    for (const char* name : {"data.bin", "sub", "link", "pipe", "..x", ".profile"})
        EXPECT_TRUE(names.count(name)) << name;

    // The listing's own answers, entry by entry, against lstat.
    std::unique_ptr<i_dir::iterator> entries(dir.GetIterator());
    for (; !entries->HasFailed(); entries->Next()) {
        const std::string name = Common::ToUtf8(entries->GetName());
        SCOPED_TRACE(name);
        struct stat status {};
        ASSERT_EQ(lstat(temp.File(name).c_str(), &status), 0);
        // The type codes the iterator is expected to use, derived from lstat: 128 for a folder, 5
        // for a link, 3 for a FIFO, 0 for anything else.
        const std::uint32_t expectedType = S_ISDIR(status.st_mode)    ? 128
                                           : S_ISLNK(status.st_mode)  ? 5
                                           : S_ISFIFO(status.st_mode) ? 3
                                                                      : 0;
        EXPECT_EQ(entries->GetType(), expectedType);
        // The whole st_mode is compared, including the file-type bits, not only the permission
        // bits.
        EXPECT_EQ(entries->GetUnixMode(), status.st_mode);
        EXPECT_EQ(entries->GetUnixOwner(), status.st_uid);
        EXPECT_EQ(entries->GetUnixGroup(), status.st_gid);
        EXPECT_EQ(entries->GetSize(), static_cast<std::uint64_t>(status.st_size));
        // Allocated size is st_blocks times 512, so the 5000-byte file usually reports a multiple
        // of the block size that differs from 5000.
        EXPECT_EQ(entries->GetAllocatedSize(), static_cast<std::uint64_t>(status.st_blocks) * 512);
        EXPECT_EQ(entries->GetModificationTime(), Milliseconds(status.st_mtim));
        EXPECT_EQ(entries->GetAccessTime(), Milliseconds(status.st_atim));
        EXPECT_EQ(entries->GetChangeTime(), Milliseconds(status.st_ctim));
        EXPECT_EQ(entries->GetInode(), static_cast<std::uint64_t>(status.st_ino));
        EXPECT_EQ(entries->GetLinkCount(), status.st_nlink);
        EXPECT_EQ(entries->IsHidden(), name[0] == '.');
        // Creation time and DOS attributes are not taken from lstat; every entry reports 0 and
        // 0xFFFFFFFF.
        EXPECT_EQ(entries->GetCreationTime(), 0);
        EXPECT_EQ(entries->GetDOSAttributes(), 0xFFFFFFFFu);
        // Only the link gives a target, and it comes back as stored, even though "missing/target"
        // does not exist.
        const char16_t* target = entries->GetSymLinkTarget();
        if (name == "link") {
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(String(target), u"missing/target");
        } else {
            EXPECT_EQ(target, nullptr);
        }
        if (name == "data.bin") {
            EXPECT_EQ(entries->GetModificationTime(), 1400000000123);
            EXPECT_EQ(entries->GetAccessTime(), 1500000000250);
            EXPECT_EQ(entries->GetUnixMode() & 07777, 0640u);
        }
    }
    // The end is an error record of kind 0x40002 naming "Next", the call that ran past the last
    // entry.
    ExpectFileError(entries->LastError(), 0x40002, Msg::FileEndReached, "Next");
    // At the end it stays at the end, with no entry to describe.
    entries->Next();
    // Once at the end, Next leaves the end record in place, and the accessors fall back to empty
    // values: size 0, mode all ones, empty name, null identifier and hidden.
    EXPECT_EQ(entries->LastError().Kind(), 0x40002u);
    EXPECT_EQ(entries->GetSize(), 0u);
    EXPECT_EQ(entries->GetUnixMode(), 0xFFFFFFFFu);
    EXPECT_EQ(String(entries->GetName()), u"");
    EXPECT_EQ(entries->GetIdentifier(), nullptr);
    EXPECT_TRUE(entries->IsHidden());
}

TEST_F(PosixDirIteratorTest, EmptyAndMissingFolders) {
    // An empty folder still yields an iterator, already at its end, and the folder itself records
    // no error.
    std::unique_ptr<i_dir::iterator> entries(dir.GetIterator());
    ASSERT_NE(entries, nullptr);
    EXPECT_FALSE(dir.HasFailed());
    ExpectFileError(entries->LastError(), 0x40002, Msg::FileEndReached, "Next");
    // The end record carries the folder's path with one trailing slash added.
    const char* path = entries->LastError().chain->type->GetAsciiField(entries->LastError().chain, "path");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), temp.Path() + "/");

    posix_dir missing(temp.File("missing"));
    // A missing folder yields no iterator at all; the failure is recorded on the folder object,
    // naming "GetIterator".
    EXPECT_EQ(missing.GetIterator(), nullptr);
    ExpectFileError(missing.LastError(), 0x40011, Msg::FileDoesNotExist, "GetIterator");
}

TEST_F(PosixDirIteratorTest, NextDropsWhatWasCachedForThePreviousEntry) {
    // The order of "a" and the link "b" is not fixed, so the checks adapt to whichever comes
    // first.
    WriteWholeFile(temp.File("a"), "1");
    ASSERT_EQ(symlink("a", temp.File("b").c_str()), 0);
    std::unique_ptr<i_dir::iterator> entries(dir.GetIterator());
    const String first = entries->GetName();
    const bool firstIsLink = entries->GetSymLinkTarget() != nullptr;
    entries->Next();
    ASSERT_FALSE(entries->HasFailed());
    EXPECT_NE(String(entries->GetName()), first);
    // After Next, the link target and type belong to the second entry, so nothing read for the
    // first entry survives the move.
    EXPECT_EQ(entries->GetSymLinkTarget() != nullptr, !firstIsLink);
    EXPECT_EQ(entries->GetType(), firstIsLink ? 0u : 5u);
}

TEST_F(PosixDirIteratorTest, IdentifiersNameTheSameEntryAgain) {
    WriteWholeFile(temp.File("alpha"), "alpha contents");
    WriteWholeFile(temp.File("beta"), "beta");
    std::unique_ptr<i_dir::iterator> entries(dir.GetIterator());
    std::map<String, std::unique_ptr<file_identifier>> identifiers;
    // The loop ends on the end-of-listing failure; the map then owns one identifier per entry.
    for (; !entries->HasFailed(); entries->Next())
        identifiers.emplace(entries->GetName(), entries->GetIdentifier());
    ASSERT_EQ(identifiers.size(), 2u);
    const file_identifier* alpha = identifiers.at(u"alpha").get();
    const file_identifier* beta = identifiers.at(u"beta").get();

    // Another iterator on the same entry, and a copy, compare equal.
    std::unique_ptr<i_dir::iterator> byName(dir.GetIterator(u"alpha"));
    std::unique_ptr<file_identifier> again(byName->GetIdentifier());
    std::unique_ptr<file_identifier> copy(alpha->Clone());
    // CompareIdentifiers returns 0 for the same entry, whether the identifier came from another
    // iterator or from Clone, and nonzero for another entry or a null identifier.
    EXPECT_EQ(dir.CompareIdentifiers(alpha, again.get()), 0);
    EXPECT_EQ(dir.CompareIdentifiers(alpha, copy.get()), 0);
    EXPECT_NE(dir.CompareIdentifiers(alpha, beta), 0);
    EXPECT_NE(dir.CompareIdentifiers(alpha, nullptr), 0);

    // The identifier opens, describes and names the entry.
    std::unique_ptr<ri_file> file(dir.OpenI(copy.get(), false));
    ASSERT_NE(file, nullptr);
    char buffer[32] = {};
    std::uint32_t got = 0;
    file->Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(std::string(buffer, got), "alpha contents");
    std::unique_ptr<i_dir::iterator> byIdentifier(dir.GetIterator(copy.get()));
    ASSERT_NE(byIdentifier, nullptr);
    EXPECT_EQ(byIdentifier->GetSize(), 14u);
    EXPECT_EQ(String(byIdentifier->GetName()), u"alpha");
    // Clearing the map destroys the original identifiers, including alpha; the clone must stay
    // valid on its own.
    identifiers.clear();
    // The copy outlives the identifier it was made from.
    EXPECT_EQ(dir.CompareIdentifiers(copy.get(), again.get()), 0);

    // Identifiers name entries by name alone: in another folder, the entry of
    // that name, or nothing.
    TempDir other;
    posix_dir otherDir(other.Path());
    // The identifier carries only the name "alpha", which the other folder lacks, so the lookup
    // fails in DoStat.
    EXPECT_EQ(otherDir.GetIterator(copy.get()), nullptr);
    ExpectFileError(otherDir.LastError(), 0x40011, Msg::FileDoesNotExist, "DoStat");
    // The cast picks the identifier overload; a null identifier is refused as an open error.
    EXPECT_EQ(otherDir.GetIterator(static_cast<const file_identifier*>(nullptr)), nullptr);
    ExpectFileError(otherDir.LastError(), 0x40007, Msg::FileOpenError, "GetIterator");
    // A name the locale cannot spell is refused before the file system is asked.
    const char16_t unconvertible[] = {u'b', u'a', u'd', 0xD800, 0};
    EXPECT_EQ(otherDir.GetIterator(unconvertible), nullptr);
    ExpectFileError(otherDir.LastError(), 0x40007, Msg::FileOpenError, "GetIterator");
}

TEST_F(PosixDirIteratorTest, SelfIteratorGivesTheFolderAsAnEntry) {
    // Mode 0711 differs from the usual defaults, so the check below proves the mode is read from
    // this folder.
    ASSERT_EQ(chmod(temp.Path().c_str(), 0711), 0);
    std::unique_ptr<i_dir::iterator> self(dir.GetSelfIterator());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->GetType(), 128u);
    EXPECT_EQ(self->GetUnixMode() & 07777, 0711u);
    std::unique_ptr<file_identifier> identifier(self->GetIdentifier());
    ASSERT_NE(identifier, nullptr);
    // Its name is the folder's last component, found again from the parent.
    posix_dir parent(temp.Path() + "/..");
    // The leaf is everything after the last '/', looked up by name inside the parent reached
    // through "/..".
    const std::string leaf = temp.Path().substr(temp.Path().rfind('/') + 1);
    std::unique_ptr<i_dir::iterator> fromParent(parent.GetIterator(Common::FromUtf8(leaf).c_str()));
    ASSERT_NE(fromParent, nullptr);
    std::unique_ptr<file_identifier> fromParentIdentifier(fromParent->GetIdentifier());
    EXPECT_EQ(dir.CompareIdentifiers(identifier.get(), fromParentIdentifier.get()), 0);
}

}  // namespace
