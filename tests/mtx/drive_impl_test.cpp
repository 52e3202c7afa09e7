// The drive of the changer model over an emulated tape drive: creation,
// identity through the configured operations, readiness, the medium actions
// with their configured flags and timeouts, and which failures are raised.
#include <gtest/gtest.h>

#include <functional>

#include "emulator/emulator_fixture.h"
#include "emulator/scenario.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "tests/mtx/drive_test_support.h"

namespace {

using DriveTestSupport::CdbsSent;
using DriveTestSupport::ErrorOf;
using DriveTestSupport::ExpectSiteError;
using DriveTestSupport::OpcodesSent;
using DriveTestSupport::OpenDevice;

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRewind = 0x01;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kErase = 0x19;
constexpr std::uint8_t kLoadUnload = 0x1B;
constexpr std::uint8_t kReportDensitySupport = 0x44;

constexpr const char* kNode = "/dev/sg0";

// Rewinds and erases of the emulated drive take this long when it is asked for
// real durations.
constexpr std::uint64_t kRewindMs = 3000;  // over the whole tape
constexpr std::uint64_t kEraseMs = 5000;

// One standalone drive; `medium` says whether it holds a cartridge, `faults`
// is the scenario's fault list. Unless `durations` is given, its rewinds and
// erases end at once, so the tests see the commands sent rather than the
// drive's waiting.
std::string DriveScenario(bool medium, const std::string& faults = "[]",
                          const std::string& durations = R"({"rewind": 0, "erase": 0})") {
    return std::string(R"({
      "devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX ", "product": "EMU-TAPE 9",
                   "revision": "0107", "serial": "  QX9D000417  ", "durations": )") +
           durations + R"(, "medium": )" + (medium ? "true" : "false") + R"(}],
      "nodes": [{"path": "/dev/sg0", "device": "drive0"}],
      "faults": )" + faults + "}";
}

class DriveTest : public Emulator::EmulatedHostTest {
protected:
    void Start(bool medium, const std::string& faults = "[]",
               const Rsm::MtxConfiguration& configuration = Rsm::MtxConfiguration{}) {
        Emulator::LoadScenarioText(host, DriveScenario(medium, faults), "drive.json");
        drive = Mtx::CreateDrive(OpenDevice(kNode), Mtx::CreateConfigurableOperations(configuration));
    }

    std::unique_ptr<Mtx::Drive> drive;
};

TEST_F(DriveTest, CreationRefusesAMissingDeviceOrOperationSet) {
    Emulator::LoadScenarioText(host, DriveScenario(true), "drive.json");
    const auto operations = Mtx::CreateConfigurableOperations(Rsm::MtxConfiguration{});
    struct Case {
        const char* name;
        std::shared_ptr<Scsi::Device> device;
        std::shared_ptr<Mtx::ConfigurableOperations> operations;
    };
    for (const Case& c : {Case{"no device", nullptr, operations}, Case{"no operations", OpenDevice(kNode), nullptr}}) {
        SCOPED_TRACE(c.name);
        const Common::Error error = ErrorOf([&] { Mtx::CreateDrive(c.device, c.operations); });
        ExpectSiteError(error, Mtx::kErrorInvalidArgument, u"An invalid argument.",
                        {0xB0E5B5A6, 0xE93531FF, "DriveImpl", 105});
    }
    EXPECT_TRUE(host.Transfers().empty());
}

TEST_F(DriveTest, IdentifierComesFromTheDeviceWithoutACommand) {
    Start(true);
    const Scsi::DeviceIdentifier identifier = drive->GetIdentifier();
    EXPECT_EQ(identifier.Path, u"/dev/sg0");
    EXPECT_TRUE(host.Transfers().empty());
}

