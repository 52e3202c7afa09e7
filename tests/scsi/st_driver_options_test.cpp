// The tape driver's boolean options as the Linux st driver keeps them: set all
// at once, set or cleared a few at a time through MTSETDRVBUFFER, kept across
// opens, and shown in the sysfs attribute "options" of the node's class
// device; and the drive's data compression, switched by MTCOMPRESSION through
// its mode page, as the drive's own setting across unloads and loads.
#include <fcntl.h>
#include <sys/mtio.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/linex/device_node.h"
#include "emulator/emulator_fixture.h"
#include "emulator/ssc_state.h"
#include "emulator/st_driver.h"
#include "tape_test_helpers.h"

namespace {

namespace Node = Linex::DeviceNode;
using Emulator::NodeKind;

class StDriverOptionsTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        FreshDrive();
    }

    // A new world of one drive, whose driver nobody has changed yet.
    void FreshDrive() {
        host.Reset();
        drive = host.AddDevice("drive0", TapeTest::TapeDriveIdentity());
        host.AddNode("/dev/st0", drive, 0, NodeKind::Tape);
        host.AddNode("/dev/nst0", drive, 0, NodeKind::TapeNoRewind);
        host.AddNode("/dev/sg0", drive, 0, NodeKind::Generic);
    }

    // The attribute's text, or "errno N" when it cannot be read.
    static std::string Attribute(const std::string& path, std::size_t size = 64) {
        std::vector<char> text(size);
        const ssize_t got = Node::ReadAttribute(path.c_str(), text.data(), text.size());
        if (got < 0) return "errno " + std::to_string(errno);
        return std::string(text.data(), static_cast<std::size_t>(got));
    }

    static long SetDriverBuffer(int descriptor, std::uint32_t value) {
        const mtop operation{MTSETDRVBUFFER, static_cast<int>(value)};
        return Node::TapeOperation(descriptor, &operation) == 0 ? 0 : -errno;
    }

    static long Operation(int descriptor, short op, int count) {
        const mtop operation{op, count};
        return Node::TapeOperation(descriptor, &operation) == 0 ? 0 : -errno;
    }

    std::shared_ptr<Emulator::EmulatedDevice> drive;
};

TEST_F(StDriverOptionsTest, AttributeShowsTheBooleanOptionsAsTheyWereSet) {
    struct OptionsCase {
        const char* name;
        std::vector<std::uint32_t> settings;  // MTSETDRVBUFFER values, in order
        const char* shown;
    };
    const OptionsCase cases[] = {
        // Buffered and asynchronous writes, read-ahead, backspacing over records.
        {"the kernel's defaults", {}, "0x00000107\n"},
        {"all at once", {MT_ST_BOOLEANS | 0xC20}, "0x00000c20\n"},
        {"some set", {MT_ST_BOOLEANS | 0xC20, MT_ST_SETBOOLEANS | MT_ST_READ_AHEAD | 0x1000}, "0x00001c24\n"},
        {"some cleared", {MT_ST_CLEARBOOLEANS | MT_ST_ASYNC_WRITES | MT_ST_CAN_BSR}, "0x00000005\n"},
        // The door lock is an option the kernel does not show; debugging is
        // ignored by a kernel built without it.
        {"door lock and debugging", {MT_ST_BOOLEANS | MT_ST_AUTO_LOCK | MT_ST_DEBUGGING | MT_ST_BUFFER_WRITES},
         "0x00000001\n"},
        // Options of other kinds leave the booleans alone.
        {"a default block size", {MT_ST_DEF_BLKSIZE | 512}, "0x00000107\n"},
    };
    for (const OptionsCase& c : cases) {
        FreshDrive();
        const int descriptor = Node::Open("/dev/nst0", O_RDWR);
        ASSERT_GE(descriptor, 0) << c.name;
        for (const std::uint32_t value : c.settings) EXPECT_EQ(SetDriverBuffer(descriptor, value), 0) << c.name;
        EXPECT_EQ(Node::Close(descriptor), 0);
        // One driver behind both nodes, and kept after the close.
        EXPECT_EQ(Attribute("/sys/class/scsi_tape/st0/options"), c.shown) << c.name;
        EXPECT_EQ(Attribute("/sys/class/scsi_tape/nst0/options"), c.shown) << c.name;
    }
}

TEST_F(StDriverOptionsTest, OptionsCarriedToAnotherProcessComeBackWhole) {
    Emulator::TapeDriver& driver = Emulator::TapeDriverOf(*drive);
    const Emulator::TapeDriver::Session defaults = driver.SavedSession();
    EXPECT_EQ(defaults.options, 0u) << "a session saved with the defaults carries nothing";
    const std::uint32_t own = MT_ST_ASYNC_WRITES | MT_ST_TWO_FM | MT_ST_CAN_BSR | MT_ST_NO_BLKLIMS | 0x8000;
    ASSERT_EQ(driver.Operation({MTSETDRVBUFFER, static_cast<int>(MT_ST_BOOLEANS | own)}), 0);
    const Emulator::TapeDriver::Session saved = driver.SavedSession();
    driver.RestoreSession(defaults);
    EXPECT_EQ(driver.OptionBits(), Emulator::kDefaultDriverOptions);
    driver.RestoreSession(saved);
    EXPECT_EQ(driver.OptionBits(), own);
}

TEST_F(StDriverOptionsTest, NoAttributeWhereTheHostShowsNone) {
    const std::string cases[] = {
        "/sys/class/scsi_tape/st1/options",   // no such drive
        "/sys/class/scsi_tape/sg0/options",   // not a tape node
        "/sys/class/scsi_tape/st0/defined",   // an attribute this host does not show
        "/sys/class/scsi_tape//options",
        "/sys/class/scsi_tape/options",
    };
    for (const std::string& path : cases) EXPECT_EQ(Attribute(path), "errno " + std::to_string(ENOENT)) << path;
    Emulator::TapeDriverOf(*drive).SetOptionsAttributeShown(false);
    EXPECT_EQ(Attribute("/sys/class/scsi_tape/st0/options"), "errno " + std::to_string(ENOENT)) << "no sysfs";
    Emulator::TapeDriverOf(*drive).SetOptionsAttributeShown(true);
    // A short buffer takes the start of the text, as read does.
    EXPECT_EQ(Attribute("/sys/class/scsi_tape/st0/options", 4), "0x00");
}

// MTCOMPRESSION rewrites the DCE bit of the drive's data compression page;
// the drive keeps it when its tape is unloaded and loaded again, and across
// the driver's opens.
TEST_F(StDriverOptionsTest, CompressionIsTheDrivesOwnSettingAcrossUnloadAndLoad) {
    for (const bool on : {false, true}) {
        FreshDrive();
        int descriptor = Node::Open("/dev/nst0", O_RDWR);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(Operation(descriptor, MTCOMPRESSION, on ? 1 : 0), 0);
        EXPECT_EQ(Emulator::DriveState(*drive).compression, on);
        ASSERT_EQ(Operation(descriptor, MTOFFL, 1), 0);
        ASSERT_FALSE(drive->State().medium.threaded);
        ASSERT_EQ(Operation(descriptor, MTLOAD, 1), 0);
        ASSERT_TRUE(drive->State().medium.threaded);
        EXPECT_EQ(Node::Close(descriptor), 0);
        descriptor = Node::Open("/dev/nst0", O_RDWR);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(Emulator::DriveState(*drive).compression, on) << on;
        EXPECT_EQ(Node::Close(descriptor), 0);
    }
}

}  // namespace
