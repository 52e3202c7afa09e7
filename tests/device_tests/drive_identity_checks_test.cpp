// "Inquiry", "Erase" and "Ejecting tape from drive." against the emulated
// standalone drive of one_drive.json: lines, result tag and recorded status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "drive_identity_fixture.h"

namespace {

using namespace DriveTestsSupport;

// Operation codes as the emulated drive receives them in the CDB's first byte; the fault rules
// match on them and the transfer log is searched for them.
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kErase = 0x19;
constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::uint8_t kTestUnitReady = 0x00;

// A single drive with no cartridge anywhere in the scenario, so every test here finds no tape in
// the drive.
constexpr const char* kEmptyDrive = R"({
  "devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
               "revision": "0107", "serial": "QX9D000417", "medium": false}],
  "nodes": [{"path": "/dev/st0", "device": "drive0"}]
})";

// The same drive as kEmptyDrive, with a write-protected cartridge placed in drive0; no fault rule
// is needed because the emulated drive itself refuses the erase.
constexpr const char* kWriteProtectedTape = R"({
  "devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
               "revision": "0107", "serial": "QX9D000417", "medium": false}],
  "cartridges": [{"barcode": "E01001L8", "writeProtected": true, "at": {"drive": "drive0"}}],
  "nodes": [{"path": "/dev/st0", "device": "drive0"}]
})";

// How the device's error names the sense key it reported.
const char* const kMediumErrorSense = "Sense key = 0x03(Medium error)";
// Used by the write-protected case, where the sense comes from the emulator's own handling of the
// cartridge and not from an added fault rule.
const char* const kDataProtectSense = "Sense key = 0x07(Data protect)";

// Linear search over the logged opcodes; an empty log gives false.
bool Sent(const std::vector<std::uint8_t>& opcodes, std::uint8_t opcode) {
    return std::find(opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
}

class DriveIdentityTest : public DriveTestsTest {};

TEST_F(DriveIdentityTest, InquiryShowsTheIdentityAsTheDriveReportsIt) {
    Start("one_drive.json");
    const auto drive = Drive();
    const std::string description = Description();
    // Drive() runs before the capture, so only the test's own lines reach the report.
    const std::string report = Capture([&] { tests->TestDriveInquiry(description.c_str(), *drive); });
    EXPECT_EQ(report,
              "\n[ TEST   ] Inquiry\n"
              "[ INFO   ] Vendor:         QUORVEX\n"
              "[ INFO   ] Product:        EMU-TAPE 9\n"
              "[ INFO   ] Version :       0107\n"
              "[ INFO   ] Serial number: QX9D000417\n"
              "[ PASSED ] \n");
    // Recorded uses at(), so the test throws here if the run left no status under this
    // description.
    EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess);
}

TEST_F(DriveIdentityTest, InquiryWithoutSerialPageShowsAnEmptySerial) {
    Start("one_drive.json");
    const auto drive = Drive();
    Emulator::FaultRule noSerialPage = SenseFault(kInquiry, kInvalidOperationCode, 0, 0);
    // With the opcode cleared, the rule is matched by the masked CDB pattern alone; the standard
    // INQUIRY still answers, which is why vendor, product and version still print above the empty
    // serial.
    noSerialPage.opcode.reset();
    noSerialPage.pattern = Emulator::CdbPattern{{0x12, 0x01, 0x80}, {0xFF, 0x01, 0xFF}};
    Device().AddFault(noSerialPage);
    const std::string description = Description();
    const std::string report = Capture([&] { tests->TestDriveInquiry(description.c_str(), *drive); });
    // A missing serial page prints an empty serial and the test still passes.
    EXPECT_NE(report.find("[ INFO   ] Version :       0107\n[ INFO   ] Serial number: \n[ PASSED ] \n"),
              std::string::npos)
        << report;
    EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess);
}

TEST_F(DriveIdentityTest, InquiryThatFailsEndsTheTestBeforeAnyLine) {
    Start("one_drive.json");
    const auto drive = Drive();
    // The drive object was made on the previous line, so its identification ran before this fault
    // existed and only the test's own INQUIRY fails.
    Device().AddFault(SenseFault(kInquiry, kMediumError, 0, 0));
    const std::string description = Description();
    const std::string report = Capture([&] { tests->TestDriveInquiry(description.c_str(), *drive); });
    EXPECT_TRUE(report.starts_with("\n[ TEST   ] Inquiry\n[ ERROR  ] ")) << report;
    EXPECT_TRUE(report.ends_with("\n[ FAILED ] \n")) << report;
    // No INFO line at all: the failed INQUIRY ends the test before any identity field is printed.
    EXPECT_EQ(report.find("[ INFO   ] "), std::string::npos) << report;
    EXPECT_NE(report.find(kMediumErrorSense), std::string::npos) << report;
    EXPECT_EQ(Recorded(description), Hcl::kStatusError);
}

