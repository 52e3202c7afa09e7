// ERASE: CDB and dump, and the synchronous erase that polls REQUEST SENSE,
// against an emulated drive on the virtual clock.
#include <gtest/gtest.h>

#include <deque>

#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/erase.h"
#include "scsi_test_helpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(EraseCommandTest, SettersAndCdbDump) {
    auto command = Scsi::GetCommandsFactory().CreateEraseCommand();
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x19, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command->GetDataBuffer().length, 0u);
    command->SetLong(1);
    command->SetImmediate(1);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0x03);
    command->SetMethod(5);  // two low bits
    EXPECT_EQ(command->GetCdbBuffer().bytes[2], 0x10);
    command->SetVcm(1);
    command->SetSmd(3);
    EXPECT_EQ(command->GetCdbBuffer().bytes[2], 0x13);
    command->SetLong(2);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0x02);
    EXPECT_EQ(command->DumpCdb(),
              "Operation: ERASE\n"
              "OperationCode: 0x19\n"
              "Long: 0x00\n"
              "Immediate: 0x01\n"
              "Reserved1: 0x00\n"
              "LogicalUnitNumber: 0x00\n"
              "Vcm: 0x01\n"
              "Smd: 0x01\n"
              "Reserved2: 0x00\n"
              "Method: 0x01\n"
              "Reserved3: 0x00\n"
              "Reserved4[2]: [0x00 0x00 ]\n"
              "Control: 0x00\n");
    EXPECT_EQ(command->DumpData(), "");
}

// Fixed-format sense bytes as REQUEST SENSE returns them.
Bytes SenseReply(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint16_t progress = 0) {
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    if (progress != 0) {
        sense[15] = 0x80;
        sense[16] = static_cast<std::uint8_t>(progress >> 8);
        sense[17] = static_cast<std::uint8_t>(progress);
    }
    return sense;
}

// A drive whose ERASE completes at once and whose REQUEST SENSE replies come
// from a script; once the script is used up it reports NO SENSE, or an
// erase in progress forever when `endless`.
class SyncEraseTest : public Emulator::EmulatedHostTest {
protected:
    void AddDrive(std::deque<Bytes> script, bool endless = false) {
        replies = std::move(script);
        drive = Emulator::MakeDevice("drive", {Emulator::DeviceKind::TapeDrive, "QUORVEX", "EMU", "1", "S"});
        drive->Override(0x19, [](Emulator::CommandContext&) {});
        drive->Override(0x03, [this, endless](Emulator::CommandContext& context) {
            if (!replies.empty()) {
                context.reply = replies.front();
                replies.pop_front();
            } else {
                context.reply = endless ? SenseReply(0, 0x00, 0x18, 0x8000) : SenseReply(0, 0, 0);
            }
        });
        host.AddNode("/dev/sg0", drive);
        device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    }
    void FailErase(std::uint8_t key, std::uint8_t asc) {
        Emulator::FaultRule rule;
        rule.opcode = 0x19;
        rule.action.senseBytes = SenseReply(key, asc, 0);
        drive->AddFault(rule);
    }
    std::unique_ptr<Scsi::Commands::Erase> SyncErase(std::uint8_t immediate) {
        auto erase = Scsi::GetCommandsFactory().CreateEraseCommand();
        erase->SetLong(1);
        erase->SetImmediate(immediate);
        erase->SetSynchronous(true);
        return erase;
    }
    // An immediate synchronous erase whose last poll tells nothing must fail
    // for want of a final sense, not pass for a finished erase.
    void ExpectEraseWithoutOutcome() {
        try {
            SyncErase(1)->Execute(*device, 3600);
            ADD_FAILURE() << "an erase without a final sense was taken as a result";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.chain->kind, Scsi::kErrorEraseWithoutSense);
        }
    }
    std::vector<std::uint8_t> Opcodes() const {
        std::vector<std::uint8_t> opcodes;
        for (const auto& cdb : drive->ReceivedCdbs()) opcodes.push_back(cdb[0]);
        return opcodes;
    }
    std::deque<Bytes> replies;
    std::shared_ptr<Emulator::EmulatedDevice> drive;
    std::shared_ptr<Scsi::Device> device;
};

TEST_F(SyncEraseTest, WithoutTheSynchronousFlagOnlyTheEraseIsSent) {
    AddDrive({SenseReply(0, 0x00, 0x18, 0x1000)});
    auto erase = Scsi::GetCommandsFactory().CreateEraseCommand();
    erase->SetPollingInterval(5);
    EXPECT_FALSE(erase->Execute(*device, 300)->HasSense());
    EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19}));
}

