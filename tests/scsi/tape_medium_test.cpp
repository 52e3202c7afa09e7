// The tape itself: what is written reads back byte for byte, writing in the
// middle drops what followed, the capacity and the early-warning zone hold,
// and a tape kept in a named store survives into a new medium object.
#include <gtest/gtest.h>

#include "tape_test_helpers.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <numeric>

#include "emulator/tape_medium.h"
#include "support/temp_dir.h"

namespace {

using TapeTest::Bytes;

using Emulator::TapeMedium;
using Emulator::TapeMediumProperties;
using Emulator::TapeObjectKind;

std::vector<std::uint8_t> ReadBack(const TapeMedium& medium, std::uint64_t position, std::size_t room) {
    std::vector<std::uint8_t> out(room, 0xEE);
    out.resize(medium.ReadBlock(position, out));
    return out;
}

TEST(TapeMediumTest, BlocksAndFilemarksReadBackWhereTheyWereWritten) {
    TapeMedium medium;
    EXPECT_EQ(medium.WriteBlock(Bytes(1000, 1)), TapeMedium::WriteOutcome::Written);
    EXPECT_EQ(medium.WriteFilemark(), TapeMedium::WriteOutcome::Written);
    EXPECT_EQ(medium.WriteBlock(Bytes(3, 9)), TapeMedium::WriteOutcome::Written);
    EXPECT_EQ(medium.ObjectCount(), 3u);
    EXPECT_TRUE(medium.AtEndOfData());
    EXPECT_EQ(medium.UsedBytes(), 1003u);
    EXPECT_EQ(medium.FilemarksBefore(3), 1u);
    EXPECT_EQ(medium.ObjectAt(1).kind, TapeObjectKind::Filemark);

    EXPECT_EQ(ReadBack(medium, 0, 2000), Bytes(1000, 1));
    EXPECT_EQ(ReadBack(medium, 2, 3), Bytes(3, 9));
    // A smaller buffer takes the start of the block.
    EXPECT_EQ(ReadBack(medium, 0, 10), Bytes(10, 1));
    std::vector<std::uint8_t> room(4);
    EXPECT_THROW(medium.ReadBlock(1, room), std::logic_error);
}

TEST(TapeMediumTest, WritingInTheMiddleDropsEverythingAfterTheHead) {
    TapeMedium medium;
    medium.WriteBlock(Bytes(100, 1));
    medium.WriteFilemark();
    medium.WriteBlock(Bytes(200, 2));
    medium.MoveTo(1);
    medium.WriteBlock(Bytes(50, 3));
    EXPECT_EQ(medium.ObjectCount(), 2u);
    EXPECT_EQ(medium.UsedBytes(), 150u);
    EXPECT_EQ(ReadBack(medium, 1, 200), Bytes(50, 3));
    medium.MoveTo(1);
    medium.EraseFromHead();
    EXPECT_EQ(medium.ObjectCount(), 1u);
    EXPECT_EQ(ReadBack(medium, 0, 200), Bytes(100, 1));
    // A position past the end of data stops there.
    medium.MoveTo(99);
    EXPECT_EQ(medium.Position(), 1u);
}

TEST(TapeMediumTest, CapacityAndEarlyWarning) {
    TapeMediumProperties properties;
    properties.capacityBytes = 1000;
    properties.earlyWarningBytes = 100;
    TapeMedium medium(properties);
    EXPECT_EQ(medium.WriteBlock(Bytes(900, 0)), TapeMedium::WriteOutcome::Written);
    EXPECT_FALSE(medium.InEarlyWarningZone());
    EXPECT_EQ(medium.WriteBlock(Bytes(50, 0)), TapeMedium::WriteOutcome::WrittenInEarlyWarning);
    EXPECT_TRUE(medium.InEarlyWarningZone());
    EXPECT_EQ(medium.WriteBlock(Bytes(51, 0)), TapeMedium::WriteOutcome::NoSpace);
    EXPECT_EQ(medium.ObjectCount(), 2u);  // nothing of the refused block
    EXPECT_EQ(medium.WriteBlock(Bytes(50, 0)), TapeMedium::WriteOutcome::WrittenInEarlyWarning);
    EXPECT_EQ(medium.UsedBytes(), 1000u);
    // Back before the zone the head is out of it again.
    medium.MoveTo(1);
    EXPECT_FALSE(medium.InEarlyWarningZone());
}

TEST(TapeMediumTest, ContentsRecordedWithoutBytesReadAsZeros) {
    TapeMedium medium;
    medium.AppendUnwritten(TapeObjectKind::Block, 3, 4096);
    medium.AppendUnwritten(TapeObjectKind::Filemark, 1, 0);
    EXPECT_EQ(medium.ObjectCount(), 4u);
    EXPECT_EQ(medium.UsedBytes(), 3u * 4096);
    EXPECT_EQ(ReadBack(medium, 2, 4096), std::vector<std::uint8_t>(4096, 0));
    medium.MoveTo(4);
    medium.WriteBlock(Bytes(10, 5));
    EXPECT_EQ(ReadBack(medium, 4, 10), Bytes(10, 5));
}

TEST(TapeMediumTest, ANamedStoreCarriesTheTapeToANewMedium) {
    TestSupport::TempDir folder;
    TapeMediumProperties properties;
    properties.storePath = folder.Path() + "/tape.bin";
    std::vector<Emulator::TapeObject> objects;
    {
        TapeMedium first(properties);
        first.WriteBlock(Bytes(300, 4));
        first.WriteFilemark();
        first.WriteBlock(Bytes(20, 8));
        objects = first.Objects();
    }
    TapeMedium second(properties);
    second.Restore(objects, 1);
    EXPECT_EQ(second.Position(), 1u);
    EXPECT_EQ(ReadBack(second, 0, 300), Bytes(300, 4));
    EXPECT_EQ(ReadBack(second, 2, 20), Bytes(20, 8));
}

}  // namespace

