// The attribute set of a loaded cartridge: MAM attributes as text and
// numbers, the cartridge format, write protection, and what a set holds when
// the cartridge or the drive cannot tell.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/scenario.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "enterprise/rsm/mtx/include/media_attributes.h"
#include "tests/mtx/drive_test_support.h"

namespace {

using DriveTestSupport::CdbsSent;
using DriveTestSupport::ErrorOf;
using DriveTestSupport::OpenDevice;

// A standalone drive holding one cartridge with the given attributes and
// fields, and the given faults.
std::string Scenario(const std::string& attributes, const std::string& cartridgeFields = "",
                     const std::string& faults = "[]") {
    // `cartridgeFields` is spliced in just before "attributes", so a non-empty value must end with
    // ", " to keep the JSON valid; `faults` must be a JSON array.
    return R"({
      "devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
                   "revision": "0107", "serial": "QX9D000417"}],
      "cartridges": [{"barcode": "E01001L7", )" +
           cartridgeFields + R"("attributes": )" + attributes + R"(, "at": {"drive": "drive0"}}],
      "nodes": [{"path": "/dev/sg0", "device": "drive0"}],
      "faults": )" + faults + "}";
}

// What drives write: texts blank-padded to their T10 lengths, numbers full width.
const char* const kFullMam = R"([
  {"id": "0x0000", "format": "binary", "bytes": "00 00 00 00 00 5B 8D 80"},
  {"id": "0x0001", "format": "binary", "bytes": "00 00 00 00 00 5B 8D 80"},
  {"id": "0x0400", "format": "ascii", "text": "QUORVEX", "length": 8},
  {"id": "0x0401", "format": "ascii", "text": "HA1234567", "length": 32},
  {"id": "0x0402", "format": "binary", "bytes": "00 00 03 C0"},
  {"id": "0x0403", "format": "binary", "bytes": "00 00 00 7F"},
  {"id": "0x0406", "format": "ascii", "text": "20190412", "length": 8},
  {"id": "0x0408", "format": "binary", "bytes": "00"},
  {"id": "0x0409", "format": "binary", "bytes": "00 00"},
  {"id": "0x0800", "format": "ascii", "text": "QVX", "length": 8, "readOnly": false},
  {"id": "0x0801", "format": "ascii", "text": "Tape Certifier", "length": 32, "readOnly": false},
  {"id": "0x0802", "format": "ascii", "text": "2.1", "length": 8, "readOnly": false},
  {"id": "0x0803", "format": "text", "text": "  weekly full  ", "length": 160, "readOnly": false},
  {"id": "0x0804", "format": "ascii", "text": "202612141310", "length": 12, "readOnly": false},
  {"id": "0x0806", "format": "ascii", "text": "E01001L7", "length": 32, "readOnly": false},
  {"id": "0x0807", "format": "text", "text": "backup-host-1", "length": 80, "readOnly": false},
  {"id": "0x0808", "format": "text", "text": "Pool A", "length": 160, "readOnly": false}
])";

// The texts the host application writes, which the set offers setters for.
std::vector<std::string> HostTexts(const Mtx::MediaAttributes& set) {
    // The order is fixed so that whole vectors can be compared: vendor, name, version, label,
    // barcode, host name, pool.
    return {set.GetApplicationVendor(), set.GetApplicationName(), set.GetApplicationVersion(), set.GetTextLabel(),
            set.GetBarcode(), set.GetHostName(), set.GetMediaPool()};
}

class MediaAttributesTest : public Emulator::EmulatedHostTest {
protected:
    // Each call loads a fresh scenario, builds a new drive over /dev/sg0 and reads the attribute
    // set from it.
    std::unique_ptr<Mtx::MediaAttributes> Read(const std::string& scenario,
                                               const Rsm::MtxConfiguration& configuration = Rsm::MtxConfiguration{}) {
        Emulator::LoadScenarioText(host, scenario, "cartridge.json");
        drive = Mtx::CreateDrive(OpenDevice("/dev/sg0"), Mtx::CreateConfigurableOperations(configuration));
        return drive->GetMediaAttributes();
    }

    // Kept as a fixture member so the drive created by Read stays alive for the rest of the test.
    std::unique_ptr<Mtx::Drive> drive;
};

