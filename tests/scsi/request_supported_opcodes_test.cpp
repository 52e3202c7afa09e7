// REPORT SUPPORTED OPERATION CODES: CDB, both reply forms, limits taken from
// the reply and the buffer, and a device that rejects the command.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/request_supported_opcodes.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Scsi::SupportedCommand;

// Builds an 8-byte all-commands descriptor. Byte 5 holds the flags, where bit 0 is SERVACTV and
// bit 1 is CTDP. Bytes 6-7 give a CDB length of 6.
Bytes Descriptor(std::uint8_t opcode, std::uint16_t serviceAction, std::uint8_t flags) {
    return {opcode, 0, static_cast<std::uint8_t>(serviceAction >> 8), static_cast<std::uint8_t>(serviceAction), 0,
            flags, 0, 6};
}
// Builds a 12-byte timeouts descriptor: length 0x000A, then nominal and recommended timeouts, each
// 32-bit big-endian.
Bytes Timeouts(std::uint32_t nominal, std::uint32_t recommended) {
    return {0, 0x0A, 0, 0, static_cast<std::uint8_t>(nominal >> 24), static_cast<std::uint8_t>(nominal >> 16),
            static_cast<std::uint8_t>(nominal >> 8), static_cast<std::uint8_t>(nominal),
            static_cast<std::uint8_t>(recommended >> 24), static_cast<std::uint8_t>(recommended >> 16),
            static_cast<std::uint8_t>(recommended >> 8), static_cast<std::uint8_t>(recommended)};
}
// Prepends the 4-byte big-endian data length to the parts. Padding with 0xAA makes any read past
// the parts show up as stray descriptors.
Bytes AllCommands(std::uint32_t length, std::initializer_list<Bytes> parts, std::size_t bufferSize = 0) {
    Bytes reply{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    for (const Bytes& p : parts) reply.insert(reply.end(), p.begin(), p.end());
    if (bufferSize > reply.size()) reply.resize(bufferSize, 0xAA);
    return reply;
}
// Builds the expected CDB with allocation length 0x1000 in bytes 6-9. The decoder reads the
// reporting options, requested opcode and service action from it.
Bytes Cdb(std::uint8_t options, std::uint8_t opcode = 0x19, std::uint16_t serviceAction = 0) {
    return {0xA3, 0x0C, options, opcode, static_cast<std::uint8_t>(serviceAction >> 8),
            static_cast<std::uint8_t>(serviceAction), 0, 0, 0x10, 0, 0, 0};
}
std::vector<std::uint8_t> Opcodes(const std::vector<SupportedCommand>& commands) {
    std::vector<std::uint8_t> opcodes;
    for (const auto& c : commands) opcodes.push_back(c.OperationCode);
    return opcodes;
}

TEST(ReportSupportedOperationsCommandTest, CreatorSettersAndDump) {
    auto command = Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(4096);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0xA3, 0x0C, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}));
    EXPECT_EQ(command->GetDataBuffer().length, 4096u);
    // Only the low three bits are kept, so 0x0A stores 2. RCTD keeps only bit 0 and places it at
    // bit 7, giving 0x82 in byte 2.
    command->SetReportingOptions(0x0A);  // three low bits
    command->SetRctd(3);                  // lowest bit
    command->SetRequestedOperationCode(0x19);
    command->SetRequestedServiceAction(0x2041);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0xA3, 0x0C, 0x82, 0x19, 0x20, 0x41, 0, 0, 0x10, 0, 0, 0}));
    command->SetRctd(0);
    command->SetReportingOptions(1);
    EXPECT_EQ(command->GetCdbBuffer().bytes[2], 0x01);
    EXPECT_EQ(command->DumpCdb(),
              "Operation: SCSIOP_MAINTENANCE_IN\n"
              "OperationCode: 0xA3\n"
              "ServiceAction: 0x0C\n"
              "Reserved: 0x00\n"
              "ReportingOptions: 0x01\n"
              "Reserved1: 0x00\n"
              "RCTD: 0x00\n"
              "RequestedOperationCode: 0x19\n"
              "RequestedServiceAction[2]: [0x20( ) 0x41(A) ]\n"
              "AllocationLength[4]: [0x00 0x00 0x10 0x00 ]\n"
              "Reserved2: 0x00\n"
              "Control: 0x00\n");
    EXPECT_EQ(command->DumpData(), "");
    // A zero-length buffer decodes to no commands.
    EXPECT_EQ(Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(0)->GetSupportedCommands().size(), 0u);
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Decoding stops at the first descriptor that does not lie whole within both the announced length
// and the buffer. In TimeoutsCutByTheLength, 27 bytes allow 8 for the first descriptor, but the
// second needs 8 + 12 because CTDP is set. In LengthThatWouldWrap, adding the 4 header bytes to
// 0xFFFFFFFD would wrap to 1, and the descriptor must still be read within the buffer.
TEST(SupportedCommandsDecodeTest, AllCommandsForm) {
    const struct {
        const char* name;
        Bytes reply;
        std::vector<std::uint8_t> opcodes;
    } cases[] = {
        {"Empty", AllCommands(0, {}, 4096), {}},
        {"TwoWithoutTimeouts", AllCommands(16, {Descriptor(0x00, 0, 0), Descriptor(0x1B, 0, 0)}, 4096), {0x00, 0x1B}},
        {"TimeoutsCutByTheLength",
         AllCommands(8 + 8 + 11, {Descriptor(0x00, 0, 0), Descriptor(0x19, 0, 0x02), Timeouts(10, 20),
                                  Descriptor(0x1B, 0, 0)}, 4096),
         {0x00}},
        {"TimeoutsCutByTheBuffer", Cut(AllCommands(36, {Descriptor(0x00, 0, 0), Descriptor(0x19, 0, 0x02), Timeouts(1, 2)}), 31),
         {0x00}},
        // Lengths that claim more than was received, also near 2^32.
        {"LengthBeyondTheBuffer", AllCommands(0xFFFFFFFF, {Descriptor(0x12, 0, 0), Descriptor(0x1B, 0, 0)}), {0x12, 0x1B}},
        {"LengthThatWouldWrap", AllCommands(0xFFFFFFFD, {Descriptor(0x12, 0, 0)}), {0x12}},
        {"ElevenBytes", Cut(AllCommands(8, {Descriptor(0x12, 0, 0)}), 11), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Opcodes(Scsi::DecodeSupportedCommands(Cdb(0), c.reply)), c.opcodes) << c.name;
    }
    // The 36 bytes break down as 20 (descriptor with timeouts) + 8 + 8. The service action is
    // reported only where SERVACTV is set, so 0x8C shows 0 although its field holds 1.
    const auto commands = Scsi::DecodeSupportedCommands(
        Cdb(0), AllCommands(36, {Descriptor(0xA3, 0x0C, 0x03), Timeouts(30, 600), Descriptor(0x8C, 0x0001, 0x00),
                                 Descriptor(0x9E, 0x10, 0x01)}));
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], (SupportedCommand{0xA3, 0x0C, 30, 600, {}}));
    EXPECT_EQ(commands[1], (SupportedCommand{0x8C, 0, 0, 0, {}}));  // SERVACTV clear
    EXPECT_EQ(commands[2], (SupportedCommand{0x9E, 0x10, 0, 0, {}}));
}

