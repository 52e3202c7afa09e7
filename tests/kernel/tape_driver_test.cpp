// The tape driver's ioctls as the 32-bit program makes them: MTIOCTOP,
// MTIOCGET and MTIOCPOS pass the kernel's 32-bit translation, reach the
// driver (the driver's command reaches the target once) and succeed or fail as
// the driver answers; the driver's options go as the program sets them and
// come back as it gives them back.
//
// The target is no tape drive: it takes REWIND and refuses the other tape
// commands (ILLEGAL REQUEST). READ POSITION shares its operation code with a
// disk's PRE-FETCH, after which the target reports itself not ready until it
// is started. The driver reports each refusal as EIO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mtio.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/backup/tape_device.h"
#include "core/linex/device_node.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/hcl/driver_state_keeper.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "kernel/executed.h"
#include "kernel/kernel_target.h"
#include "kernel/node_identifier.h"
#include "kernel/target_log.h"

namespace {

using namespace KernelTest;

constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::uint8_t kStart = 0x01;
// The booleans every open of the program's drive sets.
constexpr std::uint32_t kOptionsOfTheProgramsOpen = MT_ST_FAST_MTEOM | MT_ST_CAN_PARTITIONS | MT_ST_SCSI2LOGICAL;
// Options of the driver's own before a test, each unlike what the open sets.
constexpr std::uint32_t kOptionsBefore =
    MT_ST_BUFFER_WRITES | MT_ST_ASYNC_WRITES | MT_ST_READ_AHEAD | MT_ST_TWO_FM | MT_ST_CAN_BSR;

class TapeDriverTest : public testing::Test {
protected:
    // Starts the target again (START STOP UNIT with START), through its
    // generic node: the tape driver opens no node of a device that is not
    // ready.
    void TearDown() override {
        const auto device = Scsi::CreateDevice(NodeIdentifier(target.tape.genericNode));
        const auto start = Scsi::GetCommandsFactory().CreateGenericCdb6Command(kStartStopUnit);
        start->GetCdbBuffer().bytes[4] = kStart;
        EXPECT_FALSE(Executed(*start, *device)->HasSense()) << "the target did not start again";
    }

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

    KernelTarget target = FindTarget();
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

// MTIOCGET's record is 28 bytes for a 32-bit program and 48 for the kernel;
// its fields land where the program reads them.
TEST_F(TapeDriverTest, TheStatusComesThroughThe32BitRecord) {
    const std::unique_ptr<backupmedia::TapeDrive> drive = OpenedDrive();
    ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
    drive->Rewind();
    ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());

    constexpr std::uintptr_t kUntold = 0x5A5A5A5A;
    backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kGetDriverBlockSize, kUntold};
    drive->IOCTL(&request);
    EXPECT_EQ(request.parameter, 0u) << "the driver's block size (variable blocks)";

    // The driver lets one user have the drive at a time.
    drive->Close();
    const int node = Linex::DeviceNode::Open(target.nonRewindingTapeNode.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(node, 0);
    mtget status{};
    EXPECT_EQ(Linex::DeviceNode::TapeGetStatus(node, &status), 0);
    Linex::DeviceNode::Close(node);
    EXPECT_EQ(status.mt_type, MT_ISSCSI2);
    EXPECT_TRUE(GMT_ONLINE(status.mt_gstat)) << std::hex << status.mt_gstat;
    EXPECT_TRUE(GMT_BOT(status.mt_gstat)) << std::hex << status.mt_gstat;
    EXPECT_EQ(status.mt_fileno, 0);
    EXPECT_EQ(status.mt_blkno, 0);
}

// The options as a tape data test finds them, sets them and gives them back:
// read from the driver's sysfs attribute, set by MTSETDRVBUFFER at the open,
// and set back by MTSETDRVBUFFER when the test is over.
TEST_F(TapeDriverTest, TheDriversOptionsGoBackAsTheyWere) {
    {
        const std::unique_ptr<backupmedia::TapeDrive> drive = OpenedDrive();
        ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
        backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kSetDriverOptions, kOptionsBefore};
        drive->IOCTL(&request);
        ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
    }
    ASSERT_EQ(DriverOptions(), kOptionsBefore);

    std::uint32_t duringTheTest = 0;
    Hcl::RunTest("kernel tape", "options", false, [&](Hcl::TestScope&) {
        Hcl::DriverStateKeeper keeper(NodeIdentifier(target.nonRewindingTapeNode));
        const std::unique_ptr<backupmedia::TapeDrive> drive = OpenedDrive();
        keeper.DriveOpened(*drive);
        duringTheTest = DriverOptions();
        drive->Close();
    });
    EXPECT_EQ(duringTheTest, kOptionsOfTheProgramsOpen);
    EXPECT_EQ(DriverOptions(), kOptionsBefore);
}

}  // namespace
