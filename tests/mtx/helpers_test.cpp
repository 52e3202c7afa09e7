// The shared routines of the changer model: identity read before any
// configuration is known, cartridge format from densities, and the element
// status lookup of one slot.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "core/common/text_helpers.h"
#include "emulator/scenario.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/impl/helpers.h"
#include "tests/mtx/drive_test_support.h"

namespace {

using DriveTestSupport::CdbsSent;
using DriveTestSupport::ExpectSiteError;
using DriveTestSupport::OpenDevice;

// INQUIRY operation code, matched against byte 0 of each CDB the emulated host recorded so only
// identity requests are counted.
constexpr std::uint8_t kInquiry = 0x12;
// READ ELEMENT STATUS operation code; the lookup tests read its starting address, element count
// and flag bits back from the recorded CDBs.
constexpr std::uint8_t kReadElementStatus = 0xB8;

// ---------------------------------------------------------------------------
// Cartridge format

Scsi::DensityInfo Density(std::uint8_t code, std::uint32_t capacity, const char* organization,
                          const char* description = "") {
    // Only the fields these cases vary are set; every other DensityInfo field keeps its default.
    Scsi::DensityInfo density;
    density.PrimaryDensityCode = code;
    density.Capacity = capacity;
    density.AssigningOrganization = organization;
    density.Description = description;
    return density;
}

// One parameterised case: `name` labels the instance through the naming lambda, `densities` is the
// input list and `expected` the whole record compared at once.
struct CartridgeCase {
    const char* name;
    std::vector<Scsi::DensityInfo> densities;
    Mtx::CartridgeInfo expected;
};

// gtest calls this to print a failing parameter, so a failure shows the case name instead of raw
// bytes.
void PrintTo(const CartridgeCase& c, std::ostream* out) { *out << c.name; }

class CartridgeInfoTest : public ::testing::TestWithParam<CartridgeCase> {};

// Compares the complete CartridgeInfo: organization, format name and capacity.
TEST_P(CartridgeInfoTest, ComesFromTheDensityWithTheGreatestCapacity) {
    EXPECT_EQ(Mtx::GetCartridgeInfo(GetParam().densities), GetParam().expected);
}

// Converted capacities are truncated, not rounded: 9,000,000 x 10^6 / 2^20 is 8,583,068.08 and
// gives 8583068, and 12,000,000 x 10^6 / 2^20 is 11,444,091.80 and gives 11444091. The LTO3,
// unknown-code and other-organization cases show that some capacities pass through unconverted.
INSTANTIATE_TEST_SUITE_P(
    Densities, CartridgeInfoTest,
    ::testing::Values(
        // 1,500,000 x 10^6 bytes is 1,430,511.47 x 2^20 bytes.
        CartridgeCase{"Lto5BeatsLto4InMebibytes",
                      {Density(0x46, 800000, "LTO-CVE"), Density(0x58, 1500000, "LTO-CVE")},
                      {"LTO", "LTO5", 1430511}},
        CartridgeCase{"Lto3StaysInMegabytes", {Density(0x44, 400000, "LTO-CVE")}, {"LTO", "LTO3", 400000}},
        CartridgeCase{"Lto8TypeM", {Density(0x5D, 9000000, "LTO-CVE")}, {"LTO", "LTO8 M8", 8583068}},
        // The organization field is padded by the drive; containing the name is enough.
        CartridgeCase{"PaddedLtoOrganization", {Density(0x5E, 12000000, "LTO-CVE ")}, {"LTO", "LTO8", 11444091}},
        CartridgeCase{"FirstOfEqualCapacitiesWins",
                      {Density(0x5C, 6000000, "LTO-CVE"), Density(0x5E, 6000000, "LTO-CVE")},
                      {"LTO", "LTO7", 5722045}},
        CartridgeCase{"UnknownLtoCodeHasNoFormat", {Density(0x48, 250000, "LTO-CVE")}, {"LTO", "", 250000}},
        CartridgeCase{"OtherOrganizationAsReported",
                      {Density(0x4A, 20000, "DDSC", "DDS-4 4mm"), Density(0x46, 10000, "LTO-CVE")},
                      {"DDSC", "DDS-4 4mm", 20000}},
        // The largest LTO capacity field converts without 32-bit overflow.
        CartridgeCase{"CapacityConvertedIn64Bits",
                      {Density(0x5E, 0xFFFFFFFF, "LTO-CVE")},
                      {"LTO", "LTO8", 4095999999u}}),
    [](const ::testing::TestParamInfo<CartridgeCase>& info) { return info.param.name; });

// An empty list has no greatest capacity, so GetCartridgeInfo must raise rather than return a
// record.
TEST(CartridgeInfoErrorTest, NoDensityIsReported) {
    try {
        Mtx::GetCartridgeInfo({});
        FAIL() << "an empty density list gave a cartridge";
    } catch (const Common::Error& error) {
        // ExpectSiteError checks kind, text, function name and line, and a location built from the
        // high word in the upper 32 bits and lowBase + 77 in the lower.
        ExpectSiteError(error, Mtx::kErrorNoMediaFormats,
                        u"Information about supported media formats is not available.",
                        {0x9910CC7C, 0x9A105AF4, "GetCartridgeInfo", 77});
    }
}

// ---------------------------------------------------------------------------
// Identity before configuration

class ReadDeviceInfoTest : public Emulator::EmulatedHostTest {};

// Both paths of library_a.json are read in one test, so the timeout check at the end covers the
// commands sent to both devices.
TEST_F(ReadDeviceInfoTest, TrimsTheTextsOfBothInquiriesSentWithTheFixedTimeout) {
    Load("library_a.json");
    struct Case {
        const char* path;
        Mtx::DeviceInfo expected;
    };
    // The drive's serial number carries trailing blanks; the INQUIRY texts are
    // blank-padded to their field widths.
    for (const Case& c : {Case{"/dev/sg0", {"STK", "L700", "550V", "XYZZY_A"}},
                          Case{"/dev/sg1", {"IBM", "ULT3580-TD8", "2160", "XYZZY_A1"}}}) {
        // Tags any failure inside the loop with the device path being checked.
        SCOPED_TRACE(c.path);
        auto device = OpenDevice(c.path);
        EXPECT_EQ(Mtx::ReadDeviceInfo(*device), c.expected);
        // Filtering by path keeps the other device's INQUIRY commands out, so exactly two are
        // expected per path.
        const auto inquiries = CdbsSent(host, c.path, kInquiry);
        ASSERT_EQ(inquiries.size(), 2u);
        EXPECT_EQ(inquiries[0][1], 0x00);  // standard data
        EXPECT_EQ(inquiries[1][1], 0x01);  // EVPD
        EXPECT_EQ(inquiries[1][2], 0x80);  // unit serial number page
    }
    // Every command recorded by the host must carry 300000 ms (300 s), whichever device it went
    // to.
    for (const Emulator::TransferRecord& transfer : host.Transfers()) EXPECT_EQ(transfer.timeoutMs, 300000u);
}

TEST_F(ReadDeviceInfoTest, BlankTextsComeBackEmpty) {
    // Revision and serial are blanks only, while vendor and product are ordinary texts and must
    // come back as given.
    Emulator::LoadScenarioText(host, R"({
      "devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
                   "revision": "    ", "serial": "   "}],
      "nodes": [{"path": "/dev/sg0", "device": "drive0"}]})",
                               "blank_texts.json");
    auto device = OpenDevice("/dev/sg0");
    // All-blank fields trim to empty strings rather than keeping any blank.
    EXPECT_EQ(Mtx::ReadDeviceInfo(*device), (Mtx::DeviceInfo{"QUORVEX", "EMU-TAPE 9", "", ""}));
}

