// A drive configured like the captured library's drive 0 (an LTO-8 data
// cartridge) answers the captured tape commands, in the captured order, with
// replies that agree with the captures in every field the standards fix. The
// captured drive's own departures (96-byte sense, response code F0h for every
// error, BYCU, several default densities) are left out of the comparison.
#include <gtest/gtest.h>

#include "emulator/emulated_handlers.h"
#include "emulator/hex_fixture.h"
#include "emulator/st_driver.h"

namespace {

// Every capture is read from the library_a fixture directory as hex and returned as raw bytes.
std::vector<std::uint8_t> Capture(const std::string& name) { return Emulator::ReadHexFixture("library_a/" + name); }

class SscCapturesTest : public ::testing::Test {
protected:
    // The drive gets the captured drive's INQUIRY identity and a data cartridge with density code
    // 5Eh. TakeCartridge is called before InsertCartridge, so the test's own cartridge is the one
    // loaded.
    SscCapturesTest() {
        Emulator::DeviceIdentity identity;
        identity.kind = Emulator::DeviceKind::TapeDrive;
        identity.vendor = "IBM";
        identity.product = "ULT3580-TD8";
        identity.revision = "2160";
        identity.serial = "XYZZY_A1";
        drive = Emulator::MakeDevice("drive0", identity);
        drive->TakeCartridge();
        auto cartridge = std::make_shared<Emulator::Cartridge>();
        cartridge->barcode = "E01001L8";
        cartridge->densityCode = 0x5E;
        drive->InsertCartridge(cartridge);
        // The drive's clock is moved on by the load duration, so the first command finds the
        // cartridge loaded rather than still loading.
        drive->Clock().Advance(drive->DurationMs(Emulator::Operation::Load));
        Run({0x00, 0, 0, 0, 0, 0});  // takes the attention of the new cartridge
    }

    struct Reply {
        Emulator::CommandOutcome outcome;
        std::vector<std::uint8_t> data;
    };

    // The data-in buffer starts as dataInBytes zeros and is cut to outcome.transferred afterwards.
    // Comparisons therefore see only bytes the drive actually returned. For example, a 2048-byte
    // READ(6) that meets a 1024-byte block leaves 1024 bytes.
    Reply Run(std::vector<std::uint8_t> cdb, std::size_t dataInBytes = 0, std::vector<std::uint8_t> dataOut = {}) {
        Reply reply;
        reply.data.assign(dataInBytes, 0);
        reply.outcome = drive->Execute(cdb, reply.data, dataOut);
        reply.data.resize(reply.outcome.transferred);
        return reply;
    }

    // The sense fields SSC fixes for a stream condition. INFORMATION is compared
    // where it means something: the captured drive sets VALID on every error.
    static void ExpectSameCondition(const Reply& reply, const std::string& captureName, bool information = true) {
        SCOPED_TRACE(captureName);
        // Status 02h is CHECK CONDITION. ASSERT stops here because there is no sense to parse
        // otherwise.
        ASSERT_EQ(reply.outcome.status, 0x02);
        // Both sides go through ParseDriverSense, so a fixed-format capture and the emulator's
        // record compare by field rather than by byte.
        const Emulator::DriverSense expected = Emulator::ParseDriverSense(Capture(captureName));
        const Emulator::DriverSense actual = Emulator::ParseDriverSense(reply.outcome.sense);
        EXPECT_EQ(actual.key, expected.key);
        EXPECT_EQ(actual.asc, expected.asc);
        EXPECT_EQ(actual.ascq, expected.ascq);
        EXPECT_EQ(actual.filemark, expected.filemark);
        EXPECT_EQ(actual.endOfMedium, expected.endOfMedium);
        EXPECT_EQ(actual.incorrectLength, expected.incorrectLength);
        if (information) { EXPECT_EQ(actual.information, expected.information); }
    }

    // READ POSITION: the BOP and EOP bits and the locations; the long form's
    // object number and file identifier.
    static void ExpectSamePosition(const Reply& reply, const std::string& captureName, bool longForm) {
        SCOPED_TRACE(captureName);
        const std::vector<std::uint8_t> expected = Capture(captureName);
        // Sizes must match first, because the loop below indexes both buffers up to byte 23.
        ASSERT_EQ(reply.data.size(), expected.size());
        // Only the top two bits of byte 0 are compared, so the captured drive's other flag bits in
        // that byte are ignored.
        EXPECT_EQ(reply.data[0] & 0xC0, expected[0] & 0xC0);
        // The short form is compared over bytes 1 to 11 and the long form over bytes 4 to 23.
        const std::size_t from = longForm ? 4 : 1;
        const std::size_t to = longForm ? 24 : 12;
        for (std::size_t i = from; i < to; ++i) EXPECT_EQ(reply.data[i], expected[i]) << "byte " << i;
    }

