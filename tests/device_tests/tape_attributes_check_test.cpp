// "Tape (MAM) attributes." against an emulated drive holding cartridges with
// and without medium auxiliary memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "drive_identity_fixture.h"

namespace {

using namespace DriveTestsSupport;

// Opcodes the injected fault rules match, one per loop pass in the SCSI-layer failure test.
constexpr std::uint8_t kReadAttribute = 0x8C;
constexpr std::uint8_t kTestUnitReady = 0x00;

// One standalone drive holding `cartridge` (a JSON object without "at"), or
// nothing when it is empty.
std::string DriveHolding(const std::string& cartridge) {
    // The outer object is deliberately left open, so an optional "cartridges" array can be
    // appended before the closing brace is added below.
    std::string json = R"({"devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX",
        "product": "EMU-TAPE 9", "revision": "0107", "serial": "QX9D000417", "medium": false}],
        "nodes": [{"path": "/dev/st0", "device": "drive0"}])";
    // Drops the cartridge's last character, its closing brace, and appends "at" inside the same
    // object. For example, {"barcode": "X"} becomes {"barcode": "X", "at": {"drive": "drive0"}}.
    // The argument must therefore end in '}' with nothing after it.
    if (!cartridge.empty()) {
        json += R"(, "cartridges": [)" + cartridge.substr(0, cartridge.size() - 1) +
                R"(, "at": {"drive": "drive0"}}])";
    }
    return json + "}";
}

// Every printed attribute set, with blank padding as drives send texts.
const std::string kLabelledCartridge = R"({"barcode": "E01001L8", "density": "0x5E", "attributes": [
    {"id": "0x0400", "format": "ascii", "text": "QUORVEX", "length": 8},
    {"id": "0x0401", "format": "ascii", "text": "QX0000017A", "length": 32},
    {"id": "0x0402", "format": "binary", "bytes": "00 00 03 7A"},
    {"id": "0x0403", "format": "binary", "bytes": "00 00 00 7F"},
    {"id": "0x0406", "format": "ascii", "text": "20250317", "length": 8},
    {"id": "0x0408", "format": "binary", "bytes": "00"},
    {"id": "0x0409", "format": "binary", "bytes": "01 02"},
    {"id": "0x0800", "format": "ascii", "text": "VENDORX", "length": 8},
    {"id": "0x0801", "format": "ascii", "text": "weekly backup", "length": 32},
    {"id": "0x0802", "format": "ascii", "text": "7.1", "length": 8},
    {"id": "0x0803", "format": "ascii", "text": "full set 3", "length": 160},
    {"id": "0x0804", "format": "ascii", "text": "202612141300", "length": 12},
    {"id": "0x0806", "format": "ascii", "text": "E01001L8", "length": 32},
    {"id": "0x0807", "format": "ascii", "text": "backup-host", "length": 80},
    {"id": "0x0808", "format": "ascii", "text": "pool-a", "length": 160}]})";

class TapeAttributesTest : public DriveTestsTest {
protected:
    // Starts the scenario, takes its drive and returns everything TestTapeAttributes wrote. The
    // caller owns description, whose c_str() must outlive the call.
    std::string RunOn(const std::string& scenario, const std::string& description) {
        Start(scenario);
        const auto drive = Drive();
        return Capture([&] { tests->TestTapeAttributes(description.c_str(), *drive); });
    }
};

// The numbers are read big-endian from the binary attributes. 00 00 03 7A gives 890, 00 00 00 7F
// gives 127, 00 gives 0 and 01 02 gives 258. The blank padding up to each text's length does not
// appear in the printed lines.
TEST_F(TapeAttributesTest, EveryAttributeOfALabelledCartridgeOneLineEach) {
    const std::string description = Description();
    const std::string report = RunOn(DriveHolding(kLabelledCartridge), description);
    EXPECT_EQ(report,
              "\n[ TEST   ] Tape (MAM) attributes.\n"
              "[ INFO   ] Manufacturer: QUORVEX\n"
              "[ INFO   ] Serial number: QX0000017A\n"
              "[ INFO   ] Tape length: 890\n"
              "[ INFO   ] Tape width: 127\n"
              "[ INFO   ] Manufacture date: 20250317\n"
              "[ INFO   ] Media type: 1\n"
              "[ INFO   ] Media type information: 258\n"
              "[ INFO   ] Last write time: 202612141300\n"
              "[ INFO   ] Cartridge information:\n"
              "[ INFO   ]   Type: LTO\n"
              "[ INFO   ]   Format: LTO8\n"
              "[ INFO   ]   Capacity: 11444091\n"  // 12,000,000 x 10^6 bytes in 2^20-byte units
              "[ INFO   ] Write-protected: 0\n"
              "[ INFO   ] Application vendor: VENDORX\n"
              "[ INFO   ] Application name: weekly backup\n"
              "[ INFO   ] Application version: 7.1\n"
              "[ INFO   ] Text label: full set 3\n"
              "[ INFO   ] Barcode: E01001L8\n"
              "[ INFO   ] Host name: backup-host\n"
              "[ INFO   ] Media pool: pool-a\n"
              "[ PASSED ] \n");
    EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess);
}

