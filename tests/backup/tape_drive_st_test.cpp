// OSTapeDrive against the emulated Linux tape driver: opening, positioning,
// block limits, fixed and variable blocks, filemarks, the end of data, the end
// of the medium, a write-protected cartridge, no tape, a busy node and an
// injected medium error.
#include <gtest/gtest.h>
#include <sys/mtio.h>

#include <cerrno>
#include <string>
#include <vector>

#include "backup/emulated_tape.h"
#include "core/include/file/file_error_kinds.h"
#include "core/linex/device_node.h"
#include "emulator/ssc_state.h"

namespace backupmedia {
namespace {

using namespace backupmedia::testing;
using Bytes = std::vector<unsigned char>;

// Each test gets a freshly set-up emulated drive in `drive`. Tests that need other drive settings
// call SetUpTapeDrive again.
class TapeDriveStTest : public Emulator::EmulatedHostTest {
protected:
    // The base fixture's set-up runs first, so `host` is ready before the drive is added to it.
    void SetUp() override {
        EmulatedHostTest::SetUp();
        drive = SetUpTapeDrive(host);
    }

    // Each size becomes one block filled from TestBytes(size, size), so a later read of `expected`
    // bytes can be compared with TestBytes(expected, expected).
    static void WriteBlocks(TapeDrive& tape, std::initializer_list<std::uint32_t> sizes) {
        for (std::uint32_t size : sizes) {
            const Bytes bytes = TestBytes(size, size);
            ASSERT_EQ(tape.Write(bytes.data(), size), size);
        }
    }

    // The emulated device from the fixture's set-up, or from a test's own reassignment. Tests add
    // faults to it, count its commands or read its state through it.
    std::shared_ptr<Emulator::EmulatedDevice> drive;
};

TEST_F(TapeDriveStTest, VariableBlocksFilemarksAndTheEndOfData) {
    auto tape = OpenTapeNode();
    tape->Open();
    ASSERT_TRUE(tape->LastError().IsEmpty()) << Common::FormatErrorUtf8(tape->LastError());
    tape->SetBlockSize(0);
    WriteBlocks(*tape, {1000, 2000, 3000});
    tape->WriteFileMarks(1);
    WriteBlocks(*tape, {500});
    // Three blocks, one filemark and one block: the filemark takes a position of its own, so 3 + 1
    // + 1 puts the head at 5.
    EXPECT_EQ(tape->GetPosition(), 5u);
    tape->Rewind();
    EXPECT_EQ(tape->GetPosition(), 0u);

    Bytes buffer(8192);
    bool filemark = true;
    for (std::uint32_t expected : {1000u, 2000u, 3000u}) {
        EXPECT_EQ(tape->Read(buffer.data(), 8192, &filemark), expected);
        EXPECT_FALSE(filemark);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + expected), TestBytes(expected, expected));
    }
    // Reading into the filemark returns 0 bytes with the flag set and records nothing.
    EXPECT_EQ(tape->Read(buffer.data(), 8192, &filemark), 0u);
    EXPECT_TRUE(filemark);
    EXPECT_TRUE(tape->LastError().IsEmpty()) << "a filemark is no error";
    EXPECT_EQ(tape->Read(buffer.data(), 8192, &filemark), 500u);
    // The driver wrote a filemark behind the data when the tape was rewound after writing.
    EXPECT_EQ(tape->Read(buffer.data(), 8192, &filemark), 0u);
    EXPECT_TRUE(filemark);
    // The read after the driver's filemark hits the end of data: 0 bytes, the flag cleared and
    // kEndOfFile recorded.
    EXPECT_EQ(tape->Read(buffer.data(), 8192, &filemark), 0u);
    EXPECT_FALSE(filemark);
    EXPECT_EQ(tape->LastError().Kind(), FileErrors::kEndOfFile);
    // The error is taken out because a failed drive carries out no further requests.
    tape->TakeLastError();

    // Position 2 is the 3000-byte block; reading it leaves the head at 3.
    tape->SetPosition(2);
    EXPECT_EQ(tape->Read(buffer.data(), 8192, &filemark), 3000u);
    EXPECT_EQ(tape->GetPosition(), 3u);
    tape->Rewind();
    // A forward skip from 0 stops just behind the filemark at 3, which is position 4. The backward
    // skip then lands on the filemark itself at 3.
    tape->ForwardSkipFileMarks(1);
    EXPECT_EQ(tape->GetPosition(), 4u);
    tape->BackwardSkipFileMarks(1);
    EXPECT_EQ(tape->GetPosition(), 3u);
    // The end of data is 6: positions 0 to 4 written plus the filemark the driver added at 5.
    tape->SeekToEndOfData();
    EXPECT_EQ(tape->GetPosition(), 6u);
    EXPECT_TRUE(tape->LastError().IsEmpty()) << Common::FormatErrorUtf8(tape->LastError());
    // There is no filemark beyond the end of data, so the skip fails with kEndOfFile.
    tape->ForwardSkipFileMarks(1);
    EXPECT_EQ(tape->LastError().Kind(), FileErrors::kEndOfFile);
}

