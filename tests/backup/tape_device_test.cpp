// OSTapeDrive's own rules: opening failures, a closed drive, sticky errors,
// control codes and the EIO test. The data path against the emulated tape
// driver is in tape_drive_st_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/backup/tape_device.h"
#include "core/include/file/file_error_kinds.h"
#include "backup/emulated_tape.h"

namespace backupmedia {
namespace {

using testing::DescriptorFor;
using testing::FirstErrno;

class TapeDeviceTest : public Emulator::EmulatedHostTest {};

TEST_F(TapeDeviceTest, OpenFailuresNameTheCause) {
    struct Case {
        int openErrno;
        Common::ErrorKind kind;
    };
    const Case cases[] = {{ENOMEDIUM, FileErrors::kDriveNotReady},
                          {EBUSY, FileErrors::kOpenError},
                          {EACCES, FileErrors::kOpenError}};
    for (const Case& c : cases) {
        host.Reset();
        host.AddNode("/dev/nst0", host.AddDevice("drive", testing::DriveIdentity()), c.openErrno);
        const TapeDeviceDescriptor descriptor = DescriptorFor("/dev/nst0");
        auto drive = CreateOSTapeDrive(&descriptor, true);
        drive->Open();
        EXPECT_EQ(drive->LastError().Kind(), c.kind) << c.openErrno;
        EXPECT_EQ(FirstErrno(drive->LastError()), c.openErrno);
        // Still closed: once the error is taken out, the next call finds no open node.
        drive->TakeLastError();
        bool filemark = true;
        char buffer[4];
        EXPECT_EQ(drive->Read(buffer, sizeof buffer, &filemark), 0u);
        EXPECT_EQ(drive->LastError().Kind(), FileErrors::kOpenError);
    }
}

TEST_F(TapeDeviceTest, EveryOperationOfAClosedDriveFailsAndTheFailureSticks) {
    const TapeDeviceDescriptor descriptor = DescriptorFor("/dev/nst9");
    auto drive = CreateOSTapeDrive(&descriptor, false);
    char buffer[16] = {};
    bool filemark = true;

    EXPECT_EQ(drive->Write(buffer, sizeof buffer), 0u);
    EXPECT_EQ(drive->LastError().Kind(), FileErrors::kOpenError);
    EXPECT_EQ(FirstErrno(drive->LastError()), 0) << "no errno: nothing was called";

    // Failed: everything returns its failure value at once, the filemark flag is reset.
    EXPECT_EQ(drive->GetPosition(), 0xFFFFFFFFu);
    EXPECT_EQ(drive->Read(buffer, sizeof buffer, &filemark), 0u);
    EXPECT_FALSE(filemark);
    std::uint32_t limits[3] = {7, 7, 7};
    drive->GetBlockLimits(&limits[0], &limits[1], &limits[2]);
    EXPECT_EQ(limits[0], 7u) << "outputs are not written while failed";

    // Each positioning request on a closed drive names the open failure.
    using Call = void (*)(TapeDrive&);
    const Call calls[] = {
        [](TapeDrive& d) { d.Rewind(); },          [](TapeDrive& d) { d.SetBlockSize(512); },
        [](TapeDrive& d) { d.SetPosition(3); },    [](TapeDrive& d) { d.SeekToEndOfData(); },
        [](TapeDrive& d) { d.WriteFileMarks(1); }, [](TapeDrive& d) { d.ForwardSkipFileMarks(1); },
        [](TapeDrive& d) { d.Eject(); },           [](TapeDrive& d) { d.SetPartition(1); },
        [](TapeDrive& d) { (void)d.GetPosition(); },
    };
    for (Call call : calls) {
        drive->TakeLastError();
        call(*drive);
        EXPECT_EQ(drive->LastError().Kind(), FileErrors::kOpenError);
    }
}

TEST_F(TapeDeviceTest, BlockLimitsOfADriveWithoutStatusAreTheDefaults) {
    const TapeDeviceDescriptor descriptor = DescriptorFor("/dev/nst9");
    auto drive = CreateOSTapeDrive(&descriptor, false);
    std::uint32_t minimum = 0, maximum = 0, preferred = 0;
    drive->GetBlockLimits(&minimum, &maximum, &preferred);
    EXPECT_EQ(minimum, 32u);
    EXPECT_EQ(maximum, 0x100000u);
    EXPECT_EQ(preferred, 0x10000u);
    EXPECT_TRUE(drive->LastError().IsEmpty()) << "block limits never record an error";
}

TEST_F(TapeDeviceTest, ControlCodes) {
    TapeDeviceDescriptor descriptor = DescriptorFor("/dev/nst9");
    descriptor.rest[38] = 0x5A;
    auto drive = CreateOSTapeDrive(&descriptor, true);

    TapeIoctlRequest get{IoctlCode("GTRI")};
    drive->IOCTL(&get);
    const auto* kept = reinterpret_cast<const TapeDeviceDescriptor*>(get.parameter);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, &descriptor) << "the drive keeps a copy of its own";
    EXPECT_EQ(std::memcmp(kept, &descriptor, sizeof descriptor), 0);

