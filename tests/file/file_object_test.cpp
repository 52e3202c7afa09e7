// The file and directory interfaces: their default bodies, the exact-length
// helpers, the sticky error contract and the memory-block input file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/common/message_ids.h"
#include "core/include/file/buf_ifile.h"
#include "core/include/file/dir.h"
#include "core/include/file/ioctl.h"
#include "file/file_error_expectations.h"

namespace {

// Eight readable bytes; every test passes 8 as the length, so the array's closing zero is never
// part of the file.
const char kEight[] = "01234567";

// An output file that takes at most `room` bytes in all and then reports short
// counts without an error, as a full disk does.
class LimitedOutput : public o_file {
public:
    explicit LimitedOutput(std::uint32_t room) : room_(room) {}
    // Models a disk that fills up: the count drops to what is left and no error is recorded, so
    // only the exact-length helper can turn the short count into a failure.
    void Write(const void*, std::uint32_t size, std::uint32_t* count) override {
        *count = 0;
        // A failed object takes nothing and leaves the count at zero.
        if (HasFailed()) return;
        *count = size < room_ ? size : room_;
        room_ -= *count;
    }

private:
    // Bytes still accepted in all; it only shrinks, so once it reaches zero every write counts 0.
    std::uint32_t room_;
};

// A failure that no interface body records, to tell it apart from theirs.
Common::Error ForeignError() {
    // Its kind, 0x40001, is none of the kinds the other checks expect, so a later check can tell
    // whether a body kept it or replaced it.
    return Common::Error(COMMON_ERROR_SITE, 0x40001, Msg::FileReadError);
}

TEST(ExactLengthRead, ShortCountAtTheEndRecordsEndOfFile) {
    buf_ifile<char> file(kEight, 8);
    char buffer[8];
    file.Seek(5);
    // From position 5 only three of the eight bytes remain, so the helper gets a count of 3 for 4
    // asked and records end of file under its own name, "Read".
    Read(file, buffer, 4);
    ExpectFileError(file.LastError(), 0x40002, Msg::FileEndReached, "Read");
    EXPECT_EQ(std::memcmp(buffer, "567", 3), 0);
}

TEST(ExactLengthRead, FullCountLeavesNoError) {
    buf_ifile<char> file(kEight, 8);
    char buffer[8];
    Read(file, buffer, 8);
    EXPECT_TRUE(file.LastError().IsEmpty());
    EXPECT_EQ(std::memcmp(buffer, kEight, 8), 0);
}

TEST(ExactLengthRead, KeepsAnEarlierFailure) {
    buf_ifile<char> file(kEight, 8);
    file.SetLastError(ForeignError());
    const Common::ErrorRecord* earlier = file.LastError().chain;
    char buffer[16];
    // Asking 16 of 8 bytes gives a short count, yet the recorded failure stays and is not replaced
    // by end of file; the same record pointer proves it.
    Read(file, buffer, sizeof buffer);
    EXPECT_EQ(file.LastError().chain, earlier);
}

TEST(ExactLengthWrite, ShortCountWithoutErrorIsDiskFull) {
    LimitedOutput file(5);
    Write(file, "abc", 3);
    EXPECT_TRUE(file.LastError().IsEmpty());
    // Only 2 bytes of room remain, so the write counts 2 for 3 with no error of the file's own,
    // which the helper records as a full disk.
    Write(file, "abc", 3);
    ExpectFileError(file.LastError(), 0x40004, Msg::DiskFull, "Write");
}

TEST(ExactLengthWrite, KeepsTheFailureOfTheWriteItself) {
    LimitedOutput file(100);
    file.SetLastError(ForeignError());
    const Common::ErrorRecord* earlier = file.LastError().chain;
    // The object has already failed, so LimitedOutput takes nothing; the helper keeps that failure
    // instead of recording disk full.
    Write(file, "abc", 3);
    EXPECT_EQ(file.LastError().chain, earlier);
}

TEST(TakeLastError, MovesTheErrorOutAndLeavesTheObjectUsable) {
    buf_ifile<char> file(kEight, 8);
    // LockShared is one of the unsupported defaults, so it records an error for the test to take.
    file.LockShared(0, 0, false);
    const Common::ErrorRecord* recorded = file.LastError().chain;

    // The taken error keeps the very record the object held, and the object is left empty, so the
    // next read is judged from a clean state.
    const Common::Error taken = file_object::TakeLastError(file);
    EXPECT_EQ(taken.chain, recorded);  // shared, not copied
    EXPECT_EQ(taken.Kind(), 0x4000Eu);
    EXPECT_TRUE(file.LastError().IsEmpty());

    char buffer[8];
    Read(file, buffer, 8);
    EXPECT_TRUE(file.LastError().IsEmpty());
}

TEST(TakeLastError, OfAnObjectWithoutErrorIsEmpty) {
    buf_ifile<char> file(kEight, 8);
    EXPECT_TRUE(file.TakeLastError().IsEmpty());
    EXPECT_TRUE(file.LastError().IsEmpty());
}

// The "not supported" defaults of the file interfaces record once and then, on
// a failed object, keep the first error.
TEST(FileDefaults, UnsupportedOperationsRecordOnceAndStaySticky) {
    struct Case {
        const char* function;
        std::function<void(buf_ifile<char>&)> call;
    };
    const Case cases[] = {
        {"LockShared", [](buf_ifile<char>& f) { f.LockShared(0, 10, true); }},
        {"Unlock", [](buf_ifile<char>& f) { f.Unlock(0, 10); }},
        {"IOCTL",
         [](buf_ifile<char>& f) {
             // The request starts with the code the default looks at; the body answers "not
             // supported" whatever the code.
             InodeFlagsRequest request{IoctlCodes::kGetInodeFlags, 0};
             f.IOCTL(&request);
         }},
    };
    // Each case gets a fresh file, so the first call records onto an empty error and the second
    // meets a failed object; an unchanged record pointer shows the second call added or replaced
    // nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        buf_ifile<char> file(kEight, 8);
        c.call(file);
        ExpectFileError(file.LastError(), 0x4000E, Msg::OperationNotSupported, c.function);
        const Common::ErrorRecord* first = file.LastError().chain;
        c.call(file);
        EXPECT_EQ(file.LastError().chain, first);
    }
}