TEST_F(TapeDriveStTest, FixedBlocksAndBlockLimits) {
    auto tape = OpenTapeNode();
    tape->Open();
    struct Case {
        std::uint32_t blockSize;
        std::uint32_t preferred;
    };
    // Minimum and maximum stay 32 and 1048576 in each case. Here the variable mode (0) and 512
    // both report a preferred 65536, while 131072 reports itself.
    for (const Case c : {Case{0, 65536}, Case{512, 65536}, Case{131072, 131072}}) {
        tape->SetBlockSize(c.blockSize);
        ASSERT_TRUE(tape->LastError().IsEmpty()) << c.blockSize;
        std::uint32_t minimum = 0, maximum = 0, preferred = 0;
        tape->GetBlockLimits(&minimum, &maximum, &preferred);
        EXPECT_EQ(minimum, 32u);
        EXPECT_EQ(maximum, 1048576u);
        EXPECT_EQ(preferred, c.preferred) << c.blockSize;
        // The driver's own block size, unclamped.
        TapeIoctlRequest driverBlock{TapeIoctl::kGetDriverBlockSize, 7};
        tape->IOCTL(&driverBlock);
        EXPECT_EQ(driverBlock.parameter, c.blockSize);
    }
    // A second object over the same node that is never opened. It leaves the parameter at 7 and
    // records no error.
    auto closed = OpenTapeNode();
    TapeIoctlRequest untold{TapeIoctl::kGetDriverBlockSize, 7};
    closed->IOCTL(&untold);
    EXPECT_EQ(untold.parameter, 7u) << "a closed drive tells nothing";
    EXPECT_TRUE(closed->LastError().IsEmpty());
    // One write of eight fixed blocks; reads take whole blocks.
    tape->SetBlockSize(512);
    tape->Rewind();
    const Bytes data = TestBytes(4096, 12);
    // 4096 bytes in 512-byte blocks is 8 blocks, so one write moves the head to 8.
    EXPECT_EQ(tape->Write(data.data(), 4096), 4096u);
    EXPECT_EQ(tape->GetPosition(), 8u);
    tape->Rewind();
    Bytes back(1024);
    bool filemark = false;
    // 1024 bytes is two fixed blocks, leaving the head at 2.
    EXPECT_EQ(tape->Read(back.data(), 1024, &filemark), 1024u);
    EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 1024));
    EXPECT_EQ(tape->GetPosition(), 2u);
    // A length that is no multiple of the block size is refused by the driver.
    EXPECT_EQ(tape->Write(data.data(), 700), 0u);
    EXPECT_EQ(tape->LastError().Kind(), FileErrors::kWriteError);
    EXPECT_EQ(FirstErrno(tape->LastError()), EINVAL);
}

TEST_F(TapeDriveStTest, DetectBlockSize) {
    Bytes buffer(262144);
    bool filemark = true;
    {
        // The scope closes the blank drive object before the next one opens the same node.
        // OpeningRefusals shows that a second open of an occupied drive gets EBUSY.
        auto blank = OpenTapeNode();
        blank->Open();
        EXPECT_EQ(blank->DetectBlockSize(buffer.data(), 262144, &filemark), 0u);
        EXPECT_EQ(blank->LastError().Kind(), FileErrors::kEndOfFile) << "a blank tape keeps the end-of-data error";
    }
    auto tape = OpenTapeNode();
    tape->Open();
    tape->SetBlockSize(0);
    WriteBlocks(*tape, {262144, 262144});
    // The first block is 262144 bytes, which equals the buffer, and that size is what the
    // detection returns.
    EXPECT_EQ(tape->DetectBlockSize(buffer.data(), 262144, &filemark), 262144u);
    EXPECT_TRUE(tape->LastError().IsEmpty());
    // The drive is left in fixed blocks of that size: two blocks in one read.
    Bytes two(2 * 262144);
    tape->Rewind();
    // In fixed mode one read of 524288 bytes returns both blocks at once.
    EXPECT_EQ(tape->Read(two.data(), 2 * 262144, &filemark), 2u * 262144);
}

