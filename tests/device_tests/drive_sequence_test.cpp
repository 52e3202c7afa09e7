// The drive test sequence on an emulated standalone drive: which tests a plan
// switches on, in which order, under which device, with which verdicts, and
// what leaves the sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drive_identity_fixture.h"
#include "enterprise/rsm/mtx/hcl/check_settings.h"

namespace {

using namespace DriveTestsSupport;

// Test names as they appear on the report's TEST lines, which is what Verdicts pairs with result
// tags.
const char* const kInquiry = "Inquiry";
const char* const kAttributes = "Tape (MAM) attributes.";
const char* const kErase = "Erase";
const char* const kBasic = "Basic operations with tape.";
const char* const kReadingWriting = "Reading/writing.";
const char* const kEject = "Ejecting tape from drive.";

// One standalone drive with a blank cartridge; the serial names the device, so
// every case records its results under a description of its own.
std::string OneDrive(const std::string& serial) {
    // The serial is pasted into the JSON unescaped, so it must hold no quote or backslash.
    return R"({"devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
        "revision": "0107", "serial": ")" +
           serial + R"("}], "nodes": [{"path": "/dev/st0", "device": "drive0"}]})";
}

// Test name and result tag of every test in the text, in order.
std::vector<std::string> Verdicts(const std::string& report) {
    // Each tag line is paired with the most recent TEST line; for example "[ TEST   ] Erase"
    // followed by "[ WARN   ] " gives "Erase [ WARN   ] ".
    std::vector<std::string> verdicts;
    std::istringstream lines(report);
    std::string test;
    for (std::string line; std::getline(lines, line);) {
        // 11 is the length of "[ TEST   ] ", so what remains is the test name.
        if (line.starts_with("[ TEST   ] ")) test = line.substr(11);
        for (const char* tag : {"[ PASSED ] ", "[ WARN   ] ", "[ FAILED ] "}) {
            // Only a line equal to the bare tag counts, so a message line such as "[ WARN   ] Test
            // is skipped..." is not taken for a verdict.
            if (line == tag) verdicts.push_back(test + " " + tag);
        }
    }
    return verdicts;
}

std::string Passed(const char* test) { return std::string(test) + " [ PASSED ] "; }

// drive left empty means the plan carries no drive settings; verdicts lists the expected Verdicts
// output in order.
struct SequenceCase {
    const char* serial;
    bool eject;
    std::optional<Hcl::DriveTestSettings> drive;
    std::vector<std::string> verdicts;
};

class DriveSequenceTest : public DriveTestsTest {
protected:
    static Hcl::DeviceTestSettings StandalonePlan(bool eject, const std::optional<Hcl::DriveTestSettings>& drive) {
        Hcl::DeviceTestSettings plan;
        plan.eject = eject;
        plan.drive = drive;
        // The standalone drive is listed under key 0.
        plan.drives[0] = Node(u"/dev/st0");
        return plan;
    }
};

// 256 KiB, that is 262144 bytes, enough to switch the data tests on.
constexpr std::uint64_t kSmallData = 256 * 1024;

TEST_F(DriveSequenceTest, APlanRunsTheTestsItSwitchesOnInTheFixedOrder) {
    // The settings are erase, data size and tape attributes in that order: the eject flag adds the
    // eject test, attributes and erase their own tests, and a non-zero size adds both data tests;
    // the order never changes.
    const SequenceCase cases[] = {
        {"EVERYTHING1", true, Hcl::DriveTestSettings{true, kSmallData, true},
         {Passed(kInquiry), Passed(kAttributes), Passed(kErase), Passed(kBasic), Passed(kReadingWriting),
          Passed(kEject)}},
        {"INQUIRYDATA", false, Hcl::DriveTestSettings{false, kSmallData, false},
         {Passed(kInquiry), Passed(kBasic), Passed(kReadingWriting)}},
        // A data size of 0 skips both data tests.
        {"NODATA0001", true, Hcl::DriveTestSettings{true, 0, true},
         {Passed(kInquiry), Passed(kAttributes), Passed(kErase), Passed(kEject)}},
        {"INQUIRYONLY", false, Hcl::DriveTestSettings{false, 0, false}, {Passed(kInquiry)}},
    };
    for (const SequenceCase& c : cases) {
        Start(OneDrive(c.serial));
        // The drive's results are kept under vendor, product, revision and serial in parentheses,
        // for example "QUORVEX EMU-TAPE 9 0107 (EVERYTHING1)".
        const std::string description = std::string("QUORVEX EMU-TAPE 9 0107 (") + c.serial + ")";
        const std::string report = Capture([&] { tests->RunStandaloneDriveTests(StandalonePlan(c.eject, c.drive)); });
        EXPECT_EQ(Verdicts(report), c.verdicts) << c.serial << report;
        EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess) << c.serial;
    }
}

