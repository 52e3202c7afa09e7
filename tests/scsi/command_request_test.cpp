// The attempt loop: retries, waits, transport failures and cancelling.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/linex/device_node.h"
#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "scsi_test_helpers.h"

namespace {

using Emulator::FaultAction;
using Emulator::FaultRule;

// Builds a fault that answers with fixed-format sense for the given code; the EveryTime cases
// below show that times 0 makes it fire on each command, while 1 or 2 limit it to that many
// replies.
FaultRule SenseRule(Emulator::SenseCode code, std::uint32_t times) {
    FaultRule rule;
    rule.times = times;
    rule.action.senseBytes = Emulator::BuildSenseBytes(Emulator::SenseError(code), Emulator::SenseFormat::Fixed);
    return rule;
}

// Builds a fault that forces one reply field (SCSI status, host status, driver status, transport
// errno or short transfer length) to value, leaving times at its default.
FaultRule StatusRule(FaultAction::Kind kind, std::uint32_t value) {
    FaultRule rule;
    rule.action.kind = kind;
    rule.action.value = value;
    return rule;
}

class CommandRequestTest : public Emulator::EmulatedHostTest {
protected:
    // Base SetUp must run before Load; the drive handle is looked up only once the scenario
    // exists, and the device under test reaches that drive through /dev/sg0.
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("one_drive.json");
        drive = host.FindDevice("drive0");
        device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    }

    // Counts the CDBs the emulated drive received, so each retry adds one.
    std::size_t Sends() const { return drive->ReceivedCdbs().size(); }

    std::shared_ptr<Emulator::EmulatedDevice> drive;
    std::shared_ptr<Scsi::Device> device;
};

// One retry scenario: faults to install, expected send count, expected sleep durations in
// milliseconds in call order, and the expected state of the returned result.
struct RetryCase {
    const char* name;
    std::vector<FaultRule> rules;
    std::size_t sends;
    std::vector<std::uint32_t> sleeps;
    bool hasSense, unitAttention, becomingReady;
};

// The EveryTime cases stop after 10 sends: unit attention is retried at once, while becoming ready
// waits 10000 ms after every such reply, the tenth included, so ten sends give ten waits; every
// other failure here ends after one send.
const RetryCase kRetryCases[] = {
    {"CleanCompletion", {}, 1, {}, false, false, false},
    {"UnitAttentionEveryTime", {SenseRule(Emulator::kPowerOnReset, 0)}, 10, {}, true, true, false},
    {"BecomingReadyEveryTime",
     {SenseRule(Emulator::kBecomingReady, 0)},
     10,
     std::vector<std::uint32_t>(10, 10000),
     true,
     false,
     true},
    {"UnitAttentionThenClean", {SenseRule(Emulator::kPowerOnReset, 1)}, 2, {}, false, false, false},
    {"BecomingReadyTwiceThenClean", {SenseRule(Emulator::kBecomingReady, 2)}, 3, {10000, 10000}, false, false, false},
    {"InitializingCommandRequiredIsNotRetried", {SenseRule({0x02, 0x04, 0x02}, 0)}, 1, {}, true, false, false},
    {"IllegalRequestIsNotRetried", {SenseRule({0x05, 0x24, 0x00}, 0)}, 1, {}, true, false, false},
    {"TimedOutCommandIsNotRetried", {StatusRule(FaultAction::Kind::HostStatus, 0x03)}, 1, {}, true, false, false},
    {"ReservedStatusBitsAreNotAFailure", {StatusRule(FaultAction::Kind::Status, 0x81)}, 1, {}, false, false, false},
};