TEST(SupportedCommandsDecodeTest, OneCommandForms) {
    // Byte 1 holds CTDP in bit 7 and the support value in the low bits. Bytes 2-3 give a CDB size
    // of 6, and the usage bytes follow from offset 4.
    Bytes usage{0, 0x82, 0, 6, 0x19, 0x03, 0x30, 0, 0, 0x07};
    const Bytes timeouts = Timeouts(100, 3600);
    Bytes withTimeouts = usage;
    withTimeouts.insert(withTimeouts.end(), timeouts.begin(), timeouts.end());
    // In the one-command forms, the operation code comes from the CDB's requested opcode. Option 1
    // reports service action 0, while option 2 takes it from the CDB, here 0x1234.
    auto one = Scsi::DecodeSupportedCommands(Cdb(1, 0x19, 0x1234), withTimeouts);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (SupportedCommand{0x19, 0, 100, 3600, {0x19, 0x03, 0x30, 0, 0, 0x07}}));
    one = Scsi::DecodeSupportedCommands(Cdb(2, 0x19, 0x1234), withTimeouts);
    EXPECT_EQ(one[0].ServiceAction, 0x1234u);
    // CTDP clear: what follows the usage data is no timeouts descriptor.
    Bytes withoutCtdp = withTimeouts;
    withoutCtdp[1] = 0x02;
    one = Scsi::DecodeSupportedCommands(Cdb(1), withoutCtdp);
    EXPECT_EQ(one[0], (SupportedCommand{0x19, 0, 0, 0, {0x19, 0x03, 0x30, 0, 0, 0x07}}));
    // Timeouts cut by the buffer: usage data without them.
    one = Scsi::DecodeSupportedCommands(Cdb(1), Cut(withTimeouts, withTimeouts.size() - 1));
    EXPECT_EQ(one[0], (SupportedCommand{0x19, 0, 0, 0, {0x19, 0x03, 0x30, 0, 0, 0x07}}));
    // CDB size beyond the buffer: a record with nothing but the operation code.
    withTimeouts[2] = 0xFF;
    one = Scsi::DecodeSupportedCommands(Cdb(1), withTimeouts);
    EXPECT_EQ(one[0], (SupportedCommand{0x19, 0, 0, 0, {}}));
    // CDB size 0 with timeouts: reported and decoded from offset 4.
    Bytes noUsage{0, 0x80, 0, 0};
    noUsage.insert(noUsage.end(), timeouts.begin(), timeouts.end());
    one = Scsi::DecodeSupportedCommands(Cdb(1), noUsage);
    EXPECT_EQ(one[0], (SupportedCommand{0x19, 0, 100, 3600, {}}));
    // Three bytes cannot hold the 4-byte usage header, so nothing is decoded.
    EXPECT_TRUE(Scsi::DecodeSupportedCommands(Cdb(1), Bytes{0, 0x80, 0}).empty());
    // Reporting options 3-7 have no decoding and give an empty list.
    for (std::uint8_t options = 3; options < 8; ++options)
        EXPECT_TRUE(Scsi::DecodeSupportedCommands(Cdb(options), withTimeouts).empty());
}

