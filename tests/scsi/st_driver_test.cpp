// The tape nodes behave as the Linux tape driver makes them behave: what open
// and close send, the errors of reads and writes, the MTIOCTOP operations with
// the file and block numbers MTIOCGET reports, and SCSI-level faults showing
// as the driver shows them.
#include <fcntl.h>
#include <sys/mtio.h>

#include <gtest/gtest.h>

#include "tape_test_helpers.h"

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "core/linex/device_node.h"
#include "emulator/emulator_fixture.h"
#include "emulator/ssc_state.h"
#include "emulator/st_driver.h"

namespace {

using TapeTest::Bytes;
using TapeTest::TapeDriveIdentity;
using Emulator::ContentRun;

namespace Node = Linex::DeviceNode;
using Emulator::NodeKind;

class StDriverTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        drive = host.AddDevice("drive0", TapeDriveIdentity());
        host.AddNode("/dev/st0", drive, 0, NodeKind::Tape);
        host.AddNode("/dev/nst0", drive, 0, NodeKind::TapeNoRewind);
    }

    int OpenTape(const char* path, int flags = O_RDWR) { return Node::Open(path, flags); }

    // -errno of a failed call, else the call's result.
    static long Result(long value) { return value < 0 ? -errno : value; }

    long Op(int fd, short op, int count = 1) {
        mtop operation{op, count};
        return Result(Node::TapeOperation(fd, &operation));
    }

    long Write(int fd, const std::vector<std::uint8_t>& bytes) {
        return Result(Node::Write(fd, bytes.data(), bytes.size()));
    }

    long Read(int fd, std::vector<std::uint8_t>& into) { return Result(Node::Read(fd, into.data(), into.size())); }

    mtget Status(int fd) {
        mtget status{};
        EXPECT_EQ(Node::TapeGetStatus(fd, &status), 0);
        return status;
    }

    Emulator::TapeMedium& Medium() { return *drive->State().medium.cartridge->medium; }

    // Puts a new cartridge with these contents in the drive.
    std::shared_ptr<Emulator::Cartridge> Insert(std::vector<ContentRun> contents, bool writeProtected = false) {
        drive->TakeCartridge();
        auto cartridge = std::make_shared<Emulator::Cartridge>();
        cartridge->contents = std::move(contents);
        cartridge->writeProtected = writeProtected;
        drive->InsertCartridge(cartridge);
        return cartridge;
    }

    std::shared_ptr<Emulator::EmulatedDevice> drive;
};

TEST_F(StDriverTest, OneOpenAtATimeAndTheUnitAttentionIsAbsorbedAtOpen) {
    drive->RaiseUnitAttention(Emulator::kPowerOnReset);
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(OpenTape("/dev/st0"), -1);
    EXPECT_EQ(errno, EBUSY);
    // Open sent TEST UNIT READY until the attention was through, then asked
    // for the block limits and the block descriptor.
    std::vector<std::uint8_t> opcodes;
    for (const auto& cdb : drive->ReceivedCdbs()) opcodes.push_back(cdb[0]);
    EXPECT_EQ(opcodes, (std::vector<std::uint8_t>{0x00, 0x00, 0x05, 0x1A}));
    EXPECT_TRUE(GMT_ONLINE(Status(fd).mt_gstat));
    EXPECT_EQ(Node::Close(fd), 0);
    const int again = OpenTape("/dev/st0");
    EXPECT_GE(again, 0);
    EXPECT_EQ(Node::Close(again), 0);
}

