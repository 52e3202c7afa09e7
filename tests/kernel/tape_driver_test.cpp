// The tape driver's ioctls as the 32-bit program makes them: MTIOCTOP,
// MTIOCGET and MTIOCPOS pass the kernel's 32-bit translation, reach the
// driver (the driver's command reaches the target once) and succeed or fail as
// the driver answers; the driver's options are what the program sets.
//
// The target is no tape drive: it takes REWIND (as a stop) and refuses the
// other tape commands (ILLEGAL REQUEST, or NOT READY once stopped). The
// driver reports each refusal as EIO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mtio.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/backup/tape_device.h"
#include "core/linex/device_node.h"
#include "kernel/kernel_fixture.h"
#include "kernel/kernel_target.h"
#include "kernel/node_identifier.h"
#include "kernel/target_log.h"

namespace {

using namespace KernelTest;

// The booleans every open of the program's drive sets.
constexpr std::uint32_t kOptionsOfTheProgramsOpen = MT_ST_FAST_MTEOM | MT_ST_CAN_PARTITIONS | MT_ST_SCSI2LOGICAL;
// Options unlike the driver's own and unlike what the open sets.
constexpr std::uint32_t kOptionsOfATest = MT_ST_TWO_FM | MT_ST_CAN_BSR | MT_ST_NO_BLKLIMS;

class TapeDriverTest : public KernelTargetTest {
protected:
    std::unique_ptr<backupmedia::TapeDrive> OpenedDrive() {
        backupmedia::TapeDeviceDescriptor descriptor{};
        std::snprintf(descriptor.path, sizeof descriptor.path, "%s", target.nonRewindingTapeNode.c_str());
        std::unique_ptr<backupmedia::TapeDrive> drive = backupmedia::CreateOSTapeDrive(&descriptor, true);
        drive->Open();
        return drive;
    }

    std::uint32_t DriverOptions() const {
        return static_cast<std::uint32_t>(
            std::stoul(ReadAttribute("/sys/class/scsi_tape/nst0/options"), nullptr, 16));
    }
};

TEST_F(TapeDriverTest, EachOperationReachesTheDriveOnceAndFailsAsTheDriverSays) {
    const std::unique_ptr<backupmedia::TapeDrive> drive = OpenedDrive();
    ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());

    const struct {
        const char* name;
        std::uint8_t opcode;
        std::function<void(backupmedia::TapeDrive&)> call;
        bool refused;
    } cases[] = {
        {"Rewind (MTREW)", 0x01, [](backupmedia::TapeDrive& d) { d.Rewind(); }, false},
        {"SetBlockSize (MTSETBLK)", 0x15, [](backupmedia::TapeDrive& d) { d.SetBlockSize(512); }, true},
        {"WriteFileMarks (MTWEOF)", 0x10, [](backupmedia::TapeDrive& d) { d.WriteFileMarks(1); }, true},
        {"SeekToEndOfData (MTEOM)", 0x11, [](backupmedia::TapeDrive& d) { d.SeekToEndOfData(); }, true},
        {"GetPosition (MTIOCPOS)", 0x34, [](backupmedia::TapeDrive& d) { d.GetPosition(); }, true},
    };
    for (const auto& c : cases) {
        TargetLog log;
        c.call(*drive);
        const Common::Error error = drive->TakeLastError();
        int reached = 0;
        for (const ReceivedCommand& command : log.Received(target.tape.address))
            reached += !command.cdb.empty() && command.cdb.front() == c.opcode;
        EXPECT_EQ(reached, 1) << c.name;
        EXPECT_EQ(!error.IsEmpty(), c.refused) << c.name << ": " << Common::FormatErrorUtf8(error);
        if (c.refused) {
            EXPECT_TRUE(backupmedia::IsEioError(error)) << c.name << ": " << Common::FormatErrorUtf8(error);
        }
    }
}

// The program reads the driver's block size from MTIOCGET's record, which is
// 28 bytes for a 32-bit program and 48 for the kernel.
TEST_F(TapeDriverTest, TheDriversBlockSizeComesThroughTheStatusRecord) {
    const std::unique_ptr<backupmedia::TapeDrive> drive = OpenedDrive();
    ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
    constexpr std::uintptr_t kUntold = 0x5A5A5A5A;
    backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kGetDriverBlockSize, kUntold};
    drive->IOCTL(&request);
    EXPECT_EQ(request.parameter, 0u) << "the driver's block size (variable blocks)";
}

// Every field of the record lands where the program's pass-through reads it.
TEST_F(TapeDriverTest, TheStatusRecordHoldsWhatTheDriverKnows) {
    const int node = Linex::DeviceNode::Open(target.nonRewindingTapeNode.c_str(), O_RDONLY);
    ASSERT_GE(node, 0);
    const mtop rewind{MTREW, 0};
    EXPECT_EQ(Linex::DeviceNode::TapeOperation(node, &rewind), 0);
    mtget status{};
    EXPECT_EQ(Linex::DeviceNode::TapeGetStatus(node, &status), 0);
    Linex::DeviceNode::Close(node);
    EXPECT_EQ(status.mt_type, MT_ISSCSI2);
    EXPECT_EQ(status.mt_dsreg, 0) << "density and block size";
    EXPECT_TRUE(GMT_ONLINE(status.mt_gstat)) << std::hex << status.mt_gstat;
    EXPECT_TRUE(GMT_BOT(status.mt_gstat)) << std::hex << status.mt_gstat;
    EXPECT_EQ(status.mt_fileno, 0);
    EXPECT_EQ(status.mt_blkno, 0);
}

// The options of the program's drive: every open sets its booleans, and a
// tape data test sets others through the drive (MTSETDRVBUFFER both).
TEST_F(TapeDriverTest, TheDriversOptionsAreWhatTheProgramSets) {
    const std::unique_ptr<backupmedia::TapeDrive> drive = OpenedDrive();
    ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
    EXPECT_EQ(DriverOptions(), kOptionsOfTheProgramsOpen);
    backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kSetDriverOptions, kOptionsOfATest};
    drive->IOCTL(&request);
    EXPECT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
    EXPECT_EQ(DriverOptions(), kOptionsOfATest);
}

}  // namespace