TEST_F(SyncEraseTest, PollsUntilTheDriveNoLongerReportsTheErase) {
    AddDrive({SenseReply(0, 0x00, 0x18, 0x0100), SenseReply(0, 0x00, 0x18, 0x4000), SenseReply(2, 0x00, 0x18, 0xC000)});
    auto erase = SyncErase(1);
    erase->SetPollingInterval(250);
    const auto result = erase->Execute(*device, 3600);
    EXPECT_FALSE(result->HasSense());
    EXPECT_TRUE(result->GetError().chain == nullptr || result->GetError().chain->kind == 0);
    EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19, 0x03, 0x03, 0x03, 0x03}));
    // The first poll follows the ERASE at once; one wait after each report of progress.
    EXPECT_EQ(host.Sleeps(), (std::vector<std::uint32_t>{250, 250, 250}));
    // The polls ask for the full sense with their own timeout.
    EXPECT_EQ(host.Transfers().back().timeoutMs, Scsi::kErasePollTimeoutSeconds * 1000);
}

TEST_F(SyncEraseTest, RefusedEraseFailsWithItsOwnSense) {
    for (std::uint8_t immediate : {0, 1}) {
        host.Reset();
        AddDrive({});
        FailErase(0x07, 0x27);  // write protected
        const auto result = SyncErase(immediate)->Execute(*device, 3600);
        ASSERT_TRUE(result->HasSense()) << int(immediate);
        EXPECT_EQ(result->GetSense().SenseKey(), 0x07);
        // Nothing is polled: pending sense must not pass for a finished erase.
        EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19})) << int(immediate);
    }
}

TEST_F(SyncEraseTest, FinalSenseOtherThanNoSenseIsTheFailure) {
    AddDrive({SenseReply(0, 0x00, 0x18, 0x1000), SenseReply(0x03, 0x0C, 0x00)});
    const auto result = SyncErase(1)->Execute(*device, 3600);
    ASSERT_TRUE(result->HasSense());
    EXPECT_EQ(result->GetSense().SenseKey(), 0x03);
    const auto records = ScsiTest::Records(result->GetError());
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records[0].text.find("Erase operation result:"), std::string::npos);
}

TEST_F(SyncEraseTest, FailedRequestSenseEndsThePolling) {
    AddDrive({SenseReply(0, 0x00, 0x18, 0x1000)});
    Emulator::FaultRule rule;
    rule.opcode = 0x03;
    rule.skip = 1;
    rule.action.senseBytes = SenseReply(0x04, 0x44, 0x00);
    drive->AddFault(rule);
    const auto result = SyncErase(1)->Execute(*device, 3600);
    ASSERT_TRUE(result->HasSense());
    EXPECT_EQ(result->GetSense().SenseKey(), 0x04);
    EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19, 0x03, 0x03}));
}

TEST_F(SyncEraseTest, PollingEndsWhenTheEraseTimeoutHasPassed) {
    AddDrive({}, true);
    auto erase = SyncErase(1);
    erase->SetPollingInterval(1000);
    try {
        erase->Execute(*device, 60);
        ADD_FAILURE() << "an erase that never ends returned";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.chain->kind, Scsi::kErrorEraseTimedOut);
        EXPECT_NE(ScsiTest::Records(error)[0].text.find("60 seconds"), std::string::npos);
    }
    EXPECT_EQ(host.NowMilliseconds(), 60000u);
    EXPECT_EQ(host.Sleeps().size(), 60u);
}

TEST_F(SyncEraseTest, IntervalZeroPollsBackToBack) {
    AddDrive({SenseReply(0, 0x00, 0x18, 0x1000), SenseReply(0, 0x00, 0x18, 0x8000), SenseReply(2, 0x00, 0x18, 0xF000)});
    auto erase = SyncErase(1);
    erase->SetPollingInterval(0);
    EXPECT_FALSE(erase->Execute(*device, 3600)->HasSense());
    EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19, 0x03, 0x03, 0x03, 0x03}));
    EXPECT_TRUE(host.Sleeps().empty());
    EXPECT_EQ(host.NowMilliseconds(), 0u);
}

