// START STOP UNIT in its three layouts: setters and dumps.
#include <gtest/gtest.h>

#include <algorithm>

#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/start_stop.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts newline characters; each dump field ends with one, so the count equals the number of
// fields.
long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(StartStopCommandTest, TapeDriveLayout) {
    auto command = Scsi::GetCommandsFactory().CreateStartStopOnSscCommand();
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x1B, 0, 0, 0, 0, 0}));
    // In this layout, Load is bit 0 and Reten is bit 1 of byte 4, so the two setters give 0x03.
    // Hold is bit 3, which makes it 0x0B.
    command->SetLoad(1);
    command->SetReten(1);
    EXPECT_EQ(command->GetCdbBuffer().bytes[4], 0x03);
    command->SetHold(1);
    EXPECT_EQ(command->GetCdbBuffer().bytes[4], 0x0B);
    command->SetLoad(2);  // only bit 0 counts
    // SetLoad(2) cleared bit 0, taking byte 4 from 0x0B to 0x0A. Eot sets bit 2, giving 0x0E, and
    // Immediate sets bit 0 of byte 1.
    command->SetEot(1);
    command->SetImmediate(1);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x1B, 0x01, 0, 0, 0x0E, 0}));
    const std::string dump = command->DumpCdb();
    EXPECT_EQ(dump,
              "Operation: START_STOP\nOperationCode: 0x1B\nImmediate: 0x01\nReserved1: 0x00\n"
              "Reserved2[2]: 0x00 0x00 \nLoad: 0x00\nReten: 0x01\nEot: 0x01\nHold: 0x01\nReserved3: 0x00\n"
              "Control: 0x00\n");
    EXPECT_EQ(Lines(dump), 11);
}

TEST(StartStopCommandTest, MediaChangerLayout) {
    auto command = Scsi::GetCommandsFactory().CreateStartStopOnSmcCommand();
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x1B, 0, 0, 0, 0, 0}));
    // The element address is stored high byte first, 0x01 in byte 2 and 0x41 in byte 3. Start (bit
    // 0) and LoadEject (bit 1) make byte 4 0x03.
    command->SetElementAddress(0x0141);
    command->SetStart(1);
    command->SetLoadEject(1);
    command->SetImmediate(0);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x1B, 0, 0x01, 0x41, 0x03, 0}));
    const std::string dump = command->DumpCdb();
    EXPECT_EQ(dump,
              "Operation: START_STOP\nOperationCode: 0x1B\nImmediate: 0x00\nReserved1: 0x00\n"
              "LogicalUnitNumber: 0x00\nElementAddress[2]: 0x01 0x41(A) \nStart: 0x01\nLoadEject: 0x01\n"
              "Reserved3: 0x00\nControl: 0x00\n");
    EXPECT_EQ(Lines(dump), 10);
}

TEST(StartStopCommandTest, BlockDeviceLayout) {
    auto command = Scsi::GetCommandsFactory().CreateStartStopOnSbcCommand();
    // The power condition fills the upper nibble of byte 4, so 3 gives 0x30. 0x13 is cut to its
    // low four bits, 3, so byte 4 stays 0x30.
    command->SetPowerCondition(3);
    EXPECT_EQ(command->GetCdbBuffer().bytes[4], 0x30);
    command->SetPowerCondition(0x13);
    EXPECT_EQ(command->GetCdbBuffer().bytes[4], 0x30);
    // The modifier keeps only four bits: 0x1F becomes 0x0F in byte 3.
    command->SetPowerConditionModifier(0x1F);
    EXPECT_EQ(command->GetCdbBuffer().bytes[3], 0x0F);
    command->SetNoFlush(1);
    command->SetStart(1);
    // NoFlush (bit 2) and Start (bit 0) join the 0x30: 0x30 | 0x04 | 0x01 = 0x35. LoadEject (bit
    // 1) later makes 0x37.
    EXPECT_EQ(command->GetCdbBuffer().bytes[4], 0x35);
    command->SetLoadEject(1);
    command->SetImmediate(1);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x1B, 0x01, 0, 0x0F, 0x37, 0}));
    const std::string dump = command->DumpCdb();
    EXPECT_EQ(dump,
              "Operation: START_STOP\nOperationCode: 0x1B\nImmed: 0x01\nReserved1: 0x00\nReserved2: 0x00\n"
              "PowerConditionModifier: 0x0F\nReserved3: 0x00\nStart: 0x01\nLoadEject: 0x01\nNoFlush: 0x01\n"
              "Reserved4: 0x00\nPowerCondition: 0x03\nControl: 0x00\n");
    EXPECT_EQ(Lines(dump), 13);
    // START STOP UNIT has no data phase, so the data dump is empty.
    EXPECT_EQ(command->DumpData(), "");
}

}  // namespace
