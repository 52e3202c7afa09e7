// REQUEST SENSE: CDB, the reply as fixed-format sense data (captured replies
// and a descriptor-format one), and a cross-check with sg3-utils' decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/request_sense.h"
#include "enterprise/rsm/scsi/include/text_tables.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a reply that was captured as hex text under the library_a fixture folder.
Bytes Capture(const std::string& name) { return Emulator::ReadHexFixture("library_a/" + name); }

// Descriptor-format sense: NOT READY, erase in progress (00/18), INFORMATION
// 1234h, and a sense-key-specific progress of 4000h (25 %).
const Bytes kDescriptorSense = {0x72, 0x02, 0x00, 0x18, 0, 0, 0, 20,
                                0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34,
                                0x02, 0x06, 0, 0, 0x80, 0x40, 0x00, 0};

// Runs the command's decoding over `reply` as if the device had sent it.
Scsi::SENSE_DATA Decode(const Bytes& reply) {
    // The created command owns a 252-byte data buffer, so `reply` must not be longer than that.
    auto command = Scsi::CreateRequestSense();
    std::copy(reply.begin(), reply.end(), command->GetDataBuffer().bytes.begin());
    // Setting `transferred` tells the decoder how many buffer bytes came from the device. Without
    // it, the decoder would not treat the copied bytes as received.
    command->GetDataBuffer().transferred = static_cast<std::uint32_t>(reply.size());
    return command->GetSense();
}

TEST(RequestSenseCommandTest, CreatorsSetterAndCdbDump) {
    auto command = Scsi::GetCommandsFactory().CreateRequestSenseCommand();
    // Byte 4 is the one-byte allocation length, 0xFC = 252, matching the data buffer.
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x03, 0, 0, 0, 0xFC, 0}));
    EXPECT_EQ(command->GetDataBuffer().length, 252u);
    EXPECT_EQ(Scsi::CreateRequestSense()->GetCdbBuffer().bytes, command->GetCdbBuffer().bytes);
    // SetUseDescriptors toggles bit 0 of CDB byte 1, the DESC bit.
    command->SetUseDescriptors(true);
    EXPECT_EQ(command->GetCdbBuffer().bytes[1], 0x01);
    command->SetUseDescriptors(false);
    EXPECT_EQ(command->DumpCdb(),
              "Operation: REQUEST_SENSE\n"
              "OperationCode: 0x03\n"
              "UseDescriptors: 0x00\n"
              "Reserved1: 0x00\n"
              "Reserved2[2]: [0x00 0x00 ]\n"
              "AllocationLength: 0xFC\n"
              "Control: 0x00\n");
    // Before any run: no sense data.
    EXPECT_EQ(command->GetSense().bytes, Scsi::SENSE_DATA{}.bytes);
    // DumpData of an unrun command prints the same text as an empty SENSE_DATA.
    EXPECT_EQ(command->DumpData(), Scsi::DumpSenseData(Scsi::SENSE_DATA{}));
}

// Fixed replies with VALID set (F0h) still report response code 0x70. Descriptor-format input
// keeps 0x72 in byte 0. In both cases the INFORMATION value lands in bytes 3-6 of the fixed
// record.
TEST(RequestSenseDecodeTest, CapturedAndDescriptorReplies) {
    const struct {
        Bytes reply;
        std::uint8_t responseCode, key, asc, ascq;
        std::uint32_t information;
    } cases[] = {
        // Library A always answers in fixed format with VALID set (F0h), also
        // when asked for descriptors.
        {Capture("request_sense_after_eod.hex"), 0x70, 0x08, 0x00, 0x05, 2048},
        {Capture("drive0_request_sense_after_not_ready.hex"), 0x70, 0x02, 0x3A, 0x00, 0},
        {Capture("changer_request_sense_desc.hex"), 0x70, 0x00, 0x00, 0x00, 0},
        {Capture("changer_request_sense_18.hex"), 0x70, 0x00, 0x00, 0x00, 0},
        {kDescriptorSense, 0x72, 0x02, 0x00, 0x18, 0x1234},
    };
    for (const auto& c : cases) {
        const Scsi::SENSE_DATA sense = Decode(c.reply);
        EXPECT_EQ(sense.ResponseCode(), c.responseCode);
        EXPECT_EQ(sense.SenseKey(), c.key);
        EXPECT_EQ(sense.Asc(), c.asc);
        EXPECT_EQ(sense.Ascq(), c.ascq);
        EXPECT_EQ(static_cast<std::uint32_t>(sense.bytes[3] << 24 | sense.bytes[4] << 16 | sense.bytes[5] << 8 |
                                             sense.bytes[6]),
                  c.information);
    }
    // The progress of the sense-key-specific descriptor lands in bytes 15-17.
    const Scsi::SENSE_DATA progress = Decode(kDescriptorSense);
    // A sense-key-specific descriptor's three bytes are copied unchanged into fixed bytes 15-17.
    EXPECT_EQ((Bytes{progress.bytes[15], progress.bytes[16], progress.bytes[17]}), (Bytes{0x80, 0x40, 0x00}));
}

