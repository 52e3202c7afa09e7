// A scenario configured like the captured library answers the captured CDBs
// with the captured bytes, wherever the SCSI standards fix them. Each fixture
// names its CDB in its comment lines; the expectations say how to compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "emulator/sg_exchange.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kReadElementStatus = 0xB8;

// The "# CDB (N bytes): ..." comment line of a capture.
Bytes CapturedCdb(const std::string& fileName) {
    std::ifstream file(Emulator::ScenarioPath(fileName));
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t colon = line.find("): ");
        if (line.rfind("# CDB (", 0) != 0 || colon == std::string::npos) continue;
        Bytes cdb;
        std::istringstream words(line.substr(colon + 3));
        std::string word;
        while (words >> word) {
            std::uint8_t byte = 0;
            if (Emulator::ParseHexByte(word, byte)) cdb.push_back(byte);
        }
        return cdb;
    }
    ADD_FAILURE() << fileName << " names no CDB";
    return {};
}

// The allocation length the capture offered, from the "# Allocation length: N" line.
std::uint32_t CapturedAllocation(const std::string& fileName) {
    std::ifstream file(Emulator::ScenarioPath(fileName));
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("# Allocation length: ", 0) == 0) return static_cast<std::uint32_t>(std::stoul(line.substr(21)));
    return 0;
}

// The captured library blank-fills the reserved bytes and the sequence
// number after each primary volume identifier, where SMC has zeros: set them
// to zero so that the rest of the reply compares.
Bytes WithStandardVolumeTags(Bytes reply) {
    std::size_t page = 8;
    while (page + 8 <= reply.size()) {
        const bool primaryTag = reply[page + 1] & 0x80;
        const std::size_t descriptorLength = reply[page + 2] << 8 | reply[page + 3];
        const std::size_t pageBytes = reply[page + 5] << 16 | reply[page + 6] << 8 | reply[page + 7];
        const std::size_t end = std::min(reply.size(), page + 8 + pageBytes);
        for (std::size_t at = page + 8; primaryTag && descriptorLength > 0 && at + 48 <= end; at += descriptorLength)
            if (reply[at + 12] != 0) std::fill(reply.begin() + at + 44, reply.begin() + at + 48, 0);
        page = end;
    }
    return reply;
}

constexpr std::uint16_t kManufactureDate = 0x0406;
constexpr std::uint16_t kMediumType = 0x0408;

struct Attribute {
    std::uint16_t id = 0;
    std::uint8_t flags = 0;  // READ ONLY and FORMAT
    Bytes value;
};