namespace tape_medium_test {

// Both stores keep what was written, wherever the blocks fall: across the
// chunks and windows the stores keep, small blocks gathered and large ones
// passed straight through, overwritten after being read, cut back and grown.
TEST(TapeMediumTest, EveryStoreReadsBackWhatWasWritten) {
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory" : "file");
        TapeMediumProperties properties;
        properties.inMemory = inMemory;
        TapeMedium medium(properties);
        const std::size_t sizes[] = {16384, 1, 3 << 20, 1000, 65536, (1 << 20) - 7, 5};
        for (std::size_t i = 0; i < 40; ++i)
            ASSERT_EQ(medium.WriteBlock(Bytes(sizes[i % std::size(sizes)], static_cast<std::uint8_t>(i))),
                      TapeMedium::WriteOutcome::Written);
        for (std::size_t i = 0; i < 40; ++i)
            ASSERT_EQ(ReadBack(medium, i, 4 << 20), Bytes(sizes[i % std::size(sizes)], static_cast<std::uint8_t>(i)))
                << i;
        // Read, then overwritten from the middle: the new bytes read back, not
        // what was read before.
        EXPECT_EQ(ReadBack(medium, 10, 4 << 20), Bytes(sizes[10 % std::size(sizes)], 10));
        medium.MoveTo(9);
        medium.WriteBlock(Bytes(70000, 200));
        medium.WriteBlock(Bytes(100, 201));
        EXPECT_EQ(medium.ObjectCount(), 11u);
        EXPECT_EQ(ReadBack(medium, 9, 1 << 20), Bytes(70000, 200));
        EXPECT_EQ(ReadBack(medium, 10, 1 << 20), Bytes(100, 201));
        EXPECT_EQ(ReadBack(medium, 8, 4 << 20), Bytes(sizes[8 % std::size(sizes)], 8));
        // Cut back into a block's middle of the store, then grown without
        // bytes: what lay there before reads as zeros.
        medium.MoveTo(10);
        medium.EraseFromHead();
        medium.AppendUnwritten(TapeObjectKind::Block, 2, 3000);
        EXPECT_EQ(ReadBack(medium, 10, 3000), std::vector<std::uint8_t>(3000, 0));
        EXPECT_EQ(ReadBack(medium, 11, 3000), std::vector<std::uint8_t>(3000, 0));
        EXPECT_EQ(ReadBack(medium, 9, 1 << 20), Bytes(70000, 200));
    }
}

// Small blocks reach the file together, and all of them by the next Flush
// (the device flushes after every command), so that another process that
// reads the named store finds them.
TEST(TapeMediumTest, ANamedStoreHoldsEveryBlockOnceFlushed) {
    TestSupport::TempDir folder;
    TapeMediumProperties properties;
    properties.storePath = folder.Path() + "/tape.bin";
    TapeMedium medium(properties);
    for (std::uint8_t i = 0; i < 8; ++i) medium.WriteBlock(Bytes(16384, i));
    const auto fileSize = [&] {
        std::ifstream file(properties.storePath, std::ios::binary | std::ios::ate);
        return static_cast<std::uint64_t>(file.tellg());
    };
    EXPECT_EQ(fileSize(), 0u);
    medium.Flush();
    EXPECT_EQ(fileSize(), 8u * 16384);
    std::ifstream file(properties.storePath, std::ios::binary);
    std::vector<std::uint8_t> last(16384);
    file.seekg(7 * 16384);
    file.read(reinterpret_cast<char*>(last.data()), static_cast<std::streamsize>(last.size()));
    EXPECT_EQ(last, Bytes(16384, 7));
}

// A tape moved into a named file takes along the bytes written and leaves the
// declared contents as holes: gigabytes of them cost no disk.
TEST(TapeMediumTest, KeptInANamedFileTheTapeReadsTheSame) {
    TestSupport::TempDir folder;
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory" : "file");
        TapeMediumProperties properties;
        properties.inMemory = inMemory;
        properties.capacityBytes = std::uint64_t{1} << 40;
        TapeMedium medium(properties);
        medium.WriteBlock(Bytes(5000, 3));
        medium.WriteFilemark();
        medium.AppendUnwritten(TapeObjectKind::Block, 2000000, 65536);
        const std::string path = folder.Path() + (inMemory ? "/memory.bin" : "/file.bin");
        medium.KeepIn(path);
        EXPECT_EQ(medium.Properties().storePath, path);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_LE(status.st_size, 1 << 20);
        EXPECT_EQ(ReadBack(medium, 0, 5000), Bytes(5000, 3));
        EXPECT_EQ(ReadBack(medium, 1500000, 65536), std::vector<std::uint8_t>(65536, 0));
        medium.MoveTo(medium.ObjectCount());
        medium.WriteBlock(Bytes(10, 9));
        EXPECT_EQ(ReadBack(medium, medium.ObjectCount() - 1, 10), Bytes(10, 9));
    }
}

}  // namespace tape_medium_test