class RetryLoopTest : public CommandRequestTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryLoopTest, SendsWaitsAndReturnsTheLastResult) {
    // Faults go in before the command is built; gtest gives each case a fresh fixture, so no fault
    // carries over between cases.
    for (const FaultRule& rule : GetParam().rules) drive->AddFault(rule);
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    const auto result = command->Execute(*device, 60);
    EXPECT_EQ(Sends(), GetParam().sends);
    EXPECT_EQ(host.Sleeps(), GetParam().sleeps);
    std::uint64_t waited = 0;
    for (std::uint32_t sleep : GetParam().sleeps) waited += sleep;
    // The test expects the monotonic clock to advance by exactly the summed sleeps, e.g. 10000 +
    // 10000 = 20000 for BecomingReadyTwiceThenClean.
    EXPECT_EQ(Linex::DeviceNode::MonotonicMilliseconds(), waited);
    // The returned result is the last attempt's: after ten becoming-ready replies it still reports
    // becoming ready, and after one clean retry it carries no sense.
    EXPECT_EQ(result->HasSense(), GetParam().hasSense);
    EXPECT_EQ(result->IsUnitAttention(), GetParam().unitAttention);
    EXPECT_EQ(result->IsBecomingReady(), GetParam().becomingReady);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryLoopTest, ::testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fault fires once and an illegal request is not retried, so the only reply fails; the error
// chain opens with a record naming the device path, followed by an operation-failed record.
TEST_F(CommandRequestTest, FailedResultNamesTheDevice) {
    drive->AddFault(SenseRule({0x05, 0x24, 0x00}, 1));
    const auto result = Scsi::GetCommandsFactory().CreateRewindCommand()->Execute(*device, 60);
    const auto records = ScsiTest::Records(result->GetError());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "SCSI command finished on device '/dev/sg0'");
    EXPECT_EQ(records[1].kind, Scsi::kErrorOperationFailed);
}

// A bad status with no sense bytes still makes HasSense true; the second record spells out which
// status field failed, its value in hex and its name.
TEST_F(CommandRequestTest, StatusWithoutSenseFailsTheCommand) {
    const std::pair<FaultRule, const char*> cases[] = {
        {StatusRule(FaultAction::Kind::Status, 0x08), "SCSI status 0x08 (BUSY)"},
        {StatusRule(FaultAction::Kind::Status, 0x02), "SCSI status 0x02 (CHECK CONDITION)"},
        {StatusRule(FaultAction::Kind::HostStatus, 0x01), "host status 0x0001 (DID_NO_CONNECT)"},
        {StatusRule(FaultAction::Kind::DriverStatus, 0x06), "driver status 0x0006 (DRIVER_TIMEOUT)"},
    };
    for (const auto& [rule, report] : cases) {
        // Each iteration installs its own fault before its own execute.
        drive->AddFault(rule);
        const auto result = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()->Execute(*device, 60);
        ASSERT_TRUE(result->HasSense()) << report;
        const auto records = ScsiTest::Records(result->GetError());
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].kind, Scsi::kErrorCommandFailed);
        EXPECT_NE(records[1].text.find(report), std::string::npos) << records[1].text;
    }
}

// A transport errno makes Execute throw instead of returning a result, with no retry; the chain
// runs command-failed (with CDB dump and raw data), then cannot-execute, then the POSIX errno.
TEST_F(CommandRequestTest, IoctlFailureIsWrappedWithTheCdbAndTheErrno) {
    drive->AddFault(StatusRule(FaultAction::Kind::TransportErrno, EIO));
    auto command = Scsi::GetCommandsFactory().CreateInquiryCommand();
    try {
        command->Execute(*device, 60);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const auto records = ScsiTest::Records(error);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].kind, Scsi::kErrorCommandFailed);
        EXPECT_EQ(records[0].text.rfind("SCSI command failed on device '/dev/sg0':\nOperation: CDB6INQUIRY3\n", 0), 0u);
        // 96 zero bytes of reply buffer.
        EXPECT_NE(records[0].text.find("\n\nRawData:" + std::string(128, 'A')), std::string::npos);
        EXPECT_EQ(records[1].kind, Scsi::kErrorCannotExecute);
        EXPECT_EQ(records[1].text, "Cannot execute the command.");
        EXPECT_EQ(records[2].kind, Common::kPosixErrorKind);
        // The errno value travels in the third link's size field.
        EXPECT_EQ(error.chain->next->next->size, static_cast<std::uint32_t>(EIO));
    }
    EXPECT_EQ(Sends(), 1u);
}

// With a data length of 1u << 20 = 1048576 bytes, the raw dump stops after 3072 bytes and states
// the full size, keeping the text under 8192 characters.
TEST_F(CommandRequestTest, RawDataInAFailureTextIsCut) {
    drive->AddFault(StatusRule(FaultAction::Kind::TransportErrno, EIO));
    auto command = Scsi::GetCommandsFactory().CreateInquiryCommand();
    command->GetDataBuffer().length = 1u << 20;
    try {
        command->Execute(*device, 60);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const std::string text = ScsiTest::Records(error)[0].text;
        EXPECT_LT(text.size(), 8192u);
        EXPECT_NE(text.find("...(cut after 3072 of 1048576 bytes)"), std::string::npos);
    }
}

