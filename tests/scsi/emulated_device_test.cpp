// The emulated devices answer as the SCSI standards say, for what they model.
#include <gtest/gtest.h>

#include "emulator/emulated_handlers.h"
#include "emulator/emulator_fixture.h"

namespace {

using Emulator::DeviceKind;

// One CDB goes to a freshly made device. The sense key, ASC and ASCQ are checked only under CHECK
// CONDITION (0x02), along with how many reply bytes must arrive.
struct Expectation {
    const char* name;
    DeviceKind kind;
    bool mediumLoaded;
    std::vector<std::uint8_t> cdb;
    std::uint8_t status;  // SAM status
    std::uint8_t key, asc, ascq;
    std::uint32_t replyBytes;
};

// 0x3A/00 is medium not present, 0x20/00 invalid command operation code, and 0x24/00 invalid field
// in CDB. Byte 4 is the allocation length: 0x60 gives 96 bytes and 36 limits the reply to 36. A
// page reply has a 4-byte header, as the serial page's 4 + 6 shows.
const Expectation kCases[] = {
    {"TapeTestUnitReady", DeviceKind::TapeDrive, true, {0x00, 0, 0, 0, 0, 0}, 0x00, 0, 0, 0, 0},
    {"TapeWithoutMedium", DeviceKind::TapeDrive, false, {0x00, 0, 0, 0, 0, 0}, 0x02, 0x02, 0x3A, 0x00, 0},
    {"RewindWithoutMedium", DeviceKind::TapeDrive, false, {0x01, 0, 0, 0, 0, 0}, 0x02, 0x02, 0x3A, 0x00, 0},
    {"ChangerHasNoRewind", DeviceKind::MediumChanger, true, {0x01, 0, 0, 0, 0, 0}, 0x02, 0x05, 0x20, 0x00, 0},
    {"UnknownOperationCode", DeviceKind::TapeDrive, true, {0xFF, 0, 0, 0, 0, 0}, 0x02, 0x05, 0x20, 0x00, 0},
    {"StandardInquiry", DeviceKind::MediumChanger, true, {0x12, 0, 0, 0, 0x60, 0}, 0x00, 0, 0, 0, 96},
    {"InquiryAllocationLengthLimitsTheReply", DeviceKind::TapeDrive, true, {0x12, 0, 0, 0, 36, 0}, 0x00, 0, 0, 0, 36},
    {"PageCodeWithoutEvpd", DeviceKind::TapeDrive, true, {0x12, 0, 0x80, 0, 0xFF, 0}, 0x02, 0x05, 0x24, 0x00, 0},
    {"SerialNumberPage", DeviceKind::TapeDrive, true, {0x12, 1, 0x80, 0, 0xFF, 0}, 0x00, 0, 0, 0, 4 + 6},
    {"SupportedPages", DeviceKind::TapeDrive, true, {0x12, 1, 0x00, 0, 0xFF, 0}, 0x00, 0, 0, 0, 7},
    {"UnknownPage", DeviceKind::TapeDrive, true, {0x12, 1, 0x86, 0, 0xFF, 0}, 0x02, 0x05, 0x24, 0x00, 0},
    {"CmdDtIsObsolete", DeviceKind::TapeDrive, true, {0x12, 2, 0x00, 0, 0xFF, 0}, 0x02, 0x05, 0x24, 0x00, 0},
};

class EmulatedDeviceTest : public ::testing::TestWithParam<Expectation> {};

TEST_P(EmulatedDeviceTest, AnswersAsTheStandardSays) {
    const Expectation& c = GetParam();
    auto device = Emulator::MakeDevice("d", {c.kind, "QUORVEX", "EMU", "0001", "SERIAL"});
    // A device is made with its medium loaded, so only these cases take the cartridge away.
    if (!c.mediumLoaded) device->TakeCartridge();
    std::vector<std::uint8_t> dataIn(255, 0xEE);
    const Emulator::CommandOutcome outcome = device->Execute(c.cdb, dataIn);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.transferred, c.replyBytes);
    if (c.status == 0x02) {
        // Fixed-format sense is 18 bytes: key in the low nibble of byte 2, ASC in byte 12, ASCQ in
        // byte 13. A good status carries no sense.
        ASSERT_EQ(outcome.sense.size(), 18u);
        EXPECT_EQ(outcome.sense[2] & 0x0F, c.key);
        EXPECT_EQ(outcome.sense[12], c.asc);
        EXPECT_EQ(outcome.sense[13], c.ascq);
    } else {
        EXPECT_TRUE(outcome.sense.empty());
    }
    if (c.replyBytes > 0) {
        // The low five bits of the first reply byte are the peripheral device type, in standard
        // and page replies alike.
        EXPECT_EQ(dataIn[0] & 0x1F, Emulator::PeripheralDeviceType(c.kind));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulatedDeviceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatedDeviceSetupTest, AnOperationCodeIsClaimedOnce) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::TapeDrive, "", "", "", ""});
    // Making the device already registers the SSC handlers, so registering them again throws, as
    // does overriding 0xFF, which nothing claims. Overriding a claimed code such as REWIND (0x01)
    // replaces its handler.
    EXPECT_THROW(Emulator::RegisterSscHandlers(*device), std::logic_error);
    EXPECT_THROW(device->Override(0xFF, [](Emulator::CommandContext&) {}), std::logic_error);
    bool called = false;
    device->Override(0x01, [&](Emulator::CommandContext&) { called = true; });
    device->Execute(std::vector<std::uint8_t>{0x01, 0, 0, 0, 0, 0}, {});
    EXPECT_TRUE(called);
}