TEST_F(DriveIdentityTest, EraseOfALoadedTapeSendsALongEraseAndWritesNoLine) {
    // The erase waits in the command, or returns at once and is polled.
    for (const bool immediate : {false, true}) {
        // Set before Start, because Start builds the computer from this configuration.
        configuration.mtx.erase_media.immediate = immediate;
        Start("one_drive.json");
        const auto drive = Drive();
        // Transfers logged so far; the ERASE is searched only among those sent after the drive was
        // made.
        const std::size_t before = host.Transfers().size();
        // Each iteration needs its own description, since the results map keeps entries for the
        // whole process; this gives keys ending in " waiting" and " polled".
        const std::string description = Description(immediate ? " polled" : " waiting");
        const std::string report = Capture([&] { tests->TestErase(description.c_str(), *drive); });
        EXPECT_EQ(report, "\n[ TEST   ] Erase\n[ PASSED ] \n") << immediate;
        EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess) << immediate;
        const auto transfers = host.Transfers();
        const auto erase = std::find_if(transfers.begin() + static_cast<std::ptrdiff_t>(before), transfers.end(),
                                        [](const Emulator::TransferRecord& t) { return t.cdb.at(0) == kErase; });
        ASSERT_NE(erase, transfers.end()) << immediate;
        // Bit 0 of byte 1 is LONG and bit 1 IMMED, per the message: a waiting erase expects 0x01
        // (LONG only), a polled one 0x03 (both).
        EXPECT_EQ(erase->cdb.at(1) & 0x03, immediate ? 0x03 : 0x01) << "LONG and IMMED bits";
    }
}

// One way an erase can fail: the scenario, whether a MEDIUM ERROR fault is added to ERASE, whether
// the ERASE opcode must reach the drive, the closing sentence, and the sense text expected in the
// device's error.
struct FailedEraseCase {
    const char* name;
    const char* scenario;
    bool rejectErase;
    bool eraseSent;
    const char* sentence;
    const char* deviceSense;  // what the device's error says, or null when the test found the fault itself
};

// Each failure ends with the WARN tag and a warning status, yet still leaves an error logged for
// the run as a whole.
TEST_F(DriveIdentityTest, EraseFailuresEndAsWarningsButMarkTheRun) {
    const FailedEraseCase cases[] = {
        {"empty drive", kEmptyDrive, false, false,
         "There is no tape in the drive. Please insert a tape and repeat the tests.", nullptr},
        {"erase rejected", "one_drive.json", true, true, "Failed to perform the erase operation.", kMediumErrorSense},
        // The drive itself refuses: DATA PROTECT.
        {"write-protected", kWriteProtectedTape, false, true, "Failed to perform the erase operation.",
         kDataProtectSense},
    };
    for (const FailedEraseCase& c : cases) {
        Start(c.scenario);
        const auto drive = Drive();
        if (c.rejectErase) Device().AddFault(SenseFault(kErase, kMediumError));
        const std::size_t before = host.Transfers().size();
        // Cleared so that each case starts without the error flag left by earlier cases or tests.
        Hcl::ErrorLogged = false;
        const std::string description = Description(c.name);
        const std::string report = Capture([&] { tests->TestErase(description.c_str(), *drive); });
        EXPECT_TRUE(report.starts_with("\n[ TEST   ] Erase\n[ ERROR  ] ")) << c.name << report;
        EXPECT_TRUE(report.ends_with(std::string(c.sentence) + "\n[ WARN   ] \n")) << c.name << report;
        // Without a device error the whole report is known: tag, sentence, WARN.
        if (c.deviceSense == nullptr) {
            EXPECT_EQ(report, "\n[ TEST   ] Erase\n[ ERROR  ] " + std::string(c.sentence) + "\n[ WARN   ] \n") << c.name;
        } else {
            EXPECT_NE(report.find(c.deviceSense), std::string::npos) << c.name << report;
        }
        // With no tape the test stops before sending ERASE; in the other two cases the ERASE is
        // sent and refused.
        EXPECT_EQ(Sent(OpcodesSince(before), kErase), c.eraseSent) << c.name;
        EXPECT_EQ(Recorded(description), Hcl::kStatusWarning) << c.name;
        EXPECT_TRUE(Hcl::HasErrors()) << c.name;
    }
}

TEST_F(DriveIdentityTest, EraseFailureShowsTheDevicesErrorAboveTheSentence) {
    Start("one_drive.json");
    const auto drive = Drive();
    Device().AddFault(SenseFault(kErase, kMediumError));
    const std::string description = Description();
    const std::string report = Capture([&] { tests->TestErase(description.c_str(), *drive); });
    // The formatted device error sits between the tag and the sentence, which
    // starts an untagged line of its own.
    const std::string head = "\n[ TEST   ] Erase\n[ ERROR  ] ";
    const std::string tail = "\nFailed to perform the erase operation.\n[ WARN   ] \n";
    ASSERT_TRUE(report.starts_with(head) && report.ends_with(tail)) << report;
    // The device's error text is what lies between head and tail; head is 29 characters, so for a
    // report of length n it is substr(29, n - 29 - tail.size()).
    const std::string deviceError = report.substr(head.size(), report.size() - head.size() - tail.size());
    EXPECT_NE(deviceError.find(kMediumErrorSense), std::string::npos) << deviceError;
}