TEST_F(DriveTest, DeviceInfoIsReadThroughTheConfiguredOperationsOnEveryCall) {
    Rsm::MtxConfiguration configuration;
    configuration.get_device_inquiry_data.timeout = 17;
    configuration.get_device_serial_number.timeout = 19;
    Start(true, "[]", configuration);

    const Mtx::DeviceInfo expected{"QUORVEX", "EMU-TAPE 9", "0107", "QX9D000417"};
    EXPECT_EQ(drive->GetDeviceInfo(), expected);
    EXPECT_EQ(drive->GetDeviceInfo(), expected);

    std::vector<std::uint32_t> timeouts;
    for (const Emulator::TransferRecord& transfer : host.Transfers())
        if (transfer.cdb[0] == kInquiry) timeouts.push_back(transfer.timeoutMs);
    EXPECT_EQ(timeouts, (std::vector<std::uint32_t>{17000, 19000, 17000, 19000}));
}

TEST_F(DriveTest, AnUnreadableSerialNumberLeavesItEmptyButAFailedInquiryIsRaised) {
    Start(true, R"([{"device": "drive0", "cdb": "12 01 80", "times": 0, "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])");
    EXPECT_EQ(drive->GetDeviceInfo(), (Mtx::DeviceInfo{"QUORVEX", "EMU-TAPE 9", "0107", ""}));

    Start(true, R"([{"device": "drive0", "cdb": "12 00", "times": 0, "sense": {"key": 4, "asc": "0x44", "ascq": 0}}])");
    EXPECT_EQ(ErrorOf([&] { drive->GetDeviceInfo(); }).Kind(), Scsi::kErrorCommandFailed);
}

TEST_F(DriveTest, TestUnitReadyAnswersInsteadOfRaising) {
    struct Case {
        const char* name;
        bool medium;
        const char* faults;
        bool ready;
    };
    for (const Case& c : {
             Case{"cartridge loaded", true, "[]", true},
             Case{"no cartridge", false, "[]", false},
             Case{"hardware error", true,
                  R"([{"device": "drive0", "opcode": "0x00", "times": 0, "sense": {"key": 4, "asc": "0x44", "ascq": 0}}])",
                  false},
         }) {
        SCOPED_TRACE(c.name);
        Start(c.medium, c.faults);
        EXPECT_EQ(drive->TestUnitReady(), c.ready);
        EXPECT_EQ(CdbsSent(host, kNode, kTestUnitReady).size(), 1u);
    }
}