// The attributes of a READ ATTRIBUTE values reply.
std::vector<Attribute> Attributes(const Bytes& reply) {
    std::vector<Attribute> attributes;
    for (std::size_t at = 4; at + 5 <= reply.size();) {
        Attribute attribute;
        attribute.id = static_cast<std::uint16_t>(reply[at] << 8 | reply[at + 1]);
        attribute.flags = reply[at + 2];
        const std::size_t length = reply[at + 3] << 8 | reply[at + 4];
        if (at + 5 + length > reply.size()) break;
        attribute.value.assign(reply.begin() + static_cast<std::ptrdiff_t>(at + 5),
                               reply.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
        attributes.push_back(std::move(attribute));
        at += 5 + length;
    }
    return attributes;
}

// Where two replies first differ, for a readable failure.
std::string FirstDifference(const Bytes& got, const Bytes& captured) {
    const std::size_t common = std::min(got.size(), captured.size());
    for (std::size_t i = 0; i < common; ++i)
        if (got[i] != captured[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                   std::to_string(captured[i]);
    return got.size() == captured.size() ? "none"
                                         : std::to_string(got.size()) + " bytes instead of " +
                                               std::to_string(captured.size());
}

class LibraryACaptureTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("library_a.json");
    }

    Emulator::SgExchange Replay(const std::string& node, const std::string& capture) {
        const std::string file = "library_a/" + capture;
        return Emulator::SendCdb(node, CapturedCdb(file), CapturedAllocation(file));
    }

    // The capture's bytes, and the reply to its CDB, equal.
    void ExpectSameReply(const std::string& node, const std::string& capture) {
        const Emulator::SgExchange reply = Replay(node, capture + ".hex");
        ASSERT_EQ(reply.status, 0) << capture;
        Bytes captured = Emulator::ReadHexFixture("library_a/" + capture + ".hex");
        if (CapturedCdb("library_a/" + capture + ".hex")[0] == kReadElementStatus)
            captured = WithStandardVolumeTags(captured);
        EXPECT_TRUE(reply.data == captured) << capture << ": " << FirstDifference(reply.data, captured);
    }

    // The attribute values of the cartridge in the drive and of the capture:
    // the same attributes in the same order, of the same format, access and
    // value, where the capture keeps to SPC.
    void ExpectSameAttributes(const std::string& node, const std::string& capture) {
        const Emulator::SgExchange reply = Replay(node, capture);
        ASSERT_EQ(reply.status, 0) << capture;
        const auto emulated = Attributes(reply.data);
        const auto captured = Attributes(Emulator::ReadHexFixture("library_a/" + capture));
        ASSERT_EQ(emulated.size(), captured.size()) << capture;
        for (std::size_t i = 0; i < emulated.size(); ++i) {
            const Attribute& got = emulated[i];
            Attribute expected = captured[i];
            SCOPED_TRACE(capture + ": attribute " + std::to_string(expected.id));
            ASSERT_EQ(got.id, expected.id);
            EXPECT_EQ(got.flags, expected.flags);
            // The capture fills ASCII values with nulls; SPC blank-fills them.
            if ((expected.flags & 0x03) == 0x01) std::replace(expected.value.begin(), expected.value.end(), std::uint8_t{0}, std::uint8_t{' '});
            if (got.id == kManufactureDate) {
                // The capture gives seconds; SPC a date as YYYYMMDD.
                ASSERT_EQ(got.value.size(), 8u);
                EXPECT_TRUE(std::all_of(got.value.begin(), got.value.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; }));
            } else if (got.id == kMediumType && expected.value == Bytes{0x06}) {
                EXPECT_EQ(got.value, Bytes{0x01});  // the capture's cleaning medium is SPC's 01h
            } else {
                EXPECT_EQ(got.value, expected.value);
            }
        }
    }

    // A captured failure, by sense key, ASC and ASCQ.
    void ExpectSameSense(const std::string& node, const std::string& capture) {
        const Emulator::SgExchange reply = Replay(node, capture + ".sense.hex");
        const Bytes captured = Emulator::ReadHexFixture("library_a/" + capture + ".sense.hex");
        ASSERT_EQ(reply.status, 0x02) << capture;
        ASSERT_GE(reply.sense.size(), 14u) << capture;
        EXPECT_EQ(reply.sense[2] & 0x0F, captured[2] & 0x0F) << capture;
        EXPECT_EQ(reply.sense[12], captured[12]) << capture;
        EXPECT_EQ(reply.sense[13], captured[13]) << capture;
    }
};

TEST_F(LibraryACaptureTest, ElementStatusOfTheStartingLibraryIsTheCapturedOne) {
    const char* const captures[] = {
        "res_all_voltag",        "res_all",           "res_all_voltag_dvcid",     "res_all_dvcid",
        "res_all_alloc8",        "res_all_alloc16",   "res_all_count_total",      "res_all_alloc100",
        "res_transport",         "res_transport_voltag", "res_storage",           "res_storage_voltag",
        "res_ie",                "res_ie_voltag",     "res_drives",               "res_drives_voltag",
        "res_drives_dvcid",      "res_drives_voltag_dvcid", "res_storage_from3_count3", "res_all_from_second_drive",
        "res_drive2_only_dvcid", "res_all_count1",    "res_storage_start_at_drive",
    };
    for (const char* capture : captures) ExpectSameReply("/dev/sg0", capture);
    ExpectSameSense("/dev/sg0", "res_type5");
    ExpectSameSense("/dev/sg0", "res_start_beyond_last");
}

TEST_F(LibraryACaptureTest, AMoveIntoADriveShowsAsCaptured) {
    ExpectSameReply("/dev/sg0", "move_slot_to_drive");
    for (const char* capture :
         {"res_all_voltag_dvcid_drive_loaded", "res_drives_voltag_dvcid_loaded", "res_storage_voltag_drive_loaded"})
        ExpectSameReply("/dev/sg0", capture);
}

