// The root of the changer model over an emulated library: walking the drives
// and changers, creating devices with the operation settings of the
// configuration entry their identity matches, and every failure it raises.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "core/common/message_catalog.h"
#include "emulator/emulator_fixture.h"
#include "emulator/scenario.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "tests/mtx/drive_test_support.h"

namespace {

using DriveTestSupport::ExpectedSite;
using DriveTestSupport::ExpectSiteError;

// First CDB bytes of the standard SCSI INQUIRY and TEST UNIT READY commands; the tests pick a
// node's transfers by comparing `cdb[0]` with these.
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kTestUnitReady = 0x00;
// These two values are expected on every error site checked here, whatever the raising function;
// only the function name and line of each site change between cases.
constexpr std::uint32_t kUnitHigh = 0x200DC025;
constexpr std::uint32_t kUnitLowBase = 0x0AF24B2F;

// A library with two drives; the generic nodes come first, then the tape nodes.
constexpr const char* kWorld = R"({
  "devices": [
    {"name": "robot", "kind": "changer", "vendor": "QUORVEX", "product": "EMU-LIB 4", "revision": "0210",
     "serial": "QXL00017"},
    {"name": "tape0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9", "revision": "0107",
     "serial": " QXD00041 "},
    {"name": "tape1", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 7", "revision": "0093",
     "serial": "QXD00042"}],
  "libraries": [{"changer": "robot", "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 4},
                 "importExport": {"first": 10, "count": 1}, "drives": {"first": 500, "devices": ["tape0", "tape1"]}}],
  "nodes": [{"path": "/dev/sg0", "device": "robot"}, {"path": "/dev/sg1", "device": "tape0"},
            {"path": "/dev/sg2", "device": "tape1"}, {"path": "/dev/st0", "device": "tape0"},
            {"path": "/dev/st1", "device": "tape1"}, {"path": "/dev/sg3", "device": "robot", "openError": "EBUSY"}]
})";

// The same host without a changer.
constexpr const char* kDrivesOnly = R"({
  "devices": [{"name": "tape0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9", "revision": "0107",
               "serial": "QXD00041"}],
  "nodes": [{"path": "/dev/sg0", "device": "tape0"}, {"path": "/dev/st0", "device": "tape0"}]
})";

// Builds an identifier that carries only the node path, with every other field zero; the tests ask
// for devices by this path alone.
Scsi::DeviceIdentifier Node(const char16_t* path) { return Scsi::DeviceIdentifier{0, path, 0, 0, 0}; }

// A SCSI computer that lists the changer's generic node among the tape drives,
// as a tape node whose device is no sequential-access device would be listed.
class ChangerListedAsTape final : public Scsi::Computer {
public:
    // Puts the changer's generic node /dev/sg0 ahead of the tape node /dev/st0. Position 0 of a
    // drive enumerator therefore fails the type check and position 1 succeeds.
    void EnumerateTapeDrives(std::vector<Scsi::DeviceIdentifier>& devices) override {
        devices = {Node(u"/dev/sg0"), Node(u"/dev/st0")};
    }
    // Changers are listed by the real computer, so only the tape list is altered.
    void EnumerateChangers(std::vector<Scsi::DeviceIdentifier>& devices) override { real_->EnumerateChangers(devices); }
    void EnumerateDisks(std::vector<Scsi::DeviceIdentifier>& devices) override { devices.clear(); }
    void EnumerateOtherDevices(std::vector<Scsi::DeviceIdentifier>& devices) override { devices.clear(); }
    // Opening goes to the real computer, so /dev/sg0 still reaches the emulated changer and
    // answers as one.
    std::shared_ptr<Scsi::Device> OpenDevice(const Scsi::DeviceIdentifier& identifier) override {
        return real_->OpenDevice(identifier);
    }

private:
    // Each instance builds its own real computer, and all listing and opening that is not
    // overridden is passed to it.
    std::unique_ptr<Scsi::Computer> real_ = Scsi::CreateComputer();
};