// GetSupportedCommands decodes with the CDB as it is at call time, so the same reply reads
// differently after a setter changes it. Under option 1, bytes 2-3 (0x0010) become a CDB size of
// 16, which fits in the 20 transferred bytes, and the opcode is the requested 0x1B.
TEST(SupportedCommandsDecodeTest, ReportingOptionsAreReadWhenDecoding) {
    auto command = Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(32);
    const Bytes reply = AllCommands(16, {Descriptor(0x19, 0, 0), Descriptor(0x1B, 0, 0)});
    std::copy(reply.begin(), reply.end(), command->GetDataBuffer().bytes.begin());
    command->GetDataBuffer().transferred = static_cast<std::uint32_t>(reply.size());
    EXPECT_EQ(command->GetSupportedCommands().size(), 2u);
    command->SetReportingOptions(1);
    command->SetRequestedOperationCode(0x1B);
    const auto one = command->GetSupportedCommands();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].OperationCode, 0x1B);
}

class SupportedOperationsOnDeviceTest : public Emulator::EmulatedHostTest {};

TEST_F(SupportedOperationsOnDeviceTest, RejectedCommandIsASenseResult) {
    Load("one_drive.json");
    // The emulated drive rejects opcode 0xA3 as unsupported.
    host.FindDevice("drive0")->Lack(0xA3);
    auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    auto command = Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(4096);
    command->SetReportingOptions(1);
    command->SetRequestedOperationCode(0x19);
    command->SetRctd(1);
    const auto result = command->Execute(*device, 300);
    // Library A's devices reject the command the same way (ILLEGAL REQUEST 20/00).
    const Bytes captured = Emulator::ReadHexFixture("library_a/changer_rsoc_one_1b.sense.hex");
    ASSERT_TRUE(result->HasSense());
    // The sense key is the low nibble of fixed byte 2, and ASC is byte 12.
    EXPECT_EQ(result->GetSense().SenseKey(), captured[2] & 0x0F);
    EXPECT_EQ(result->GetSense().Asc(), captured[12]);
    // Byte 2 of the CDB is 0x81: RCTD in bit 7 and reporting option 1.
    EXPECT_EQ(host.Transfers().back().cdb, Cdb(0x81, 0x19));
}

}  // namespace