    TapeIoctlRequest reopenNull{IoctlCode("ROTD")};
    drive->IOCTL(&reopenNull);
    EXPECT_TRUE(drive->LastError().IsEmpty());

    // "ROTD" closes, takes the new record whole and opens on its path.
    TapeDeviceDescriptor other = DescriptorFor("/dev/nst8");
    TapeIoctlRequest reopen{IoctlCode("ROTD"), reinterpret_cast<std::uintptr_t>(&other)};
    drive->IOCTL(&reopen);
    EXPECT_EQ(drive->LastError().Kind(), FileErrors::kOpenError);
    EXPECT_EQ(FirstErrno(drive->LastError()), ENOENT);
    EXPECT_STREQ(kept->path, "/dev/nst8");

    drive->TakeLastError();
    TapeIoctlRequest unknown{IoctlCode("ABCD")};
    drive->IOCTL(&unknown);
    EXPECT_EQ(drive->LastError().Kind(), FileErrors::kNotSupported);
}

TEST_F(TapeDeviceTest, UnterminatedPathIsCutInsideTheRecord) {
    TapeDeviceDescriptor descriptor{};
    std::memset(descriptor.path, 'a', sizeof descriptor.path);
    auto drive = CreateOSTapeDrive(&descriptor, false);
    drive->Open();
    EXPECT_EQ(drive->LastError().Kind(), FileErrors::kOpenError);
    auto nullDescriptor = CreateOSTapeDrive(nullptr, false);
    nullDescriptor->Open();
    EXPECT_EQ(nullDescriptor->LastError().Kind(), FileErrors::kOpenError);
}

TEST(IsEioErrorTest, LooksOnlyAtTheFirstErrnoRecord) {
    const Common::ErrorSite site{0, "f", "g", 1};
    Common::Error eio(site, FileErrors::kReadError);
    Common::AddPosixError(eio, EIO);
    Common::Error enospcThenEio(site, FileErrors::kWriteError);
    Common::Error inner(site, FileErrors::kReadError);
    Common::AddPosixError(inner, EIO);
    Common::AddPosixError(enospcThenEio, ENOSPC);
    // The posix record is the direct reason; a deeper EIO must not count.
    enospcThenEio.chain->next->next = Common::AddRecordReference(inner.chain);
    Common::Error wrapped(site, 0x2870002);
    wrapped.SetReason(eio);

    EXPECT_FALSE(IsEioError(Common::Error()));
    EXPECT_FALSE(IsEioError(Common::Error(site, FileErrors::kReadError)));
    EXPECT_TRUE(IsEioError(eio));
    EXPECT_TRUE(IsEioError(wrapped));
    EXPECT_FALSE(IsEioError(enospcThenEio));
}


// Block-size detection against the emulated drive: the fixed sizes tried
// after a failed variable-length read, and when the failed reads count as
// a blank tape.
class DetectBlockSizeTest : public Emulator::EmulatedHostTest {
protected:
    static constexpr std::uint32_t kSize = 65536;

