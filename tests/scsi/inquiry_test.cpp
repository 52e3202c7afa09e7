// INQUIRY: CDBs, decoding of standard data and the serial number page, dumps.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/inquiry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Standard data with the given vendor, product and revision bytes.
Bytes StandardReply(const std::string& vendor, const std::string& product, const std::string& revision,
                    std::size_t size = 96) {
    // The full 96 bytes are filled first and then resized, so a smaller size cuts the reply the
    // way a short transfer would. Vendor text starts at byte 8, product at 16 and revision at 32.
    Bytes reply(96, 0);
    reply[0] = 0x01;
    reply[4] = 91;  // additional length of 96 bytes
    std::copy(vendor.begin(), vendor.end(), reply.begin() + 8);
    std::copy(product.begin(), product.end(), reply.begin() + 16);
    std::copy(revision.begin(), revision.end(), reply.begin() + 32);
    reply.resize(size);
    return reply;
}

// A page of 255 bytes, cut to `size` bytes as a short reply would be.
Bytes SerialPage(std::uint8_t pageLength, const std::string& text, std::size_t size = 255) {
    // Byte 0 holds device type 8, byte 1 the page code 0x80, byte 3 the page length, and the
    // serial text starts at byte 4.
    Bytes reply(255, 0);
    reply[0] = 0x08;
    reply[1] = 0x80;
    reply[3] = pageLength;
    std::copy(text.begin(), text.end(), reply.begin() + 4);
    reply.resize(size);
    return reply;
}

