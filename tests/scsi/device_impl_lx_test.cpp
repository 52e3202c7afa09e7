// The Linux device: identifiers, the lazy open and what one SG_IO call hands
// to the driver, run against the emulated host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "scsi_test_helpers.h"

namespace {

using Scsi::DeviceIdentifier;

DeviceIdentifier Identifier(const char16_t* path, std::uint8_t mode = 0, std::uint8_t pathId = 0,
                            std::uint8_t target = 0, std::uint8_t lun = 0) {
    return DeviceIdentifier{mode, path, pathId, target, lun};
}

TEST(DeviceIdentifierTest, OrdersByPathCodeUnitsThenTheNumbers) {
    const DeviceIdentifier ordered[] = {
        Identifier(u"/dev/sg1"),
        Identifier(u"/dev/sg1", 0, 0, 0, 1),
        Identifier(u"/dev/sg1", 0, 0, 1, 0),
        Identifier(u"/dev/sg1", 0, 1, 0, 0),
        Identifier(u"/dev/sg1", 1, 0, 0, 0),
        Identifier(u"/dev/sg10"),
        Identifier(u"/dev/sg2"),
        Identifier(u"/dev/sg2\u00e9"),
        Identifier(u"/dev/sg2\uffff"),
    };
    for (std::size_t i = 1; i < std::size(ordered); ++i) {
        EXPECT_LT(ordered[i - 1], ordered[i]) << i;
        EXPECT_FALSE(ordered[i] < ordered[i - 1]) << i;
    }
    EXPECT_EQ(Identifier(u"/dev/st0"), Identifier(u"/dev/st0"));
}

TEST(DeviceIdentifierTest, TextIsThePathOrThePathWithItsIds) {
    EXPECT_EQ(Scsi::DeviceIdentifierToString(Identifier(u"/dev/sg3")), u"/dev/sg3");
    EXPECT_EQ(Scsi::DeviceIdentifierToString(Identifier(u"X", 1, 0, 3, 1)), u"X, path=0, target=3, lun=1");
}

TEST(CreateDeviceTest, OnlyAddressingByPathIsSupported) {
    try {
        Scsi::CreateDevice(Identifier(u"/dev/sg0", 1));
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const auto records = ScsiTest::Records(error);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, Scsi::kErrorCannotOpenDevice);
        EXPECT_EQ(records[0].text, "Unsupported addressing mode for this system.");
    }
}

class LinuxDeviceTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("one_drive.json");
    }

    // Runs TEST UNIT READY with the given timeout and returns what reached the driver.
    Emulator::TransferRecord SendTestUnitReady(Scsi::Device& device, std::uint32_t timeoutSeconds) {
        auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        auto result = command->Execute(device, timeoutSeconds);
        EXPECT_FALSE(result->HasSense());
        return host.Transfers().back();
    }
};

TEST_F(LinuxDeviceTest, MissingNodeFailsEveryOpenUntilItExists) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/st7"));
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            command->Execute(*device, 10);
            FAIL() << "no error";
        } catch (const Common::Error& error) {
            const auto records = ScsiTest::Records(error);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[0].kind, Scsi::kErrorCannotOpenDevice);
            EXPECT_EQ(records[0].text, "Cannot open device '/dev/st7'.");
            EXPECT_EQ(records[1].kind, Common::kPosixErrorKind);
            EXPECT_EQ(error.chain->next->size, static_cast<std::uint32_t>(ENOENT));
        }
    }
    host.AddNode("/dev/st7", host.FindDevice("drive0"));
    EXPECT_FALSE(command->Execute(*device, 10)->HasSense());
}

TEST_F(LinuxDeviceTest, NodeOpensOnceAndClosesWithTheDevice) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    EXPECT_EQ(host.OpenCount("/dev/sg0"), 0u);
    SendTestUnitReady(*device, 10);
    SendTestUnitReady(*device, 10);
    EXPECT_EQ(host.OpenCount("/dev/sg0"), 1u);
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 1u);
    device.reset();
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 0u);
}

TEST_F(LinuxDeviceTest, CommandWithoutReplyGoesFromDeviceWithNoData) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    const Emulator::TransferRecord sent = SendTestUnitReady(*device, 300);
    EXPECT_EQ(sent.dxferDirection, -3);
    EXPECT_EQ(sent.dxferLen, 0u);
    EXPECT_TRUE(sent.dataPointerNull);
    EXPECT_EQ(sent.cmdLen, 6);
    EXPECT_EQ(sent.mxSbLen, 252);
    EXPECT_EQ(sent.timeoutMs, 300000u);
    EXPECT_EQ(sent.cdb, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}));
}

TEST_F(LinuxDeviceTest, TimeoutInMillisecondsSaturates) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    EXPECT_EQ(SendTestUnitReady(*device, 4294967u).timeoutMs, 4294967000u);
    EXPECT_EQ(SendTestUnitReady(*device, 4294968u).timeoutMs, 0xFFFFFFFFu);
    EXPECT_EQ(SendTestUnitReady(*device, 0xFFFFFFFFu).timeoutMs, 0xFFFFFFFFu);
}

TEST_F(LinuxDeviceTest, DescriptorSenseOfMaximumSizeArrivesConverted) {
    std::vector<std::uint8_t> sense(96, 0);
    sense[0] = 0x72;
    sense[1] = 0x03;
    sense[2] = 0x11;
    sense[7] = 88;
    const std::uint8_t fru[] = {0x03, 0x02, 0x00, 0x21};
    std::copy(std::begin(fru), std::end(fru), sense.begin() + 8);
    Emulator::FaultRule rule;
    rule.action.senseBytes = sense;
    host.FindDevice("drive0")->AddFault(rule);

    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    auto result = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()->Execute(*device, 10);
    const Scsi::SENSE_DATA fixed = result->GetSense();
    EXPECT_EQ(fixed.ResponseCode(), 0x72);
    EXPECT_EQ(fixed.SenseKey(), 3);
    EXPECT_EQ(fixed.Asc(), 0x11);
    EXPECT_EQ(fixed.bytes[14], 0x21);
}

}  // namespace
