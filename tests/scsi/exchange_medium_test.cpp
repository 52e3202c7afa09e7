// EXCHANGE MEDIUM: CDB setters and dump.
#include <gtest/gtest.h>

#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/exchange_medium.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each address is written big-endian to its own pair of bytes: source to 4-5, first destination to
// 6-7, second destination to 8-9. The order of the setter calls does not matter, so 0x0506 lands
// as 5, 6 in bytes 6-7.
TEST(ExchangeMediumCommandTest, SettersFillTheirFields) {
    auto command = Scsi::GetCommandsFactory().CreateExchangeMediaCommand();
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0xA6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    command->SetSourceElementAddress(0x0102);
    command->SetSecondDestinationElementAddress(0x0304);
    command->SetFirstDestinationElementAddress(0x0506);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0xA6, 0, 0, 0, 1, 2, 5, 6, 3, 4, 0, 0}));
    // Flip1 is bit 0 of byte 10 and Flip2 is bit 1; each setter leaves the other bit as it was.
    command->SetFlip1(1);
    command->SetFlip2(1);
    EXPECT_EQ(command->GetCdbBuffer().bytes[10], 0x03);
    command->SetFlip1(0);
    EXPECT_EQ(command->GetCdbBuffer().bytes[10], 0x02);
    command->SetFlip2(2);  // only bit 0 counts
    // Since 2 has bit 0 clear, this clears Flip2 rather than setting it.
    EXPECT_EQ(command->GetCdbBuffer().bytes[10], 0x00);
}

TEST(ExchangeMediumCommandTest, CdbDump) {
    auto command = Scsi::GetCommandsFactory().CreateExchangeMediaCommand();
    command->SetSourceElementAddress(0x0010);
    command->SetFirstDestinationElementAddress(0x0020);
    command->SetSecondDestinationElementAddress(0x0021);
    // The transport address fills bytes 2-3, the one pair the setter test leaves zero.
    command->SetTransportElementAddress(0x0001);
    // Fields come in CDB order, and the text is matched character for character, including the
    // marks printed after the two destination addresses.
    EXPECT_EQ(command->DumpCdb(),
              "Operation: EXCHANGE_MEDIUM\n"
              "OperationCode: 0xA6\n"
              "Reserved1: 0x00\n"
              "LogicalUnitNumber: 0x00\n"
              "TransportElementAddress[2]: [0x00 0x01 ]\n"
              "SourceElementAddress[2]: [0x00 0x10 ]\n"
              "Destination1ElementAddress[2]: [0x00 0x20( ) ]\n"
              "Destination2ElementAddress[2]: [0x00 0x21(!) ]\n"
              "Flip1: 0x00\n"
              "Flip2: 0x00\n"
              "Reserved3: 0x00\n"
              "Control: 0x00\n");
}

}  // namespace