// Every test starts from kWorld. A test that needs another host or configuration rebuilds
// `computer` through LoadWorld or CreateComputer.
class ComputerTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, so `host` exists before a scenario is loaded into it.
        EmulatedHostTest::SetUp();
        LoadWorld(kWorld);
    }

    void LoadWorld(const char* text) {
        // The scenario is loaded before the computer is created, so the computer and all it
        // enumerates see the new world.
        Emulator::LoadScenarioText(host, text, "computer");
        computer = Mtx::CreateComputer(scsi, configuration);
    }

    // Consumes the enumerator from its current position until it turns invalid, making a drive
    // object at each step. It leaves the enumerator exhausted, so a second walk needs Reset first.
    std::vector<std::string> DrivePaths(Trelvan::Enumerator<std::shared_ptr<Mtx::Drive>>& drives) {
        std::vector<std::string> paths;
        for (; drives.IsValid(); drives.Next()) paths.push_back(Common::ToUtf8(drives.Value()->GetIdentifier().Path));
        return paths;
    }

    std::size_t TransfersTo(const std::string& path) const {
        std::size_t count = 0;
        // The comparison adds 1 for each transfer sent to `path` and 0 for any other.
        for (const auto& transfer : host.Transfers()) count += transfer.path == path;
        return count;
    }

public:
    // Held by shared pointer so one SCSI computer can serve several Mtx computers. It can also be
    // dropped while objects made from it live on.
    std::shared_ptr<Scsi::Computer> scsi = Scsi::CreateComputer();
    // Starts default-constructed. Tests fill it in and then create the computer again for it to
    // take effect.
    Rsm::DevicesConfiguration configuration;
    std::unique_ptr<Mtx::Computer> computer;
};

TEST_F(ComputerTest, EnumeratorsWalkTheDrivesAndChangersTheHostHas) {
    const auto drives = computer->GetDrives();
    // Drives are listed by their tape nodes /dev/st0 and /dev/st1, not by the generic nodes
    // /dev/sg1 and /dev/sg2 of the same devices.
    EXPECT_EQ(DrivePaths(*drives), (std::vector<std::string>{"/dev/st0", "/dev/st1"}));

    const auto changers = computer->GetChangers();
    ASSERT_TRUE(changers->IsValid());
    const std::shared_ptr<Mtx::Changer> changer = changers->Value();
    // Only /dev/sg0 is listed, although /dev/sg3 names the same robot in the scenario.
    EXPECT_EQ(changer->GetIdentifier().Path, u"/dev/sg0");
    changers->Next();
    EXPECT_FALSE(changers->IsValid());

    // Reset walks the same snapshot again, without probing the nodes anew.
    const std::size_t probes = host.OpenCount("/dev/st1");
    // Reset rewinds to the first drive of the same snapshot. The open count below shows that no
    // node is probed again by the Reset.
    drives->Reset();
    EXPECT_EQ(DrivePaths(*drives), (std::vector<std::string>{"/dev/st0", "/dev/st1"}));
    // Worked trace: the second walk makes a new drive object for /dev/st1, and that object's open
    // is the single extra one.
    EXPECT_EQ(host.OpenCount("/dev/st1"), probes + 1) << "only the new drive object opens the node";
}

TEST_F(ComputerTest, ExhaustedEnumeratorStaysInvalidUntilReset) {
    LoadWorld(kDrivesOnly);
    const auto changers = computer->GetChangers();
    // kDrivesOnly has no changer, so the changer enumerator is invalid from the start. Value then
    // throws instead of returning null.
    EXPECT_FALSE(changers->IsValid());
    EXPECT_THROW(changers->Value(), Common::Error);
    changers->Next();
    // Next and Reset on an empty enumerator leave it invalid.
    changers->Reset();
    EXPECT_FALSE(changers->IsValid());

    const auto drives = computer->GetDrives();
    // With one drive, the first Next already passes the end and the second must not wrap around.
    drives->Next();
    drives->Next();
    EXPECT_FALSE(drives->IsValid());
    drives->Reset();
    ASSERT_TRUE(drives->IsValid());
    EXPECT_EQ(drives->Value()->GetIdentifier().Path, u"/dev/st0");
}

TEST_F(ComputerTest, EachValueIsANewObjectOverTheOneSharedDevice) {
    const auto changers = computer->GetChangers();
    const std::uint32_t opensBefore = host.OpenCount("/dev/sg0");
    // Two Value calls at the same position give two distinct Changer objects. The node is opened
    // only once more and one descriptor stays live, so both objects use one device.
    const std::shared_ptr<Mtx::Changer> first = changers->Value();
    const std::shared_ptr<Mtx::Changer> second = changers->Value();
    EXPECT_NE(first, second);
    EXPECT_EQ(host.OpenCount("/dev/sg0"), opensBefore + 1);
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 1u);
}