TEST_F(TapeDriveStTest, EndOfMediumStopsWritesWithDiskFull) {
    // 4 MiB holds at most 64 blocks of 65536 bytes, far below the 200 the loop could write, so the
    // end of the medium must stop it.
    drive = SetUpTapeDrive(host, {.capacityBytes = 4u << 20});
    auto tape = OpenTapeNode();
    tape->Open();
    tape->SetBlockSize(65536);
    const Bytes block = TestBytes(65536, 13);
    std::uint64_t written = 0;
    std::uint32_t last = 0;
    for (int i = 0; i < 200; ++i) {
        last = tape->Write(block.data(), 65536);
        written += last;
        // Stopping at the first failure keeps `written` equal to what the writes reported.
        if (tape->HasFailed()) break;
    }
    EXPECT_EQ(tape->LastError().Kind(), FileErrors::kDiskFull) << Common::FormatErrorUtf8(tape->LastError());
    EXPECT_LT(written, 200u * 65536);
    EXPECT_GT(written, 0u);
    EXPECT_EQ(tape->Write(block.data(), 65536), 0u) << "a failed drive writes nothing more";
    // What was reported written is on the tape.
    tape->TakeLastError();
    tape->Rewind();
    std::uint64_t readBack = 0;
    Bytes back(65536);
    bool filemark = false;
    while (std::uint32_t got = tape->Read(back.data(), 65536, &filemark)) readBack += got;
    EXPECT_EQ(readBack, written);
}

TEST_F(TapeDriveStTest, OpeningRefusals) {
    {
        auto first = OpenTapeNode();
        first->Open();
        ASSERT_TRUE(first->LastError().IsEmpty());
        // The rewind node of the same drive is refused with EBUSY while the no-rewind node is
        // open.
        auto second = OpenTapeNode(kRewindNode);
        second->Open();
        EXPECT_EQ(second->LastError().Kind(), FileErrors::kOpenError);
        EXPECT_EQ(FirstErrno(second->LastError()), EBUSY);
        first->Open();  // already open: nothing happens
        EXPECT_TRUE(first->LastError().IsEmpty());
    }
    auto again = OpenTapeNode();
    again->Open();
    EXPECT_TRUE(again->LastError().IsEmpty()) << "a closed drive's node opens again";
    again->Close();
    again->Close();

    // On a write-protected cartridge, the open made with true is refused with EROFS while the one
    // made with false succeeds.
    SetUpTapeDrive(host, {.writeProtected = true});
    auto writing = OpenTapeNode(kNoRewindNode, true);
    writing->Open();
    EXPECT_EQ(writing->LastError().Kind(), FileErrors::kOpenError);
    EXPECT_EQ(FirstErrno(writing->LastError()), EROFS);
    auto reading = OpenTapeNode(kNoRewindNode, false);
    reading->Open();
    EXPECT_TRUE(reading->LastError().IsEmpty()) << Common::FormatErrorUtf8(reading->LastError());

    // Without a cartridge the open fails with ENOMEDIUM, which maps to kDriveNotReady.
    SetUpTapeDrive(host, {.cartridge = false});
    auto empty = OpenTapeNode();
    empty->Open();
    EXPECT_EQ(empty->LastError().Kind(), FileErrors::kDriveNotReady);
    EXPECT_EQ(FirstErrno(empty->LastError()), ENOMEDIUM);
}

TEST_F(TapeDriveStTest, InjectedMediumErrorIsAnEioReadError) {
    {
        // Writing through a scoped object frees the node for the reading drive below.
        auto tape = OpenTapeNode();
        tape->Open();
        tape->SetBlockSize(0);
        WriteBlocks(*tape, {4096, 4096, 4096});
    }
    // The fault is on block 1: block 0 reads in full, and the next read fails with an EIO first
    // errno, so IsEioError holds.
    InjectMediumError(*drive, 1);
    auto tape = OpenTapeNode();
    tape->Open();
    tape->Rewind();
    Bytes buffer(4096);
    bool filemark = false;
    EXPECT_EQ(tape->Read(buffer.data(), 4096, &filemark), 4096u);
    EXPECT_EQ(tape->Read(buffer.data(), 4096, &filemark), 0u);
    EXPECT_EQ(tape->LastError().Kind(), FileErrors::kReadError);
    EXPECT_TRUE(IsEioError(tape->LastError()));
}

TEST_F(TapeDriveStTest, FilemarkLostToAMediumErrorIsAWriteErrorNotAFullTape) {
    InjectFilemarkWriteError(*drive);
    auto tape = OpenTapeNode();
    tape->Open();
    WriteBlocks(*tape, {4096});
    tape->WriteFileMarks(1);
    // A medium error while writing the filemark is a write error carrying EIO, not kDiskFull.
    EXPECT_EQ(tape->LastError().Kind(), FileErrors::kWriteError) << Common::FormatErrorUtf8(tape->LastError());
    EXPECT_EQ(FirstErrno(tape->LastError()), EIO);
}