TEST_F(StDriverTest, OpenWithoutTapeAndOnAWriteProtectedTape) {
    drive->TakeCartridge();
    EXPECT_EQ(OpenTape("/dev/nst0", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOMEDIUM);
    // Without waiting the open succeeds, and the tape is missing at the first read.
    const int fd = OpenTape("/dev/nst0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(GMT_DR_OPEN(Status(fd).mt_gstat));
    EXPECT_FALSE(GMT_ONLINE(Status(fd).mt_gstat));
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(Read(fd, buffer), -ENOMEDIUM);
    EXPECT_EQ(Node::Close(fd), 0);

    auto cartridge = std::make_shared<Emulator::Cartridge>();
    cartridge->writeProtected = true;
    drive->InsertCartridge(cartridge);
    // The new cartridge is becoming ready and raises an attention: open waits both out.
    EXPECT_EQ(OpenTape("/dev/nst0", O_RDWR), -1);
    EXPECT_EQ(errno, EROFS);
    const int reader = OpenTape("/dev/nst0", O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(GMT_WR_PROT(Status(reader).mt_gstat));
    EXPECT_EQ(Op(reader, MTWEOF), -EACCES);
    EXPECT_EQ(Node::Close(reader), 0);
}

struct CloseCase {
    const char* name;
    const char* node;
    bool writes;
    std::uint64_t objects;   // on the tape after close
    std::uint64_t position;  // of the head after close
};

class StCloseTest : public StDriverTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(StCloseTest, CloseEndsTheFileAndRewindsOnlyTheRewindingNode) {
    const CloseCase& c = GetParam();
    const int fd = OpenTape(c.node);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Write(fd, Bytes(1024, 1)), 1024);
    if (!c.writes) {
        ASSERT_EQ(Op(fd, MTBSR), 0);  // the last operation is no longer a write
    }
    EXPECT_EQ(Node::Close(fd), 0);
    EXPECT_EQ(Medium().ObjectCount(), c.objects);
    EXPECT_EQ(Medium().Position(), c.position);
}

INSTANTIATE_TEST_SUITE_P(Nodes, StCloseTest,
                         ::testing::Values(CloseCase{"RewindingAfterWrite", "/dev/st0", true, 2, 0},
                                           CloseCase{"NoRewindAfterWrite", "/dev/nst0", true, 2, 2},
                                           CloseCase{"NoRewindAfterSpacing", "/dev/nst0", false, 1, 0},
                                           CloseCase{"RewindingAfterSpacing", "/dev/st0", false, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StDriverTest, VariableBlocksReadBackFileByFileUntilTheEndOfData) {
    int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Write(fd, Bytes(1000, 1)), 1000);
    EXPECT_EQ(Write(fd, Bytes(10, 2)), 10);
    EXPECT_EQ(Op(fd, MTWEOF), 0);
    EXPECT_EQ(Write(fd, Bytes(300, 3)), 300);
    EXPECT_EQ(Node::Close(fd), 0);  // writes the second filemark
    fd = OpenTape("/dev/nst0", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Op(fd, MTREW), 0);

    std::vector<std::uint8_t> buffer(4096);
    ASSERT_EQ(Read(fd, buffer), 1000);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, Bytes(1000, 1).begin()));
    std::vector<std::uint8_t> small(4);
    EXPECT_EQ(Read(fd, small), -ENOMEM);  // the 10-byte block does not fit, and is passed
    EXPECT_EQ(Read(fd, buffer), 0);      // the filemark
    mtget status = Status(fd);
    EXPECT_EQ(status.mt_fileno, 1);
    EXPECT_EQ(status.mt_blkno, 0);
    EXPECT_TRUE(GMT_EOF(status.mt_gstat));
    ASSERT_EQ(Read(fd, buffer), 300);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(Status(fd).mt_blkno, 1);
    EXPECT_EQ(Read(fd, buffer), 0);  // the second filemark
    EXPECT_EQ(Read(fd, buffer), 0);  // the end of data
    EXPECT_TRUE(GMT_EOD(Status(fd).mt_gstat));
    EXPECT_EQ(Read(fd, buffer), -EIO);
    EXPECT_EQ(Write(fd, Bytes(4, 0)), -EBADF);  // opened for reading
    EXPECT_EQ(Node::Close(fd), 0);
}

TEST_F(StDriverTest, FixedBlockModeMovesWholeBlocks) {
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Op(fd, MTSETBLK, 512), 0);
    EXPECT_EQ(Status(fd).mt_dsreg & MT_ST_BLKSIZE_MASK, 512);
    EXPECT_EQ(Op(fd, MTSETBLK, 0x7FFFFFF), -EINVAL);  // beyond the drive's limits
    EXPECT_EQ(Write(fd, Bytes(1536, 5)), 1536);
    EXPECT_EQ(Write(fd, Bytes(100, 5)), -EINVAL);
    EXPECT_EQ(Status(fd).mt_blkno, 3);
    EXPECT_EQ(Op(fd, MTWEOF), 0);
    EXPECT_EQ(Medium().ObjectCount(), 4u);
    EXPECT_EQ(Medium().ObjectAt(2).length, 512u);
    EXPECT_EQ(Op(fd, MTREW), 0);
    std::vector<std::uint8_t> buffer(1024);
    EXPECT_EQ(Read(fd, buffer), 1024);
    EXPECT_EQ(buffer, Bytes(1024, 5));
    // One block before the filemark: the data comes now, the filemark next.
    EXPECT_EQ(Read(fd, buffer), 512);
    EXPECT_EQ(Read(fd, buffer), 0);
    EXPECT_EQ(Status(fd).mt_fileno, 1);
    EXPECT_EQ(Node::Close(fd), 0);
}