TEST_F(ReadDeviceInfoTest, EitherInquiryFailingRaisesItsErrorWithoutARecord) {
    // The standard INQUIRY, then the serial number page, answered with ILLEGAL REQUEST.
    for (const char* cdb : {"12 00", "12 01 80"}) {
        SCOPED_TRACE(cdb);
        // The scenario is reloaded on each pass, so only the current case's fault rule is in
        // force.
        Emulator::LoadScenarioText(host, std::string(R"({
          "devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
                       "revision": "0107", "serial": "QX9D000417"}],
          "nodes": [{"path": "/dev/sg0", "device": "drive0"}],
          "faults": [{"device": "drive0", "cdb": ")") + cdb + R"(", "times": 0,
                      "sense": {"key": 5, "asc": "0x24", "ascq": 0}}]})",
                                   "inquiry_rejected.json");
        auto device = OpenDevice("/dev/sg0");
        try {
            Mtx::ReadDeviceInfo(*device);
            FAIL() << "a rejected inquiry gave a record";
        } catch (const Common::Error& error) {
            // The kind is the SCSI layer's command failure, so ReadDeviceInfo lets that error
            // through instead of replacing it with its own.
            EXPECT_EQ(error.Kind(), Scsi::kErrorCommandFailed);
        }
    }
}

// ---------------------------------------------------------------------------
// Element status of one slot