// A process that writes gigabytes sends hundreds of thousands of commands:
// the device keeps the recent ones, and counts all.
TEST(EmulatedDeviceSetupTest, TheCommandLogKeepsTheRecentCdbsAndCountsAll) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::TapeDrive, "", "", "", ""});
    constexpr std::size_t kept = Emulator::EmulatedDevice::kReceivedCdbsKept;
    // Bytes 3 and 4 carry i, so each CDB differs and the log's order can be checked. After kept +
    // 10 commands the oldest 10 are gone, so the front is cdb(10).
    const auto cdb = [](std::size_t i) {
        return std::vector<std::uint8_t>{0x12, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0};
    };
    std::vector<std::uint8_t> dataIn(0xFFFF);
    for (std::size_t i = 0; i < kept + 10; ++i) device->Execute(cdb(i), dataIn);
    EXPECT_EQ(device->ReceivedCount(), kept + 10);
    ASSERT_EQ(device->ReceivedCdbs().size(), kept);
    EXPECT_EQ(device->ReceivedCdbs().front(), cdb(10));
    EXPECT_EQ(device->ReceivedCdbs().back(), cdb(kept + 9));
}

TEST(EmulatedDeviceSetupTest, IllegalRequestPointsAtTheField) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::TapeDrive, "", "", "", ""});
    const auto fixed = device->Execute(std::vector<std::uint8_t>{0x12, 0, 0x80, 0, 0xFF, 0}, {});
    // Fixed sense bytes 15 to 17: 0xC0 sets SKSV and marks the CDB as holding the bad field, which
    // is byte 2, the page code sent without EVPD.
    EXPECT_EQ(std::vector<std::uint8_t>(fixed.sense.begin() + 15, fixed.sense.end()),
              (std::vector<std::uint8_t>{0xC0, 0x00, 0x02}));
    device->SetSenseFormat(Emulator::SenseFormat::Descriptor);
    const auto descriptor = device->Execute(std::vector<std::uint8_t>{0x12, 2, 0, 0, 0xFF, 0}, {});
    // In descriptor format the same information is a sense-key-specific descriptor (type 0x02,
    // length 6). Its 0xC9 also sets bit-pointer-valid with bit 1 of field byte 1, which is the
    // CmdDt bit.
    EXPECT_EQ(descriptor.sense,
              (std::vector<std::uint8_t>{0x72, 0x05, 0x24, 0x00, 0, 0, 0, 8, 0x02, 0x06, 0, 0, 0xC9, 0x00, 0x01, 0}));
}

}  // namespace