TEST_F(LibraryACaptureTest, TheLibraryUnloadsADriveItselfToEmptyIt) {
    ASSERT_EQ(Emulator::SendCdb("/dev/sg0", Emulator::MoveMediumCdb(1001, 501), 0).status, 0);
    ExpectSameReply("/dev/sg0", "move_drive_loaded_to_slot");
    const auto library = host.FindLibrary("changer");
    const auto cartridge = library->CartridgeIn(*library->Find(1001));
    ASSERT_NE(cartridge, nullptr);
    EXPECT_EQ(cartridge->barcode, "E01002L8");
    EXPECT_FALSE(library->Full(*library->Find(501)));
}

// A cleaning cartridge in drive 1: never ready, not readable, its density not
// writable, its attributes those of the capture.
TEST_F(LibraryACaptureTest, ACleaningCartridgeAnswersAsCaptured) {
    ExpectSameReply("/dev/sg0", "move_clean_to_drive1");
    host.Sleep(host.FindDevice("drive1")->DurationMs(Emulator::Operation::Load));
    ASSERT_EQ(Emulator::SendCdb("/dev/sg2", {0x03, 0, 0, 0, 252, 0}, 252).status, 0);  // the load's attention
    ExpectSameSense("/dev/sg2", "clean_tur_1");
    ExpectSameSense("/dev/sg2", "clean_read6");
    const Emulator::SgExchange densities = Replay("/dev/sg2", "clean_report_density_media.hex");
    const Bytes captured = Emulator::ReadHexFixture("library_a/clean_report_density_media.hex");
    ASSERT_EQ(densities.data.size(), captured.size());
    EXPECT_EQ(densities.data[4 + 2] & 0xE0, captured[4 + 2] & 0xE0);  // WRTOK, DUP, DEFLT
    ExpectSameAttributes("/dev/sg2", "clean_read_attr_values.hex");
}

TEST_F(LibraryACaptureTest, AttributesOfADataCartridgeAreTheCapturedOnes) {
    ASSERT_EQ(Emulator::SendCdb("/dev/sg0", Emulator::MoveMediumCdb(1000, 500), 0).status, 0);
    host.Sleep(host.FindDevice("drive0")->DurationMs(Emulator::Operation::Load));
    ASSERT_EQ(Emulator::SendCdb("/dev/sg1", {0x03, 0, 0, 0, 252, 0}, 252).status, 0);
    ExpectSameAttributes("/dev/sg1", "read_attr_values.hex");
}

TEST_F(LibraryACaptureTest, ModePagesOfTheChangerAreTheCapturedOnes) {
    // The changer's device-specific header byte is not the standard's (SMC
    // defines none): the pages and the lengths must agree.
    for (const char* capture : {"modesense6_1d", "modesense10_1d", "modesense6_1d_alloc12", "modesense6_1e",
                                "modesense6_1d_changeable"}) {
        const std::string file = std::string("library_a/") + capture + ".hex";
        const Emulator::SgExchange reply = Replay("/dev/sg0", std::string(capture) + ".hex");
        Bytes captured = Emulator::ReadHexFixture(file);
        ASSERT_EQ(reply.data.size(), captured.size()) << capture;
        const std::size_t deviceSpecific = CapturedCdb(file)[0] == 0x5A ? 3 : 2;
        captured[deviceSpecific] = reply.data[deviceSpecific];
        EXPECT_TRUE(reply.data == captured) << capture << ": " << FirstDifference(reply.data, captured);
    }
}

// The library has no EXCHANGE MEDIUM and says so in its device capabilities.
TEST_F(LibraryACaptureTest, ExchangeIsNeitherClaimedNorTaken) {
    ExpectSameSense("/dev/sg0", "exchange_medium");
    const Emulator::SgExchange reply = Replay("/dev/sg0", "modesense6_1f.hex");
    const Bytes captured = Emulator::ReadHexFixture("library_a/modesense6_1f.hex");
    ASSERT_EQ(reply.data.size(), captured.size());
    // The exchange capabilities, source by source.
    EXPECT_EQ(Bytes(reply.data.begin() + 16, reply.data.begin() + 20),
              Bytes(captured.begin() + 16, captured.begin() + 20));
}

