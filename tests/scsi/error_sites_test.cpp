// Where the SCSI layer's errors say they come from: the unit, the function,
// the line and the location code of every kind of site, as they reach the
// error blocks of the console, the log and the report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/erase.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"
#include "enterprise/rsm/scsi/include/report_dencity_support.h"
#include "enterprise/rsm/scsi/include/request_supported_opcodes.h"
#include "enterprise/rsm/scsi/include/result.h"
#include "scsi_test_helpers.h"

namespace error_sites_test {

using Bytes = std::vector<std::uint8_t>;

// Prefix shared by the command units' record paths; the cases join a unit name to it, as in
// commands + "erase".
constexpr const char* kCommands = "enterprise/rsm/scsi/impl/commands/";

// Where an error record is expected to come from. The loop below checks the file, the function
// and, when pinned, the line, then rebuilds the location code from high and lowBase.
struct Site {
    std::string file;
    const char* function;
    std::uint32_t line;  // 0: a line of the implementer's, checked against the code
    // The upper 32 bits of the expected location code, the same for every site of one unit.
    std::uint32_t high;
    std::uint32_t lowBase;
};

// Runs the call and hands back the Common::Error it throws, so throwing sites can sit in the same
// table as returned errors; a call that returns normally yields a default Common::Error, and any
// other exception type leaves the test.
Common::Error Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

// Follows next links depth times from the head of the chain, so depth 0 is the first record; it
// returns nullptr if the chain ends first.
const Common::ErrorRecord* RecordAt(const Common::Error& error, int depth) {
    const Common::ErrorRecord* record = error.chain;
    for (; record && depth > 0; --depth) record = record->next;
    return record;
}

// Keeps the first 18 bytes of the helper's fixed-format sense, the size the emulated REQUEST SENSE
// replies with.
Bytes SenseBytes(std::uint8_t key, std::uint8_t asc) {
    const Scsi::SENSE_DATA sense = ScsiTest::FixedSense(key, asc, 0);
    return Bytes(sense.bytes.begin(), sense.bytes.begin() + 18);
}

class ScsiErrorSiteTest : public Emulator::EmulatedHostTest {
protected:
    // A drive that refuses ERASE and whose REQUEST SENSE reports a medium error.
    std::shared_ptr<Scsi::Device> Drive() {
        auto drive = Emulator::MakeDevice("drive", {Emulator::DeviceKind::TapeDrive, "QUORVEX", "EMU", "1", "S"});
        drive->Override(0x19, [](Emulator::CommandContext&) {});
        drive->Override(0x03, [](Emulator::CommandContext& context) { context.reply = SenseBytes(0x03, 0x0C); });
        Emulator::FaultRule refuseErase;
        refuseErase.opcode = 0x19;
        // Byte 0 must be 0x19 and bit 1 of byte 1, the Immediate bit, must be clear, so an
        // immediate ERASE gets through and is then answered by the medium error from REQUEST
        // SENSE.
        refuseErase.pattern = Emulator::CdbPattern{{0x19, 0x00}, {0xFF, 0x02}};  // only without IMMED
        refuseErase.times = 0;
        refuseErase.action.senseBytes = SenseBytes(0x07, 0x27);
        drive->AddFault(refuseErase);
        host.AddNode("/dev/sg0", drive);
        return Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    }

