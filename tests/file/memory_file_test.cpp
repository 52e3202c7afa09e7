// The memory file: content, gaps, its 1 GiB limit and its sticky errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/common/message_ids.h"
#include "core/file/memory_file.h"
#include "core/include/file/ioctl.h"
#include "file/file_error_expectations.h"

namespace {

// 0x40000000 is 2^30 bytes, the 1 GiB cap that a memory file from the default creator reports and
// that the positions below are measured against.
constexpr std::uint64_t kLimit = 0x40000000;

// Each test gets a fresh memory file from the default creator, so position, content and recorded
// error all start empty.
class MemoryFileTest : public ::testing::Test {
protected:
    std::unique_ptr<Common::MemoryFile> file = Common::CreateMemoryFile();

    std::uint32_t WriteText(const std::string& text) {
        // The count starts at 99 so that a Write which never sets it shows up as 99 instead of
        // passing for a refused write of 0.
        std::uint32_t count = 99;
        file->Write(text.data(), static_cast<std::uint32_t>(text.size()), &count);
        return count;
    }
    std::string Content() {
        // Copies exactly Size bytes starting at GetData, so zero bytes inside a gap survive in the
        // returned string.
        return std::string(file->GetData(), static_cast<std::size_t>(file->Size()));
    }
};

TEST_F(MemoryFileTest, NewFileIsEmpty) {
    EXPECT_EQ(file->Size(), 0u);
    // A file that was never written has no buffer at all, not an empty one.
    EXPECT_EQ(file->GetData(), nullptr);
    ExpectReadsNothing(*file);
    EXPECT_TRUE(file->LastError().IsEmpty());
}

TEST_F(MemoryFileTest, WriteBehindTheEndLeavesAZeroGap) {
    EXPECT_EQ(WriteText("abc"), 3u);
    // Moving the position to 5 on a 3-byte file is allowed; the write there fills bytes 3 and 4
    // with zeros, giving "abc", two zeros, "de", 7 bytes in all.
    EXPECT_EQ(file->Seek(5), 5u);
    EXPECT_EQ(WriteText("de"), 2u);
    EXPECT_EQ(file->Size(), 7u);
    EXPECT_EQ(Content(), std::string("abc\0\0de", 7));
    // SeekRel(0) reports the position without moving it; after 2 bytes written at 5 it stands at
    // 7.
    EXPECT_EQ(file->SeekRel(0), 7u);
}

TEST_F(MemoryFileTest, WriteOverwritesAndGrows) {
    WriteText("abcdef");
    file->Seek(4);
    // Writing 3 bytes at position 4 of the 6-byte "abcdef" replaces "ef" and appends one byte, so
    // the size grows from 6 to 7.
    EXPECT_EQ(WriteText("XYZ"), 3u);
    EXPECT_EQ(Content(), "abcdXYZ");
}

TEST_F(MemoryFileTest, ReadFollowsThePosition) {
    WriteText("hello world");
    file->Rewind();
    EXPECT_EQ(file->SeekRel(0), 0u);
    char buffer[32] = {};
    std::uint32_t count = 0;
    file->Seek(6);
    // From position 6 only the 5 bytes of "world" remain, so the read stops short of the 32 asked
    // for; the next read at the end yields a count of 0 and records no error.
    file->Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(std::string(buffer, count), "world");
    file->Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(file->LastError().IsEmpty());
}

TEST_F(MemoryFileTest, PositioningHasNoBounds) {
    WriteText("12345");
    // Positions are computed without clamping: SeekEnd(-2) on 5 bytes gives 3, SeekRel(-3) then
    // gives 0, and SeekEnd(10) gives 15, past the end.
    EXPECT_EQ(file->SeekEnd(-2), 3u);
    EXPECT_EQ(file->SeekRel(-3), 0u);
    EXPECT_EQ(file->SeekEnd(10), 15u);
    file->Rewind();
    EXPECT_EQ(file->SeekRel(0), 0u);
}

TEST_F(MemoryFileTest, TruncateBelowThePositionLeavesItBehindTheEnd) {
    WriteText("abcdef");
    // Shrinking to 2 bytes leaves the position at 6, beyond the new end, so a read there returns
    // nothing; growing back to 4 appends zeros rather than the old "cd".
    file->Truncate(2);
    EXPECT_EQ(Content(), "ab");
    EXPECT_EQ(file->SeekRel(0), 6u);
    ExpectReadsNothing(*file);
    file->Truncate(4);
    EXPECT_EQ(Content(), std::string("ab\0\0", 4));
    EXPECT_TRUE(file->LastError().IsEmpty());
}

// Positions at and beyond the limit, 32-bit wrap-around included, take nothing.
TEST_F(MemoryFileTest, WritesAtOrBeyondTheLimitTakeNothing) {
    // The limit itself, one past it, 2^32 and 2^32+2; the last two would land on 0 and 2 if the
    // position were cut to 32 bits, so a wrap would let the write succeed.
    const std::uint64_t positions[] = {kLimit, kLimit + 1, 0x100000000ULL, 0x100000002ULL};
    for (const std::uint64_t position : positions) {
        SCOPED_TRACE(position);
        file->Seek(position);
        // A write at or past the limit is refused quietly, with count 0, no growth and no recorded
        // error.
        EXPECT_EQ(WriteText("ab"), 0u);
        EXPECT_EQ(file->Size(), 0u);
        EXPECT_TRUE(file->LastError().IsEmpty());
    }
}

// One test walks the whole limit, because every file that reaches it holds 1 GiB.
TEST_F(MemoryFileTest, TheProgramsFilesHoldOneGibibyte) { EXPECT_EQ(file->Limit(), kLimit); }

// The limit's behaviour, shown on a small limit so that no gibibyte is filled.
TEST(MemoryFileLimitTest, ContentStopsAtTheLimit) {
    // 4096 bytes stands in for the gibibyte, so the limit is reached without allocating 1 GiB.
    constexpr std::uint64_t kSmall = 4096;
    std::unique_ptr<Common::MemoryFile> file = Common::CreateMemoryFile(kSmall);
    auto writeText = [&file](const std::string& text) {
        std::uint32_t count = 99;
        file->Write(text.data(), static_cast<std::uint32_t>(text.size()), &count);
        return count;
    };
    // At 4095 only one byte fits below 4096, so "xy" stores just 'x', the size becomes exactly the
    // limit and the gap before it, checked at byte 2048, is zero.
    file->Seek(kSmall - 1);
    EXPECT_EQ(writeText("xy"), 1u);
    EXPECT_EQ(file->Size(), kSmall);
    EXPECT_EQ(file->GetData()[kSmall - 1], 'x');
    EXPECT_EQ(file->GetData()[kSmall / 2], '\0');
    // Position is now 4096, the limit, so this write takes nothing and still records no error.
    EXPECT_EQ(writeText("z"), 0u);
    EXPECT_TRUE(file->LastError().IsEmpty());

    Write(*file, "z", 1);
    // TakeLastError both checks and removes the DiskFull record, which is why the error is empty
    // again two lines further on.
    ExpectFileError(file->TakeLastError(), 0x40004, Msg::DiskFull, "Write");

    // Shrinking to 3 and growing back to 4096 zero-fills the regrown tail, so the 'x' at byte 4095
    // is gone.
    file->Truncate(3);
    file->Truncate(kSmall);
    EXPECT_TRUE(file->LastError().IsEmpty());
    EXPECT_EQ(file->Size(), kSmall);
    EXPECT_EQ(file->GetData()[kSmall - 1], '\0');

    // Growing one byte past the limit is refused with kind 0x40003 named "Truncate", and the size
    // stays at 4096.
    file->Truncate(kSmall + 1);
    ExpectFileError(file->LastError(), 0x40003, Msg::FileWriteError, "Truncate");
    EXPECT_EQ(file->Size(), kSmall);

    // No creator gets more than the program's own limit.
    EXPECT_EQ(Common::CreateMemoryFile(kLimit * 2)->Limit(), kLimit);
}

// Once Truncate has failed, data operations do nothing until the error is taken
// out, while positioning, Size and GetData keep answering.
TEST_F(MemoryFileTest, FailureIsStickyUntilTaken) {
    WriteText("abc");
    // 2^32 lies far past the 1 GiB limit, so this Truncate fails; the record's address is kept to
    // show later calls neither replace nor add to it.
    file->Truncate(0x100000000ULL);
    const Common::ErrorRecord* failure = file->LastError().chain;
    ASSERT_NE(failure, nullptr);

    // With the failure pending, writes and reads report 0 bytes and Truncate(1) leaves all 3
    // bytes, while Seek, Size and GetData still work.
    EXPECT_EQ(WriteText("zz"), 0u);
    char buffer[4];
    std::uint32_t count = 99;
    file->Seek(0);
    file->Read(buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u);
    file->Truncate(1);
    EXPECT_EQ(file->Seek(1), 1u);
    EXPECT_EQ(file->Size(), 3u);
    EXPECT_EQ(Content(), "abc");
    EXPECT_EQ(file->LastError().chain, failure);

    // Taking the error hands back the 0x40003 failure and clears it; the write then goes to
    // position 1, set by the Seek above, turning "abc" into "aZZ".
    EXPECT_EQ(file->TakeLastError().Kind(), 0x40003u);
    EXPECT_EQ(WriteText("ZZ"), 2u);
    EXPECT_EQ(Content(), "aZZ");
}

TEST_F(MemoryFileTest, LocksAndControlRequestsAreNotSupported) {
    file->LockShared(0, 1, false);
    // Each unsupported call records kind 0x4000E with its own method name, and TakeLastError
    // clears it before the next call is checked.
    ExpectFileError(file->TakeLastError(), 0x4000E, Msg::OperationNotSupported, "LockShared");
    file->LockExclusive(0, 1, false);
    ExpectFileError(file->TakeLastError(), 0x4000E, Msg::OperationNotSupported, "LockExclusive");
    file->Unlock(0, 1);
    ExpectFileError(file->TakeLastError(), 0x4000E, Msg::OperationNotSupported, "Unlock");
    AppendModeRequest request{IoctlCodes::kSetAppendMode};
    file->IOCTL(&request);
    ExpectFileError(file->TakeLastError(), 0x4000E, Msg::OperationNotSupported, "IOCTL");
    // Flush is accepted and records nothing, unlike the lock and control calls.
    file->Flush();
    EXPECT_TRUE(file->LastError().IsEmpty());
}

}  // namespace