TEST_F(MediaAttributesTest, ReadsEveryAttributeOfTheCartridge) {
    // The density code sets what the drive reports for the loaded medium, which the cartridge
    // format is derived from.
    const auto set = Read(Scenario(kFullMam, R"("density": "0x5C", "writeProtected": true, )"));
    // The 8-byte big-endian value 0x5B8D80 is 6,000,000.
    EXPECT_EQ(set->GetRemainingCapacity(), 6000000u);
    EXPECT_EQ(set->GetManufacturer(), "QUORVEX");
    EXPECT_EQ(set->GetSerialNumber(), "HA1234567");
    // Length 00 00 03 C0 reads big-endian as 960, and width 00 00 00 7F as 127.
    EXPECT_EQ(set->GetLength(), 960u);
    EXPECT_EQ(set->GetWidth(), 127u);
    EXPECT_EQ(set->GetManufactureDate(), "20190412");
    // The one-byte medium type 00 maps to data; the type information 00 00 reads as 0.
    EXPECT_EQ(set->GetMediaType(), Mtx::kMediaTypeData);
    EXPECT_EQ(set->GetMediaTypeInformation(), 0u);
    EXPECT_EQ(set->GetLastWriteTime(), "202612141310");
    // Trailing padding is removed, and so are the blanks on both sides of "  weekly full  ".
    EXPECT_EQ(HostTexts(*set), (std::vector<std::string>{"QVX", "Tape Certifier", "2.1", "weekly full", "E01001L7",
                                                          "backup-host-1", "Pool A"}));
    // The loaded cartridge is LTO7: 6,000,000 x 10^6 bytes in 2^20-byte units.
    EXPECT_EQ(set->GetCartridgeInfo(), (Mtx::CartridgeInfo{"LTO", "LTO7", 5722045}));
    EXPECT_TRUE(set->IsWriteProtected());
    // Only the loaded medium's densities are asked for.
    const auto densityRequests = CdbsSent(host, "/dev/sg0", 0x44);
    ASSERT_EQ(densityRequests.size(), 1u);
    EXPECT_EQ(densityRequests[0][1] & 0x01, 0x01);
}

TEST_F(MediaAttributesTest, ASetNeedsAnOperationSet) {
    Emulator::LoadScenarioText(host, Scenario("[]"), "cartridge.json");
    const auto device = OpenDevice("/dev/sg0");
    // A null operation set is rejected with an invalid-argument error.
    const Common::Error error = ErrorOf([&] { Mtx::CreateMediaAttributes(*device, nullptr); });
    EXPECT_EQ(error.Kind(), Mtx::kErrorInvalidArgument);
    // The check happens before any command reaches the device.
    EXPECT_TRUE(host.Transfers().empty());
}

TEST_F(MediaAttributesTest, ExcludedAttributesAreLeftOut) {
    Rsm::MtxConfiguration configuration;
    // Exclusion flags drop only the barcode and serial; other attributes such as the manufacturer
    // are still read.
    configuration.get_attributes_values.exclude_barcode = true;
    configuration.get_attributes_values.exclude_serial = true;
    const auto set = Read(Scenario(kFullMam), configuration);
    EXPECT_EQ(set->GetBarcode(), "");
    EXPECT_EQ(set->GetSerialNumber(), "");
    EXPECT_EQ(set->GetManufacturer(), "QUORVEX");
}

TEST_F(MediaAttributesTest, ASetAnswersFromMemoryAndIgnoresItsSetters) {
    const auto set = Read(Scenario(kFullMam));
    const std::vector<std::string> before = HostTexts(*set);
    // Records how many commands were sent so far, to show that the setters send nothing.
    const std::size_t sent = host.Transfers().size();
    set->SetApplicationVendor("OTHER");
    set->SetApplicationName("OTHER");
    set->SetApplicationVersion("9");
    set->SetTextLabel("OTHER");
    set->SetBarcode("OTHER");
    set->SetHostName("OTHER");
    set->SetMediaPool("OTHER");
    // The texts stay the same after every setter is called, and the command count is unchanged.
    EXPECT_EQ(HostTexts(*set), before);
    EXPECT_EQ(host.Transfers().size(), sent);
}