TEST(FileDefaults, SizeLeavesThePositionWhereItWas) {
    buf_ifile<char> file(kEight, 8);
    file.Seek(3);
    EXPECT_EQ(file.Size(), 8u);
    // SeekRel(0) moves nowhere and answers the current position, which is how the tests read the
    // position back.
    EXPECT_EQ(file.SeekRel(0), 3u);
    file.Rewind();
    EXPECT_EQ(file.SeekRel(0), 0u);
}

TEST(BufIFile, ReadCopiesWhatIsLeftFromThePosition) {
    struct Case {
        std::uint64_t position;
        std::uint32_t size;
        std::uint32_t expectedCount;
    };
    const Case cases[] = {
        {0, 3, 3}, {6, 10, 2}, {8, 10, 0}, {20, 10, 0}, {0x100000000ULL, 4, 0}, {7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        buf_ifile<char> file(kEight, 8);
        file.Seek(c.position);
        char buffer[16] = {};
        // Preset to 99 so a Read that leaves the count unset shows up as a mismatch.
        std::uint32_t count = 99;
        file.Read(buffer, c.size, &count);
        EXPECT_EQ(count, c.expectedCount);
        if (count != 0) {
            EXPECT_EQ(std::string(buffer, count), std::string(kEight).substr(c.position, count));
        }
        // The position moves by exactly the count, so a seek past the end (20) stays where it was
        // after a read of nothing.
        EXPECT_EQ(file.SeekRel(0), c.position + count);
        EXPECT_TRUE(file.LastError().IsEmpty());
    }
}

TEST(BufIFile, ReadsEvenAfterAFailureAndSeeksFromTheEnd) {
    buf_ifile<char> file(kEight, 8);
    file.SetLastError(ForeignError());
    // SeekEnd counts from the eighth byte, so -3 lands at 5 and three bytes remain.
    EXPECT_EQ(file.SeekEnd(-3), 5u);
    char buffer[8];
    std::uint32_t count = 0;
    file.Read(buffer, 8, &count);
    EXPECT_EQ(count, 3u);
    // The memory file reads despite the recorded failure, and the earlier error's kind is still
    // the one recorded.
    EXPECT_EQ(file.LastError().Kind(), 0x40001u);
}

TEST(BufIFile, ReleasesTheArrayItOwns) {
    char* owned = new char[4]{'a', 'b', 'c', 'd'};
    // The third argument hands the array over, so the file frees it when it goes and the test
    // deletes nothing.
    buf_ifile<char> file(owned, 4, owned);
    char buffer[4];
    Read(file, buffer, 4);
    EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
}  // the leak checker of the sanitizer build catches a missing release

TEST(IoctlCodes, SpellTheirCharactersInMemoryOrder) {
    struct Case {
        std::uint32_t code;
        std::uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {IoctlCodes::kGetInodeFlags, 0x4C465547, "GUFL"},
        {IoctlCodes::kSetInodeFlags, 0x4C465553, "SUFL"},
        {IoctlCodes::kSetFileTimes, 0x4D544653, "SFTM"},
        {IoctlCodes::kFreeRange, 0x54414453, "SDAT"},
        {IoctlCodes::kRawControl, 0x434F4955, "UIOC"},
        {IoctlCodes::kSetAppendMode, 0x494D4153, "SAMI"},
        {IoctlCodes::kGetPhysicalSector, 0x43455347, "GSEC"},
        {IoctlCodes::kSetEntryTimes, 0x454D5453, "STME"},
        {IoctlCodes::kGetDeviceNumbers, 0x50595347, "GSYP"},
        {IoctlCodes::kGetFileSystemType, 0x54534647, "GFST"},
        {IoctlCodes::kBackupEntry, 0x50554B42, "BKUP"},
        {IoctlCodes::kRestoreEntry, 0x52545352, "RSTR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.code, c.value);
        // A request built from the characters reads back as the same code.
        EXPECT_EQ(GetIoctlCode(c.text), c.value);
        // Zeroed so that only the code bytes written by SetIoctlCode matter; the memcmp checks
        // that those four bytes spell the text in order.
        unsigned char request[8] = {};
        SetIoctlCode(request, c.value);
        EXPECT_EQ(std::memcmp(request, c.text, 4), 0);
    }
}

// ---- Directories ----------------------------------------------------------------

class ClonableIdentifier : public file_identifier {
public:
    explicit ClonableIdentifier(bool clonable) : clonable_(clonable) {}
    file_identifier* Clone() const override {
        // A non-clonable identifier returns null from Clone, which ResolveSymLinks answers as
        // running out of memory.
        return clonable_ ? new ClonableIdentifier(true) : nullptr;
    }

private:
    bool clonable_;
};

// A read/write directory that offers only what every implementation must; each
// directory it opens counts itself so the tests see what was handed out and freed.
class BareDir : public rio_dir {
public:
    // Counts live directories through the shared counter, so a test sees whether a directory
    // opened by a default was deleted.
    explicit BareDir(int* live) : live_(live) { ++*live_; }
    ~BareDir() override { --*live_; }

    std::vector<std::u16string> openedDirs;

    ri_file* OpenI(const char16_t*, bool) override { return nullptr; }
    ri_file* OpenI(iterator*, bool) override { return nullptr; }
    ri_file* OpenI(const file_identifier*, bool) override { return nullptr; }
    BareDir* OpenDir(const char16_t* name) override {
        openedDirs.emplace_back(name);
        // Clears the error as a successful open would, so OpenSelf and ResolveSymLinks see a
        // success from this step.
        ClearLastError();
        return new BareDir(live_);
    }
    ri_dir* OpenDir(iterator*) override { return nullptr; }
    ri_dir* OpenDir(const file_identifier*) override { return nullptr; }
    BareDir* OpenContainingDir(const char16_t**) override { return nullptr; }
    std::int32_t GetRelation(i_dir*) override { return DirRelations::kUnrelated; }
    std::int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override {
        return 1;
    }
    ro_file* OpenO(const char16_t*, bool) override { return nullptr; }
    ro_file* OpenO(iterator*, bool) override { return nullptr; }
    ro_file* OpenO(const file_identifier*, bool) override { return nullptr; }
    rio_file* OpenIO(const char16_t*, bool) override { return nullptr; }
    rio_file* OpenIO(iterator*, bool) override { return nullptr; }
    rio_file* OpenIO(const file_identifier*, bool) override { return nullptr; }
    void Remove(const char16_t*) override {}
    void Rename(const char16_t*, const char16_t*) override {}
    void CreateDir(const char16_t*, const access_record*) override {}
    void RemoveDir(const char16_t*) override {}
    rio_file* Create(const char16_t*, bool, const access_record*) override { return nullptr; }

private:
    int* live_;
};

class DirDefaults : public ::testing::Test {
protected:
    int live = 0;
};

// Directory defaults record "not supported" whatever the directory held before:
// a directory's error is its last operation's outcome.
TEST_F(DirDefaults, UnsupportedOperationsReplaceAnyEarlierError) {
    struct Case {
        const char* function;
        std::function<void(BareDir&)> call;
    };
    const access_record access{0, 0644};
    // The same default is reached through each base the directory inherits; the casts pick which
    // interface's member is called, and each must record under the same function name.
    const Case cases[] = {
        {"OpenSpecialDir", [](BareDir& d) { EXPECT_EQ(d.OpenSpecialDir(143), nullptr); }},
        {"OpenSpecialDir",
         [](BareDir& d) { EXPECT_EQ(static_cast<i_dir&>(d).OpenSpecialDir(143), nullptr); }},
        {"OpenSpecialDir",
         [](BareDir& d) { EXPECT_EQ(static_cast<si_dir&>(d).OpenSpecialDir(149), nullptr); }},
        {"OpenSpecialDir",
         [](BareDir& d) { EXPECT_EQ(static_cast<ri_dir&>(d).OpenSpecialDir(156), nullptr); }},
        {"IOCTL", [](BareDir& d) { AppendModeRequest r{IoctlCodes::kSetAppendMode}; d.IOCTL(&r); }},
        {"IOCTL",
         [](BareDir& d) {
             AppendModeRequest r{IoctlCodes::kSetAppendMode};
             static_cast<o_dir&>(d).IOCTL(&r);
         }},
        {"IOCTL",
         [](BareDir& d) {
             AppendModeRequest r{IoctlCodes::kSetAppendMode};
             static_cast<file_object&>(static_cast<ro_dir&>(d)).IOCTL(&r);
         }},
        {"GetIterator", [](BareDir& d) { EXPECT_EQ(d.GetIterator(), nullptr); }},
        {"GetIterator", [](BareDir& d) { EXPECT_EQ(d.GetIterator(u"entry"), nullptr); }},
        {"GetIterator",
         [](BareDir& d) {
             const ClonableIdentifier entry(true);
             EXPECT_EQ(d.GetIterator(&entry), nullptr);
         }},
        {"GetSelfIterator", [](BareDir& d) { EXPECT_EQ(d.GetSelfIterator(), nullptr); }},
        {"IOCTL",
         [](BareDir& d) {
             unsigned char backup[16] = {};
             SetIoctlCode(backup, IoctlCodes::kBackupEntry);
             d.IOCTL(backup);
         }},
        {"IOCTL",
         [](BareDir& d) {
             unsigned char restore[16] = {};
             SetIoctlCode(restore, IoctlCodes::kRestoreEntry);
             d.IOCTL(restore);
         }},
        {"EnableNotification", [](BareDir& d) { d.EnableNotification(nullptr); }},
        {"CreateHardLink", [](BareDir& d) { d.CreateHardLink(u"link", u"file"); }},
        {"CreateSymLink", [](BareDir& d) { d.CreateSymLink(u"link", u"file"); }},
        {"SetAccessRights", [&](BareDir& d) { d.SetAccessRights(u"file", &access); }},
        {"SetDOSAttributes", [](BareDir& d) { d.SetDOSAttributes(u"file", 0x20); }},
        {"SetUnixPermissions", [](BareDir& d) { d.SetUnixPermissions(u"file", 0600); }},
        {"SetUnixOwner", [](BareDir& d) { d.SetUnixOwner(u"file", 0, 0); }},
        {"CreateDeviceNode",
         [](BareDir& d) { d.CreateDeviceNode(u"fifo", EntryTypes::kFifo, 0600, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        BareDir dir(&live);
        // Every directory starts failed with the foreign error, yet each check expects "not
        // supported", so directory defaults replace what was there, unlike the sticky file
        // defaults above.
        dir.SetLastError(ForeignError());
        c.call(dir);
        ExpectFileError(dir.LastError(), 0x4000E, Msg::OperationNotSupported, c.function);
    }
    // Each BareDir ended with its loop round, so a count back at zero shows that no default left a
    // counted directory alive.
    EXPECT_EQ(live, 0);
}

TEST_F(DirDefaults, DriveSizeIsZeroAndNotSupported) {
    BareDir dir(&live);
    std::uint64_t total = 1, free = 2, available = 3;
    // Outputs are preset to nonzero values so the check shows the default zeroes all three rather
    // than leaving them.
    dir.GetDriveSize(&total, &free, &available);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(available, 0u);
    ExpectFileError(dir.LastError(), 0x4000E, Msg::OperationNotSupported, "GetDriveSize");
}

TEST_F(DirDefaults, VolumeLabelIsEmptyAndNotSupported) {
    BareDir dir(&live);
    char16_t label[4] = {u'x', u'y', u'z', 0};
    // With room for zero characters the label is not written at all and keeps "xyz".
    dir.GetVolumeLabel(label, 0);
    EXPECT_EQ(std::u16string(label), u"xyz");
    ExpectFileError(dir.LastError(), 0x4000E, Msg::OperationNotSupported, "GetVolumeLabel");

    // With room for four, the default writes only the terminator, leaving an empty label, and
    // still records "not supported".
    dir.GetVolumeLabel(label, 4);
    EXPECT_EQ(label[0], 0);
    ExpectFileError(dir.LastError(), 0x4000E, Msg::OperationNotSupported, "GetVolumeLabel");
}

TEST_F(DirDefaults, ConstantAnswers) {
    BareDir dir(&live);
    // Both slashes count as separators, but the one handed out is the backslash; none of these
    // answers records an error.
    EXPECT_TRUE(dir.IsSeparator(u'/'));
    EXPECT_TRUE(dir.IsSeparator(u'\\'));
    EXPECT_FALSE(dir.IsSeparator(u':'));
    EXPECT_EQ(dir.GetSeparator(), u'\\');
    EXPECT_FALSE(dir.IsCaseSensitive());
    EXPECT_EQ(dir.GetFeatureFlags(), 0x89u);
    EXPECT_EQ(dir.GetFullPath(), nullptr);
    EXPECT_TRUE(dir.LastError().IsEmpty());
}

TEST_F(DirDefaults, OpenSelfOfAReadWriteDirectoryOpensDot) {
    BareDir dir(&live);
    // The default OpenSelf goes through OpenDir with ".", which the recorded name shows.
    i_dir* self = static_cast<i_dir&>(dir).OpenSelf();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dir.openedDirs, std::vector<std::u16string>{u"."});
    delete self;
    // Deleting the opened directory leaves only the test's own one counted.
    EXPECT_EQ(live, 1);
}

TEST_F(DirDefaults, ResolveSymLinksWithoutIdentifierGivesThisDirectory) {
    BareDir dir(&live);
    // Without an identifier the default only opens "." and returns no identifier copy.
    auto [resolved, identifier] = dir.ResolveSymLinks(nullptr);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(identifier, nullptr);
    EXPECT_EQ(dir.openedDirs, std::vector<std::u16string>{u"."});
    EXPECT_TRUE(dir.LastError().IsEmpty());
    delete resolved;
}

TEST_F(DirDefaults, ResolveSymLinksCopiesTheIdentifier) {
    BareDir dir(&live);
    const ClonableIdentifier entry(true);
    auto [resolved, identifier] = dir.ResolveSymLinks(&entry);
    ASSERT_NE(resolved, nullptr);
    ASSERT_NE(identifier, nullptr);
    // The identifier comes back as a fresh clone, owned by the caller, not the one passed in.
    EXPECT_NE(identifier, &entry);
    delete identifier;
    delete resolved;
}

TEST_F(DirDefaults, ResolveSymLinksOutOfMemoryReleasesTheDirectory) {
    BareDir dir(&live);
    const ClonableIdentifier entry(false);
    auto [resolved, identifier] = dir.ResolveSymLinks(&entry);
    EXPECT_EQ(resolved, nullptr);
    EXPECT_EQ(identifier, nullptr);
    // OpenDir ran, and its directory was deleted when Clone returned null, so only the test's
    // directory remains counted.
    EXPECT_EQ(live, 1);
    ExpectFileError(dir.LastError(), 0x40006, Msg::NotEnoughMemory, "ResolveSymLinks");
}

class BareIterator : public i_dir::iterator {
public:
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return u"entry"; }
    std::uint64_t GetSize() override { return 1234; }
    std::uint32_t GetType() override { return EntryTypes::kRegularFile; }
};

TEST(IteratorDefaults, AnswerWhatIsNotKnown) {
    // GetShortName and GetAllocatedSize fall back on the name and size; what the iterator cannot
    // know is 0 for times and numbers, all bits set for attributes, mode, owner and group, one
    // link, and no link target.
    BareIterator entry;
    EXPECT_EQ(std::u16string(entry.GetShortName()), u"entry");
    EXPECT_EQ(entry.GetAllocatedSize(), 1234u);
    EXPECT_EQ(entry.GetModificationTime(), 0);
    EXPECT_EQ(entry.GetChangeTime(), 0);
    EXPECT_EQ(entry.GetCreationTime(), 0);
    EXPECT_EQ(entry.GetAccessTime(), 0);
    EXPECT_EQ(entry.GetDOSAttributes(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.GetUnixMode(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.GetUnixOwner(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.GetUnixGroup(), 0xFFFFFFFFu);
    EXPECT_FALSE(entry.IsHidden());
    EXPECT_EQ(entry.GetLinkCount(), 1u);
    EXPECT_EQ(entry.GetDeviceMajor(), 0u);
    EXPECT_EQ(entry.GetDeviceMinor(), 0u);
    EXPECT_EQ(entry.GetInode(), 0u);
    EXPECT_EQ(entry.GetSymLinkTarget(), nullptr);
}

}  // namespace