class ElementStatusLookupTest : public Emulator::EmulatedHostTest {
protected:
    // The base SetUp must run first so the host exists before the scenario is loaded and the node
    // opened.
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("library_a.json");
        changer = OpenDevice("/dev/sg0");
    }

    std::shared_ptr<Scsi::Device> changer;
    // Built from an empty configuration when the fixture is constructed, before SetUp runs; every
    // lookup test uses these default operations.
    std::shared_ptr<Mtx::ConfigurableOperations> operations =
        Mtx::CreateConfigurableOperations(Rsm::MtxConfiguration{});
};

TEST_F(ElementStatusLookupTest, ReturnsTheStatusOfTheAddressAskedFor) {
    // The fourth argument is false, so the request is made without drive identification.
    const Scsi::ElementStatus full = Mtx::GetElementStatus(*operations, *changer, 1001, false);
    EXPECT_EQ(full.ElementAddress, 1001);
    EXPECT_TRUE(full.IsFull);
    EXPECT_EQ(Common::Trim(full.PrimaryTag), "E01002L8");

    // The same default operations find an empty element too; IsFull is false.
    const Scsi::ElementStatus empty = Mtx::GetElementStatus(*operations, *changer, 1007, false);
    EXPECT_EQ(empty.ElementAddress, 1007);
    EXPECT_FALSE(empty.IsFull);

    // One element from the address, current data, drive identification as asked.
    const auto requests = CdbsSent(host, "/dev/sg0", kReadElementStatus);
    ASSERT_FALSE(requests.empty());
    // requests.back() is the 1007 lookup because it was the last one made; bytes 2 and 3 hold the
    // big-endian starting address.
    EXPECT_EQ((requests.back()[2] << 8) | requests.back()[3], 1007);
    // Bytes 4 and 5 hold the element count; the lookup asks for one element only.
    EXPECT_EQ((requests.back()[4] << 8) | requests.back()[5], 1);
    // 0x02 in the low two bits means the current-data bit is set and the drive-identification bit
    // is clear, which matches the false argument.
    EXPECT_EQ(requests.back()[6] & 0x03, 0x02);
}

// Both a missing element and an address too wide for the CDB must end in the same slot-not-found
// error.
TEST_F(ElementStatusLookupTest, AnAddressWithoutAnElementIsNotFound) {
    struct Case {
        const char* name;
        std::uint32_t address;
        bool asks;
    };
    // 999 lies between the import/export and storage ranges: the library
    // answers with the next element, 1000. 66536 does not fit the CDB's field
    // and must not be narrowed to 1000.
    for (const Case& c : {Case{"gap", 999, true}, Case{"beyond 16 bits", 65536 + 1000, false}}) {
        SCOPED_TRACE(c.name);
        // Counting before each case lets the check at the end see only the requests this case
        // made.
        const std::size_t before = CdbsSent(host, "/dev/sg0", kReadElementStatus).size();
        try {
            // For 999 the reply's element address differs from the one asked for, so the lookup
            // rejects it. 66536 is refused before any request is sent, since 66536 mod 65536 would
            // be 1000.
            Mtx::GetElementStatus(*operations, *changer, c.address, false);
            FAIL() << "a status came back";
        } catch (const Common::Error& error) {
            ExpectSiteError(error, Mtx::kErrorSlotNotFound, u"The slot cannot be found.",
                            {0x9910CC7C, 0x9A105AF4, "GetElementStatus", 184});
        }
        // The gap case must send a request; the 16-bit overflow case must send none.
        EXPECT_EQ(CdbsSent(host, "/dev/sg0", kReadElementStatus).size() > before, c.asks);
    }
}

TEST_F(ElementStatusLookupTest, ARejectedRequestRaisesItsError) {
    // Reloads the host with a small library whose READ ELEMENT STATUS is always answered with a
    // NOT READY sense.
    Emulator::LoadScenarioText(host, R"({
      "devices": [{"name": "changer", "kind": "changer", "vendor": "STK", "product": "L700", "revision": "550V",
                   "serial": "XYZZY_A"}],
      "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1},
                     "storage": {"first": 1000, "count": 2}, "importExport": {"first": 10, "count": 1},
                     "drives": {"first": 500, "devices": []}}],
      "nodes": [{"path": "/dev/sg0", "device": "changer"}],
      "faults": [{"device": "changer", "opcode": "0xB8", "times": 0, "sense": {"key": 2, "asc": "0x04", "ascq": 1}}]})",
                               "status_rejected.json");
    try {
        // Address 1000 is inside this scenario's storage range, so the failure can only come from
        // the rejected command and not from the lookup.
        Mtx::GetElementStatus(*operations, *changer, 1000, false);
        FAIL() << "a status came back";
    } catch (const Common::Error& error) {
        // A rejected request raises the transport's command error; it is not mapped to
        // slot-not-found.
        EXPECT_EQ(error.Kind(), Scsi::kErrorCommandFailed);
    }
}

}  // namespace