TEST(InquiryCommandTest, CreatorsFillTheCdbAndAZeroedReplyBuffer) {
    auto standard = Scsi::GetCommandsFactory().CreateInquiryCommand();
    // Allocation length 0x60, the 96-byte buffer that follows.
    EXPECT_EQ(standard->GetCdbBuffer().bytes, (Bytes{0x12, 0x00, 0x00, 0x00, 0x60, 0x00}));
    EXPECT_EQ(standard->GetDataBuffer().length, 96u);
    EXPECT_EQ(standard->GetDataBuffer().bytes, Bytes(96, 0));
    // An untransferred buffer decodes to type 32, the same value a default InquiryData holds.
    EXPECT_EQ(standard->GetInquiryData().DeviceType, 32u);  // nothing transferred yet
    auto serial = Scsi::GetCommandsFactory().CreateInquiryUnitSerialNumberCommand();
    // EVPD is set in byte 1 with page 0x80 in byte 2, and the allocation length 0xFF matches the
    // 255-byte buffer.
    EXPECT_EQ(serial->GetCdbBuffer().bytes, (Bytes{0x12, 0x01, 0x80, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(serial->GetDataBuffer().length, 255u);
    EXPECT_EQ(Scsi::InquiryData{}.DeviceType, 32u);
    EXPECT_EQ(Scsi::UnitSerialNumber{}.DeviceType, 32u);
}

TEST(InquiryCommandTest, CdbDump) {
    auto serial = Scsi::GetCommandsFactory().CreateInquiryUnitSerialNumberCommand();
    EXPECT_EQ(serial->DumpCdb(),
              "Operation: CDB6INQUIRY3\n"
              "OperationCode: 0x12\n"
              "EnableVitalProductData: 0x01\n"
              "CommandSupportData: 0x00\n"
              "Reserved1: 0x00\n"
              "PageCode: 0x80\n"
              "Reserved2: 0x00\n"
              "AllocationLength: 0xFF\n"
              "Control: 0x00\n");
}

TEST(InquiryDecodeTest, GoldenTapeReply) {
    const Bytes reply = Emulator::ReadHexFixture("inquiry_standard_tape.hex");
    const Scsi::InquiryData data = Scsi::DecodeInquiryData(reply);
    EXPECT_EQ(data.DeviceType, 1u);
    EXPECT_EQ(data.DeviceTypeQualifier, 0);
    EXPECT_EQ(data.IsRemovableMedia, 1);
    EXPECT_EQ(data.AnsiVersion, 6);
    EXPECT_EQ(data.ResponseDataFormat, 2);
    EXPECT_EQ(data.HiSupport, 1);
    EXPECT_EQ(data.VendorId, "QUORVEX ");
    EXPECT_EQ(data.ProductId, "EMU-TAPE 9      ");
    EXPECT_EQ(data.ProductRevisionLevel, "0107");
    // The eight 16-bit version descriptors, of which the fixture fills the first three.
    EXPECT_EQ(data.Standards, (std::array<std::uint16_t, 8>{0x0060, 0x0460, 0x0400, 0, 0, 0, 0, 0}));

    const std::string dump = Scsi::DumpInquiryData(reply);
    for (const char* line :
         {"DeviceType = DT_SEQUENTIAL_ACCESS_DEVICE(0x01)\n", "DeviceTypeQualifier = 0b000\n",
          "IsRemovableMedia = 0x01\n", "Version = 0x06\n", "AdditionalLength = 0x5B\n", "VendorId = 'QUORVEX '\n",
          "ProductRevisionLevel = '0107'\n", "Standard2 = 0x0460\n", "Standard8 = 0x0000\n"}) {
        EXPECT_NE(dump.find(line), std::string::npos) << line;
    }
    // The explicit length of 32 keeps the four embedded zero bytes in the searched text; a plain C
    // string would stop at the first one.
    EXPECT_NE(dump.find(std::string("VendorSpecific = '0815ABCD\0\0\0\0'\n", 32)), std::string::npos);
    // One line per dumped field.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 37);
}

TEST(InquiryDecodeTest, TextFieldsEndAtTheFirstZeroOrTheFieldWidth) {
    const struct {
        Bytes reply;
        const char *vendor, *product, *revision;
    } cases[] = {
        {StandardReply("ABCDEFGH", "PRODUCT-SIXTEEN!", "REV1"), "ABCDEFGH", "PRODUCT-SIXTEEN!", "REV1"},
        {StandardReply("QUOR    ", std::string("\0TAPE", 5), "1"), "QUOR    ", "", "1"},
        {StandardReply("AB", "", ""), "AB", "", ""},
        // A 36-byte reply: nothing beyond it is invented.
        {StandardReply("ABCDEFGH", "PRODUCT-SIXTEEN!", "REV1", 36), "ABCDEFGH", "PRODUCT-SIXTEEN!", "REV1"},
        // Cut inside the product field.
        {StandardReply("ABCDEFGH", "PRODUCT-SIXTEEN!", "REV1", 20), "ABCDEFGH", "PROD", ""},
    };
    for (const auto& c : cases) {
        const Scsi::InquiryData data = Scsi::DecodeInquiryData(c.reply);
        EXPECT_EQ(data.VendorId, c.vendor);
        EXPECT_EQ(data.ProductId, c.product);
        EXPECT_EQ(data.ProductRevisionLevel, c.revision);
        // These replies carry no version descriptors, so all eight read zero.
        EXPECT_EQ(data.Standards, (std::array<std::uint16_t, 8>{}));
    }
}

TEST(InquiryDecodeTest, StandardDataEndAtTheirAdditionalLength) {
    Bytes reply = Emulator::ReadHexFixture("inquiry_standard_tape.hex");
    const struct {
        std::uint8_t additionalLength;
        const char *vendor, *revision;
        std::uint16_t firstStandard;
    } cases[] = {
        {91, "QUORVEX ", "0107", 0x0060},
        {53, "QUORVEX ", "0107", 0},  // ends inside the first version descriptor
        {31, "QUORVEX ", "0107", 0},
        {30, "QUORVEX ", "010", 0},
        {5, "QU", "", 0},
        {0, "", "", 0},
    };
    for (const auto& c : cases) {
        // Decoding stops at 5 + additional length bytes. For example, 30 keeps 35 bytes, cutting
        // the revision at 32-34 to "010"; 5 keeps 10, giving vendor "QU"; 0 keeps only the header.
        reply[4] = c.additionalLength;
        const Scsi::InquiryData data = Scsi::DecodeInquiryData(reply);
        EXPECT_EQ(data.DeviceType, 1u) << int(c.additionalLength);
        EXPECT_EQ(data.VendorId, c.vendor) << int(c.additionalLength);
        EXPECT_EQ(data.ProductRevisionLevel, c.revision) << int(c.additionalLength);
        EXPECT_EQ(data.Standards[0], c.firstStandard) << int(c.additionalLength);
    }
    // An empty reply yields kNoDeviceType, but a single byte is enough to give the type from its
    // low five bits.
    EXPECT_EQ(Scsi::DecodeInquiryData(Bytes{}).DeviceType, Scsi::kNoDeviceType);
    EXPECT_EQ(Scsi::DecodeInquiryData(Bytes{0x08}).DeviceType, 8u);
    EXPECT_EQ(Scsi::DecodeUnitSerialNumber(Bytes{}).DeviceType, Scsi::kNoDeviceType);
}

TEST(InquiryDecodeTest, QualifierAndTypeOfByteZero) {
    Bytes reply = StandardReply("", "", "", 36);
    // 0x7F splits into type 31 (low five bits) and qualifier 3 (top three bits).
    reply[0] = 0x7F;
    EXPECT_EQ(Scsi::DecodeInquiryData(reply).DeviceType, 31u);
    EXPECT_EQ(Scsi::DecodeInquiryData(reply).DeviceTypeQualifier, 3);
    std::string dump = Scsi::DumpInquiryData(reply);
    // Type 31 is dumped as unknown, and qualifier 3 is printed in binary.
    EXPECT_EQ(dump.rfind("DeviceType = unknown\nDeviceTypeQualifier = 0b011\n", 0), 0u);
    // A 36-byte reply holds no descriptors, yet the dump still lists them as zero.
    EXPECT_NE(dump.find("Standard1 = 0x0000\n"), std::string::npos);
    // Qualifier 4 is dumped in hex rather than binary.
    reply[0] = 0x81;
    EXPECT_EQ(Scsi::DecodeInquiryData(reply).DeviceTypeQualifier, 4);
    dump = Scsi::DumpInquiryData(reply);
    EXPECT_NE(dump.find("DeviceTypeQualifier = 0x04\n"), std::string::npos);
}

// The serial number ends at the page length, at the bytes actually held after the 4-byte header,
// or at a zero byte, whichever comes first. A length of 200 with 8 bytes held gives "QX9D", and a
// length of 0 drops text that is present.
TEST(SerialNumberDecodeTest, PageLengthBoundedByTheBytesHeld) {
    const struct {
        Bytes reply;
        std::string serial;
    } cases[] = {
        {SerialPage(0, "IGNORED"), ""},
        {SerialPage(10, "AB"), "AB"},
        {SerialPage(12, "  QX9D0417  "), "  QX9D0417  "},
        {SerialPage(4, "QX9D0417"), "QX9D"},
        {SerialPage(255, std::string(251, 'S')), std::string(251, 'S')},
        {SerialPage(200, "QX9D0417", 8), "QX9D"},
        {SerialPage(200, "", 3), ""},
    };
    for (const auto& c : cases) {
        const Scsi::UnitSerialNumber serial = Scsi::DecodeUnitSerialNumber(c.reply);
        // The device type comes from byte 0, so every case reads 8.
        EXPECT_EQ(serial.DeviceType, 8);
        EXPECT_EQ(serial.DeviceSerialNumber, c.serial);
    }
}

TEST(SerialNumberDecodeTest, Dump) {
    // The page length is printed both in hex and in decimal.
    EXPECT_EQ(Scsi::DumpUnitSerialNumberPage(SerialPage(16, "QX9D000417")),
              "DeviceType: 0x08\n"
              "DeviceTypeQualifier: 0x00\n"
              "PageCode: 0x80\n"
              "Reserved: 0x00\n"
              "PageLength: 0x10(16)\n"
              "DeviceSerialNumber: \"QX9D000417\"\n");
}

class InquiryOnDeviceTest : public Emulator::EmulatedHostTest {};

TEST_F(InquiryOnDeviceTest, DecodesOnlyTheBytesTransferred) {
    // one_drive.json provides drive0 behind /dev/sg0.
    Load("one_drive.json");
    auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    auto inquiry = Scsi::GetCommandsFactory().CreateInquiryCommand();
    const struct {
        std::uint32_t transferred;
        std::uint32_t deviceType;
        const char* vendor;
    } cases[] = {{0, Scsi::kNoDeviceType, ""}, {1, 1, ""}, {12, 1, "QUOR"}, {96, 1, "QUORVEX "}};
    for (const auto& c : cases) {
        // A new short-transfer rule is added on each pass, and the same command object is reused
        // every time.
        Emulator::FaultRule shortReply;
        shortReply.action.kind = Emulator::FaultAction::Kind::ShortTransfer;
        shortReply.action.value = c.transferred;
        host.FindDevice("drive0")->AddFault(shortReply);
        ASSERT_FALSE(inquiry->Execute(*device, 300)->HasSense());
        // transferred reports what the drive sent in this run, which is what decoding is limited
        // to.
        EXPECT_EQ(inquiry->GetDataBuffer().transferred, c.transferred);
        EXPECT_EQ(inquiry->GetDataBuffer().length, 96u);  // the allocation length stays for the next run
        EXPECT_EQ(inquiry->GetInquiryData().DeviceType, c.deviceType) << c.transferred;
        EXPECT_EQ(inquiry->GetInquiryData().VendorId, c.vendor) << c.transferred;
    }
}

TEST_F(InquiryOnDeviceTest, ReadsIdentityAndSerialNumber) {
    Load("one_drive.json");
    auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    auto inquiry = Scsi::GetCommandsFactory().CreateInquiryCommand();
    ASSERT_FALSE(inquiry->Execute(*device, 300)->HasSense());
    EXPECT_EQ(inquiry->GetInquiryData().DeviceType, 1u);
    EXPECT_EQ(inquiry->GetInquiryData().VendorId, "QUORVEX ");
    auto serial = Scsi::GetCommandsFactory().CreateInquiryUnitSerialNumberCommand();
    ASSERT_FALSE(serial->Execute(*device, 300)->HasSense());
    EXPECT_EQ(serial->GetSerialNumber().DeviceSerialNumber, "QX9D000417");
    // The drive's serial number is 10 characters long and its page length matches it.
    EXPECT_NE(serial->DumpData().find("PageLength: 0x0A(10)\n"), std::string::npos);
}

}  // namespace