// Each action sends its command with the flags and timeout of its
// configuration entry.
struct CommandCase {
    const char* name;
    std::function<void(Rsm::MtxConfiguration&)> configure;
    std::function<void(Mtx::Drive&)> action;
    std::uint8_t opcode;
    std::size_t flagByte;
    std::uint8_t flags;
    std::uint32_t timeoutMs;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class DriveCommandTest : public DriveTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(DriveCommandTest, SendsTheConfiguredCommand) {
    const CommandCase& c = GetParam();
    Rsm::MtxConfiguration configuration;
    c.configure(configuration);
    Start(true, "[]", configuration);
    c.action(*drive);

    std::vector<Emulator::TransferRecord> sent;
    for (const Emulator::TransferRecord& transfer : host.Transfers())
        if (transfer.cdb[0] == c.opcode) sent.push_back(transfer);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().cdb[c.flagByte], c.flags);
    EXPECT_EQ(sent.back().timeoutMs, c.timeoutMs);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, DriveCommandTest,
    ::testing::Values(
        // LOAD and RETEN, whatever the unload settings say.
        CommandCase{"Load", [](Rsm::MtxConfiguration& c) { c.load_media_to_drive.timeout = 41; },
                    [](Mtx::Drive& d) { d.LoadMedia(); }, kLoadUnload, 4, 0x03, 41000},
        // The default unload timeout is one hour.
        CommandCase{"Unload", [](Rsm::MtxConfiguration&) {}, [](Mtx::Drive& d) { d.UnloadMedia(); }, kLoadUnload, 4,
                    0x00, 3600000},
        CommandCase{"UnloadWithLoadBit", [](Rsm::MtxConfiguration& c) { c.unload_media_from_drive.is_load = true; },
                    [](Mtx::Drive& d) { d.UnloadMedia(); }, kLoadUnload, 4, 0x01, 3600000},
        CommandCase{"UnloadWithRetension", [](Rsm::MtxConfiguration& c) { c.unload_media_from_drive.is_reten = true; },
                    [](Mtx::Drive& d) { d.UnloadMedia(); }, kLoadUnload, 4, 0x02, 3600000},
        CommandCase{"RewindImmediate", [](Rsm::MtxConfiguration&) {}, [](Mtx::Drive& d) { d.Rewind(); }, kRewind, 1,
                    0x01, 300000},
        CommandCase{"RewindWaiting",
                    [](Rsm::MtxConfiguration& c) {
                        c.rewind_media.immediate = false;
                        c.rewind_media.timeout = 77;
                    },
                    [](Mtx::Drive& d) { d.Rewind(); }, kRewind, 1, 0x00, 77000},
        // A long erase (LONG, IMMED); the drive recommends less than a day.
        CommandCase{"LongErase", [](Rsm::MtxConfiguration&) {}, [](Mtx::Drive& d) { d.EraseMedia(false); }, kErase, 1,
                    0x03, 86400000},
        CommandCase{"LongEraseWaiting", [](Rsm::MtxConfiguration& c) { c.erase_media.immediate = false; },
                    [](Mtx::Drive& d) { d.EraseMedia(false); }, kErase, 1, 0x01, 86400000},
        CommandCase{"QuickErase", [](Rsm::MtxConfiguration&) {}, [](Mtx::Drive& d) { d.EraseMedia(true); }, kErase, 1,
                    0x00, 86400000}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(DriveTest, MediumActionsRaiseTheCommandsError) {
    // Without a cartridge the drive answers NOT READY, MEDIUM NOT PRESENT.
    const std::vector<std::pair<const char*, std::function<void(Mtx::Drive&)>>> actions{
        {"load", [](Mtx::Drive& d) { d.LoadMedia(); }},
        {"unload", [](Mtx::Drive& d) { d.UnloadMedia(); }},
        {"rewind", [](Mtx::Drive& d) { d.Rewind(); }},
        {"erase", [](Mtx::Drive& d) { d.EraseMedia(false); }},
    };
    for (const auto& entry : actions) {
        SCOPED_TRACE(entry.first);
        Start(false);
        const Common::Error error = ErrorOf([&] { entry.second(*drive); });
        EXPECT_EQ(error.Kind(), Scsi::kErrorCommandFailed);
    }
}

TEST_F(DriveTest, EraseIsFramedByRewindsWhoseFailuresAreNotRaised) {
    const char* failRewind = R"({"device": "drive0", "opcode": "0x01", "skip": %d, "times": 1,
                                 "sense": {"key": 4, "asc": "0x44", "ascq": 0}})";
    auto rewindFault = [&](int skip) {
        char text[256];
        std::snprintf(text, sizeof text, failRewind, skip);
        return std::string("[") + text + "]";
    };
    for (const auto& [name, faults] : {std::pair<const char*, std::string>{"first rewind fails", rewindFault(0)},
                                       std::pair<const char*, std::string>{"last rewind fails", rewindFault(1)}}) {
        SCOPED_TRACE(name);
        Start(true, faults);
        drive->EraseMedia(false);
        std::vector<std::uint8_t> actions;
        for (std::uint8_t opcode : OpcodesSent(host))
            if (opcode == kRewind || opcode == kErase) actions.push_back(opcode);
        EXPECT_EQ(actions, (std::vector<std::uint8_t>{kRewind, kErase, kRewind}));
    }
}

TEST_F(DriveTest, AFailedEraseIsRaisedAndNotFollowedByARewind) {
    Start(true, R"([{"device": "drive0", "opcode": "0x19", "times": 0, "sense": {"key": 3, "asc": "0x0C", "ascq": 0}}])");
    EXPECT_EQ(ErrorOf([&] { drive->EraseMedia(false); }).Kind(), Scsi::kErrorCommandFailed);
    const std::vector<std::uint8_t> opcodes = OpcodesSent(host);
    ASSERT_FALSE(opcodes.empty());
    EXPECT_EQ(opcodes.back(), kErase);
    EXPECT_EQ(CdbsSent(host, kNode, kRewind).size(), 1u);
}

