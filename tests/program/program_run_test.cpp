// Whole runs of the program against the emulated library: the program is
// started as a child process, fed its answers on a pipe or a terminal, and
// judged by its console text, its log file, the report the local HTTPS server
// received and its exit code.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/https_test_server.h"

namespace {

using ProgramTests::ProgramRun;
using ProgramTests::RunOptions;

const std::string kWelcome = "Welcome to Quorvex Hardware Compatibility Tool for Tape Devices.\n";
const std::string kStandaloneDrive = "QUORVEX EMU-TAPE 9 0107 (QX9D000417)";
const std::string kChanger = "STK L700 550V (XYZZY_A)";
const std::string kDrive0 = "IBM ULT3580-TD8 2160 (XYZZY_A1)";
const std::string kDrive1 = "IBM ULT3580-TD8 2160 (XYZZY_A2)";

// "<test>: <verdict>" for every test in the order they ran; a verdict is the
// bare tag that ends a test (a warning line carries text, the WARN verdict not).
std::vector<std::string> Verdicts(const std::string& log) {
    std::vector<std::string> verdicts;
    std::string test;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a terminal's line end
        if (line.rfind("[ TEST   ] ", 0) == 0) test = line.substr(11);
        if (line == "[ PASSED ] ") verdicts.push_back(test + ": PASSED");
        if (line == "[ FAILED ] ") verdicts.push_back(test + ": FAILED");
        if (line == "[ WARN   ] ") verdicts.push_back(test + ": WARN");
    }
    return verdicts;
}

std::string SummaryOf(const std::string& log) {
    const std::size_t start = log.find("\nSummary:\n");
    return start == std::string::npos ? std::string() : log.substr(start + 10);
}

const std::vector<std::string> kStandaloneVerdicts = {
    "Inquiry: PASSED",
    "Tape (MAM) attributes.: PASSED",
    "Basic operations with tape.: PASSED",
    "Reading/writing.: PASSED",
    "Ejecting tape from drive.: PASSED",
};

TEST(ProgramRunTest, NoDeviceEndsAfterThePauseWithExitStatus255) {
    for (const char* pauseOption : {"", "--disable-pause"}) {
        RunOptions options;
        options.scenario = "program/no_devices.json";
        if (*pauseOption) options.arguments = {pauseOption};
        const ProgramRun run = ProgramTests::Run(options);
        EXPECT_EQ(run.exitCode, 255) << pauseOption;
        EXPECT_EQ(run.console, kWelcome + "No tape devices has been found.\nPress any key to exit.\n") << pauseOption;
        // The pause line is the console's alone.
        EXPECT_EQ(run.log, kWelcome + "No tape devices has been found.\n") << pauseOption;
    }
}

// The help alone leaves the log of an earlier, perhaps hours long, run as it
// was; a refused command line is a run of its own and logs its error.
TEST(ProgramRunTest, HelpWritesTheWelcomeLineThenTheOptionsAndKeepsTheEarlierLog) {
    RunOptions options;
    options.arguments = {"--help"};
    options.previousLog = kWelcome + "[ TEST   ] Reading/writing.\n[ PASSED ] \n";
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.console.rfind(kWelcome, 0), 0u) << run.console;
    EXPECT_NE(run.console.find("--disable-report"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("[ TEST   ]"), std::string::npos);
    EXPECT_EQ(run.log, options.previousLog);

    options.arguments = {"--help", "--bogus"};
    const ProgramRun refused = ProgramTests::Run(options);
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_TRUE(refused.log.starts_with(kWelcome)) << refused.log;
    EXPECT_NE(refused.log.find("Failed to parse command line."), std::string::npos) << refused.log;
    EXPECT_EQ(refused.log.find("Reading/writing"), std::string::npos) << refused.log;
}

TEST(ProgramRunTest, SilentRunOfAStandaloneDrivePassesEveryTest) {
    RunOptions options;
    options.scenario = "scsi/one_drive.json";
    options.arguments = {"--silent", "--disable-report", "--disable-pause", "--data-size=64k"};
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_EQ(ProgramTests::WithoutColours(run.console), run.log);
    EXPECT_EQ(Verdicts(run.log), kStandaloneVerdicts) << run.log;
    EXPECT_EQ(SummaryOf(run.log), kStandaloneDrive + ": Successful.\n\n");
    // Silent: no list, no question, no confirmation.
    EXPECT_EQ(run.log.find("Next devices available"), std::string::npos);
    EXPECT_EQ(run.log.find("Perform testing?"), std::string::npos);
    EXPECT_EQ(run.log.find("Send test results"), std::string::npos);
    EXPECT_NE(run.log.find("\n\nAll tests are finished.\n\nSummary:\n"), std::string::npos) << run.log;
}

