// MOVE MEDIUM: CDB setters and dump, and the command reaching a changer.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/move_medium.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MoveMediumCommandTest, AddressesGoBigEndianIntoTheirBytes) {
    auto command = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
    // A new command is the 12-byte CDB with opcode A5h and zeros elsewhere, and it has no data
    // buffer.
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command->GetDataBuffer().length, 0u);
    // Each address is written big-endian into its own two bytes: transport in 2 and 3, source in 4
    // and 5, destination in 6 and 7. Setting one again overwrites it.
    command->SetSourceElementAddress(0x0001);
    command->SetSourceElementAddress(0x0102);  // the last value wins
    command->SetDestinationElementAddress(0xFFFF);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0xA5, 0, 0, 0, 0x01, 0x02, 0xFF, 0xFF, 0, 0, 0, 0}));
    command->SetTransportElementAddress(0x0A0B);
    EXPECT_EQ(command->GetCdbBuffer().bytes[2], 0x0A);
    EXPECT_EQ(command->GetCdbBuffer().bytes[3], 0x0B);
}

TEST(MoveMediumCommandTest, CdbDump) {
    auto command = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
    command->SetSourceElementAddress(0x1000);
    command->SetDestinationElementAddress(0x0041);
    // The dump shows each address byte by byte and adds the character of a printable byte, as 41h
    // shows (A).
    EXPECT_EQ(command->DumpCdb(),
              "Operation: MOVE_MEDIUM\n"
              "OperationCode: 0xA5\n"
              "Reserved1: 0x00\n"
              "LogicalUnitNumber: 0x00\n"
              "TransportElementAddress[2]: [0x00 0x00 ]\n"
              "SourceElementAddress[2]: [0x10 0x00 ]\n"
              "DestinationElementAddress[2]: [0x00 0x41(A) ]\n"
              "Reserved2[2]: [0x00 0x00 ]\n"
              "Flip: 0x00\n"
              "Reserved3: 0x00\n"
              "Control: 0x00\n");
    // With no data phase, the data dump is empty.
    EXPECT_EQ(command->DumpData(), "");
}

class MoveMediumOnDeviceTest : public Emulator::EmulatedHostTest {};

TEST_F(MoveMediumOnDeviceTest, ReachesTheChangerWithoutData) {
    Load("library_with_gaps.json");
    auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg1", 0, 0, 0});
    auto command = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
    command->SetSourceElementAddress(1000);
    command->SetDestinationElementAddress(500);
    command->Execute(*device, 300);
    ASSERT_FALSE(host.Transfers().empty());
    const Emulator::TransferRecord transfer = host.Transfers().back();
    // 1000 = 03E8h and 500 = 01F4h appear big-endian in the CDB the changer received, with a zero
    // transfer length.
    EXPECT_EQ(transfer.cdb, (Bytes{0xA5, 0, 0, 0, 0x03, 0xE8, 0x01, 0xF4, 0, 0, 0, 0}));
    EXPECT_EQ(transfer.dxferLen, 0u);
}

}  // namespace