// A configuration of many entries must be held once: the computer and each
// enumerator share the one they were given, and an enumerator keeps its share
// after the computer is gone.
TEST_F(ComputerTest, TheComputerAndItsEnumeratorsShareOneConfiguration) {
    // Worked count: the local pointer plus the computer's share give 2. Each enumerator adds one,
    // giving 4, and dropping the computer leaves 3. Dropping the drive enumerator leaves 2, the
    // local and the changer enumerator.
    const auto shared = std::make_shared<const Rsm::DevicesConfiguration>(configuration);
    computer = Mtx::CreateComputer(scsi, shared);
    EXPECT_EQ(shared.use_count(), 2);
    auto drives = computer->GetDrives();
    const auto changers = computer->GetChangers();
    EXPECT_EQ(shared.use_count(), 4);
    computer.reset();
    EXPECT_EQ(shared.use_count(), 3);
    ASSERT_TRUE(drives->IsValid());
    // The drive is made after the computer is gone. The serial comes back without the spaces it
    // has in the scenario.
    EXPECT_EQ(drives->Value()->GetDeviceInfo().Serial, "QXD00041");
    drives.reset();
    EXPECT_EQ(shared.use_count(), 2);
}

// A run asks for a device many times (enumerators, by identifier, the
// changer monitor); its configuration entry is looked up once per device.
// Entries built in code compile their patterns at each lookup, which counts
// the lookups.
TEST_F(ComputerTest, EachDeviceIsLookedUpOncePerComputer) {
    Rsm::DriveConfiguration drive;
    // The pattern matches both drives' serials, including the padded " QXD00041 ".
    drive.serial = u".*QXD0004[12].*";
    drive.default_block_size = 65536;
    Rsm::LibraryConfiguration library;
    library.vendor = u"QUORVEX";
    configuration.drives = {drive};
    configuration.libraries = {library};
    computer = Mtx::CreateComputer(scsi, configuration);
    // Taken after creation, so only compilations caused by the calls below are counted.
    const std::size_t before = Rsm::DevicePatternsCompiled();
    // Each pass asks for /dev/st1 twice and /dev/sg0 twice, yet the total below grows by 3: one
    // lookup each for /dev/st0, /dev/st1 and /dev/sg0.
    for (int pass = 0; pass < 3; ++pass) {
        const auto drives = computer->GetDrives();
        EXPECT_EQ(DrivePaths(*drives), (std::vector<std::string>{"/dev/st0", "/dev/st1"}));
        EXPECT_TRUE(computer->GetDrive(Node(u"/dev/st1")));
        const auto changers = computer->GetChangers();
        ASSERT_TRUE(changers->IsValid());
        EXPECT_TRUE(changers->Value());
        EXPECT_TRUE(computer->GetChanger(Node(u"/dev/sg0")));
    }
    // The two drives' entry, and the library's.
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + 3);
}

TEST_F(ComputerTest, EnumeratorsAndDevicesOutliveTheComputer) {
    auto drives = computer->GetDrives();
    const std::shared_ptr<Mtx::Changer> changer = computer->GetChanger(Node(u"/dev/sg0"));
    // Dropping both the Mtx and the SCSI computer must not disable an enumerator or a device
    // already made.
    computer.reset();
    scsi.reset();
    ASSERT_TRUE(drives->IsValid());
    EXPECT_EQ(drives->Value()->GetDeviceInfo().Serial, "QXD00041");
    EXPECT_EQ(changer->GetDeviceInfo().Product, "EMU-LIB 4");
}

TEST_F(ComputerTest, WrongKindOfDeviceCostsTheIdentityAndTypeQueriesThenFails) {
    // /dev/st0 is a tape drive, so asking for a changer there must throw.
    EXPECT_THROW(computer->GetChanger(Node(u"/dev/st0")), Common::Error);
    // Standard INQUIRY and the serial number page, then the type query.
    const auto cdbs = DriveTestSupport::CdbsSent(host, "/dev/st0", kInquiry);
    ASSERT_EQ(cdbs.size(), 3u);
    // Byte 1 is 0 for a standard INQUIRY. The second command sets EVPD with page code 0x80, the
    // unit serial number page, and the third is a standard INQUIRY again.
    EXPECT_EQ(cdbs[0][1], 0x00);
    EXPECT_EQ(cdbs[1][1], 0x01);
    EXPECT_EQ(cdbs[1][2], 0x80);
    EXPECT_EQ(cdbs[2][1], 0x00);
    // Three transfers in all, so nothing further is sent to the node once the type is found wrong.
    EXPECT_EQ(TransfersTo("/dev/st0"), 3u);
}