TEST_F(DriveSequenceTest, AFailedTestDoesNotStopTheSequence) {
    Start(OneDrive("FAILURES01"));
    Emulator::FaultRule attributesLost;
    attributesLost.opcode = 0x8C;
    attributesLost.action.kind = Emulator::FaultAction::Kind::TransportErrno;
    attributesLost.action.value = 5;  // EIO
    // Faults are added after the drive is made, so each hits only the test that sends the matching
    // command.
    Device().AddFault(attributesLost);
    Device().AddFault(SenseFault(0x19, kMediumError));  // the ERASE
    Device().AddTapeFault({Emulator::TapeFault::Kind::MediumError, 0, 1});  // the first block written
    const std::string report = Capture([&] {
        tests->RunStandaloneDriveTests(StandalonePlan(true, Hcl::DriveTestSettings{true, kSmallData, true}));
    });
    // Two warnings and a failure in a row, yet the two tests after them still run and pass.
    EXPECT_EQ(Verdicts(report),
              (std::vector<std::string>{Passed(kInquiry), std::string(kAttributes) + " [ WARN   ] ",
                                        std::string(kErase) + " [ WARN   ] ", std::string(kBasic) + " [ FAILED ] ",
                                        Passed(kReadingWriting), Passed(kEject)}))
        << report;
    // One FAILED test among warnings leaves the device recorded as an error.
    EXPECT_EQ(Recorded("QUORVEX EMU-TAPE 9 0107 (FAILURES01)"), Hcl::kStatusError);
}

TEST_F(DriveSequenceTest, APlanWithoutDriveSettingsFailsInsteadOfTestingWithUnsetValues) {
    Start(OneDrive("NOSETTINGS"));
    const std::size_t before = host.Transfers().size();
    const std::string report = Capture([&] { tests->RunStandaloneDriveTests(StandalonePlan(true, std::nullopt)); });
    // The missing settings are reported inside the first test's block rather than thrown out of
    // the sequence.
    EXPECT_EQ(report,
              "\n[ TEST   ] Inquiry\n"
              "[ ERROR  ] The test plan holds no settings for the tape drive tests.\n"
              "[ FAILED ] \n");
    EXPECT_EQ(Recorded("QUORVEX EMU-TAPE 9 0107 (NOSETTINGS)"), Hcl::kStatusError);
    // Only the identification reached the drive: nothing was erased, written or ejected.
    for (const std::uint8_t opcode : OpcodesSince(before)) EXPECT_EQ(opcode, 0x12);
}

// With no drive listed there is no identity, so the failure is recorded under the empty
// description.
TEST_F(DriveSequenceTest, APlanWithoutItsDriveFailsUnderNoName) {
    Start(OneDrive("NODRIVE001"));
    Hcl::DeviceTestSettings plan = StandalonePlan(true, Hcl::DriveTestSettings{});
    plan.drives.clear();
    const std::size_t before = host.Transfers().size();
    // Cleared first because the results map lives for the whole process, so the status read back
    // must come from this run.
    Hcl::TestResults.erase("");
    const std::string report = Capture([&] { tests->RunStandaloneDriveTests(plan); });
    EXPECT_EQ(report, "\n[ TEST   ] Inquiry\n[ ERROR  ] The test plan names no tape drive.\n[ FAILED ] \n");
    EXPECT_EQ(Recorded(""), Hcl::kStatusError);
    // No command at all reached the emulated host.
    EXPECT_EQ(host.Transfers().size(), before);
}

TEST_F(DriveSequenceTest, ADriveThatCannotBeTakenLeavesTheSequenceBeforeAnyTest) {
    Start(OneDrive("GONE000001"));
    const Hcl::DriveTestSettings settings{false, 0, true};
    // No such node, and a node whose device does not answer INQUIRY.
    Device().AddFault(SenseFault(0x12, kMediumError, 0, 0));
    for (const char16_t* path : {u"/dev/st7", u"/dev/st0"}) {
        const std::string report = Capture([&] {
            EXPECT_THROW(tests->RunDriveTests(Node(path), settings), Common::Error);
            EXPECT_THROW(tests->RunStandaloneDriveTests(
                             [&] {
                                 Hcl::DeviceTestSettings plan = StandalonePlan(true, settings);
                                 plan.drives[0] = Node(path);
                                 return plan;
                             }()),
                         Common::Error);
        });
        // Both calls throw before any test block opens, so nothing is written.
        EXPECT_EQ(report, "");
    }
}

TEST_F(DriveSequenceTest, ADriveInAChangerGetsResultsOfItsOwn) {
    Load("library_a.json");
    scsi = std::shared_ptr<Scsi::Computer>(Scsi::CreateComputer());
    computer = std::shared_ptr<Mtx::Computer>(Mtx::CreateComputer(scsi, configuration));
    tests = std::make_unique<Hcl::DriveTests>(*computer);
    // The changer put no tape in: the drive answers, the tape tests warn.
    Hcl::TestResults.erase("IBM ULT3580-TD8 2160 (XYZZY_A2)");
    Hcl::TestResults.erase("STK L700 550V (XYZZY_A)");
    const std::string report =
        Capture([&] { tests->RunDriveTests(Node(u"/dev/st1"), Hcl::DriveTestSettings{false, 0, true}); });
    // Erase off and a data size of 0 leave only the inquiry and the attributes test.
    EXPECT_EQ(Verdicts(report),
              (std::vector<std::string>{Passed(kInquiry), Passed(kAttributes)}))
        << report;
    EXPECT_NE(report.find("[ INFO   ] Serial number: XYZZY_A2\n"), std::string::npos) << report;
    EXPECT_NE(report.find("[ WARN   ] No tape in drive. Test skipped."), std::string::npos) << report;
    // Both tests pass, yet the skipped attributes test leaves the drive recorded as a warning.
    EXPECT_EQ(Recorded("IBM ULT3580-TD8 2160 (XYZZY_A2)"), Hcl::kStatusWarning);
    // Running the drive's tests records nothing for the changer that holds it.
    EXPECT_EQ(Hcl::TestResults.count("STK L700 550V (XYZZY_A)"), 0u);
}

}  // namespace