TEST(ProgramRunTest, LibraryWithTwoDrivesRunsTheChangerTestsAndMountsEachDrive) {
    RunOptions options;
    options.scenario = "scsi/library_a.json";
    options.arguments = {"--silent", "--disable-report", "--disable-pause", "--data-size=64k"};
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_EQ(ProgramTests::WithoutColours(run.console), run.log);

    const std::vector<std::string> verdicts = Verdicts(run.log);
    std::vector<std::string> names;
    for (const std::string& verdict : verdicts) names.push_back(verdict.substr(0, verdict.rfind(": ")));
    const std::vector<std::string> driveTests = {"Mounting tape.", "Inquiry", "Tape (MAM) attributes.",
                                                 "Basic operations with tape.", "Reading/writing.",
                                                 "Unmounting tape."};
    std::vector<std::string> expected = {"Inquiry", "Inventory", "Moving tape between slots."};
    for (int drive = 0; drive < 2; ++drive) expected.insert(expected.end(), driveTests.begin(), driveTests.end());
    expected.push_back("Ejecting from changer.");
    EXPECT_EQ(names, expected) << run.log;
    for (const std::string& verdict : verdicts) EXPECT_EQ(verdict.find("FAILED"), std::string::npos) << verdict;

    // The cartridges carry library A's medium auxiliary memory.
    EXPECT_NE(run.log.find("[ INFO   ] Manufacturer: linuxVTL\n[ INFO   ] Serial number: E01001L8_1797239811\n"
                           "[ INFO   ] Tape length: 960\n[ INFO   ] Tape width: 127\n"),
              std::string::npos)
        << run.log;
    // Mounts go to the drive slots in ascending address order.
    const std::size_t first = run.log.find("to drive slot '500'");
    const std::size_t second = run.log.find("to drive slot '501'");
    ASSERT_NE(first, std::string::npos) << run.log;
    ASSERT_NE(second, std::string::npos) << run.log;
    EXPECT_LT(first, second);
    // One result per device, keyed and sorted by its description.
    const std::string summary = SummaryOf(run.log);
    EXPECT_EQ(summary.find(kDrive0 + ": Successful.\n"), 0u) << summary;
    EXPECT_NE(summary.find(kDrive1 + ": Successful.\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find(kChanger + ": "), std::string::npos) << summary;
}

TEST(ProgramRunTest, ChoosingOneDriveOfTheLibraryTestsOnlyThatDrive) {
    RunOptions options;
    options.scenario = "scsi/library_a.json";
    options.arguments = {"--disable-report", "--disable-pause", "--data-size=64k"};
    // The third device; then erase no, attributes yes, the default size, and
    // yes to testing.
    options.input = "3\nn\ny\n\ny\n";
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.console;
    // The log has each answer after its prompt; the console has not.
    const std::string configuring = "Configuring tests for:\n  " + kDrive1 + "\n";
    const std::string erase = "Check erasing? [y/N/c]:";
    const std::string attributes = "Check tape attributes? [Y/n/c]:";
    const std::string size = "Enter size for read/write test. You can use suffixes k,M,G,T(64k): ";
    const std::string perform = "\n\nAll tests are configured. Perform testing?[Y/n/c]:";
    EXPECT_NE(run.log.find(configuring + erase + "n\n" + attributes + "y\n" + size + "\n" + perform + "y\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(ProgramTests::WithoutColours(run.console).find(configuring + erase + attributes + size + perform),
              std::string::npos)
        << run.console;

    const std::string list = "Next devices available for testing:\n"
                             "\t1. " + kChanger + ": \n"
                             "\t\t2. " + kDrive0 + ": \n"
                             "\t\t3. " + kDrive1 + ": \n"
                             "\n"
                             "Specify device numbers for testing separated by a comma or press Enter to check all "
                             "devices: ";
    EXPECT_EQ(run.log.rfind(kWelcome + list, 0), 0u) << run.log;
    EXPECT_NE(run.log.find("Configuring tests for:\n  " + kDrive1 + "\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Check inventorying?"), std::string::npos);
    EXPECT_EQ(run.log.find("Check ejecting from library?"), std::string::npos);

    std::vector<std::string> names;
    for (const std::string& verdict : Verdicts(run.log)) names.push_back(verdict.substr(0, verdict.rfind(": ")));
    EXPECT_EQ(names, (std::vector<std::string>{"Mounting tape.", "Inquiry", "Tape (MAM) attributes.",
                                               "Basic operations with tape.", "Reading/writing.",
                                               "Unmounting tape."}))
        << run.log;
    EXPECT_NE(run.log.find("to drive slot '501'"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("drive slot '500'"), std::string::npos) << run.log;
}

TEST(ProgramRunTest, DialogChoicesShapeThePlans) {
    const std::string header = "Next devices available for testing:\n";
    const struct {
        const char* name;
        const char* scenario;
        std::vector<std::string> arguments;
        std::string input;
        int exitCode;
        std::vector<std::string> present;  // texts of the log, in this order
        std::vector<std::string> absent;
        std::vector<std::string> tests;  // the tests that ran, in order
    } cases[] = {
        {"every device without the list", "scsi/library_a.json", {"--check-all-devices"}, "", 0,
         {"Configuring tests for:\n  " + kChanger + "\n  " + kDrive0 + "\n  " + kDrive1 + "\n",
          "Check inventorying? ", "Check moving between slots? ", "Check erasing? ", "Check ejecting from library? "},
         {header},
         {"Inquiry", "Inventory", "Moving tape between slots.", "Mounting tape.", "Inquiry", "Tape (MAM) attributes.",
          "Unmounting tape.", "Mounting tape.", "Inquiry", "Tape (MAM) attributes.", "Unmounting tape.",
          "Ejecting from changer."}},
        {"only the changer", "scsi/library_a.json", {}, "1\n", 0,
         {"Configuring tests for:\n  " + kChanger + "\nCheck inventorying? ", "Check ejecting from library? "},
         {"Check erasing? ", "Mounting tape."},
         {"Inquiry", "Inventory", "Moving tape between slots.", "Ejecting from changer."}},
        // The options' defaults are the questions' defaults; the confirmation
        // comes after an empty line.
        {"inventory and moving off by default", "scsi/library_a.json", {"--disable-inventory", "--disable-move"},
         "1\n", 0,
         {"Check inventorying? [y/N/c]:Check moving between slots? [y/N/c]:Check ejecting from library? [Y/n/c]:"
          "\n\nAll tests are configured. Perform testing?[Y/n/c]:"},
         {},
         {"Inquiry", "Ejecting from changer."}},
        {"a standalone drive", "scsi/one_drive.json", {}, "\n", 0,
         {"devices: \nConfiguring tests for '" + kStandaloneDrive + "'\nCheck erasing? "},
         {"Configuring tests for:"},
         {"Inquiry", "Tape (MAM) attributes.", "Ejecting tape from drive."}},
        // Reading the second drive slot fails after the first drive was
        // matched: the library keeps no drive, and the matched one is listed
        // nowhere.
        {"a drive slot that cannot be read", "program/library_second_drive_slot_read_fails.json", {}, "\n", 0,
         {header + "\t1. " + kChanger + ": \n\n\t2. " + kDrive1 + ": \n\nSpecify"},
         {kDrive0},
         {"Inquiry", "Inventory", "Moving tape between slots.", "Ejecting from changer.", "Inquiry",
          "Tape (MAM) attributes.", "Ejecting tape from drive."}},
        {"a number no device has", "scsi/library_a.json", {}, "9\n", 255,
         {"devices: Press any key to exit.\n"},
         {"Configuring tests for", "No tape devices"},
         {}},
        {"drives the library does not identify are standalone", "program/library_without_drive_identifiers.json",
         {}, "\n", 0,
         {header + "\t1. " + kChanger + ": \n\n\t2. " + kDrive0 + ": \n\n\t3. " + kDrive1 + ": \n",
          "Configuring tests for:\n  " + kChanger + "\n",
          // A standalone drive's lines start after an empty line.
          "Check ejecting from library? [Y/n/c]:\nConfiguring tests for '" + kDrive0 + "'\nCheck erasing? "},
         {},
         {"Inquiry", "Inventory", "Moving tape between slots.", "Ejecting from changer.", "Inquiry",
          "Tape (MAM) attributes.", "Ejecting tape from drive.", "Inquiry", "Tape (MAM) attributes.",
          "Ejecting tape from drive."}},
        // Neither the library nor the drives name a serial number: nothing
        // pairs a drive with a slot, so the drives are tested on their own.
        {"drives without serial numbers are standalone", "program/library_and_drives_without_serials.json",
         {}, "\n", 0,
         {header + "\t1. " + kChanger + ": \n\n\t2. IBM ULT3580-TD8 2160 (): \n\n\t3. IBM ULT3580-TD8 2160 (): \n"},
         {"Mounting tape."},
         {"Inquiry", "Inventory", "Moving tape between slots.", "Ejecting from changer.", "Inquiry",
          "Tape (MAM) attributes.", "Ejecting tape from drive.", "Inquiry", "Tape (MAM) attributes.",
          "Ejecting tape from drive."}},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.scenario = c.scenario;
        options.arguments = c.arguments;
        options.arguments.insert(options.arguments.end(), {"--disable-report", "--data-size=0"});
        options.input = c.input;
        const ProgramRun run = ProgramTests::Run(options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.console;
        // The pause line reaches the console only.
        const std::string console = ProgramTests::WithoutColours(run.console);
        std::size_t at = 0;
        for (const std::string& text : c.present) {
            const std::size_t found = console.find(text, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << text << "\n" << console;
            if (found != std::string::npos) at = found + text.size();
        }
        for (const std::string& text : c.absent) EXPECT_EQ(console.find(text), std::string::npos) << c.name << ": " << text;
        std::vector<std::string> names;
        for (const std::string& verdict : Verdicts(run.log)) names.push_back(verdict.substr(0, verdict.rfind(": ")));
        EXPECT_EQ(names, c.tests) << c.name << "\n" << run.log;
    }
}

TEST(ProgramRunTest, AnswersThatEndTheRunBeforeTesting) {
    const struct {
        const char* name;
        std::string input;
        int exitCode;
        std::string ending;  // the end of the console text
    } cases[] = {
        // Enter for every device, then "c" at the erase question.
        {"cancel", "\nc\n", 0, "Check erasing? [y/N/c]:Canceled by user.\n"},
        // Defaults for every question, then "n" to the confirmation.
        {"no", "\n\n\n\n\nn\n", 255, "All tests are configured. Perform testing?[Y/n/c]:"},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.scenario = "scsi/one_drive.json";
        options.arguments = {"--disable-report", "--data-size=64k"};
        options.input = c.input;
        const ProgramRun run = ProgramTests::Run(options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        const std::string console = ProgramTests::WithoutColours(run.console);
        ASSERT_GE(console.size(), c.ending.size()) << c.name << console;
        EXPECT_EQ(console.substr(console.size() - c.ending.size()), c.ending) << c.name << console;
        EXPECT_EQ(console.find("[ TEST   ]"), std::string::npos) << c.name;
        EXPECT_EQ(console.find("Press any key"), std::string::npos) << c.name;
    }
}

TEST(ProgramRunTest, AnErrorReachingMainEndsTheLogWithItsTextAndExitStatus255) {
    const struct {
        const char* name;
        const char* scenario;
        std::vector<std::string> arguments;
        const char* errorHead;
    } cases[] = {
        {"configuration with a wrong version", "scsi/one_drive.json",
         {"--mtx-configuration=" + ProgramTests::FixturePath("program/wrong_version.xml")},
         "Error 0x15003eb: Invalid XML tag '/vord_devices'."},
        {"changer whose serial number page fails", "program/changer_serial_fails.json", {},
         "Error 0x1e30008: SCSI command finished on device '/dev/sg0'"},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.scenario = c.scenario;
        options.arguments = c.arguments;
        const ProgramRun run = ProgramTests::Run(options);
        EXPECT_EQ(run.exitCode, 255) << c.name;
        EXPECT_EQ(ProgramTests::WithoutColours(run.console), run.log) << c.name;
        const std::size_t error = run.log.find(c.errorHead);
        ASSERT_NE(error, std::string::npos) << c.name << run.log;
        EXPECT_EQ(run.log.rfind(kWelcome, 0), 0u) << c.name;
        EXPECT_NE(run.log.back(), '\n') << c.name << ": the error text gets no line end";
        EXPECT_EQ(run.log.find("[ TEST   ]"), std::string::npos) << c.name;
        EXPECT_EQ(run.log.find("Press any key"), std::string::npos) << c.name;
    }
}

// A device configuration may name an operations file whose name holds escape
// sequences or is huge. The open error that ends the run shows that name in
// its path: escaped, and cut when huge, on the console and in the log alike.
TEST(ProgramRunTest, AnOperationsFileNameInTheErrorIsShownEscapedAndCut) {
    const std::string folder = "/var/lib/Quorvex/Strovane/VORD/Configuration/";
    const struct {
        const char* name;
        std::string file;  // the attribute value as written in the XML
        std::string path;  // the path line as printed
    } cases[] = {
        // A text document cannot hold ESC or BEL, not even as references;
        // their one-character forms CSI (U+009B) and ST (U+009C) it can.
        {"control sequences", "&#x9B;2J&#x9D;0;owned&#x9C;.xml", "| path: " + folder + "\\x9B2J\\x9D0;owned\\x9C.xml\n"},
        {"huge name", "&#x9B;2J" + std::string(100000, 'n'),
         "| path: " + folder + "\\x9B2J" + std::string(64 - folder.size() - 3, 'n') + "...\n"},
    };
    for (const auto& c : cases) {
        TestSupport::TempDir dir;
        const std::string configuration = dir.File("tape_devices.xml");
        TestSupport::WriteWholeFile(configuration, "<vord_devices version=\"1\"><drive vendor=\"QUORVEX\">"
                                                   "<mtx_configuration file=\"" + c.file + "\"/></drive></vord_devices>");
        RunOptions options;
        options.scenario = "scsi/one_drive.json";
        options.arguments = {"--mtx-configuration=" + configuration, "--disable-pause"};
        const ProgramRun run = ProgramTests::Run(options);
        EXPECT_EQ(run.exitCode, 255) << c.name;
        EXPECT_EQ(ProgramTests::WithoutColours(run.console), run.log) << c.name;
        EXPECT_NE(run.log.find("Invalid XML tag '/vord_devices/drive/mtx_configuration'."), std::string::npos)
            << c.name << run.log.substr(0, 4000);
        EXPECT_NE(run.log.find(c.path), std::string::npos) << c.name << run.log.substr(0, 4000);
        EXPECT_LT(run.log.size(), 4096u) << c.name;
        for (const char* control : {"\xC2\x9B", "\xC2\x9C", "\xC2\x9D"})
            EXPECT_EQ(run.log.find(control), std::string::npos) << c.name << run.log.substr(0, 4000);
    }
}

// The first control character in a text the program wrote that the layout
// did not put there: any C0 control but tab and line feed, DEL, or a C1
// control (U+0080 to U+009F, two bytes in UTF-8); the console's own colour
// sequences are taken out first. Empty when there is none, else the place
// and what follows.
std::string ForeignControl(std::string text) {
    for (const char* colour : {"\x1b[0;31m", "\x1b[0;32m", "\x1b[0;33m", "\x1b[0;34m", "\x1b[0m"})
        for (std::size_t at; (at = text.find(colour)) != std::string::npos;) text.erase(at, std::strlen(colour));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F || c1)
            return "byte " + std::to_string(i) + ": " + text.substr(i, 40);
    }
    return {};
}

// The devices' replies and the cartridge's memory carry ESC, BEL, DEL and C1
// controls (replies replaced on the way, as only a faulty or hostile device
// sends them): every one is shown as \xHH, on the console and in the log, in
// the list, the dialog, the identity, inventory and attribute lines and the
// summary.
TEST(ProgramRunTest, DeviceAndCartridgeTextsAreShownWithTheirControlsEscaped) {
    const std::string changer = R"(ST\x1B[2J\x07\x7F L700\x9B31mLIB 5\x1Bc0 (QX\x1B]0;TITLE\x07\x1B[2J\x1B[31mRED))";
    const std::string libraryDrive = R"(IBM ULT3580-TD8 2160 (A1\x1B[5m\x07\x7F\x85))";
    const std::string drive = R"(QX\x1B[1m\x07\x7F EMU\x9B2JTAPE 01\x1B7 (D1\x1B]2;owned\x07\x1B[31m\x7F\x9B0m))";
    RunOptions options;
    options.scenario = "program/device_texts_with_controls.json";
    options.arguments = {"--disable-report", "--disable-pause", "--data-size=0", "--disable-move", "--disable-eject"};
    // The changer and the standalone drive; every question as offered.
    options.input = "1,3\n" + std::string(8, '\n');
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_EQ(ForeignControl(run.console), "");
    EXPECT_EQ(ForeignControl(run.log), "");
    const std::vector<std::string> shown = {
        "\t1. " + changer + ": \n\t\t2. " + libraryDrive + ": \n\n\t3. " + drive + ": \n",
        "Configuring tests for:\n  " + changer + "\n",
        "Configuring tests for '" + drive + "'\n",
        R"([ INFO   ] Vendor:         ST\x1B[2J\x07\x7F)" "\n"
        R"([ INFO   ] Product:        L700\x9B31mLIB)" "\n"
        R"([ INFO   ] Version :       5\x1Bc0)" "\n"
        R"([ INFO   ] Serial Number: QX\x1B]0;TITLE\x07\x1B[2J\x1B[31mRED)" "\n",
        R"(      Barcode: 'E0\x1B[2J\x07\x7F\x9B31mL8')" "\n",
        R"(    Assigned with tape drive: 'A1\x1B[5m\x07\x7F\x85')" "\n",
        R"([ INFO   ] Vendor:         QX\x1B[1m\x07\x7F)" "\n"
        R"([ INFO   ] Product:        EMU\x9B2JTAPE)" "\n"
        R"([ INFO   ] Version :       01\x1B7)" "\n"
        R"([ INFO   ] Serial number: D1\x1B]2;owned\x07\x1B[31m\x7F\x9B0m)" "\n",
        R"([ INFO   ] Manufacturer: \x1B[31mMFG)" "\n" R"([ INFO   ] Serial number: SN\x07\x7F)" "\n",
        R"([ INFO   ] Manufacture date: 2026\x9B2J)" "\n",
        R"([ INFO   ] Last write time: 20261215\x1B[2J)" "\n",
        R"([ INFO   ] Cartridge information:)" "\n" R"([ INFO   ]   Type: QX\x1B[2J\x07\x7F)" "\n"
        R"([ INFO   ]   Format: FMT\x9B31m\x1Bc          )" "\n",
        R"([ INFO   ] Application vendor: \x1B]0;app\x07)" "\n"
        R"([ INFO   ] Application name: app\x9B31m)" "\n" R"([ INFO   ] Application version: 1.0\x07\x7F)" "\n",
        R"([ INFO   ] Text label: label\x1B[2J\x85)" "\n" R"([ INFO   ] Barcode: B\x1Bc)" "\n"
        R"([ INFO   ] Host name: host\x9B31m)" "\n" R"([ INFO   ] Media pool: pool\x1B[0m\x7F)" "\n",
        "Summary:\n" + drive + ": Successful.\n" + changer + ": Successful.\n",
    };
    const std::string console = ProgramTests::WithoutColours(run.console);
    for (const std::string& text : shown) {
        EXPECT_NE(run.log.find(text), std::string::npos) << text << "\n" << run.log;
        EXPECT_NE(console.find(text), std::string::npos) << text;
    }
}

// UTF-8 has no surrogates and one form per character: surrogates' three-byte
// and over-long four-byte forms and the over-long forms of an escape, a C1
// control, a NUL, DEL and a slash in a device's identity each read as U+FFFD,
// never as the character they encode, so the configuration's patterns can be
// matched against them, with the built-in configuration (whose library
// patterns see the changer's vendor) and with one that matches serial numbers.
TEST(ProgramRunTest, IdentitiesWithIllFormedUtf8RunToTheEnd) {
    TestSupport::TempDir dir;
    const std::string serialPatterns = dir.File("tape_devices.xml");
    TestSupport::WriteWholeFile(serialPatterns, "<vord_devices version=\"1\"><library serial=\"QX.*\"/>"
                                                "<drive serial=\"QX.*\"/></vord_devices>");
    const std::string replacement = "\xEF\xBF\xBD";
    for (const std::string& configuration : {std::string(), "--mtx-configuration=" + serialPatterns}) {
        RunOptions options;
        options.scenario = "program/identities_with_ill_formed_utf8.json";
        options.arguments = {"--silent", "--disable-report", "--disable-pause", "--data-size=0"};
        if (!configuration.empty()) options.arguments.push_back(configuration);
        const ProgramRun run = ProgramTests::Run(options);
        EXPECT_EQ(run.exitCode, 0) << configuration << run.log;
        EXPECT_EQ(run.log.find("Cannot match"), std::string::npos) << configuration << run.log;
        std::vector<std::string> names;
        for (const std::string& verdict : Verdicts(run.log)) {
            EXPECT_EQ(verdict.find("FAILED"), std::string::npos) << configuration << verdict;
            names.push_back(verdict.substr(0, verdict.rfind(": ")));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Inquiry", "Inventory", "Moving tape between slots.",
                                                   "Mounting tape.", "Inquiry", "Tape (MAM) attributes.",
                                                   "Unmounting tape.", "Ejecting from changer.", "Inquiry",
                                                   "Tape (MAM) attributes.", "Ejecting tape from drive."}))
            << configuration << run.log;
        const std::string summary = SummaryOf(run.log);
        EXPECT_NE(summary.find("QUORVEX EMU" + replacement + "TAPE 0107 (QX" + replacement + replacement +
                               "9): Successful.\n"),
                  std::string::npos)
            << configuration << summary;
        const std::string changerSerial = "QX" + replacement + "[2J" + replacement + "31m" + replacement + "Z" +
                                          replacement + replacement + "LIB";
        EXPECT_NE(summary.find("ST" + replacement + "K L700 550V (" + changerSerial + "): "), std::string::npos)
            << configuration << summary;
    }
}

// A changer names its drive by serial number; the serial of another drive
// that differs from it only inside a malformed sequence is another serial,
// though both read as the same text once decoded. The library's drive is
// listed under the library, the other drive (found first) on its own.
TEST(ProgramRunTest, DriveSerialsAlikeOnceDecodedPairTheRightDrive) {
    RunOptions options;
    options.scenario = "program/drive_serials_alike_once_decoded.json";
    options.arguments = {"--disable-report", "--disable-pause"};
    options.input = "1\nc\n";
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    const std::string serial = "(QX\xEF\xBF\xBD" "9)";
    EXPECT_NE(run.log.find("\t1. STK L700 550V (XYZZY_A): \n\t\t2. IBM ULT3580-TD8 2160 " + serial +
                           ": \n\n\t3. QUORVEX EMU-TAPE 9 0107 " + serial + ": \n"),
              std::string::npos)
        << run.log;
}

class ProgramReportTest : public ::testing::Test {
protected:
    static constexpr const char* kCredential = "tester:secret-of-the-test";

    RunOptions ReportingRun() {
        RunOptions options;
        options.scenario = "scsi/one_drive.json";
        options.arguments = {"--silent", "--data-size=64k"};
        // yes to sending, a name, the default e-mail, then a key for the pause
        options.input = "y\nAnn\n\nq";
        options.environment = {"QUORVEX_REPORT_ID_URL=" + server.BaseAddress() + "/scripts/get_id.py",
                               "QUORVEX_REPORT_UPLOAD_URL=" + server.BaseAddress() + "/reports/product_feedbacks",
                               "QUORVEX_REPORT_CREDENTIAL=" + std::string(kCredential),
                               "QUORVEX_REPORT_CA_FILE=" + server.CaFile()};
        return options;
    }

    TestSupport::HttpsTestServer server{kCredential};
};

TEST_F(ProgramReportTest, TheUploadedReportEndsWithTheSummary) {
    server.SetGetReply(R"({"status":0,"report_id":41})");
    const ProgramRun run = ProgramTests::Run(ReportingRun());
    EXPECT_EQ(run.exitCode, 0) << run.console;

    std::vector<TestSupport::RecordedRequest> puts;
    for (const TestSupport::RecordedRequest& request : server.Requests())
        if (request.authorized && request.method == "PUT") puts.push_back(request);
    ASSERT_EQ(puts.size(), 2u) << run.console;
    EXPECT_NE(puts[0].body.find("\"reporter\":\"Ann\""), std::string::npos) << puts[0].body;
    EXPECT_TRUE(std::regex_match(puts[1].path, std::regex(R"(/reports/product_feedbacks/41/quorvex_tape_hcl-.*-succ\.txt)")))
        << puts[1].path;
    // The report is the log up to the summary; the question, the prompts and
    // the pause line come after it.
    const std::string& report = puts[1].body;
    ASSERT_EQ(run.log.rfind(report, 0), 0u) << "report:\n" << report << "\nlog:\n" << run.log;
    EXPECT_EQ(report.substr(report.size() - 2), "\n\n");
    EXPECT_NE(report.find("Summary:\n" + kStandaloneDrive + ": Successful.\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Send test results"), std::string::npos);
    EXPECT_NE(run.log.find("Send test results to Quorvex?", report.size()), std::string::npos) << run.log;
}

TEST_F(ProgramReportTest, AnUnreachableServerIsShownOnTheConsoleOnlyAndTheRunEndsNormally) {
    RunOptions options = ReportingRun();
    const std::string closed = "https://127.0.0.1:" + std::to_string(TestSupport::FindClosedLocalPort());
    options.environment[0] = "QUORVEX_REPORT_ID_URL=" + closed + "/scripts/get_id.py";
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.console;
    const std::string console = ProgramTests::WithoutColours(run.console);
    EXPECT_NE(console.find("Error 0xfffffffe"), std::string::npos) << console;
    EXPECT_EQ(run.log.find("Error 0xfffffffe"), std::string::npos) << run.log;
    // The pause still comes after the failed upload.
    EXPECT_EQ(console.substr(console.size() - 23), "Press any key to exit.\n") << console;
}

// Every prompt ends its line in the log with the answer read, so the log and
// the uploaded report say which devices and tests the user chose; the answers
// after the summary (the report question, name and e-mail) are logged but not
// uploaded, and the pause line and its key are on the console only.
TEST_F(ProgramReportTest, TheLogAndTheReportKeepTheAnswers) {
    RunOptions options = ReportingRun();
    options.scenario = "scsi/library_a.json";
    options.arguments = {"--data-size=64k"};
    // Both drives; erase no, attributes as offered, no data, testing as
    // offered; then the report, a name, no e-mail, and a key for the pause.
    options.input = "2,3\nn\n\n0\n\ny\nAnn\n\nZ";
    server.SetGetReply(R"({"status":0,"report_id":42})");
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.console;

    const std::string devices = "check all devices: ";
    const std::string configuring = "Configuring tests for:\n  " + kDrive0 + "\n  " + kDrive1 + "\n";
    const std::string dialog = devices + "2,3\n" + configuring + "Check erasing? [y/N/c]:n\n" +
                               "Check tape attributes? [Y/n/c]:\n" +
                               "Enter size for read/write test. You can use suffixes k,M,G,T(64k): 0\n" +
                               "\n\nAll tests are configured. Perform testing?[Y/n/c]:\n";
    const std::string ending = "Send test results to Quorvex?[Y/n/c]:y\n"
                               "Please enter your name (optional): Ann\n"
                               "Please enter your e-mail (optional): \n";
    EXPECT_NE(run.log.find(dialog), std::string::npos) << run.log;
    EXPECT_TRUE(run.log.ends_with(ending)) << run.log;

    std::string report;
    for (const TestSupport::RecordedRequest& request : server.Requests())
        if (request.authorized && request.method == "PUT" && request.path.ends_with(".txt")) report = request.body;
    EXPECT_NE(report.find(dialog), std::string::npos) << report;
    EXPECT_EQ(report.find("Send test results"), std::string::npos) << report;
    EXPECT_EQ(run.log.rfind(report, 0), 0u) << run.log;

    const std::string console = ProgramTests::WithoutColours(run.console);
    EXPECT_NE(console.find(devices + configuring), std::string::npos) << console;
    EXPECT_TRUE(console.ends_with("Send test results to Quorvex?[Y/n/c]:Please enter your name (optional): "
                                  "Please enter your e-mail (optional): Press any key to exit.\n"))
        << console;
}

// What the report shows is escaped as the console shows it; the metadata's
// summary keeps the devices' texts as read, for its JSON writer to escape.
TEST_F(ProgramReportTest, DeviceTextsAreEscapedInTheReportTextAndKeptInTheMetadata) {
    RunOptions options = ReportingRun();
    options.scenario = "program/device_texts_with_controls.json";
    options.arguments = {"--data-size=0", "--disable-move", "--disable-eject"};
    // The changer and the standalone drive with every question as offered,
    // then the report, a name, no e-mail, and a key for the pause.
    options.input = "1,3\n" + std::string(8, '\n') + "y\nAnn\n\nq";
    server.SetGetReply(R"({"status":0,"report_id":43})");
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0) << run.console;

    std::string metadata;
    std::string report;
    for (const TestSupport::RecordedRequest& request : server.Requests()) {
        if (!request.authorized || request.method != "PUT") continue;
        (request.path.ends_with(".txt") ? report : metadata) = request.body;
    }
    EXPECT_EQ(ForeignControl(report), "");
    EXPECT_NE(report.find(R"(Serial Number: QX\x1B]0;TITLE\x07\x1B[2J\x1B[31mRED)"), std::string::npos) << report;
    EXPECT_NE(metadata.find(R"((QX\u001b]0;TITLE\u0007\u001b[2J\u001b[31mRED): Successful.\n)"), std::string::npos)
        << metadata;
}

TEST(ProgramRunTest, DisableReportAsksNoReportQuestion) {
    RunOptions options;
    options.scenario = "scsi/one_drive.json";
    options.arguments = {"--silent", "--disable-report", "--data-size=64k"};
    options.input = "q";
    const ProgramRun run = ProgramTests::Run(options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.console.find("Send test results"), std::string::npos);
    EXPECT_EQ(run.console.find("Please enter your name"), std::string::npos);
    EXPECT_EQ(ProgramTests::WithoutColours(run.console).substr(run.log.size()), "Press any key to exit.\n");
}

TEST(ProgramTerminalTest, AWholeRunOnATerminalLeavesTheTerminalAsItWas) {
    ProgramTests::TerminalRun run("scsi/one_drive.json", {"--disable-report", "--data-size=64k"});
    ASSERT_TRUE(run.Started());
    run.WaitFor("press Enter to check all devices: ");
    run.Type("\r");
    for (const char* question : {"Check erasing? ", "Check tape attributes? ", "You can use suffixes k,M,G,T",
                                  "Check ejecting from drive? ", "Perform testing?"}) {
        run.WaitFor(question);
        run.Type("\r");
    }
    run.WaitFor("Press any key to exit.");
    run.WaitForKeyWait();
    run.Type("q");
    const ProgramTests::TerminalEnd end = run.Finish();
    EXPECT_EQ(end.exitCode, 0) << run.Seen();
    EXPECT_TRUE(end.settingsRestored);
    EXPECT_EQ(Verdicts(ProgramTests::AsWritten(run.Seen())), kStandaloneVerdicts) << run.Seen();
    // Colours reach the terminal, never the log.
    EXPECT_NE(run.Seen().find("\x1b[0;32m[ PASSED ]"), std::string::npos);
    EXPECT_EQ(run.Log().find('\x1b'), std::string::npos);
}

// The log is written before the screen and unbuffered: what the user saw,
// a prompt without its line end included, is in the log when Ctrl-C ends the run.
TEST(ProgramTerminalTest, CtrlCAtAPromptKeepsThePromptInTheLog) {
    ProgramTests::TerminalRun run("scsi/one_drive.json", {"--disable-report"});
    ASSERT_TRUE(run.Started());
    const std::string prompt = "press Enter to check all devices: ";
    run.WaitFor(prompt);
    run.Interrupt();
    const ProgramTests::TerminalEnd end = run.Finish();
    EXPECT_EQ(end.signal, SIGINT) << run.Seen();
    const std::string log = run.Log();
    ASSERT_TRUE(log.ends_with(prompt)) << log;
    EXPECT_EQ(log, ProgramTests::AsWritten(run.Seen()).substr(0, log.size()));
}

TEST(ProgramTerminalTest, CtrlCDuringATestKeepsEveryLoggedLineAndTheTerminal) {
    ProgramTests::TerminalRun run("program/drive_blocks_after_erase.json",
                                  {"--silent", "--disable-report", "--data-size=64k"});
    ASSERT_TRUE(run.Started());
    // A first Ctrl-C arrives during the fast erase of the basic operations
    // test: the program lets the erase end. The tape driver's next command,
    // switching compression off as the drive opens again, never completes;
    // a second Ctrl-C ends the program at once.
    run.WaitFor("Trying to perform fast erase of tape.");
    run.Interrupt();
    const ProgramTests::TerminalEnd end = run.Finish();
    EXPECT_EQ(end.signal, SIGINT) << run.Seen();
    EXPECT_TRUE(end.settingsRestored);
    const std::string log = run.Log();
    EXPECT_EQ(log, ProgramTests::AsWritten(run.Seen()).substr(0, log.size()));
    const std::string lastLine = "Trying to perform fast erase of tape.\n";
    ASSERT_GE(log.size(), lastLine.size());
    EXPECT_EQ(log.substr(log.size() - lastLine.size()), lastLine) << log;
    EXPECT_NE(log.find("[ TEST   ] Basic operations with tape.\n"), std::string::npos) << log;
}

// On a terminal the echo shows each answer after its prompt, and the log now
// holds it there too: the log reads as the screen did, but for the pause line.
TEST(ProgramTerminalTest, TheLogReadsAsTheTerminalShowedTheRun) {
    ProgramTests::TerminalRun run("scsi/one_drive.json", {"--disable-report", "--data-size=0"});
    ASSERT_TRUE(run.Started());
    const struct {
        const char* prompt;
        const char* typed;
    } answers[] = {{"press Enter to check all devices: ", "1\r"},
                   {"Check erasing? ", "n\r"},
                   {"Check tape attributes? ", "\r"},
                   {"You can use suffixes k,M,G,T", "0\r"},
                   {"Check ejecting from drive? ", "N\r"},
                   {"Perform testing?", "y\r"}};
    for (const auto& answer : answers) {
        run.WaitFor(answer.prompt);
        run.Type(answer.typed);
    }
    run.WaitFor("Press any key to exit.");
    run.WaitForKeyWait();
    run.Type("q");
    const ProgramTests::TerminalEnd end = run.Finish();
    EXPECT_EQ(end.exitCode, 0) << run.Seen();
    const std::string log = run.Log();
    EXPECT_NE(log.find("devices: 1\n"), std::string::npos) << log;
    EXPECT_EQ(ProgramTests::AsWritten(run.Seen()), log + "Press any key to exit.\n");
}

}  // namespace