// E01003L8 is write-protected: the drive shows it in the mode header and
// refuses everything that would write.
TEST_F(LibraryACaptureTest, TheWriteProtectedCartridgeAnswersAsCaptured) {
    ExpectSameReply("/dev/sg0", "move_wp_to_drive1");
    host.Sleep(host.FindDevice("drive1")->DurationMs(Emulator::Operation::Load));
    ASSERT_EQ(Emulator::SendCdb("/dev/sg2", {0x03, 0, 0, 0, 252, 0}, 252).status, 0);  // the load's attention
    ExpectSameReply("/dev/sg2", "modesense6_hdr_bd_wp");
    for (const char* capture : {"write_filemarks_wp", "erase_wp", "format_wp"}) ExpectSameSense("/dev/sg2", capture);
    const Emulator::SgExchange write =
        Emulator::SendCdb("/dev/sg2", CapturedCdb("library_a/write6_wp.sense.hex"), 0, Bytes(512, 1));
    const Bytes captured = Emulator::ReadHexFixture("library_a/write6_wp.sense.hex");
    ASSERT_EQ(write.status, 0x02);
    ASSERT_GE(write.sense.size(), 14u);
    EXPECT_EQ(write.sense[2] & 0x0F, captured[2] & 0x0F);
    EXPECT_EQ(write.sense[12], captured[12]);
    EXPECT_EQ(write.sense[13], captured[13]);
}

TEST_F(LibraryACaptureTest, IdentityPagesOfTheDrivesAreTheCapturedOnes) {
    ExpectSameReply("/dev/sg1", "drive0_vpd_80");
    ExpectSameReply("/dev/sg1", "drive0_vpd_83");
    ExpectSameReply("/dev/sg2", "drive1_vpd_80");
    ExpectSameReply("/dev/sg2", "drive1_vpd_83");
}

TEST_F(LibraryACaptureTest, StandardInquiryAgreesInTheStandardFields) {
    for (const auto& [node, capture] : {std::pair{"/dev/sg0", "changer_inquiry_96.hex"},
                                        std::pair{"/dev/sg1", "drive0_inquiry_96.hex"},
                                        std::pair{"/dev/sg0", "changer_inquiry_36.hex"}}) {
        const Emulator::SgExchange reply = Replay(node, capture);
        const Bytes captured = Emulator::ReadHexFixture(std::string("library_a/") + capture);
        ASSERT_GE(reply.data.size(), 36u) << capture;
        EXPECT_EQ(reply.data[0], captured[0]) << capture;                    // qualifier and device type
        EXPECT_EQ(reply.data[1] & 0x80, captured[1] & 0x80) << capture;      // removable medium
        EXPECT_EQ(reply.data[3] & 0x0F, captured[3] & 0x0F) << capture;      // response data format
        EXPECT_EQ(Bytes(reply.data.begin() + 8, reply.data.begin() + 36),   // vendor, product, revision
                  Bytes(captured.begin() + 8, captured.begin() + 36))
            << capture;
    }
}

TEST_F(LibraryACaptureTest, RejectionsCarryTheCapturedSense) {
    for (const char* capture : {"changer_inquiry_evpd0_page80", "changer_modesense6_3f_saved",
                                "changer_illegal_opcode_ff"})
        ExpectSameSense("/dev/sg0", capture);
}

TEST_F(LibraryACaptureTest, RequestSenseReportsAndClearsTheAttentionOfAStart) {
    host.FindDevice("changer")->RaiseUnitAttention(Emulator::kPowerOnReset);
    const Emulator::SgExchange reply = Replay("/dev/sg0", "changer_request_sense_after_boot.hex");
    const Bytes captured = Emulator::ReadHexFixture("library_a/changer_request_sense_after_boot.hex");
    ASSERT_EQ(reply.status, 0);
    ASSERT_GE(reply.data.size(), 14u);
    EXPECT_EQ(reply.data[0] & 0x7F, 0x70);
    EXPECT_EQ(reply.data[2] & 0x0F, captured[2] & 0x0F);
    EXPECT_EQ(reply.data[12], captured[12]);
    EXPECT_EQ(reply.data[13], captured[13]);
    EXPECT_EQ(Emulator::SendCdb("/dev/sg0", {0x00, 0, 0, 0, 0, 0}, 0).status, 0);
}

}  // namespace