    // A tape that holds two blocks of `size` bytes, in a drive whose
    // variable-length READ fails with MEDIUM ERROR whatever the tape holds.
    std::shared_ptr<Emulator::EmulatedDevice> TapeOfBlocksReadOnlyInFixedMode(std::uint32_t size) {
        auto drive = testing::SetUpTapeDrive(host);
        const auto block = testing::TestBytes(size, size);
        testing::WriteTapeImage({block, block});
        Emulator::FaultRule rule;
        rule.pattern = Emulator::CdbPattern{{0x08, 0x00}, {0xFF, 0x01}};
        rule.times = 0;
        rule.action.senseBytes = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0};
        drive->AddFault(rule);
        return drive;
    }

    // Runs the detection on a fresh drive object; counts the fixed-block
    // READs it sent.
    std::uint32_t Detect(Emulator::EmulatedDevice& drive, std::shared_ptr<TapeDrive>& tape,
                         std::size_t* fixedReads) {
        tape = testing::OpenTapeNode();
        tape->Open();
        EXPECT_TRUE(tape->LastError().IsEmpty()) << Common::FormatErrorUtf8(tape->LastError());
        const std::uint64_t before = drive.ReceivedCount();
        std::vector<unsigned char> buffer(kSize);
        bool filemark = true;
        const std::uint32_t found = tape->DetectBlockSize(buffer.data(), kSize, &filemark);
        const auto& cdbs = drive.ReceivedCdbs();
        const auto sent = static_cast<std::size_t>(drive.ReceivedCount() - before);
        *fixedReads = static_cast<std::size_t>(std::count_if(cdbs.end() - static_cast<std::ptrdiff_t>(sent),
                                                             cdbs.end(), [](const std::vector<std::uint8_t>& cdb) {
                                                                 return cdb[0] == 0x08 && (cdb[1] & 0x01) != 0;
                                                             }));
        return found;
    }
};

// After the variable-length read has failed, attempt i reads one fixed
// block of N >> (i - 1) bytes: a tape whose blocks have that size is found
// by attempt i and no other, for each of the seventeen sizes of N = 65,536.
TEST_F(DetectBlockSizeTest, FixedSizesTriedAreNThenEveryHalfDownToOne) {
    for (std::uint32_t attempt = 1; attempt <= 17; ++attempt) {
        const std::uint32_t size = kSize >> (attempt - 1);
        SCOPED_TRACE(size);
        auto drive = TapeOfBlocksReadOnlyInFixedMode(size);
        std::shared_ptr<TapeDrive> tape;
        std::size_t fixedReads = 0;
        EXPECT_EQ(Detect(*drive, tape, &fixedReads), size);
        EXPECT_TRUE(tape->LastError().IsEmpty()) << Common::FormatErrorUtf8(tape->LastError());
        EXPECT_EQ(fixedReads, attempt);
    }
}

// Every read failing with EIO means a blank tape only while the head has
// not left the beginning: a blank tape answers every read at block 0, a
// first block that cannot be read leaves the head behind it.
TEST_F(DetectBlockSizeTest, FailedReadsMeanABlankTapeOnlyAtTheBeginning) {
    struct Case {
        const char* name;
        bool recorded;  // two blocks on tape, the first unreadable
        Common::ErrorKind kind;
    };
    const Case cases[] = {
        {"blank tape", false, FileErrors::kEndOfFile},
        {"unreadable first block", true, FileErrors::kReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto drive = testing::SetUpTapeDrive(host);
        if (c.recorded) {
            const auto block = testing::TestBytes(4096, 1);
            testing::WriteTapeImage({block, block});
            testing::InjectMediumError(*drive, 0);
        }
        std::shared_ptr<TapeDrive> tape;
        std::size_t fixedReads = 0;
        EXPECT_EQ(Detect(*drive, tape, &fixedReads), 0u);
        EXPECT_EQ(fixedReads, 17u) << "every fixed size was tried";
        EXPECT_EQ(tape->LastError().Kind(), c.kind) << Common::FormatErrorUtf8(tape->LastError());
        if (c.recorded) {
            EXPECT_TRUE(IsEioError(tape->LastError()));
            tape->TakeLastError();
            EXPECT_EQ(tape->GetPosition(), 1u) << "the head stands behind the block it could not read";
        }
    }
}

}  // namespace
}  // namespace backupmedia
