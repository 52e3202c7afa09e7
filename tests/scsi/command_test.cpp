// The generic six-byte command and the factory's creators.
#include <gtest/gtest.h>

#include "enterprise/rsm/scsi/include/commands_factory.h"

namespace {

// Each creator yields a zeroed six-byte CDB with only byte 0 set to its opcode, no data phase and
// an empty data dump.
TEST(GenericCdb6CommandTest, CreatorsSetOnlyTheOperationCode) {
    const std::pair<std::unique_ptr<Scsi::Command>, std::uint8_t> cases[] = {
        {Scsi::GetCommandsFactory().CreateTestUnitReadyCommand(), 0x00},
        {Scsi::GetCommandsFactory().CreateRewindCommand(), 0x01},
        {Scsi::GetCommandsFactory().CreateGenericCdb6Command(0x1E), 0x1E},
    };
    for (const auto& [command, opcode] : cases) {
        EXPECT_EQ(command->GetCdbBuffer().bytes, (std::vector<std::uint8_t>{opcode, 0, 0, 0, 0, 0}));
        EXPECT_EQ(command->GetCdbBuffer().length, 6u);
        EXPECT_EQ(command->GetDataBuffer().length, 0u);
        EXPECT_EQ(command->DumpData(), "");
    }
}

// SetImmediate touches only bit 0 of byte 1: 0xE6 | 1 = 0xE7, and clearing that bit gives 0xE6
// back.
TEST(GenericCdb6CommandTest, SetImmediateKeepsTheOtherBits) {
    auto command = Scsi::GetCommandsFactory().CreateRewindCommand();
    command->GetCdbBuffer().bytes[1] = 0xE6;
    command->SetImmediate(true);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0xE7);
    command->SetImmediate(false);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0xE6);
}

// The dump labels every field of the six-byte layout, all zero for a fresh command.
TEST(GenericCdb6CommandTest, CdbDumpShowsEveryField) {
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    EXPECT_EQ(command->DumpCdb(),
              "Operation: CDB6GENERIC\n"
              "OperationCode: 0x00\n"
              "Immediate: 0x00\n"
              "CommandUniqueBits: 0x00\n"
              "LogicalUnitNumber: 0x00\n"
              "CommandUniqueBytes[3]: [0x00 0x00 0x00 ]\n"
              "Link: 0x00\n"
              "Flag: 0x00\n"
              "Reserved: 0x00\n"
              "VendorUnique: 0x00\n");
    // A reference, so assigning rewrites the command's own CDB; byte 1 0xBF splits into immediate
    // bit 0 = 1, bits 1-4 = 0x0F and LUN bits 5-7 = 5, byte 5 0xFF into link 1, flag 1, four
    // reserved bits 0x0F and two vendor bits 3, and printable bytes show their character.
    auto& cdb = command->GetCdbBuffer().bytes;
    cdb = {0x1E, 0xBF, 0x41, 0x1F, 0x20, 0xFF};
    EXPECT_EQ(command->DumpCdb(),
              "Operation: CDB6GENERIC\n"
              "OperationCode: 0x1E\n"
              "Immediate: 0x01\n"
              "CommandUniqueBits: 0x0F\n"
              "LogicalUnitNumber: 0x05\n"
              "CommandUniqueBytes[3]: [0x41(A) 0x1F 0x20( ) ]\n"
              "Link: 0x01\n"
              "Flag: 0x01\n"
              "Reserved: 0x0F\n"
              "VendorUnique: 0x03\n");
}

}  // namespace