#if defined(__x86_64__)
std::string Lower(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// sg3-utils decodes the same sense bytes to the same key, additional sense
// code and INFORMATION field.
TEST(RequestSenseToolTest, SgDecodeSenseAgrees) {
    // The sense key (0-15) indexes the key name that sg_decode_sense prints.
    static constexpr const char* kKeyNames[] = {
        "No Sense",   "Recovered Error", "Not Ready",       "Medium Error",    "Hardware Error", "Illegal Request",
        "Unit Attention", "Data Protect", "Blank Check", "Vendor specific", "Copy Aborted", "Aborted Command",
        "Equal", "Volume overflow", "Miscompare", "Completed"};
    TestSupport::TempDir folder;
    const std::vector<Bytes> replies = {Capture("request_sense_after_eod.hex"),
                                        Capture("drive0_request_sense_after_not_ready.hex"),
                                        Emulator::ReadHexFixture("library_a/erase_not_at_bot.sense.hex"),
                                        kDescriptorSense};
    for (const Bytes& reply : replies) {
        std::string hex;
        // The tool reads space-separated hex pairs, so the first two characters of each
        // HexByteText result are dropped.
        for (std::uint8_t byte : reply) hex += Scsi::HexByteText(byte).substr(2) + " ";
        TestSupport::WriteWholeFile(folder.File("sense.hex"), hex + "\n");
        const auto tool = TestSupport::RunProcess({"sg_decode_sense", "--file=" + folder.File("sense.hex")});
        ASSERT_EQ(tool.exitCode, 0) << tool.output;
        const Scsi::SENSE_DATA sense = Decode(reply);
        SCOPED_TRACE(tool.output);
        EXPECT_NE(tool.output.find(std::string("Sense key: ") + kKeyNames[sense.SenseKey()]), std::string::npos);
        // ASC/ASCQ text is matched only when one of them is nonzero, with both sides lowered so
        // that case differences do not matter.
        if (sense.Asc() != 0 || sense.Ascq() != 0) {
            EXPECT_NE(Lower(tool.output).find(Lower(Scsi::GetAscAscqDescription(sense.Asc(), sense.Ascq()))),
                      std::string::npos);
        }
        const std::uint32_t information =
            sense.bytes[3] << 24 | sense.bytes[4] << 16 | sense.bytes[5] << 8 | sense.bytes[6];
        char hexInformation[32];
        // The tool prints descriptor-format INFORMATION as 16 hex digits and fixed-format
        // INFORMATION as a decimal in brackets.
        std::snprintf(hexInformation, sizeof hexInformation, "Information: 0x%016x", information);
        const bool descriptor = reply[0] == 0x72;
        EXPECT_NE(tool.output.find(descriptor ? std::string(hexInformation) : "[" + std::to_string(information) + "]"),
                  std::string::npos);
        if (descriptor) {
            // Progress as our result reads it from the fixed record.
            char progress[48];
            // The progress is bytes 16-17 over 65536, as a percentage. For kDescriptorSense that
            // is 0x4000 / 65536 = 25.00%.
            std::snprintf(progress, sizeof progress, "Progress indication: %.2f%%",
                          (sense.bytes[16] << 8 | sense.bytes[17]) * 100.0 / 65536.0);
            EXPECT_NE(tool.output.find(progress), std::string::npos);
        }
    }
}
#endif

class RequestSenseOnDeviceTest : public Emulator::EmulatedHostTest {};

TEST_F(RequestSenseOnDeviceTest, SendsTheCdbWithItsAllocationLength) {
    Load("one_drive.json");
    auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    auto command = Scsi::GetCommandsFactory().CreateRequestSenseCommand();
    // The emulated host records each transfer, so the last one is this command's.
    command->Execute(*device, 300);
    ASSERT_FALSE(host.Transfers().empty());
    EXPECT_EQ(host.Transfers().back().cdb, (Bytes{0x03, 0, 0, 0, 0xFC, 0}));
    EXPECT_EQ(host.Transfers().back().dxferLen, 252u);
}

}  // namespace
