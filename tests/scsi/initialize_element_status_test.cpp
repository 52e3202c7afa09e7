// INITIALIZE ELEMENT STATUS: CDB setters and dump.
#include <gtest/gtest.h>

#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/initialize_element_status.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each setter masks its value into its own bits and keeps the rest of the byte.
TEST(InitializeElementStatusCommandTest, SettersKeepTheOtherBits) {
    auto command = Scsi::GetCommandsFactory().CreateInitializeElementStatusCommand();
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x07, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command->GetDataBuffer().length, 0u);
    // NoBarCode is bit 7 of byte 5.
    command->SetNoBarCode(true);
    EXPECT_EQ(command->GetCdbBuffer().bytes[5], 0x80);
    // The unit number fills the top three bits of byte 1: 7 << 5 is 0xE0, and 9 keeps only 1,
    // giving 0x20.
    command->SetLogicalUnitNumber(7);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0xE0);
    command->SetLogicalUnitNumber(9);  // low three bits
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0x20);
    command->SetNoBarCode(false);
    EXPECT_EQ(command->GetCdbBuffer().bytes[5], 0x00);
    // The expected text spells the field names exactly as the dump prints them.
    EXPECT_EQ(command->DumpCdb(),
              "Operation: INIT_ELEMENT_STATUS\n"
              "OperationCode: 0x07\n"
              "Reserved1: 0x00\n"
              "LogicalUnitNubmer: 0x01\n"
              "Reserved2[3]: [0x00 0x00 0x00 ]\n"
              "Reserved3: 0x00\n"
              "NoBarCode: 0x00\n");
    EXPECT_EQ(command->DumpData(), "");
}

}  // namespace