TEST_F(ComputerTest, ListedNodeOfTheWrongTypeFailsAtItsPositionAndCanBeSkipped) {
    computer = Mtx::CreateComputer(std::make_shared<ChangerListedAsTape>(), configuration);
    const auto drives = computer->GetDrives();
    try {
        // Value fails at the changer's position, but the enumerator keeps its place and stays
        // valid for Next.
        drives->Value();
        FAIL() << "a changer was made into a drive";
    } catch (const Common::Error& error) {
        ExpectSiteError(error, 0x1FB0002, GetMessageText(Msg::MtxDeviceTypeMismatch),
                        ExpectedSite{kUnitHigh, kUnitLowBase, "CreateDriveByIdentifier", 81});
    }
    ASSERT_TRUE(drives->IsValid());
    drives->Next();
    ASSERT_TRUE(drives->IsValid());
    EXPECT_EQ(drives->Value()->GetIdentifier().Path, u"/dev/st0");
}

// Every failure of the unit, with its kind, catalog text and error site.
struct FailureCase {
    // Used as the test-name suffix by the instantiation below.
    const char* name;
    // Runs on the fixture with kWorld loaded and `computer` already built.
    std::function<void(ComputerTest&)> action;
    Common::ErrorKind kind;
    MessageId text;
    // Function name and line that the raised error's site must record.
    const char* function;
    std::uint32_t line;
};

