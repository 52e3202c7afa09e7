// Device discovery over numbered nodes with gaps and nodes that fail.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/computer.h"

namespace {

// Checks that each identifier has zero mode and zero path, target and LUN, and returns the paths
// as UTF-8 so they compare against plain strings.
std::vector<std::string> Paths(const std::vector<Scsi::DeviceIdentifier>& devices) {
    std::vector<std::string> paths;
    for (const auto& device : devices) {
        EXPECT_EQ(device.Mode, 0);
        EXPECT_EQ(device.PathId + device.TargetId + device.Lun, 0);
        paths.push_back(Common::ToUtf8(device.Path));
    }
    return paths;
}

class ComputerTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("library_with_gaps.json");
    }

    // Created during member initialisation, before SetUp loads the scenario.
    std::unique_ptr<Scsi::Computer> computer = Scsi::CreateComputer();
    // Entries left over from an earlier call must not survive a scan.
    std::vector<Scsi::DeviceIdentifier> devices{Scsi::DeviceIdentifier{0, u"/dev/stale", 0, 0, 0}};
};

// The scan finds st0 and st2 and never opens st4, so it ends before it gets to that node.
TEST_F(ComputerTest, TapeScanKeepsAnsweringNodesUpToTheFirstGap) {
    computer->EnumerateTapeDrives(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/st0", "/dev/st2"}));
    EXPECT_EQ(host.OpenCount("/dev/st4"), 0u);
}

TEST_F(ComputerTest, ChangerScanKeepsMediumChangersOnly) {
    computer->EnumerateChangers(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/sg1", "/dev/sg5"}));
}

// Each probed node is opened exactly once across both scans, and no descriptor stays open
// afterwards.
TEST_F(ComputerTest, ProbesCloseTheirNodes) {
    computer->EnumerateTapeDrives(devices);
    computer->EnumerateChangers(devices);
    for (const char* node : {"/dev/st0", "/dev/st2", "/dev/sg0", "/dev/sg1", "/dev/sg2", "/dev/sg5"}) {
        EXPECT_EQ(host.OpenCount(node), 1u) << node;
        EXPECT_EQ(host.LiveDescriptorCount(node), 0u) << node;
    }
}

// With both faults firing on each command, drive0 and library fail inquiry and drop out, which
// removes st0 and sg1 from the earlier results.
TEST_F(ComputerTest, NodesWhoseInquiryFailsAreSkipped) {
    Emulator::FaultRule notReady;
    notReady.times = 0;
    notReady.action.senseBytes =
        Emulator::BuildSenseBytes(Emulator::SenseError({0x02, 0x04, 0x03}), Emulator::SenseFormat::Fixed);
    host.FindDevice("drive0")->AddFault(notReady);
    Emulator::FaultRule timedOut;
    timedOut.times = 0;
    timedOut.action.kind = Emulator::FaultAction::Kind::HostStatus;
    timedOut.action.value = 0x03;
    host.FindDevice("library")->AddFault(timedOut);

    computer->EnumerateTapeDrives(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/st2"}));
    computer->EnumerateChangers(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/sg5"}));
}

// A standard INQUIRY reply whose byte 0 holds qualifier and device type.
void AnswerInquiryWith(Emulator::EmulatedDevice& device, std::uint8_t byte0) {
    // Replaces the handler for opcode 0x12 with a 36-byte reply whose byte 4 additional length,
    // 31, covers the bytes that follow it.
    device.Override(0x12, [byte0](Emulator::CommandContext& command) {
        command.reply.assign(36, 0);
        command.reply[0] = byte0;
        command.reply[4] = 31;
    });
}

TEST_F(ComputerTest, RepliesThatNameNoLogicalUnitAreSkipped) {
    // GOOD status, but not one reply byte arrived.
    Emulator::FaultRule nothingTransferred;
    nothingTransferred.times = 0;
    nothingTransferred.action.kind = Emulator::FaultAction::Kind::ShortTransfer;
    nothingTransferred.action.value = 0;
    host.FindDevice("drive0")->AddFault(nothingTransferred);
    // Peripheral qualifier 3 over a changer's type: no logical unit there.
    AnswerInquiryWith(*host.FindDevice("library2"), 0x68);

    // drive0 returns no bytes and library2 reports qualifier 3, so st0 and sg5 are dropped while
    // st2 and sg1 remain.
    computer->EnumerateTapeDrives(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/st2"}));
    computer->EnumerateChangers(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/sg1"}));

    // Once drive2's reply has byte 0 set to 0x7F, the tape scan finds nothing and the list comes
    // back empty.
    AnswerInquiryWith(*host.FindDevice("drive2"), 0x7F);
    computer->EnumerateTapeDrives(devices);
    EXPECT_TRUE(devices.empty());
    // Qualifier 1 (unit not connected now) still names a device of that type.
    AnswerInquiryWith(*host.FindDevice("library2"), 0x28);
    computer->EnumerateChangers(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/sg1", "/dev/sg5"}));
}

// After Reset only /dev/st1 exists, and the scan finds nothing, so it never looks past a missing
// first node.
TEST_F(ComputerTest, NoFirstNodeMeansNoDevices) {
    host.Reset();
    host.AddNode("/dev/st1", host.AddDevice("drive", {Emulator::DeviceKind::TapeDrive, "Q", "P", "R", "S"}));
    computer->EnumerateTapeDrives(devices);
    EXPECT_TRUE(devices.empty());
}

// Disks are listed from node names alone, with sda never opened; the other-devices scan returns
// empty, so the sda entry left from the disk scan is dropped too.
TEST_F(ComputerTest, DiskScanStopsAtTheFirstMissingLetterWithoutInquiry) {
    computer->EnumerateDisks(devices);
    EXPECT_EQ(Paths(devices), (std::vector<std::string>{"/dev/sda"}));
    EXPECT_EQ(host.OpenCount("/dev/sda"), 0u);
    computer->EnumerateOtherDevices(devices);
    EXPECT_TRUE(devices.empty());
}

// The same identifier yields the same shared device, which stays usable after the computer is
// destroyed.
TEST_F(ComputerTest, OpenDeviceHandsOutTheSharedDevice) {
    const Scsi::DeviceIdentifier changer{0, u"/dev/sg1", 0, 0, 0};
    auto first = computer->OpenDevice(changer);
    EXPECT_EQ(computer->OpenDevice(changer), first);
    computer.reset();
    EXPECT_EQ(first->GetIdentifier(), changer);
}

}  // namespace