struct MoveCase {
    const char* name;
    std::vector<std::pair<short, int>> operations;  // applied to a tape of 3 files of 2 blocks
    long lastResult;
    long fileNumber;
    long blockNumber;
    std::uint64_t position;  // the drive's logical object
};

class StMoveTest : public StDriverTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(StMoveTest, OperationsKeepTheFileAndBlockNumbers) {
    const MoveCase& c = GetParam();
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    for (int file = 0; file < 3; ++file) {
        ASSERT_EQ(Write(fd, Bytes(64, 1)), 64);
        ASSERT_EQ(Write(fd, Bytes(64, 2)), 64);
        ASSERT_EQ(Op(fd, MTWEOF), 0);
    }
    ASSERT_EQ(Op(fd, MTREW), 0);
    long result = 0;
    for (const auto& [op, count] : c.operations) result = Op(fd, op, count);
    EXPECT_EQ(result, c.lastResult);
    const mtget status = Status(fd);
    EXPECT_EQ(status.mt_fileno, c.fileNumber);
    EXPECT_EQ(status.mt_blkno, c.blockNumber);
    EXPECT_EQ(Medium().Position(), c.position);
    mtpos position{};
    ASSERT_EQ(Node::TapeGetPosition(fd, &position), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(position.mt_blkno), c.position);
    EXPECT_EQ(Node::Close(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, StMoveTest,
    ::testing::Values(MoveCase{"ForwardFiles", {{MTFSF, 2}}, 0, 2, 0, 6},
                      MoveCase{"ForwardRecords", {{MTFSR, 1}}, 0, 0, 1, 1},
                      MoveCase{"ForwardRecordsOverAFilemark", {{MTFSR, 3}}, -EIO, 1, 0, 3},
                      MoveCase{"BackFileLeavesTheBlockUnknown", {{MTFSF, 2}, {MTBSF, 1}}, 0, 1, -1, 5},
                      MoveCase{"ForwardFileMarkStopsBeforeTheMark", {{MTFSFM, 1}}, 0, 0, -1, 2},
                      MoveCase{"BackPastTheBeginning", {{MTFSF, 1}, {MTBSF, 3}}, -EIO, 0, 0, 0},
                      MoveCase{"ForwardPastTheEnd", {{MTFSF, 5}}, -EIO, 3, -1, 9},
                      MoveCase{"ForwardRecordsIntoTheEnd", {{MTFSF, 3}, {MTFSR, 2}}, -EIO, 3, 0, 9},
                      MoveCase{"BackRecordStopsAtAFilemark", {{MTFSF, 1}, {MTBSR, 1}}, -EIO, 0, -1, 2},
                      MoveCase{"EndOfData", {{MTEOM, 1}}, 0, 3, -1, 9},
                      MoveCase{"FastEndOfDataLosesTheFile",
                               {{MTSETDRVBUFFER, static_cast<int>(MT_ST_SETBOOLEANS | MT_ST_FAST_MTEOM)}, {MTEOM, 1}},
                               0, -1, -1, 9},
                      MoveCase{"SeekLosesTheNumbers", {{MTSEEK, 4}}, 0, -1, -1, 4},
                      MoveCase{"SeekToTheBeginning", {{MTFSF, 1}, {MTSEEK, 0}}, 0, 0, 0, 0},
                      MoveCase{"SeekPastTheEnd", {{MTSEEK, 40}}, -EIO, -1, -1, 9},
                      MoveCase{"Rewind", {{MTFSF, 2}, {MTREW, 1}}, 0, 0, 0, 0},
                      MoveCase{"TellIsNotAnOperation", {{MTTELL, 1}}, -ENOSYS, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StDriverTest, EarlyWarningThenOneTrailerThenNoSpace) {
    drive->AddTapeFault({Emulator::TapeFault::Kind::EarlyWarning, 2, 0});
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Write(fd, Bytes(100, 0)), 100);
    EXPECT_EQ(Write(fd, Bytes(100, 0)), 100);
    EXPECT_EQ(Write(fd, Bytes(100, 0)), 100);  // reaches early warning, written
    EXPECT_TRUE(GMT_EOT(Status(fd).mt_gstat));
    EXPECT_EQ(Write(fd, Bytes(100, 0)), -ENOSPC);
    EXPECT_EQ(Write(fd, Bytes(100, 0)), 100);  // the trailer
    EXPECT_EQ(Write(fd, Bytes(100, 0)), -ENOSPC);
    EXPECT_EQ(Medium().ObjectCount(), 4u);
    EXPECT_EQ(Node::Close(fd), 0);
    EXPECT_EQ(Medium().ObjectAt(4).kind, Emulator::TapeObjectKind::Filemark);
}

TEST_F(StDriverTest, TheEndOfTheTapeRefusesTheBlockThatDoesNotFit) {
    drive->TakeCartridge();
    auto cartridge = std::make_shared<Emulator::Cartridge>();
    cartridge->capacityBytes = 1000;
    drive->InsertCartridge(cartridge);
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Write(fd, Bytes(900, 0)), 900);
    EXPECT_EQ(Write(fd, Bytes(200, 0)), -ENOSPC);
    EXPECT_TRUE(GMT_EOT(Status(fd).mt_gstat));
    EXPECT_EQ(Medium().ObjectCount(), 1u);
    EXPECT_EQ(Node::Close(fd), 0);
}

TEST_F(StDriverTest, FaultsOfTheTapeAndOfTheCommandReachTheReader) {
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    for (std::uint8_t block = 0; block < 4; ++block) ASSERT_EQ(Write(fd, Bytes(32, block)), 32);
    ASSERT_EQ(Op(fd, MTREW), 0);
    drive->AddTapeFault({Emulator::TapeFault::Kind::MediumError, 1, 1});
    drive->AddTapeFault({Emulator::TapeFault::Kind::ChangedData, 2, 1});
    Emulator::FaultRule readFails;
    readFails.opcode = 0x08;
    readFails.skip = 3;
    readFails.action.kind = Emulator::FaultAction::Kind::TransportErrno;
    readFails.action.value = EIO;
    drive->AddFault(readFails);

    std::vector<std::uint8_t> buffer(32);
    EXPECT_EQ(Read(fd, buffer), 32);
    EXPECT_EQ(buffer, Bytes(32, 0));
    EXPECT_EQ(Read(fd, buffer), -EIO);  // the medium error of block 1
    EXPECT_EQ(Read(fd, buffer), 32);
    EXPECT_NE(buffer, Bytes(32, 2));  // block 2 read back altered
    EXPECT_EQ(Read(fd, buffer), -EIO);  // the driver's transport failed
    EXPECT_EQ(Node::Close(fd), 0);
}

TEST_F(StDriverTest, OfflineLoadCompressionAndPartitions) {
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Op(fd, MTCOMPRESSION, 0), 0);
    EXPECT_FALSE(Emulator::DriveState(*drive).compression);
    EXPECT_EQ(Op(fd, MTCOMPRESSION, 1), 0);
    EXPECT_TRUE(Emulator::DriveState(*drive).compression);
    // Partitions are refused until the driver option allows them; this drive has one.
    EXPECT_EQ(Op(fd, MTSETPART, 1), -EINVAL);
    EXPECT_EQ(Op(fd, MTSETDRVBUFFER, static_cast<int>(MT_ST_SETBOOLEANS | MT_ST_CAN_PARTITIONS)), 0);
    EXPECT_EQ(Op(fd, MTSETPART, 1), -EIO);
    EXPECT_EQ(Op(fd, MTOFFL), 0);
    EXPECT_FALSE(drive->State().medium.threaded);
    EXPECT_TRUE(GMT_DR_OPEN(Status(fd).mt_gstat));
    std::vector<std::uint8_t> buffer(16);
    EXPECT_EQ(Read(fd, buffer), -ENOMEDIUM);
    EXPECT_EQ(Op(fd, MTLOAD), 0);
    EXPECT_TRUE(drive->State().medium.threaded);
    EXPECT_EQ(Node::Close(fd), 0);
}

// The end of data reads as nothing only for the first read right after a
// filemark; at the start of a blank tape, behind a block, and on every read
// after that the driver answers EIO and no longer knows the block number. It
// keeps that state per drive: a new open of the same tape changes nothing.
struct EndOfDataCase {
    const char* name;
    std::vector<ContentRun> contents;
    std::vector<long> reads;  // results of reads of 4 KiB from the beginning
    long fileNumber;          // after the last of them
    bool endOfData;           // GMT_EOD after the last of them
};

class StEndOfDataTest : public StDriverTest, public ::testing::WithParamInterface<EndOfDataCase> {};

TEST_P(StEndOfDataTest, ReadsAtTheEndOfDataFailOnceTheDriverMetIt) {
    const EndOfDataCase& c = GetParam();
    Insert(c.contents);
    int fd = OpenTape("/dev/nst0", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> buffer(4096);
    for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(Read(fd, buffer), c.reads[i]) << "read " << i;
    mtget status = Status(fd);
    EXPECT_EQ(status.mt_fileno, c.fileNumber);
    EXPECT_EQ(status.mt_blkno, -1);
    EXPECT_EQ(GMT_EOD(status.mt_gstat) != 0, c.endOfData);
    EXPECT_FALSE(GMT_BOT(status.mt_gstat));
    EXPECT_FALSE(GMT_EOF(status.mt_gstat));
    EXPECT_EQ(Node::Close(fd), 0);
    fd = OpenTape("/dev/nst0", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Read(fd, buffer), -EIO);
    EXPECT_EQ(Read(fd, buffer), -EIO);
    EXPECT_EQ(Status(fd).mt_fileno, c.fileNumber);
    EXPECT_EQ(Node::Close(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, StEndOfDataTest,
    ::testing::Values(
        EndOfDataCase{"Blank", {}, {-EIO, -EIO, -EIO}, 0, false},
        EndOfDataCase{"BlockWithoutFilemark", {{ContentRun::Kind::Blocks, 1, 512}}, {512, -EIO, -EIO}, 0, false},
        EndOfDataCase{"BlockAndFilemark",
                      {{ContentRun::Kind::Blocks, 1, 512}, {ContentRun::Kind::Filemarks, 1}},
                      {512, 0, 0, -EIO, -EIO},
                      1,
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

// MTEOM on a tape of one block: the driver spaces over files, meets the end of
// data and knows the file it is in but not the block.
TEST_F(StDriverTest, EndOfDataBehindOneBlockIsNeitherTheBeginningNorAFilemark) {
    Insert({{ContentRun::Kind::Blocks, 1, 512}});
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Op(fd, MTEOM), 0);
    const mtget status = Status(fd);
    EXPECT_EQ(status.mt_fileno, 0);
    EXPECT_EQ(status.mt_blkno, -1);
    EXPECT_TRUE(GMT_EOD(status.mt_gstat));
    EXPECT_FALSE(GMT_BOT(status.mt_gstat));
    EXPECT_FALSE(GMT_EOF(status.mt_gstat));
    EXPECT_EQ(Medium().Position(), 1u);
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(Read(fd, buffer), -EIO);
    // Writing there appends, and the driver counts from what it knows.
    EXPECT_EQ(Write(fd, Bytes(512, 1)), 512);
    EXPECT_FALSE(GMT_EOD(Status(fd).mt_gstat));
    EXPECT_EQ(Node::Close(fd), 0);
}

// Without a ready tape the driver knows neither file nor block, whether the
// drive is empty or still loading one; only an empty drive reports its door
// open. Immediate report is the driver's own write-behind, on by default.
TEST_F(StDriverTest, WithoutAReadyTapeTheNumbersAreUnknown) {
    drive->TakeCartridge();
    int fd = OpenTape("/dev/nst0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    mtget status = Status(fd);
    EXPECT_EQ(status.mt_fileno, -1);
    EXPECT_EQ(status.mt_blkno, -1);
    EXPECT_EQ(static_cast<unsigned long>(status.mt_gstat), GMT_DR_OPEN(~0ul) | GMT_IM_REP_EN(~0ul));
    EXPECT_EQ(status.mt_dsreg, 0);
    EXPECT_EQ(Node::Close(fd), 0);

    Insert({});  // still loading when the driver looks
    fd = OpenTape("/dev/nst0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    status = Status(fd);
    EXPECT_EQ(status.mt_fileno, -1);
    EXPECT_EQ(status.mt_blkno, -1);
    EXPECT_EQ(static_cast<unsigned long>(status.mt_gstat), GMT_IM_REP_EN(~0ul));
    EXPECT_EQ(Node::Close(fd), 0);
    // Once it is loaded, an open that waits finds the tape at its beginning.
    fd = OpenTape("/dev/nst0", O_RDONLY);
    ASSERT_GE(fd, 0);
    status = Status(fd);
    EXPECT_EQ(status.mt_fileno, 0);
    EXPECT_EQ(status.mt_blkno, 0);
    EXPECT_TRUE(GMT_BOT(status.mt_gstat) && GMT_ONLINE(status.mt_gstat));
    EXPECT_EQ(Node::Close(fd), 0);
}

// MTERASE counts the tape as starting over; MTLOAD checks the new tape as an
// open does, so its density and write protection show.
TEST_F(StDriverTest, EraseStartsOverAndLoadChecksTheNewTape) {
    int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Write(fd, Bytes(512, 1)), 512);
    ASSERT_EQ(Op(fd, MTWEOF), 0);
    ASSERT_EQ(Status(fd).mt_fileno, 1);
    EXPECT_EQ(Op(fd, MTERASE), 0);
    mtget status = Status(fd);
    EXPECT_EQ(status.mt_fileno, 0);
    EXPECT_EQ(status.mt_blkno, 0);
    EXPECT_EQ(Node::Close(fd), 0);

    // A write-protected cartridge waits in the drive for LOAD.
    drive->SetAutoLoad(false);
    Insert({}, true);
    fd = OpenTape("/dev/nst0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    status = Status(fd);
    EXPECT_TRUE(GMT_DR_OPEN(status.mt_gstat));
    EXPECT_EQ((status.mt_dsreg & MT_ST_DENSITY_MASK) >> MT_ST_DENSITY_SHIFT, 0);
    EXPECT_EQ(Op(fd, MTLOAD), 0);
    status = Status(fd);
    EXPECT_EQ((status.mt_dsreg & MT_ST_DENSITY_MASK) >> MT_ST_DENSITY_SHIFT,
              Emulator::DriveState(*drive).densityCode);
    EXPECT_NE(Emulator::DriveState(*drive).densityCode, 0);
    EXPECT_TRUE(GMT_WR_PROT(status.mt_gstat));
    EXPECT_TRUE(GMT_ONLINE(status.mt_gstat));
    EXPECT_TRUE(GMT_BOT(status.mt_gstat));
    EXPECT_EQ(Op(fd, MTERASE), -EACCES);
    EXPECT_EQ(Node::Close(fd), 0);
}

// A scenario sets the drive's largest block and what the host adapter carries
// in one command: in variable-block mode a read or write beyond the block
// limit is refused before anything is sent, and one the adapter cannot carry
// fails with EBUSY without reaching the drive or moving the numbers.
TEST_F(StDriverTest, BlockLimitAndHostAdapterLimitComeFromTheScenario) {
    host.Reset();
    Emulator::LoadScenarioText(host, R"({"devices": [{"name": "drive0", "kind": "tape", "maxBlockLength": "0x180000",
        "hostTransferLimit": 524288}], "nodes": [{"path": "/dev/nst0", "device": "drive0"}]})",
                               "limits.json");
    drive = host.FindDevice("drive0");
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    const auto writesSent = [&] {
        return std::count_if(drive->ReceivedCdbs().begin(), drive->ReceivedCdbs().end(),
                             [](const auto& cdb) { return cdb[0] == 0x0A; });
    };
    EXPECT_EQ(Write(fd, Bytes(512 * 1024, 1)), 512 * 1024);
    EXPECT_EQ(Write(fd, Bytes(0x180001, 2)), -EINVAL);
    EXPECT_EQ(Write(fd, Bytes(1024 * 1024, 3)), -EBUSY);
    EXPECT_EQ(writesSent(), 1);
    EXPECT_EQ(Status(fd).mt_blkno, 1);  // nothing reached the drive
    EXPECT_EQ(Op(fd, MTSETBLK, 0x180001), -EINVAL);
    EXPECT_EQ(Op(fd, MTREW), 0);
    std::vector<std::uint8_t> buffer(0x180001);
    EXPECT_EQ(Read(fd, buffer), -EINVAL);
    buffer.resize(1024 * 1024);
    EXPECT_EQ(Read(fd, buffer), -EBUSY);
    buffer.resize(512 * 1024);
    EXPECT_EQ(Read(fd, buffer), 512 * 1024);
    EXPECT_EQ(Node::Close(fd), 0);

    // READ BLOCK LIMITS reports the scenario's maximum.
    std::uint8_t limits[6] = {};
    const std::uint8_t readBlockLimits[6] = {0x05, 0, 0, 0, 0, 0};
    ASSERT_EQ(drive->Execute(readBlockLimits, limits).status, 0);
    EXPECT_EQ((limits[1] << 16) | (limits[2] << 8) | limits[3], 0x180000);
    for (const char* field : {"maxBlockLength", "hostTransferLimit"}) {
        const std::string changer = std::string(R"({"devices": [{"name": "robot", "kind": "changer", ")") + field + R"(": 1}]})";
        try {
            Emulator::LoadScenarioText(host, changer, "robot.json");
            ADD_FAILURE() << field << " accepted on a changer";
        } catch (const Emulator::ScenarioError& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("devices[0].") + field), std::string::npos) << error.what();
        }
    }
}

// Behind an adapter that carries 512 KiB a command, a read or write the
// adapter cannot map whole goes through the driver's buffer: 32 KiB, or one
// block when blocks are larger.
constexpr std::uint32_t kAdapterLimit = 512 * 1024;

class StAdapterLimitTest : public StDriverTest {
protected:
    void SetUp() override {
        StDriverTest::SetUp();
        Emulator::TapeDriverOf(*drive).SetTransferLimit(kAdapterLimit);
    }

    // The transfer lengths of the commands with this operation code received
    // since `from` commands had arrived, and whether each had the fixed bit.
    std::vector<std::pair<std::uint32_t, bool>> Sent(std::uint8_t opcode, std::size_t from) const {
        std::vector<std::pair<std::uint32_t, bool>> sent;
        const auto& cdbs = drive->ReceivedCdbs();
        for (std::size_t at = from; at < cdbs.size(); ++at)
            if (cdbs[at][0] == opcode)
                sent.emplace_back((cdbs[at][2] << 16) | (cdbs[at][3] << 8) | cdbs[at][4], cdbs[at][1] & 1);
        return sent;
    }

    // Bytes that differ from one 256-byte stretch to the next, so that data
    // sent from the wrong place shows.
    static std::vector<std::uint8_t> Numbered(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t at = 0; at < size; ++at) bytes[at] = static_cast<std::uint8_t>(at ^ (at >> 8) ^ (at >> 16));
        return bytes;
    }
};

struct SplitCase {
    const char* name;
    std::uint32_t blockSize;  // 0: variable blocks
    std::size_t bytes;        // one write, then one read of as many bytes
    std::size_t commands;     // WRITEs, then READs, each; 0: the call fails with EBUSY
    std::uint32_t length;     // the transfer length of each of them
};

void PrintTo(const SplitCase& split, std::ostream* out) { *out << split.name; }

class StSplitTest : public StAdapterLimitTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(StSplitTest, EachCommandCarriesWhatTheAdapterTakes) {
    const SplitCase& split = GetParam();
    const bool fixed = split.blockSize != 0;
    const int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Op(fd, MTSETBLK, static_cast<int>(split.blockSize)), 0);
    const auto expected = std::vector<std::pair<std::uint32_t, bool>>(split.commands, {split.length, fixed});
    const long whole = split.commands == 0 ? -EBUSY : static_cast<long>(split.bytes);
    const std::vector<std::uint8_t> data = Numbered(split.bytes);

    std::size_t from = drive->ReceivedCdbs().size();
    EXPECT_EQ(Write(fd, data), whole);
    EXPECT_EQ(Sent(0x0A, from), expected);
    const std::uint32_t blockBytes = fixed ? split.blockSize : static_cast<std::uint32_t>(split.bytes);
    const std::size_t blocks = split.commands == 0 ? 0 : split.bytes / blockBytes;
    EXPECT_EQ(Status(fd).mt_blkno, static_cast<long>(blocks));
    ASSERT_EQ(Medium().ObjectCount(), blocks);
    for (std::size_t block = 0; block < blocks; ++block) EXPECT_EQ(Medium().ObjectAt(block).length, blockBytes);

    ASSERT_EQ(Op(fd, MTREW), 0);
    std::vector<std::uint8_t> buffer(split.bytes);
    from = drive->ReceivedCdbs().size();
    EXPECT_EQ(Read(fd, buffer), whole);
    if (blocks != 0) {
        EXPECT_EQ(Sent(0x08, from), expected);
        EXPECT_TRUE(buffer == data);
    }
    EXPECT_EQ(Node::Close(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(
    AdapterOf512KiB, StSplitTest,
    ::testing::Values(SplitCase{"BlocksOf64KiBOneACommand", 64 * 1024, 1024 * 1024, 16, 1},
                      SplitCase{"BlocksOf16KiBTwoACommand", 16 * 1024, 1024 * 1024, 32, 2},
                      SplitCase{"BlocksOf512BytesFillTheBuffer", 512, 768 * 1024, 24, 64},
                      SplitCase{"BlocksOf48KiBOneACommand", 48 * 1024, 768 * 1024, 16, 1},
                      SplitCase{"FixedBlocksTheAdapterTakesGoInOneCommand", 16 * 1024, kAdapterLimit, 1, 32},
                      SplitCase{"AFixedBlockLargerThanTheAdapterTakes", 1024 * 1024, 1024 * 1024, 0, 0},
                      SplitCase{"AVariableBlockLargerThanTheAdapterTakes", 0, 1024 * 1024, 0, 0},
                      SplitCase{"AVariableBlockTheAdapterTakes", 0, kAdapterLimit, 1, kAdapterLimit}),
    [](const auto& info) { return std::string(info.param.name); });

// The READs of one read stop at a filemark: the blocks before it come now, the
// filemark as the next read's 0. The end of data behind a filemark ends them
// too, and is met again by the next read.
TEST_F(StAdapterLimitTest, ASplitReadStopsAtAFilemarkAndAtTheEndOfData) {
    using Kind = ContentRun::Kind;
    Insert({{Kind::Blocks, 3, 64 * 1024}, {Kind::Filemarks, 1, 0}, {Kind::Blocks, 1, 64 * 1024}});
    const int fd = OpenTape("/dev/nst0", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Op(fd, MTSETBLK, 64 * 1024), 0);

    std::vector<std::uint8_t> buffer(1024 * 1024);
    const std::size_t from = drive->ReceivedCdbs().size();
    EXPECT_EQ(Read(fd, buffer), 3 * 64 * 1024);
    EXPECT_EQ(Sent(0x08, from).size(), 4u);  // three blocks, then the filemark
    EXPECT_EQ(Status(fd).mt_fileno, 0);
    EXPECT_EQ(Read(fd, buffer), 0);
    EXPECT_EQ(Status(fd).mt_fileno, 1);
    EXPECT_EQ(Read(fd, buffer), 64 * 1024);
    EXPECT_EQ(Read(fd, buffer), 0);
    EXPECT_EQ(Read(fd, buffer), -EIO);
    EXPECT_EQ(Node::Close(fd), 0);
}

// A WRITE that fails after others of the same write went through leaves the
// write short by what it and the rest would have written; a READ that fails
// fails the whole read. Early warning stops nothing: the blocks still to go
// are written, and the next write is refused.
TEST_F(StAdapterLimitTest, FaultsInTheMiddleOfASplitWriteOrRead) {
    drive->AddTapeFault({Emulator::TapeFault::Kind::MediumError, 2, 1});
    int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Op(fd, MTSETBLK, 64 * 1024), 0);
    EXPECT_EQ(Write(fd, Numbered(1024 * 1024)), 2 * 64 * 1024);
    EXPECT_EQ(Status(fd).mt_blkno, -1);
    EXPECT_EQ(Medium().ObjectCount(), 2u);
    ASSERT_EQ(Op(fd, MTREW), 0);
    ASSERT_EQ(Write(fd, Numbered(1024 * 1024)), 1024 * 1024);
    ASSERT_EQ(Op(fd, MTREW), 0);
    drive->AddTapeFault({Emulator::TapeFault::Kind::MediumError, 2, 1});
    std::vector<std::uint8_t> buffer(1024 * 1024);
    EXPECT_EQ(Read(fd, buffer), -EIO);
    EXPECT_EQ(Node::Close(fd), 0);

    Insert({});
    drive->AddTapeFault({Emulator::TapeFault::Kind::EarlyWarning, 2, 0});
    fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Op(fd, MTSETBLK, 64 * 1024), 0);
    EXPECT_EQ(Write(fd, Numbered(1024 * 1024)), 1024 * 1024);
    EXPECT_EQ(Medium().ObjectCount(), 16u);
    EXPECT_TRUE(GMT_EOT(Status(fd).mt_gstat));
    EXPECT_EQ(Write(fd, Numbered(64 * 1024)), -ENOSPC);
    EXPECT_EQ(Node::Close(fd), 0);
}

// The driver's buffer keeps the size it grew to until the tape is closed: a
// read of fixed blocks then asks for as many as it holds.
TEST_F(StAdapterLimitTest, TheDriverBufferGrowsUntilClose) {
    int fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Op(fd, MTSETBLK, 64 * 1024), 0);
    ASSERT_EQ(Write(fd, Numbered(1024 * 1024)), 1024 * 1024);
    ASSERT_EQ(Op(fd, MTREW), 0);
    ASSERT_EQ(Op(fd, MTSETBLK, 0), 0);
    EXPECT_EQ(Write(fd, Bytes(1024 * 1024, 0)), -EBUSY);  // the buffer grew to 1 MiB for it
    ASSERT_EQ(Op(fd, MTSETBLK, 64 * 1024), 0);
    std::vector<std::uint8_t> buffer(1024 * 1024);
    EXPECT_EQ(Read(fd, buffer), -EBUSY);
    // A write of fixed blocks sends what the least buffer for them holds.
    std::size_t from = drive->ReceivedCdbs().size();
    EXPECT_EQ(Write(fd, Numbered(1024 * 1024)), 1024 * 1024);
    EXPECT_EQ(Sent(0x0A, from).size(), 16u);
    EXPECT_EQ(Node::Close(fd), 0);

    fd = OpenTape("/dev/nst0");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Op(fd, MTSETBLK, 64 * 1024), 0);
    ASSERT_EQ(Op(fd, MTREW), 0);
    from = drive->ReceivedCdbs().size();
    EXPECT_EQ(Read(fd, buffer), 1024 * 1024);
    EXPECT_EQ(Sent(0x08, from).size(), 16u);
    EXPECT_EQ(Node::Close(fd), 0);
}

}  // namespace