class ComputerFailureTest : public ComputerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ComputerFailureTest, RaisesItsErrorAtItsSite) {
    const FailureCase& failure = GetParam();
    try {
        failure.action(*this);
        // Reached only if the action returns without throwing.
        FAIL() << "nothing was raised";
    } catch (const Common::Error& error) {
        ExpectSiteError(error, failure.kind, GetMessageText(failure.text),
                        ExpectedSite{kUnitHigh, kUnitLowBase, failure.function, failure.line});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, ComputerFailureTest,
    ::testing::Values(
        FailureCase{"NullScsiComputer",
                    [](ComputerTest& test) { Mtx::CreateComputer(nullptr, test.configuration); }, 0x1FB0001,
                    Msg::MtxInvalidArgument, "ComputerImpl", 266},
        FailureCase{"NullConfiguration",
                    [](ComputerTest& test) {
                        // The shared-pointer overload with an empty pointer. It is expected at the
                        // same site as the null SCSI computer.
                        Mtx::CreateComputer(test.scsi, std::shared_ptr<const Rsm::DevicesConfiguration>());
                    },
                    0x1FB0001, Msg::MtxInvalidArgument, "ComputerImpl", 266},
        FailureCase{"DriveAtAChanger", [](ComputerTest& test) { test.computer->GetDrive(Node(u"/dev/sg0")); },
                    0x1FB0002, Msg::MtxDeviceTypeMismatch, "CreateDriveByIdentifier", 81},
        FailureCase{"ChangerAtADrive", [](ComputerTest& test) { test.computer->GetChanger(Node(u"/dev/sg1")); },
                    0x1FB0002, Msg::MtxDeviceTypeMismatch, "CreateChangerByIdentifier", 100},
        FailureCase{"ValuePastTheEnd",
                    [](ComputerTest& test) {
                        const auto changers = test.computer->GetChangers();
                        // kWorld has one changer, so a single Next passes the end before Value.
                        changers->Next();
                        changers->Value();
                    },
                    0x1FB0008, Msg::MtxInvalidDeviceEnumerator, "Value", 153},
        FailureCase{"EmptyMonitorCallback",
                    [](ComputerTest& test) { test.computer->MonitorChangers(Mtx::DeviceChangeCallback{}); },
                    0x1FB0001, Msg::MtxInvalidArgument, "MonitorChangers", 292}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ComputerTest, FailuresOfTheStepsBelowPassUnchanged) {
    try {
        // The scenario makes opening /dev/sg3 fail with EBUSY.
        computer->GetChanger(Node(u"/dev/sg3"));
        FAIL() << "a node that cannot be opened gave a changer";
    } catch (const Common::Error& error) {
        // The expected kind is the lower layer's, not one of this unit's kinds in the cases above.
        // The formatted error is printed only if the check fails.
        EXPECT_EQ(error.Kind(), 0x1E30001u) << Common::FormatErrorUtf8(error);
    }
}

TEST_F(ComputerTest, EmptyMonitorCallbackStartsNoMonitor) {
    const std::size_t sent = host.Transfers().size();
    // The empty callback is refused before anything is started.
    EXPECT_THROW(computer->MonitorChangers(nullptr), Common::Error);
    computer.reset();
    // No transfer was sent up to the computer's destruction, so no monitor ever ran.
    EXPECT_EQ(host.Transfers().size(), sent);
}

// Which configuration entry gives a device its operation settings: the entry
// of its kind that its identity matches, else the global settings; each is
// told apart by the timeout its type query and test-unit-ready carry.
constexpr std::uint32_t kGlobalSeconds = 43;
// The three timeouts differ, so the timeout a command carries tells which entry applied. For
// example, 41 seconds shows up as 41000 ms.
constexpr std::uint32_t kLibrarySeconds = 41;
constexpr std::uint32_t kDriveSeconds = 47;

struct EntryCase {
    const char* name;
    bool changer;
    // Selects a vendor value that matches the scenario or one that matches nothing.
    bool libraryEntryMatches;
    bool driveEntryMatches;
    std::uint32_t expectedSeconds;
};

class ConfigurationEntryTest : public ComputerTest, public ::testing::WithParamInterface<EntryCase> {};

// Sets only the two operations whose commands the test inspects, in seconds; transfers carry them
// in milliseconds.
Rsm::MtxConfiguration WithTimeouts(std::uint32_t seconds) {
    Rsm::MtxConfiguration mtx;
    mtx.get_device_type.timeout = seconds;
    mtx.test_unit_ready.timeout = seconds;
    return mtx;
}

TEST_P(ConfigurationEntryTest, EntryOfTheMatchingIdentityReachesTheDevice) {
    const EntryCase& entry = GetParam();
    configuration.mtx = WithTimeouts(kGlobalSeconds);
    Rsm::LibraryConfiguration library;
    // The scenario's vendor is upper case, and the ChangerMatchingALibraryEntry case expects this
    // lower-case value to match.
    library.vendor = entry.libraryEntryMatches ? u"quorvex" : u"NOBODY";
    library.mtx = WithTimeouts(kLibrarySeconds);
    configuration.libraries.push_back(library);
    Rsm::DriveConfiguration drive;
    drive.vendor = entry.driveEntryMatches ? u"QUORV.*" : u"NOBODY";
    // This serial pattern covers both tape serials and the robot's serial. A changer can therefore
    // match the drive entry's identity, and the ChangerMatchingOnlyADriveEntry case expects it to
    // be ignored.
    drive.serial = u"QXD0004[12]|QXL00017";
    drive.mtx = WithTimeouts(kDriveSeconds);
    configuration.drives.push_back(drive);
    computer = Mtx::CreateComputer(scsi, configuration);

    const std::string path = entry.changer ? "/dev/sg0" : "/dev/st0";
    if (entry.changer) {
        // Creating a changer already sends its type query. A drive needs an explicit TestUnitReady
        // to send a command with the other timeout.
        computer->GetChanger(Node(u"/dev/sg0"));
    } else {
        computer->GetDrive(Node(u"/dev/st0"))->TestUnitReady();
        const auto units = DriveTestSupport::CdbsSent(host, path, kTestUnitReady);
        // Exactly one readiness test, so the comparison below is against a single value.
        ASSERT_EQ(units.size(), 1u);
    }
    std::vector<std::uint32_t> inquiryTimeouts;
    std::vector<std::uint32_t> readyTimeouts;
    for (const auto& transfer : host.Transfers()) {
        if (transfer.path != path) continue;
        if (transfer.cdb[0] == kInquiry) inquiryTimeouts.push_back(transfer.timeoutMs);
        if (transfer.cdb[0] == kTestUnitReady) readyTimeouts.push_back(transfer.timeoutMs);
    }
    // The identity is read with the fixed timeout before any entry is known.
    const std::uint32_t expectedMs = entry.expectedSeconds * 1000;
    // Worked for the library case: standard INQUIRY and serial page at 300000 ms each, then the
    // type query at 41 × 1000 = 41000 ms.
    EXPECT_EQ(inquiryTimeouts, (std::vector<std::uint32_t>{300000, 300000, expectedMs}));
    if (!entry.changer) {
        EXPECT_EQ(readyTimeouts, (std::vector<std::uint32_t>{expectedMs}));
    }
}

// The drive-only case shows a drive ignoring a matching library entry and falling back to the
// global settings.
INSTANTIATE_TEST_SUITE_P(
    Entries, ConfigurationEntryTest,
    ::testing::Values(EntryCase{"ChangerMatchingALibraryEntry", true, true, true, kLibrarySeconds},
                      EntryCase{"ChangerMatchingNoEntry", true, false, false, kGlobalSeconds},
                      EntryCase{"ChangerMatchingOnlyADriveEntry", true, false, true, kGlobalSeconds},
                      EntryCase{"DriveMatchingADriveEntry", false, true, true, kDriveSeconds},
                      EntryCase{"DriveMatchingOnlyALibraryEntry", false, true, false, kGlobalSeconds}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// The settings of an MTX operations file, named by the drive entry of the
// device configuration file, reach the commands of the drive made for it.
TEST_F(ComputerTest, OperationsFileOfTheMatchingEntryReachesTheDrivesCommands) {
    ConfigTest::ScratchFolder scratch;
    // The operations file is written under the scratch application-data folder's Configuration
    // directory, where the loaded configuration resolves the file name.
    const std::filesystem::path folder = scratch.Path() / "appdata" / "Configuration";
    std::filesystem::create_directories(folder);
    // The type-query timeout is decimal 51 and the readiness timeout is hexadecimal 0x3C, that is
    // 60, so both number forms are read.
    std::ofstream(folder / "drive_ops.xml") << "<ops><get_device_type><timeout value='51'/></get_device_type>"
                                               "<test_unit_ready><timeout value='0x3C'/></test_unit_ready></ops>";
    // The entry names QXD00041 exactly. /dev/st0's serial has surrounding spaces in the scenario,
    // and the entry still applies to it.
    configuration = ConfigTest::Load("<vord_devices version='1'><drive serial='QXD00041'>"
                                     "<mtx_configuration file='drive_ops.xml'/></drive></vord_devices>",
                                     scratch.AppData());
    computer = Mtx::CreateComputer(scsi, configuration);

    // /dev/st1 matches no entry and serves as the default baseline.
    for (const char16_t* path : {u"/dev/st0", u"/dev/st1"}) computer->GetDrive(Node(path))->TestUnitReady();
    struct Sent {
        std::vector<std::uint32_t> inquiryMs, readyMs;
    };
    std::map<std::string, Sent> sent;
    for (const auto& transfer : host.Transfers()) {
        if (transfer.cdb[0] == kInquiry) sent[transfer.path].inquiryMs.push_back(transfer.timeoutMs);
        if (transfer.cdb[0] == kTestUnitReady) sent[transfer.path].readyMs.push_back(transfer.timeoutMs);
    }
    // The identity is read with its fixed timeout; the type query and the
    // readiness follow the file for the drive it names, the defaults otherwise.
    EXPECT_EQ(sent["/dev/st0"].inquiryMs, (std::vector<std::uint32_t>{300000, 300000, 51000}));
    // The 0x3C from the file gives 60 × 1000 = 60000 ms.
    EXPECT_EQ(sent["/dev/st0"].readyMs, (std::vector<std::uint32_t>{60000}));
    EXPECT_EQ(sent["/dev/st1"].inquiryMs, (std::vector<std::uint32_t>{300000, 300000, 300000}));
    // The defaults give 300000 ms for both the type query and the readiness test.
    EXPECT_EQ(sent["/dev/st1"].readyMs, (std::vector<std::uint32_t>{300000}));
}

TEST(DeviceDescriptionTest, JoinsTheFourFieldsAsTheyStand) {
    const struct {
        Mtx::DeviceInfo info;
        const char* expected;
    } cases[] = {
        {{"QUORVEX", "EMU-LIB 4", "0210", "QXL00017"}, "QUORVEX EMU-LIB 4 0210 (QXL00017)"},
        {{"QUORVEX", "EMU-TAPE 9", "0107", ""}, "QUORVEX EMU-TAPE 9 0107 ()"},
        {{"", "", "", ""}, "   ()"},
    };
    // Vendor, product and revision are joined by single spaces, with the serial in parentheses.
    // Empty fields are kept, so four empty fields give three spaces and "()".
    for (const auto& entry : cases) EXPECT_EQ(Mtx::GetDeviceDescription(entry.info), entry.expected);
}

}  // namespace