// A cartridge without MAM (the drive reports an empty attribute list) and a
// drive whose every description command fails give the same empty answers.
TEST_F(MediaAttributesTest, NothingReportedGivesEmptyAnswers) {
    // Rejects every READ ATTRIBUTE, REPORT DENSITY SUPPORT and MODE SENSE(6) command.
    const std::string failing = R"([
      {"device": "drive0", "opcode": "0x8C", "times": 0, "sense": {"key": 3, "asc": "0x11", "ascq": "0x12"}},
      {"device": "drive0", "opcode": "0x44", "times": 0, "sense": {"key": 5, "asc": "0x24", "ascq": 0}},
      {"device": "drive0", "opcode": "0x1A", "times": 0, "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])";
    struct Case {
        const char* name;
        std::string scenario;
        Mtx::CartridgeInfo cartridge;
    };
    // Without MAM the densities still answer, so the cartridge info is LTO8 with 12,000,000 x 10^6
    // / 2^20 truncated to 11444091.
    for (const Case& c : {Case{"no MAM", Scenario("[]"), {"LTO", "LTO8", 11444091}},
                          Case{"every read fails", Scenario("[]", R"("writeProtected": true, )", failing), {}}}) {
        SCOPED_TRACE(c.name);
        const auto set = Read(c.scenario);
        for (const std::string& text : HostTexts(*set)) EXPECT_EQ(text, "");
        for (const std::string& text :
             {set->GetManufacturer(), set->GetSerialNumber(), set->GetManufactureDate(), set->GetLastWriteTime()})
            EXPECT_EQ(text, "");
        EXPECT_EQ(set->GetLength(), 0u);
        EXPECT_EQ(set->GetWidth(), 0u);
        // No medium type attribute gives the unknown type rather than data.
        EXPECT_EQ(set->GetMediaType(), Mtx::kMediaTypeUnknown);
        EXPECT_EQ(set->GetMediaTypeInformation(), 0u);
        EXPECT_EQ(set->GetRemainingCapacity(), 0u);
        EXPECT_EQ(set->GetCartridgeInfo(), c.cartridge);
        EXPECT_FALSE(set->IsWriteProtected());
    }
}

TEST_F(MediaAttributesTest, MediumTypeCodes) {
    struct Case {
        const char* bytes;
        std::int32_t expected;
    };
    // Only one-byte values 00, 01 and 80 have a meaning; 02 is unknown, and so is the two-byte "00
    // 00" even though it starts with 00.
    for (const Case& c : {Case{"00", Mtx::kMediaTypeData}, Case{"01", Mtx::kMediaTypeCleaning},
                          Case{"80", Mtx::kMediaTypeWriteOnce}, Case{"02", Mtx::kMediaTypeUnknown},
                          Case{"00 00", Mtx::kMediaTypeUnknown}}) {
        SCOPED_TRACE(c.bytes);
        const auto set =
            Read(Scenario(std::string(R"([{"id": "0x0408", "format": "binary", "bytes": ")") + c.bytes + "\"}]"));
        EXPECT_EQ(set->GetMediaType(), c.expected);
    }
}

// A value shorter than its field is read as far as it goes and no further;
// ASan catches a read past the value.
TEST_F(MediaAttributesTest, ShortNumbersAreReadOnlyAsFarAsTheyGo) {
    // Each value is read big-endian over its own bytes: three bytes give 0x010203, "03 C0" gives
    // 0x03C0, "00 01 02" gives 0x0102 and "7F" gives 0x7F.
    const auto set = Read(Scenario(R"([
      {"id": "0x0000", "format": "binary", "bytes": "01 02 03"},
      {"id": "0x0402", "format": "binary", "bytes": "03 C0"},
      {"id": "0x0403", "format": "binary", "bytes": "00 01 02"},
      {"id": "0x0409", "format": "binary", "bytes": "7F"}])"));
    EXPECT_EQ(set->GetRemainingCapacity(), 0x010203u);
    EXPECT_EQ(set->GetLength(), 0x03C0u);
    EXPECT_EQ(set->GetWidth(), 0x0102u);
    EXPECT_EQ(set->GetMediaTypeInformation(), 0x7Fu);
}

// ASCII attributes are padded with blanks, text-format ones with nulls.
TEST_F(MediaAttributesTest, PaddingIsNoPartOfATextAndBlankTextsComeBackEmpty) {
    // An empty ASCII value is all blanks and the label is blanks and a tab; both trim to empty,
    // while "host" keeps its text once the nulls are dropped.
    const auto set = Read(Scenario(R"([
      {"id": "0x0400", "format": "ascii", "text": "", "length": 8},
      {"id": "0x0803", "format": "text", "text": " \t ", "length": 160},
      {"id": "0x0807", "format": "text", "text": "host", "length": 80}])"));
    EXPECT_EQ(set->GetManufacturer(), "");
    EXPECT_EQ(set->GetTextLabel(), "");
    EXPECT_EQ(set->GetHostName(), "host");
}

// Without densities of the loaded medium the capacity comes from the
// maximum-capacity attribute, its low 32 bits.
TEST_F(MediaAttributesTest, CapacityFallsBackToTheMaximumCapacityAttribute) {
    // 00 00 00 01 00 00 00 05 is 0x100000005; its low 32 bits give 5. REPORT DENSITY SUPPORT
    // fails, so organization and format stay empty.
    const auto set = Read(Scenario(R"([{"id": "0x0001", "format": "binary", "bytes": "00 00 00 01 00 00 00 05"}])", "",
                                   R"([{"device": "drive0", "opcode": "0x44", "times": 0,
                                        "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])"));
    EXPECT_EQ(set->GetCartridgeInfo(), (Mtx::CartridgeInfo{"", "", 5}));
}

}  // namespace