// The cartridge has no memory and is write-protected, so the attribute lines and the protection
// line come from different places.
TEST_F(TapeAttributesTest, ACartridgeWithoutMemoryGivesEmptyTextsAndZeros) {
    const std::string description = Description();
    const std::string report = RunOn(
        DriveHolding(R"({"barcode": "E01002L8", "mam": false, "writeProtected": true})"), description);
    // Texts end with their label, numbers are 0; the write protection comes
    // from the drive, not from the memory.
    EXPECT_NE(report.find("[ INFO   ] Manufacturer: \n[ INFO   ] Serial number: \n[ INFO   ] Tape length: 0\n"
                          "[ INFO   ] Tape width: 0\n[ INFO   ] Manufacture date: \n[ INFO   ] Media type: 0\n"
                          "[ INFO   ] Media type information: 0\n[ INFO   ] Last write time: \n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("[ INFO   ] Write-protected: 1\n[ INFO   ] Application vendor: \n"), std::string::npos)
        << report;
    // Both the empty Media pool line and PASSED are checked, so nothing is printed after the last
    // attribute.
    EXPECT_TRUE(report.ends_with("[ INFO   ] Media pool: \n[ PASSED ] \n")) << report;
    EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess);
}

TEST_F(TapeAttributesTest, AnEmptyDriveIsSkippedWithAWarning) {
    const std::string description = Description();
    // With an empty argument DriveHolding adds no "cartridges" key, so the drive is empty.
    const std::string report = RunOn(DriveHolding(""), description);
    EXPECT_EQ(report,
              "\n[ TEST   ] Tape (MAM) attributes.\n"
              "[ WARN   ] No tape in drive. Test skipped. Please insert a tape into the drive.\n"
              "[ PASSED ] \n");
    // The test still prints PASSED, but the status recorded for the device is a warning.
    EXPECT_EQ(Recorded(description), Hcl::kStatusWarning);
}

TEST_F(TapeAttributesTest, AFailureOfTheScsiLayerEndsAsAWarningWithoutAttributeLines) {
    // The transfer itself fails, first for the attribute read, then for the
    // readiness test: both reach the frame as errors that count as warnings.
    for (const std::uint8_t opcode : {kReadAttribute, kTestUnitReady}) {
        // The scenario is restarted in each pass, so the fault rule added for the first opcode
        // does not carry into the second.
        Start(DriveHolding(kLabelledCartridge));
        const auto drive = Drive();
        Emulator::FaultRule transferFails;
        transferFails.opcode = opcode;
        transferFails.times = 0;
        transferFails.action.kind = Emulator::FaultAction::Kind::TransportErrno;
        transferFails.action.value = 5;  // EIO
        Device().AddFault(transferFails);
        // Reset in each pass, so every opcode's run begins with no error logged.
        Hcl::ErrorLogged = false;
        // A separate description per opcode, "140" for READ ATTRIBUTE and "0" for TEST UNIT READY,
        // because uint8_t is promoted to int by std::to_string. This way the second pass cannot
        // read the status recorded by the first.
        const std::string description = Description(std::to_string(opcode));
        const std::string report = Capture([&] { tests->TestTapeAttributes(description.c_str(), *drive); });
        EXPECT_TRUE(report.starts_with("\n[ TEST   ] Tape (MAM) attributes.\n[ ERROR  ] ")) << report;
        // The report ends with an empty WARN line and no PASSED or FAILED line, even though an
        // ERROR line was printed.
        EXPECT_TRUE(report.ends_with("\n[ WARN   ] \n")) << report;
        // "Input/output error" is the system text for EIO (5), so this check shows that the
        // injected errno reached the report.
        EXPECT_NE(report.find("Input/output error"), std::string::npos) << "the transfer's errno: " << report;
        EXPECT_EQ(report.find("[ INFO   ] "), std::string::npos) << report;
        // Converted with int{opcode}, so the failure message shows the opcode as a number rather
        // than a character.
        EXPECT_EQ(Recorded(description), Hcl::kStatusWarning) << int{opcode};
        EXPECT_TRUE(Hcl::HasErrors()) << int{opcode};
    }
}

}  // namespace
