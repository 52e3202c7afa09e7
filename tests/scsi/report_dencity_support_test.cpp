// REPORT DENSITY SUPPORT: creators, the split of the reply into descriptors,
// densities and medium types (captured replies and edge cases), the probe
// that sizes the command, and the dumps.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/report_dencity_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a reply that was captured as hex text under the library_a fixture folder and returns its
// bytes.
Bytes Capture(const std::string& name) { return Emulator::ReadHexFixture("library_a/" + name); }

// A reply with the header's length `available`, `count` descriptors of `size`
// bytes (byte 0 = index + 1), in a buffer of `bufferSize` bytes.
Bytes DensityReply(std::uint16_t available, std::size_t count, std::size_t size, std::size_t bufferSize) {
    // The header holds `available` big-endian in bytes 0-1, followed by two zero bytes. For
    // example, 106 gives 00 6A 00 00.
    Bytes reply{static_cast<std::uint8_t>(available >> 8), static_cast<std::uint8_t>(available), 0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        Bytes d(size, 0);
        // Each descriptor is numbered in byte 0, so a decoded record can be told apart from a
        // zero-filled one.
        d[0] = static_cast<std::uint8_t>(i + 1);
        reply.insert(reply.end(), d.begin(), d.end());
    }
    // The resize can cut as well as pad. DensityReply(156, 2, 52, 118) keeps only 10 bytes of the
    // second descriptor, so a reply can be built shorter than its own header claims.
    reply.resize(bufferSize, 0);
    return reply;
}

// Returns the site recorded in the thrown error chain, or 0 when the call returns normally. Any
// error caught here must be of the invalid-density-reply kind. Exceptions of other types pass
// through and fail the test.
std::uint32_t ThrownLine(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.chain->kind, Scsi::kErrorInvalidDensityReply);
        return error.chain->line;
    }
    return 0;
}

