// The delegate moves every error of the shared drive into itself: the drive
// stays clean and the failure shows on the object the caller used.
#include <gtest/gtest.h>

#include <memory>

#include "core/backup/tape_drive_delegate.h"
#include "core/include/file/file_error_kinds.h"
#include "backup/emulated_tape.h"

namespace backupmedia {
namespace {

class TapeDriveDelegateTest : public Emulator::EmulatedHostTest {
protected:
    // A drive over a node that does not exist: every device request fails.
    static std::shared_ptr<TapeDrive> ClosedDrive() { return testing::OpenTapeNode("/dev/nst9"); }
};

TEST_F(TapeDriveDelegateTest, ErrorsMoveFromTheDriveIntoTheDelegate) {
    auto drive = ClosedDrive();
    drive->Open();
    ASSERT_TRUE(drive->HasFailed());
    TapeDriveDelegate delegate(drive);
    EXPECT_EQ(delegate.LastError().Kind(), FileErrors::kOpenError) << "an earlier failure is taken over";
    EXPECT_FALSE(drive->HasFailed());

    // Failed: nothing reaches the drive; outputs keep their failure values.
    bool filemark = true;
    char buffer[8];
    EXPECT_EQ(delegate.Read(buffer, sizeof buffer, &filemark), 0u);
    EXPECT_FALSE(filemark);
    EXPECT_EQ(delegate.GetPosition(), 0xFFFFFFFFu);
    std::uint32_t limits[3] = {1, 2, 3};
    delegate.GetBlockLimits(&limits[0], &limits[1], &limits[2]);
    EXPECT_EQ(limits[2], 3u);
    EXPECT_FALSE(drive->HasFailed());

    // Clean again: a forwarded success leaves no error, a failure moves over.
    delegate.TakeLastError();
    delegate.GetBlockLimits(&limits[0], &limits[1], &limits[2]);
    EXPECT_EQ(limits[2], 65536u);
    EXPECT_TRUE(delegate.LastError().IsEmpty());
    EXPECT_EQ(delegate.Read(buffer, sizeof buffer, &filemark), 0u);
    EXPECT_EQ(delegate.LastError().Kind(), FileErrors::kOpenError);
    EXPECT_FALSE(drive->HasFailed());
    // The drive itself still works on its own.
    EXPECT_EQ(drive->Read(buffer, sizeof buffer, &filemark), 0u);
    EXPECT_EQ(drive->LastError().Kind(), FileErrors::kOpenError);
}

TEST_F(TapeDriveDelegateTest, NullDriveIsAnErrorNotACrash) {
    TapeDriveDelegate delegate(nullptr);
    EXPECT_EQ(delegate.LastError().Kind(), FileErrors::kInvalidUsage);
    delegate.Close();
    char buffer[4];
    bool filemark = false;
    EXPECT_EQ(delegate.Read(buffer, sizeof buffer, &filemark), 0u);
}

TEST(TapeInteractionTest, ResetPreparesARequest) {
    struct Recorder : TapeInteraction {
        void Invoke() override {}
    } record;
    record.Operation = 1;
    record.Request = 6;
    record.Error = Common::Error(Common::ErrorSite{0, "f", "g", 1}, FileErrors::kDiskFull);
    record.AnswerExpected = true;
    record.Answer = 2;
    record.VolumeNumber = 3;
    record.VolumeRandom = 4;
    record.ArchiveId = 5;
    TapeInteraction::Reset(record);
    EXPECT_EQ(record.Operation, 0u);
    EXPECT_EQ(record.Request, 1u);
    EXPECT_TRUE(record.Error.IsEmpty());
    EXPECT_FALSE(record.AnswerExpected);
    EXPECT_EQ(record.Answer + record.VolumeNumber + record.VolumeRandom + record.ArchiveId, 0u);
}

}  // namespace
}  // namespace backupmedia