// A timeout of 0 hands the ERASE to the driver without one, so the kernel's
// default bounds it, and the polling keeps to that same bound.
TEST_F(SyncEraseTest, TimeoutZeroMeansTheTransportsDefaultBound) {
    AddDrive({SenseReply(0, 0x00, 0x18, 0x1000), SenseReply(0, 0x00, 0x18, 0x8000)});
    auto erase = SyncErase(1);
    erase->SetPollingInterval(1000);
    EXPECT_FALSE(erase->Execute(*device, 0)->HasSense());
    EXPECT_EQ(host.Transfers().front().timeoutMs, 0u);
    EXPECT_EQ(host.NowMilliseconds(), 2000u);

    host.Reset();
    AddDrive({}, true);
    try {
        SyncErase(1)->Execute(*device, 0);
        ADD_FAILURE() << "an erase that never ends returned";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.chain->kind, Scsi::kErrorEraseTimedOut);
        EXPECT_NE(ScsiTest::Records(error)[0].text.find("60 seconds"), std::string::npos);
    }
    EXPECT_EQ(host.NowMilliseconds(), Scsi::kTransportDefaultTimeoutSeconds * 1000);
}

// The poll that ends the erase makes it a success only when the drive's own
// sense data said NO SENSE. A poll that failed without sense carries an
// all-zero record, and a reply cut before the codes reads zero where it
// holds nothing; neither says the erase is over, let alone that it worked.
TEST_F(SyncEraseTest, OnlySenseTheDriveReturnedEndsTheEraseAsSuccess) {
    using Kind = Emulator::FaultAction::Kind;
    const struct {
        const char* name;
        Kind kind;
        std::uint32_t value;
        bool answered;  // the poll came back, but without the key and codes
    } cases[] = {
        {"busy", Kind::Status, 0x08, false},
        {"host timed out", Kind::HostStatus, Emulator::kHostTimedOut, false},
        {"driver error", Kind::DriverStatus, 0x04, false},
        {"no reply bytes", Kind::ReplaceReply, 0, true},
        {"cut before the ASC", Kind::ShortTransfer, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.Reset();
        AddDrive({SenseReply(0, 0x00, 0x18, 0x1000)});
        Emulator::FaultRule rule;
        rule.opcode = 0x03;
        rule.skip = 1;
        rule.action.kind = c.kind;
        rule.action.value = c.value;
        drive->AddFault(rule);
        if (!c.answered) {
            const auto result = SyncErase(1)->Execute(*device, 3600);
            EXPECT_TRUE(result->HasSense());
            EXPECT_FALSE(result->GetError().IsEmpty());
        } else {
            ExpectEraseWithoutOutcome();
        }
        EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19, 0x03, 0x03}));
    }
}

// A fixed-format reply of 13 bytes ends just before the ASCQ: an erase still
// in progress (00/00/18) then reads as 00/00/00, which must not pass for
// a finished erase.
TEST_F(SyncEraseTest, ReplyCutBeforeTheAscqOfAnEraseInProgressIsNoOutcome) {
    AddDrive({SenseReply(0, 0x00, 0x18, 0x1000), SenseReply(0, 0x00, 0x18, 0x2000)});
    Emulator::FaultRule rule;
    rule.opcode = 0x03;
    rule.skip = 1;
    rule.action.kind = Emulator::FaultAction::Kind::ShortTransfer;
    rule.action.value = 13;
    drive->AddFault(rule);
    ExpectEraseWithoutOutcome();
    EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19, 0x03, 0x03}));
}

// The poll after an erase in progress is the outcome only when its reply
// holds the sense key, ASC and ASCQ: up to byte 3 in descriptor format, up to
// byte 13 in fixed format. One byte fewer is no outcome.
TEST_F(SyncEraseTest, FinalReplyMustReachItsAscq) {
    const Bytes noSense = SenseReply(0, 0, 0);
    const struct {
        const char* name;
        Bytes reply;
        bool done;
    } cases[] = {
        {"descriptor format, 4 bytes", {0x72, 0x00, 0x00, 0x00}, true},
        {"descriptor format, 3 bytes", {0x72, 0x00, 0x00}, false},
        {"fixed format, 14 bytes", Bytes(noSense.begin(), noSense.begin() + 14), true},
        {"fixed format, 13 bytes", Bytes(noSense.begin(), noSense.begin() + 13), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.Reset();
        AddDrive({SenseReply(0, 0x00, 0x18, 0x1000), c.reply});
        if (c.done) {
            const auto result = SyncErase(1)->Execute(*device, 3600);
            EXPECT_FALSE(result->HasSense());
        } else {
            ExpectEraseWithoutOutcome();
        }
        EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x19, 0x03, 0x03}));
    }
}

TEST_F(SyncEraseTest, CanceledCommandSendsNothing) {
    AddDrive({});
    auto erase = SyncErase(1);
    erase->Cancel();
    try {
        erase->Execute(*device, 3600);
        ADD_FAILURE() << "a canceled erase ran";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.chain->kind, Scsi::kErrorRequestCanceled);
    }
    EXPECT_TRUE(drive->ReceivedCdbs().empty());
}

}  // namespace