// Execute transfers the 96-byte allocation length and regrows the 10-byte buffer to match, so the
// inquiry fields can still be decoded afterwards.
TEST_F(CommandRequestTest, ShortDataBufferIsGrownToTheAllocationLength) {
    auto command = Scsi::GetCommandsFactory().CreateInquiryCommand();
    command->GetDataBuffer().bytes.resize(10);
    EXPECT_FALSE(command->Execute(*device, 60)->HasSense());
    EXPECT_EQ(host.Transfers().back().dxferLen, 96u);
    EXPECT_EQ(command->GetDataBuffer().bytes.size(), 96u);
    EXPECT_EQ(command->GetInquiryData().ProductId, "EMU-TAPE 9      ");
}

// Decoded fields follow only the latest reply: after an 8-byte reply the device type is read
// afresh and the vendor id comes back empty rather than keeping the first reply's value.
TEST_F(CommandRequestTest, SecondExecutionNeverDecodesTheFirstReply) {
    auto command = Scsi::GetCommandsFactory().CreateInquiryCommand();
    ASSERT_FALSE(command->Execute(*device, 60)->HasSense());
    ASSERT_EQ(command->GetInquiryData().VendorId, "QUORVEX ");
    FaultRule shortReply = StatusRule(FaultAction::Kind::ShortTransfer, 8);
    drive->AddFault(shortReply);
    ASSERT_FALSE(command->Execute(*device, 60)->HasSense());
    EXPECT_EQ(command->GetInquiryData().DeviceType, 1u);
    EXPECT_EQ(command->GetInquiryData().VendorId, "");
}

// Cancelling a request before Process makes Process throw a single canceled record, and the device
// node is never opened.
TEST_F(CommandRequestTest, RequestCanceledBeforeProcessNeverOpensTheDevice) {
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    auto request = Scsi::CreateCommandRequest(*device, *command, Scsi::kDataFromDevice);
    request->Cancel();
    try {
        request->Process(60);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const auto records = ScsiTest::Records(error);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, Scsi::kErrorRequestCanceled);
        EXPECT_EQ(records[0].text, "The SCSI request to device '/dev/sg0' has been canceled.");
    }
    EXPECT_EQ(host.OpenCount("/dev/sg0"), 0u);
}

// The observer runs while the command is in transfer and cancels from a separate thread, joined
// before the transfer returns; the one send completes, then Execute throws canceled.
TEST_F(CommandRequestTest, CancelFromAnotherThreadDuringTheTransferLetsItFinishThenThrows) {
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    host.SetCommandObserver([&](Emulator::EmulatedDevice&) { std::thread([&] { command->Cancel(); }).join(); });
    try {
        command->Execute(*device, 60);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Kind(), Scsi::kErrorRequestCanceled);
    }
    EXPECT_EQ(Sends(), 1u);
}

// Unlike a request cancelled before Process, a command cancelled before Execute still runs
// normally, so both executions succeed and two CDBs are sent.
TEST_F(CommandRequestTest, CommandCancelOutsideExecuteOnlySetsTheFlag) {
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    command->Cancel();
    EXPECT_FALSE(command->Execute(*device, 60)->HasSense());
    command->Cancel();
    EXPECT_FALSE(command->Execute(*device, 60)->HasSense());
    EXPECT_EQ(Sends(), 2u);
}

}  // namespace

namespace {

class WarmingUpDriveTest : public Emulator::EmulatedHostTest {};

// Three becoming-ready replies with a 10000 ms wait after each, one power-on reset retried without
// waiting, then a clean reply, give 5 CDBs and 30000 ms on the clock.
TEST_F(WarmingUpDriveTest, BecomingReadyThenPowerOnResetThenReady) {
    Load("drive_warming_up.json");
    auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    const auto result = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()->Execute(*device, 60);
    EXPECT_FALSE(result->HasSense());
    EXPECT_EQ(host.FindDevice("drive0")->ReceivedCdbs().size(), 5u);
    EXPECT_EQ(host.Sleeps(), (std::vector<std::uint32_t>{10000, 10000, 10000}));
    EXPECT_EQ(host.NowMilliseconds(), 30000u);
}

}  // namespace