    // Returns the result's error rather than catching a throw. With immediate 0 the fault refuses
    // the ERASE itself; with immediate 1 the ERASE passes and the medium error comes from the
    // poll, so the two calls reach different sites.
    Common::Error EraseError(std::uint8_t immediate) {
        auto device = Drive();
        auto erase = Scsi::GetCommandsFactory().CreateEraseCommand();
        erase->SetImmediate(immediate);
        erase->SetSynchronous(true);
        return erase->Execute(*device, 3600)->GetError();
    }
};

TEST_F(ScsiErrorSiteTest, EverySiteNamesItsUnitFunctionLineAndLocationCode) {
    const std::string commands = kCommands;
    const struct {
        const char* name;
        std::function<Common::Error()> raise;
        int depth;  // which record of the chain
        Site site;
    } cases[] = {
        {"result reason",
         [] {
             // The record checked here is the second in the chain (depth 1), the one MakeError
             // adds for the sense of key 3.
             return Scsi::ResultImpl({1, "caller", "Caller", 1}, ScsiTest::FixedSense(3, 0x11, 0), u"failed").GetError();
         },
         1, {"enterprise/rsm/scsi/impl/result_impl", "MakeError", 73, 0xAC34E45F, 0xD26D5E71}},
        {"device node missing",
         [] {
             // No node is added at /dev/sg7, so opening the device fails before anything is sent.
             auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg7", 0, 0, 0});
             auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
             return Thrown([&] { command->Execute(*device, 10); });
         },
         0, {"enterprise/rsm/scsi/impl/device_impl_lx", "Open", 211, 0x7DDFFC38, 0x5F0B00C8}},
        {"command result", [this] { return EraseError(0); }, 0,
         {commands + "command_impl", "Process", 97, 0xFF7AB02B, 0x13DFB14D}},
        {"canceled command",
         [this] {
             auto device = Drive();
             auto erase = Scsi::GetCommandsFactory().CreateEraseCommand();
             erase->SetSynchronous(true);
             erase->Cancel();
             return Thrown([&] { erase->Execute(*device, 10); });
         },
         0, {commands + "command_impl", "ThrowIfCanceled", 129, 0xFF7AB02B, 0x13DFB14D}},
        {"erase outcome", [this] { return EraseError(1); }, 0, {commands + "erase", "SyncErase", 0, 0x5E7A3C19, 0x2B4D9000}},
        {"mode page missing",
         [] {
             // The command is never executed, so it holds no page when its element assignments are
             // asked for.
             auto never = Scsi::GetCommandsFactory().CreateModeSenseElementAssignmentsCommand();
             return Thrown([&] { never->GetElementAssignments(); });
         },
         0, {commands + "mode_sense", "GetPage", 747, 0xBBA96AE9, 0xAA76E036}},
        {"mode page length",
         [] {
             // A 20-byte buffer whose page code is 0x1D and whose page length byte is 0x11.
             Bytes page(20, 0);
             page[0] = 0x1D;
             page[1] = 0x11;
             return Thrown([&] { Scsi::ConvertToElementAssignments(page); });
         },
         0, {commands + "mode_sense", "ConvertToElementAssngments", 469, 0xBBA96AE9, 0xAA76E036}},
        {"mode subpage format",
         [] {
             Bytes page(19, 0);
             page[0] = 0x1F;
             return Thrown([&] { Scsi::ConvertToDeviceCapabilitiesEx(page); });
         },
         0, {commands + "mode_sense", "ConvertToDeviceCapabilitiesEx", 576, 0xBBA96AE9, 0xAA76E036}},
        {"densities without descriptor",
         [] {
             // The first two bytes give a list length of 2, with the rest zero padding up to 64
             // bytes.
             Bytes reply{0, 2, 0, 0};
             reply.resize(64, 0);
             return Thrown([&] { Scsi::DecodeDensities(reply); });
         },
         0, {commands + "report_dencity_support", "GetDencities", 335, 0x65C67BB0, 0xD60D5441}},
        {"too many density codes",
         [] {
             // A list length of 56 with 60 bytes held; byte 4 holds 1 and byte 8 holds 10, the
             // count the case name calls too many.
             Bytes reply{0, 56, 0, 0};
             reply.resize(4 + 56, 0);
             reply[4] = 1;
             reply[4 + 4] = 10;
             return Thrown([&] { Scsi::DecodeMediumTypes(reply); });
         },
         0, {commands + "report_dencity_support", "ToMediaInfo", 256, 0x65C67BB0, 0xD60D5441}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.Reset();
        const Common::Error error = c.raise();
        const Common::ErrorRecord* record = RecordAt(error, c.depth);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->file, nullptr);
        EXPECT_EQ(std::string(record->file), c.site.file);
        EXPECT_STREQ(record->function, c.site.function);
        // The location below still uses record->line, so a site whose line is not pinned must at
        // least agree with its own location code.
        if (c.site.line != 0) { EXPECT_EQ(record->line, c.site.line); }
        // The line is added to lowBase as a uint32_t, so any carry out of the lower half is
        // dropped rather than reaching the upper half.
        EXPECT_EQ(record->location, (std::uint64_t{c.site.high} << 32) | std::uint32_t(c.site.lowBase + record->line));
    }
}

TEST(ScsiAssertionSiteTest, OneCommandReplyWithoutUsageDataIsReportedAtItsSite) {
    // A REPORT SUPPORTED OPERATION CODES CDB asking about the single opcode 0x19.
    const Bytes cdb{0xA3, 0x0C, 0x01, 0x19, 0, 0, 0, 0, 0x10, 0, 0, 0};
    ::testing::internal::CaptureStderr();
    // The 4-byte reply carries no CDB usage data. The decoder reports this on stderr rather than
    // by throwing, so only the captured text is checked.
    Scsi::DecodeSupportedCommands(cdb, Bytes{0, 0x00, 0, 0});
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("Assertion failed: response.CdbSize, file "
                            "enterprise/rsm/scsi/impl/commands/request_supported_opcodes, line 210"),
              std::string::npos)
        << reported;
}

}  // namespace error_sites_test