TEST_F(DriveIdentityTest, EjectOfALoadedTapeTakesItOutAndBringsItBack) {
    Start("one_drive.json");
    const auto drive = Drive();
    const std::string description = Description();
    const std::string report = Capture([&] { tests->TestEjectInject(description.c_str(), *drive); });
    EXPECT_EQ(report,
              "\n[ TEST   ] Ejecting tape from drive.\n"
              "[ INFO   ] Ejecting tape from drive.\n"
              "[ INFO   ] Injecting tape into drive.\n"
              "[ PASSED ] \n");
    EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess);
    // TEST UNIT READY succeeding afterwards shows the tape was loaded again.
    EXPECT_TRUE(drive->TestUnitReady());
}

// lines is the text expected between the TEST line and the result tag; resultTag may hold a
// closing sentence ahead of the tag; recorded is the status expected under the case's description.
struct EjectCase {
    const char* name;
    const char* scenario;
    std::vector<Emulator::FaultRule> faults;
    std::string lines;  // after the "[ TEST   ] " line, up to the result tag
    bool linesArePrefix;  // the error text of the device sits in the middle and names its sense key
    const char* resultTag;
    std::int32_t recorded;
};

TEST_F(DriveIdentityTest, EjectOutcomes) {
    const std::string ejecting = "[ INFO   ] Ejecting tape from drive.\n";
    const std::string injecting = "[ INFO   ] Injecting tape into drive.\n";
    // An empty drive and a tape that does not come back both end with the PASSED tag but record a
    // warning; rejected or ignored unloads and rejected loads end with WARN.
    const EjectCase cases[] = {
        {"empty drive", kEmptyDrive, {},
         "[ WARN   ] Test is skipped. Please insert a tape into the drive.\n", false, "[ PASSED ] ",
         Hcl::kStatusWarning},
        {"unload rejected", "one_drive.json", {SenseFault(kStartStopUnit, kMediumError)},
         ejecting + "[ ERROR  ] ", true, "Failed to perform the eject operation.\n[ WARN   ] ",
         Hcl::kStatusWarning},
        // The drive says it unloaded, but still reports the tape.
        {"tape stays in", "one_drive.json", {IgnoredCommand(kStartStopUnit)},
         ejecting + "[ ERROR  ] Tape is still in the drive after ejecting.\n", false, "[ WARN   ] ",
         Hcl::kStatusWarning},
        {"load rejected", "one_drive.json", {SenseFault(kStartStopUnit, kMediumError, 1)},
         ejecting + injecting + "[ ERROR  ] ", true, "Failed to inject tape into drive.\n[ WARN   ] ",
         Hcl::kStatusWarning},
        // The load reports success but the tape does not come back.
        {"tape not back", "one_drive.json", {IgnoredCommand(kStartStopUnit, 1)},
         ejecting + injecting + "[ WARN   ] Tape is not in the drive after injecting.\n", false, "[ PASSED ] ",
         Hcl::kStatusWarning},
    };
    for (const EjectCase& c : cases) {
        Start(c.scenario);
        const auto drive = Drive();
        for (const Emulator::FaultRule& fault : c.faults) Device().AddFault(fault);
        const std::size_t before = host.Transfers().size();
        const std::string description = Description(c.name);
        const std::string report = Capture([&] { tests->TestEjectInject(description.c_str(), *drive); });
        const std::string head = "\n[ TEST   ] Ejecting tape from drive.\n" + c.lines;
        // When the device's error text sits in the middle, only the head, the sense key and the
        // closing tag are checked.
        if (c.linesArePrefix) {
            EXPECT_TRUE(report.starts_with(head)) << c.name << report;
            EXPECT_NE(report.find(kMediumErrorSense), std::string::npos) << c.name << report;
            EXPECT_TRUE(report.ends_with("\n" + std::string(c.resultTag) + "\n")) << c.name << report;
        } else {
            EXPECT_EQ(report, head + c.resultTag + "\n") << c.name;
        }
        EXPECT_EQ(Recorded(description), c.recorded) << c.name;
        // A pointer comparison: it holds only for the cases built from the kEmptyDrive constant
        // itself.
        if (c.scenario == kEmptyDrive) {
            const auto opcodes = OpcodesSince(before);
            // With no tape, the drive is only probed with TEST UNIT READY and never sent an
            // unload.
            EXPECT_FALSE(Sent(opcodes, kStartStopUnit)) << c.name << ": nothing to eject";
            EXPECT_TRUE(Sent(opcodes, kTestUnitReady)) << c.name;
        }
    }
}

}  // namespace