TEST_F(TapeDriveStTest, EjectUnloadsTheTape) {
    auto tape = OpenTapeNode();
    tape->Open();
    TapeIoctlRequest eject{TapeIoctl::kEject};
    tape->IOCTL(&eject);
    EXPECT_TRUE(tape->LastError().IsEmpty());
    tape->Close();
    auto next = OpenTapeNode();
    next->Open();
    // After the eject, a fresh open finds no tape and fails with kDriveNotReady.
    EXPECT_EQ(next->LastError().Kind(), FileErrors::kDriveNotReady);
}

// What the drive tests give back to a drive after their run: every boolean
// driver option at once, and the drive's compression. Only an open drive that
// has not failed takes them, and neither records an error.
TEST_F(TapeDriveStTest, DriverOptionsAndCompressionGoThroughAnOpenDrive) {
    const auto shown = [] {
        // The zeroed buffer, read one byte short, always keeps a terminating zero for std::string.
        char text[32] = {};
        Linex::DeviceNode::ReadAttribute("/sys/class/scsi_tape/nst0/options", text, sizeof text - 1);
        return std::string(text);
    };
    const auto compression = [&] { return Emulator::DriveState(*drive).compression; };
    // Sends the boolean driver options first and the compression setting second, each as its own
    // request.
    const auto give = [](TapeDrive& tape, std::uintptr_t options, std::uintptr_t compressed) {
        TapeIoctlRequest optionsRequest{TapeIoctl::kSetDriverOptions, options};
        tape.IOCTL(&optionsRequest);
        TapeIoctlRequest compressionRequest{TapeIoctl::kSetCompression, compressed};
        tape.IOCTL(&compressionRequest);
    };
    auto tape = OpenTapeNode();
    // On a closed drive both requests are taken without an error, but the options stay 0x107 and
    // the compression stays on.
    give(*tape, MT_ST_BUFFER_WRITES, 0);
    EXPECT_TRUE(tape->LastError().IsEmpty()) << Common::FormatErrorUtf8(tape->LastError());
    EXPECT_EQ(shown(), "0x00000107\n") << "a closed drive takes nothing";
    EXPECT_TRUE(compression());

    tape->Open();
    // Opening sets options of its own and switches compression off; the requests then set 0x917
    // whole and switch compression back on.
    EXPECT_EQ(shown(), "0x00000c20\n") << "the open's own options";
    EXPECT_FALSE(compression());
    give(*tape, 0x917, 1);
    EXPECT_TRUE(tape->LastError().IsEmpty()) << Common::FormatErrorUtf8(tape->LastError());
    EXPECT_EQ(shown(), "0x00000917\n");
    EXPECT_TRUE(compression());

    // The unknown code fails the drive with kNotSupported. Afterwards the settings change nothing,
    // and the error is not replaced.
    TapeIoctlRequest unknown{IoctlCode("NONE")};
    tape->IOCTL(&unknown);
    ASSERT_EQ(tape->LastError().Kind(), FileErrors::kNotSupported);
    give(*tape, MT_ST_BUFFER_WRITES, 0);
    EXPECT_EQ(shown(), "0x00000917\n") << "a failed drive takes nothing";
    EXPECT_TRUE(compression());
    EXPECT_EQ(tape->LastError().Kind(), FileErrors::kNotSupported);
}

// A setting the driver refuses, here because the drive left the system after
// its open, is the drive's error with the driver's errno: the options and the
// compression alike.
TEST_F(TapeDriveStTest, ASettingTheDriverRefusesIsTheDrivesError) {
    Emulator::FaultRule gone;
    // The drive vanishes at the open's MODE SELECT. The open still succeeds, and each later
    // setting fails with ENODEV.
    gone.opcode = 0x15;  // MODE SELECT, the open's switching compression off
    gone.action.kind = Emulator::FaultAction::Kind::Vanish;
    drive->AddFault(gone);
    auto tape = OpenTapeNode();
    tape->Open();
    ASSERT_TRUE(tape->LastError().IsEmpty()) << "an open whose compression stays on still opens";
    for (const std::uint32_t code : {TapeIoctl::kSetDriverOptions, TapeIoctl::kSetCompression}) {
        TapeIoctlRequest request{code, 0};
        tape->IOCTL(&request);
        EXPECT_EQ(tape->LastError().Kind(), FileErrors::kWriteError) << code;
        // TakeLastError returns the error and clears it, so the check for the second code starts
        // from a drive without an error.
        EXPECT_EQ(FirstErrno(tape->TakeLastError()), ENODEV) << code;
    }
}

}  // namespace
}  // namespace backupmedia
