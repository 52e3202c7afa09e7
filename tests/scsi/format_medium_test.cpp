// FORMAT MEDIUM: CDB setters and dump.
#include <gtest/gtest.h>

#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/format_medium.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FormatMediumCommandTest, SettersAndDump) {
    auto command = Scsi::GetCommandsFactory().CreateFormatCommand();
    // A six-byte CDB with only the opcode 0x04 set.
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command->DumpCdb(),
              "Operation: FORMAT MEDIUM\n"
              "OperationCode: 0x04\n"
              "Immediate: 0x00\n"
              "Reserved1: 0x00\n"
              "Format: 0x00\n"
              "Reserved2: 0x00\n"
              "Reserved3[2]: [0x00 0x00 ]\n"
              "Control: 0x00\n");
    // The high bits are preset here so the next setter has to merge into byte 2 rather than
    // overwrite it: 0xA0 | (0x12 & 0x0F) gives 0xA2.
    command->GetCdbBuffer().bytes[2] = 0xA0;
    command->SetFormat(0x12);  // low four bits; the reserved bits stay
    EXPECT_EQ(command->GetCdbBuffer().bytes[2], 0xA2);
    // Immediate is bit 0 of byte 1.
    command->SetImmediate(true);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0x01);
    command->SetImmediate(false);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0x00);
    EXPECT_EQ(command->DumpData(), "");
}

}  // namespace