// Bytes 7-8 of the CDB carry the allocation length big-endian, and the data buffer is sized to
// match. For the density creator, requests of 0 and 2 both give 4. For the medium-type creator
// with 2, the CDB keeps 2 while the buffer is 4 bytes.
TEST(ReportDensityCommandTest, CreatorsAndCdb) {
    auto& factory = Scsi::GetCommandsFactory();
    const struct {
        std::unique_ptr<Scsi::CommandBase> command;
        Bytes cdb;
        std::uint32_t length;
    } cases[] = {
        {factory.CreateReportDencitySupportCommand(0), {0x44, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4},
        {factory.CreateReportDencitySupportCommand(2), {0x44, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4},
        {factory.CreateReportDencitySupportCommand(4096), {0x44, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096},
        {factory.CreateReportMediumTypeSupportCommand(2), {0x44, 0x02, 0, 0, 0, 0, 0, 0, 2, 0}, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command->GetCdbBuffer().bytes, c.cdb);
        EXPECT_EQ(c.command->GetDataBuffer().length, c.length);
        EXPECT_EQ(c.command->GetDataBuffer().bytes.size(), c.length);
    }
    auto media = factory.CreateReportMediumTypeSupportCommand(4096);
    // SetMedia sets bit 0 of CDB byte 1. The medium-type creator has already set bit 1, so the
    // dump shows both flags as 1.
    media->SetMedia(true);
    EXPECT_EQ(media->DumpCdb(),
              "Operation: REPORT_DENSITY_SUPPORT\n"
              "OperationCode: 0x44\n"
              "Media: 0x01\n"
              "MediaType: 0x01\n"
              "Reserved1: 0x00\n"
              "Reserved2[5]: [0x00 0x00 0x00 0x00 0x00 ]\n"
              "AllocationLength[2]: [0x10 0x00 ]\n"
              "Control: 0x00\n");
    // Clearing the media flag leaves the medium-type bit set, so byte 1 goes back to 0x02 rather
    // than 0.
    media->SetMedia(false);
    EXPECT_EQ(media->GetCdbBuffer().bytes[1], 0x02);
}

TEST(DensityDecodeTest, CapturedDensitiesOfTheDrive) {
    // The captured drive reply announces two whole 52-byte descriptors.
    const auto densities = Scsi::DecodeDensities(Capture("report_density.hex"));
    ASSERT_EQ(densities.size(), 2u);
    const struct {
        std::uint8_t code;
        std::uint32_t capacity;
        const char* name;
        const char* description;
    } expected[] = {{0x5C, 6000000, "U-732   ", "Ultrium 7/32T       "},
                    {0x5E, 12000000, "U-832   ", "Ultrium 8/32T       "}};
    for (std::size_t i = 0; i < densities.size(); ++i) {
        EXPECT_EQ(densities[i].PrimaryDensityCode, expected[i].code);
        EXPECT_EQ(densities[i].SecondaryDensityCode, expected[i].code);
        EXPECT_TRUE(densities[i].WriteToMediaOk);
        EXPECT_TRUE(densities[i].Default);  // the capture flags more than one density as the default
        EXPECT_EQ(densities[i].Capacity, expected[i].capacity);
        EXPECT_EQ(densities[i].AssigningOrganization, "LTO-CVE ");
        EXPECT_EQ(densities[i].DensityName, expected[i].name);
        EXPECT_EQ(densities[i].Description, expected[i].description);
        EXPECT_EQ(densities[i].MediaWidth, 127);
    }
    // Bytes 5-7 of the first descriptor hold the 24-bit bits-per-mm value.
    EXPECT_EQ(densities[0].BitsPerMm, 0x4AA3u);
    // A second capture yields a single descriptor, the 0x5E density.
    const auto mounted = Scsi::DecodeDensities(Capture("report_density_media.hex"));
    ASSERT_EQ(mounted.size(), 1u);
    EXPECT_EQ(mounted[0].PrimaryDensityCode, 0x5E);
    // The header-only probe: 4 bytes, no descriptor, nothing left: no error.
    EXPECT_TRUE(Scsi::DecodeDensities(Capture("report_density_alloc4.hex")).empty());
}

// The decoder throws when the buffer is shorter than the announced length, when the buffer is
// shorter than the 4-byte header, or when no descriptor fits and bytes remain beyond the header. A
// buffer of exactly 4 bytes gives no descriptors and no error. Otherwise it keeps each 52-byte
// descriptor that lies whole in the buffer. In AnnouncedButNotWhole, the buffer holds 158 bytes
// against 156 announced, and (158 - 4) / 52 = 2 descriptors are decoded, so the partial third is
// dropped.
TEST(DensityDecodeTest, SplitByLengthAndBuffer) {
    const struct {
        const char* name;
        Bytes reply;
        std::size_t descriptors;
        bool fails;
    } cases[] = {
        {"HeaderOnly", DensityReply(106, 0, 52, 4), 0, false},
        {"NoDescriptorBytesRemain", DensityReply(2, 0, 52, 4096), 0, true},
        {"TwoInABigBuffer", DensityReply(106, 2, 52, 4096), 2, false},
        {"AvailableBeyondTheBuffer", DensityReply(262, 1, 52, 100), 0, true},
        {"AnnouncedButNotWhole", DensityReply(156, 2, 52, 4 + 52 * 2 + 50), 2, false},
        {"BufferBelowTheAnnouncedLength", DensityReply(156, 2, 52, 4 + 52 * 2 + 10), 0, true},
        {"ShorterThanTheHeader", Bytes{0, 52, 0}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t count = 0;
        const std::uint32_t line = ThrownLine([&] { count = Scsi::DecodeDensities(c.reply).size(); });
        // 335 is the site recorded in the chain by every rejection of a density reply.
        EXPECT_EQ(line, c.fails ? 335u : 0u);
        EXPECT_EQ(count, c.descriptors);
    }
}

TEST(DensityDecodeTest, EveryTruncationOfTheCapture) {
    const Bytes full = Capture("report_density.hex");
    for (std::size_t n = 0; n <= full.size(); ++n) {
        // Each prefix of the capture, from empty to whole, is decoded as if the device had sent
        // only that many bytes.
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        std::size_t count = 0;
        const std::uint32_t line = ThrownLine([&] { count = Scsi::DecodeDensities(cut).size(); });
        // Below the announced 106 bytes nothing is decoded; from there on, the
        // descriptors that lie whole in the reply. A reply without descriptors
        // but with bytes beyond the header is invalid.
        const std::size_t expected = n >= 106 ? std::min<std::size_t>(2, (n - 4) / 52) : 0;
        EXPECT_EQ(count, expected) << n;
        // An empty cut gives no error and no records, as does the 4-byte header alone. Lengths 1-3
        // throw, and so does any length from 5 to 105, where nothing is decoded yet bytes beyond
        // the header remain.
        EXPECT_EQ(line, (expected == 0 && n > 4) || (n > 0 && n < 4) ? 335u : 0u) << n;
        // The dump must not throw for any length. It runs outside ThrownLine, so an exception here
        // fails the test.
        Scsi::DumpDensityReply(cut, false);
    }
}

TEST(DensityDecodeTest, FieldsKeepTheirBytes) {
    // The 56-byte buffer covers the header plus one descriptor, and `available` of 52 does not
    // exceed it, so exactly one descriptor decodes.
    Bytes reply = DensityReply(52, 1, 52, 56);
    Bytes& d = reply;
    const std::size_t o = 4;
    // Descriptor bytes 5-7 form 0x0186A0, which is 100000 bits per mm.
    d[o + 5] = 0x01, d[o + 6] = 0x86, d[o + 7] = 0xA0;
    // Bytes 12-15 are the 32-bit capacity. All ones must come back as 4294967295, with no sign or
    // width loss.
    d[o + 12] = d[o + 13] = d[o + 14] = d[o + 15] = 0xFF;
    const std::string organization = "QUORVEX ";
    std::copy(organization.begin(), organization.end(), d.begin() + o + 16);
    // The 20-byte description starts at byte 32. Trailing zero bytes are kept in the string rather
    // than trimmed.
    d[o + 32] = 'A';
    // Bit 7 of byte 2 is WriteToMediaOk. The Default flag is a different bit of that byte, so it
    // stays false.
    d[o + 2] = 0x80;
    const auto densities = Scsi::DecodeDensities(reply);
    ASSERT_EQ(densities.size(), 1u);
    EXPECT_EQ(densities[0].BitsPerMm, 100000u);
    EXPECT_EQ(densities[0].Capacity, 4294967295u);
    EXPECT_EQ(densities[0].AssigningOrganization, "QUORVEX ");
    EXPECT_EQ(densities[0].Description, "A" + std::string(19, '\0'));
    EXPECT_TRUE(densities[0].WriteToMediaOk);
    EXPECT_FALSE(densities[0].Default);
}

TEST(MediumTypeDecodeTest, DensityCodeCountIsChecked) {
    // Medium-type descriptors are 56 bytes long, and byte 0 (the DensityReply index) becomes
    // MediumType. Byte 4 counts the density codes, which start at byte 5, so index 8 sits at byte
    // 13.
    Bytes reply = DensityReply(112, 2, 56, 4 + 112);
    reply[4 + 4] = 9;
    reply[4 + 5] = 0x5E;
    reply[4 + 13] = 0x5C;
    const auto types = Scsi::DecodeMediumTypes(reply);
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].MediumType, 1u);
    EXPECT_EQ(types[0].PrimaryDensityCodes[0], 0x5E);
    EXPECT_EQ(types[0].PrimaryDensityCodes[8], 0x5C);
    // Ten codes in the second descriptor exceed the nine that this test treats as the limit, so
    // the decoder throws with site 256.
    reply[4 + 56 + 4] = 10;
    EXPECT_EQ(ThrownLine([&] { Scsi::DecodeMediumTypes(reply); }), 256u);
    // A medium-type reply announcing only 2 bytes, in a 64-byte buffer, has no descriptor but has
    // bytes left over, and is rejected at site 382.
    EXPECT_EQ(ThrownLine([&] { Scsi::DecodeMediumTypes(DensityReply(2, 0, 56, 64)); }), 382u);
}

TEST(DensityDumpTest, HeaderDescriptorsAndRemainder) {
    Bytes reply = DensityReply(52, 1, 52, 4 + 52 + 2);
    reply[4 + 16] = 0x4C;
    // 0xE1 in byte 2 sets the four flags that the dump prints as true: WriteToMediaOk, Duplicated,
    // Default and DescriptorLengthValid.
    reply[4 + 2] = 0xE1;
    reply[4 + 3] = 0x00;
    // Bytes 3-4 (0x0034) are the descriptor length, printed in decimal as 52.
    reply[4 + 4] = 0x34;
    // The two bytes after the only descriptor become the remainder. Printable bytes are shown with
    // their character in parentheses.
    reply[4 + 52] = 0x41;
    const std::string dump = Scsi::DumpDensityReply(reply, false);
    EXPECT_EQ(dump.rfind("DENSITY_SUPPORT_HEADER\n{\n  AvailableDensitySupportLength:52\n  Reserved:0x00 0x00 \n}\n"
                         "DENSITY_SUPPORT_DESCRIPTOR\n{\n  PrimaryDensityCode:0x01\n  SecondaryDensityCode:0x00\n"
                         "  DescriptorLengthValid:true\n  Reserved:0x00\n  Default:true\n  Duplicated:true\n"
                         "  WriteToMediaOk:true\n  DescriptorLength:52\n",
                         0),
              0u);
    EXPECT_NE(dump.find("  AssigningOrganization:0x4C(L) 0x00 0x00 "), std::string::npos);
    EXPECT_NE(dump.find("}\nRemainData 2bytes: [0x41(A) 0x00 ]\n"), std::string::npos);
    // A buffer shorter than the header is dumped entirely as remainder.
    EXPECT_EQ(Scsi::DumpDensityReply(Bytes{1, 2}, false), "RemainData 2bytes: [0x01 0x02 ]\n");
    // An exact-size medium-type reply still prints an empty remainder line.
    const std::string media = Scsi::DumpDensityReply(DensityReply(56, 1, 56, 60), true);
    EXPECT_NE(media.find("RemainData 0bytes: []\n"), std::string::npos);
}

// A drive whose REPORT DENSITY SUPPORT reply announces `available` bytes.
class DensityOnDeviceTest : public Emulator::EmulatedHostTest {
protected:
    // The emulated drive answers every 0x44 command with a bare 4-byte header that announces
    // `available`, so only the probe's sizing logic is exercised.
    void AddDrive(std::uint16_t available) {
        drive = Emulator::MakeDevice("drive", {Emulator::DeviceKind::TapeDrive, "QUORVEX", "EMU", "1", "S"});
        drive->Override(0x44, [available](Emulator::CommandContext& context) {
            context.reply = {static_cast<std::uint8_t>(available >> 8), static_cast<std::uint8_t>(available), 0, 0};
        });
        host.AddNode("/dev/sg0", drive);
        device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    }
    std::shared_ptr<Emulator::EmulatedDevice> drive;
    std::shared_ptr<Scsi::Device> device;
};

// The probe is always sent with allocation length 4096 and the command's media bit. The command is
// then resized to max(4096, available + 4), capped at 65535. For example, 500 + 4 stays at 4096,
// and 65533 + 4 = 65537 becomes 65535.
TEST_F(DensityOnDeviceTest, AdjustAllocationLengthFromTheProbe) {
    const struct {
        std::uint16_t available;
        std::uint16_t expected;
    } cases[] = {{500, 4096}, {5000, 5004},
                 // The announced length and the header exceed 16 bits: the
                 // largest request, not a wrapped small one.
                 {65531, 65535}, {65533, 65535}};
    for (const auto& c : cases) {
        // Resetting the host clears the previous drive and its received CDBs, so at(0) is this
        // case's probe.
        host.Reset();
        AddDrive(c.available);
        auto command = Scsi::GetCommandsFactory().CreateReportDencitySupportCommand(4);
        command->SetMedia(true);
        ASSERT_FALSE(command->AdjustAllocationLength(*device, 300)->HasSense());
        EXPECT_EQ(command->GetDataBuffer().length, c.expected);
        const Bytes cdb = command->GetCdbBuffer().bytes;
        EXPECT_EQ(cdb[7] << 8 | cdb[8], c.expected);
        EXPECT_EQ(drive->ReceivedCdbs().at(0), (Bytes{0x44, 0x01, 0, 0, 0, 0, 0, 0x10, 0x00, 0}));
    }
}

TEST_F(DensityOnDeviceTest, FailedProbeChangesNothing) {
    AddDrive(5000);
    // The injected fault answers the probe with fixed-format sense NOT READY, ASC 3A.
    Emulator::FaultRule noMedium;
    noMedium.opcode = 0x44;
    noMedium.action.senseBytes = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0};
    drive->AddFault(noMedium);
    auto command = Scsi::GetCommandsFactory().CreateReportDencitySupportCommand(100);
    EXPECT_TRUE(command->AdjustAllocationLength(*device, 300)->HasSense());
    // On a failed probe the command keeps both its buffer length and its CDB allocation length.
    EXPECT_EQ(command->GetDataBuffer().length, 100u);
    EXPECT_EQ(command->GetCdbBuffer().bytes[8], 100);
}

}  // namespace