    std::shared_ptr<Emulator::EmulatedDevice> drive;
};

TEST_F(SscCapturesTest, DriveLimitsDensitiesAndModeHeader) {
    // READ BLOCK LIMITS (05h) must return all 6 bytes identical to the capture.
    EXPECT_EQ(Run({0x05, 0, 0, 0, 0, 0}, 6).data, Capture("read_block_limits.hex"));

    // REPORT DENSITY SUPPORT (44h) is sent with an allocation length of FFFFh, so the whole list
    // comes back and its size can be checked.
    const Reply densities = Run({0x44, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 0xFFFF);
    std::vector<std::uint8_t> expected = Capture("report_density.hex");
    ASSERT_EQ(densities.data.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Only one density is the default; the captured drive flags both.
        const std::uint8_t mask = (i >= 4 && (i - 4) % 52 == 2) ? 0xDF : 0xFF;
        EXPECT_EQ(densities.data[i] & mask, expected[i] & mask) << "byte " << i;
    }

    // Byte 1 set to 01h asks for the densities of the mounted medium. Only header bytes 0, 1 and
    // the first three descriptor bytes (4 to 6) are compared.
    const Reply mounted = Run({0x44, 0x01, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 0xFFFF);
    expected = Capture("report_density_media.hex");
    ASSERT_EQ(mounted.data.size(), expected.size());
    for (std::size_t i : {0, 1, 4, 5, 6}) EXPECT_EQ(mounted.data[i], expected[i]) << "byte " << i;

    // MODE SENSE(6) (1Ah) with an allocation length of 12 returns the header and block descriptor,
    // compared byte for byte.
    EXPECT_EQ(Run({0x1A, 0, 0, 0, 12, 0}, 12).data, Capture("modesense6_hdr_bd.hex"));
}

TEST_F(SscCapturesTest, WriteThenReadBackAsCaptured) {
    ExpectSamePosition(Run({0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20), "read_position_short_bot.hex", false);
    ExpectSamePosition(Run({0x34, 0x06, 0, 0, 0, 0, 0, 0, 0x20, 0}, 32), "read_position_long_bot.hex", true);
    // READ(6) with byte 1 at 0 and a transfer length of 000800h asks for one variable block of up
    // to 2048 bytes. At the start of a blank tape it must report the captured condition.
    ExpectSameCondition(Run({0x08, 0, 0, 0x08, 0, 0}, 2048), "read6_blank_bot.sense.hex");

    // After REWIND (01h), the writes lay down a 1024-byte block of 5Ah, a filemark, a 512-byte
    // block of A5h, and a filemark. The last WRITE FILEMARKS has a count of 0 and adds no mark.
    EXPECT_EQ(Run({0x01, 0, 0, 0, 0, 0}).outcome.status, 0);
    EXPECT_EQ(Run({0x0A, 0, 0, 0x04, 0, 0}, 0, std::vector<std::uint8_t>(1024, 0x5A)).outcome.status, 0);
    EXPECT_EQ(Run({0x10, 0, 0, 0, 1, 0}).outcome.status, 0);
    EXPECT_EQ(Run({0x0A, 0, 0, 0x02, 0, 0}, 0, std::vector<std::uint8_t>(512, 0xA5)).outcome.status, 0);
    EXPECT_EQ(Run({0x10, 0x01, 0, 0, 1, 0}).outcome.status, 0);
    EXPECT_EQ(Run({0x10, 0, 0, 0, 0, 0}).outcome.status, 0);
    ExpectSamePosition(Run({0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20), "read_position_short_after_write.hex", false);
    ExpectSamePosition(Run({0x34, 0x06, 0, 0, 0, 0, 0, 0, 0x20, 0}, 32), "read_position_long_after_write.hex", true);

    EXPECT_EQ(Run({0x01, 0, 0, 0, 0, 0}).outcome.status, 0);
    // A 2048-byte read meets the 1024-byte block, so it reports an incorrect length and returns
    // the 1024 bytes that were there.
    const Reply shortBlock = Run({0x08, 0, 0, 0x08, 0, 0}, 2048);
    ExpectSameCondition(shortBlock, "read6_ili_short_block.sense.hex");
    EXPECT_EQ(shortBlock.data, std::vector<std::uint8_t>(1024, 0x5A));
    ExpectSameCondition(Run({0x08, 0, 0, 0x08, 0, 0}, 2048), "read6_filemark.sense.hex");
    // A 256-byte read meets the 512-byte block, so it reports the opposite incorrect-length case
    // and returns only the first 256 bytes.
    const Reply longBlock = Run({0x08, 0, 0, 0x01, 0, 0}, 256);
    ExpectSameCondition(longBlock, "read6_ili_long_block.sense.hex");
    EXPECT_EQ(longBlock.data, std::vector<std::uint8_t>(256, 0xA5));
    ExpectSameCondition(Run({0x08, 0, 0, 0x08, 0, 0}, 2048), "read6_filemark.sense.hex");
    ExpectSameCondition(Run({0x08, 0, 0, 0x08, 0, 0}, 2048), "read6_eod.sense.hex");
    ExpectSamePosition(Run({0x34, 0x06, 0, 0, 0, 0, 0, 0, 0x20, 0}, 32), "read_position_long_at_eod.hex", true);

    // SPACE (11h) with code 01h counts filemarks, and FFFFFBh is −5 in 24-bit two's complement.
    // Spacing back five filemarks with only two on tape runs past the beginning.
    ExpectSameCondition(Run({0x11, 0x01, 0xFF, 0xFF, 0xFB, 0}), "space_fm_back_past_bot.sense.hex");
    ExpectSamePosition(Run({0x34, 0x06, 0, 0, 0, 0, 0, 0, 0x20, 0}, 32), "read_position_long_after_space_back.hex",
                       true);

    // The flag is set on the loaded cartridge directly. The write's sense is compared without
    // INFORMATION, since it carries no residue here.
    drive->State().medium.cartridge->writeProtected = true;
    ExpectSameCondition(Run({0x0A, 0, 0, 0x02, 0, 0}, 0, std::vector<std::uint8_t>(512)), "write6_wp.sense.hex",
                        false);
}

}  // namespace