TEST_F(DriveTest, CartridgeInfoComesFromEveryDensityTheDriveSupports) {
    Start(false);
    // The emulated drive writes LTO7 and LTO8; the LTO8 density is the larger,
    // 12,000,000 x 10^6 bytes.
    EXPECT_EQ(drive->GetCartridgeInfo(), (Mtx::CartridgeInfo{"LTO", "LTO8", 11444091}));
    const auto requests = CdbsSent(host, kNode, kReportDensitySupport);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][1] & 0x01, 0);  // not only the loaded medium's
}

TEST_F(DriveTest, CartridgeInfoFailures) {
    struct Case {
        const char* name;
        const char* faults;
        Common::ErrorKind kind;
    };
    for (const Case& c : {
             Case{"rejected", R"([{"device": "drive0", "opcode": "0x44", "times": 0,
                                   "sense": {"key": 5, "asc": "0x20", "ascq": 0}}])",
                  Scsi::kErrorCommandFailed},
             // A header announcing no descriptor.
             Case{"no densities", R"([{"device": "drive0", "opcode": "0x44", "times": 0,
                                       "replaceReply": "00 02 00 00"}])",
                  Mtx::kErrorNoMediaFormats},
         }) {
        SCOPED_TRACE(c.name);
        Start(true, c.faults);
        EXPECT_EQ(ErrorOf([&] { drive->GetCartridgeInfo(); }).Kind(), c.kind);
    }
}

// With the default configuration rewinds and erases are sent with IMMED, and
// the drive answers them at once while the tape is still moving. Each action
// still returns only once the drive has finished: the next command finds the
// drive ready, and the virtual clock shows the drive's own times.
TEST_F(DriveTest, ImmediateRewindAndEraseReturnWhenTheDriveHasFinished) {
    struct Case {
        const char* name;
        std::function<void(Mtx::Drive&)> action;
        std::uint64_t minimumMs;
    };
    // A filemark from the start, the rewind takes no more than the drive's
    // start and stop, not the whole tape's rewind time.
    constexpr std::uint64_t kShortRewindMs = 1000;
    for (const Case& c : {Case{"rewind", [](Mtx::Drive& d) { d.Rewind(); }, kShortRewindMs},
                          // Rewind, long erase, then a rewind that finds the tape at its start.
                          Case{"erase", [](Mtx::Drive& d) { d.EraseMedia(false); }, kShortRewindMs + kEraseMs}}) {
        SCOPED_TRACE(c.name);
        Emulator::LoadScenarioText(host,
                                   DriveScenario(true, "[]",
                                                 "{\"rewind\": " + std::to_string(kRewindMs) +
                                                     ", \"erase\": " + std::to_string(kEraseMs) + "}"),
                                   "drive.json");
        const std::shared_ptr<Scsi::Device> device = OpenDevice(kNode);
        drive = Mtx::CreateDrive(device, Mtx::CreateConfigurableOperations(Rsm::MtxConfiguration{}));
        // Let the power-on condition pass and take the tape away from its start.
        ASSERT_TRUE(drive->TestUnitReady() || drive->TestUnitReady());
        auto filemark = Scsi::GetCommandsFactory().CreateWriteFilemarksCommand();
        filemark->SetFilemarkCount(1);
        ASSERT_FALSE(filemark->Execute(*device, 300)->HasSense());

        const std::uint64_t startMs = host.NowMilliseconds();
        c.action(*drive);
        EXPECT_GE(host.NowMilliseconds() - startMs, c.minimumMs);
        EXPECT_LT(host.NowMilliseconds() - startMs, c.minimumMs + 2000);
        EXPECT_TRUE(drive->TestUnitReady());
        for (const auto& cdb : CdbsSent(host, kNode, kRewind)) EXPECT_EQ(cdb[1] & 0x01, 1) << "IMMED";
    }
}

}  // namespace
