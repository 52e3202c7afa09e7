/*
 * Tests Hcl::ParseCommandLine in-process and through a helper binary. The in-process tests build
 * an argument vector and let Parse put a program path in front of it. They then inspect the
 * returned Options or, through ParseError, the formatted text of the thrown Common::Error. The
 * process tests run the console_helper binary in a fresh temporary directory, so the exit code,
 * the console output with its color codes and the log file left in that directory can all be
 * checked after the parse.
 */
#include "enterprise/rsm/mtx/hcl/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "support/child_process.h"
#include "support/test_paths.h"

namespace {

// ParseCommandLine takes argc/argv as a program receives them, so a program path fills slot 0 and
// the test arguments start at index 1; an empty list therefore gives argc 1.
Hcl::Options Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/quorvex_tape_hcl");
    return Hcl::ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// Returns the formatted error text, or "no error" when parsing succeeds, so a search for an
// expected message fails with readable output instead of passing by accident.
std::string ParseError(std::vector<const char*> arguments) {
    try {
        Parse(std::move(arguments));
    } catch (const Common::Error& error) {
        return Common::FormatErrorUtf8(error);
    }
    return "no error";
}

// With no options, every changer and drive check is on except erase. Pause and report are on,
// silent and check-all are off, the sender fields and configuration path are empty, no per-drive
// settings exist, and the data size is 5 GiB (5 × 2^30 = 5368709120).
TEST(ParseCommandLineTest, DefaultsWithoutOptions) {
    const Hcl::Options options = Parse({});
    EXPECT_TRUE(options.GetPause());
    EXPECT_FALSE(options.GetCheckAllDevices());
    EXPECT_FALSE(options.GetSilent());
    EXPECT_TRUE(options.GetSendReport());
    EXPECT_EQ(options.GetSenderName(), "");
    EXPECT_EQ(options.GetSenderEmail(), "");
    EXPECT_EQ(options.GetMtxConfigurationPath(), u"");
    const Hcl::DeviceTestSettings& settings = options.GetDefaultSettings();
    EXPECT_TRUE(settings.eject);
    ASSERT_TRUE(settings.changer.has_value());
    EXPECT_TRUE(settings.changer->inquiry);
    EXPECT_TRUE(settings.changer->inventory);
    EXPECT_TRUE(settings.changer->move);
    EXPECT_EQ(settings.changer->identifier, Scsi::DeviceIdentifier{});
    ASSERT_TRUE(settings.drive.has_value());
    EXPECT_FALSE(settings.drive->erase);
    EXPECT_EQ(settings.drive->dataSize, 5368709120ull);
    EXPECT_TRUE(settings.drive->tapeAttributes);
    EXPECT_TRUE(settings.drives.empty());
}

// Each pair gives the same option both ways, in either order, and the enable form wins:
// "--enable-tape-attributes --disable-tape-attributes" still leaves tapeAttributes true. Settings
// a case does not name keep their defaults, which is why erase stays false outside the erase
// cases.
TEST(ParseCommandLineTest, EnableWinsOverDisable) {
    struct Case {
        std::vector<const char*> arguments;
        bool erase, tapeAttributes, inventory, move, eject;
    };
    const Case cases[] = {
        {{"--enable-erase"}, true, true, true, true, true},
        {{"--disable-erase"}, false, true, true, true, true},
        {{"--disable-erase", "--enable-erase"}, true, true, true, true, true},
        {{"--disable-tape-attributes"}, false, false, true, true, true},
        {{"--enable-tape-attributes", "--disable-tape-attributes"}, false, true, true, true, true},
        {{"--disable-inventory"}, false, true, false, true, true},
        {{"--disable-inventory", "--enable-inventory"}, false, true, true, true, true},
        {{"--disable-move"}, false, true, true, false, true},
        {{"--enable-move", "--disable-move"}, false, true, true, true, true},
        {{"--disable-eject"}, false, true, true, true, false},
        {{"--disable-eject", "--enable-eject"}, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        const Hcl::Options options = Parse(c.arguments);
        const Hcl::DeviceTestSettings& settings = options.GetDefaultSettings();
        // Only the first argument labels a failure; cases that share it are told apart by their
        // expected values.
        const std::string label = c.arguments[0];
        EXPECT_EQ(settings.drive->erase, c.erase) << label;
        EXPECT_EQ(settings.drive->tapeAttributes, c.tapeAttributes) << label;
        EXPECT_EQ(settings.changer->inventory, c.inventory) << label;
        EXPECT_EQ(settings.changer->move, c.move) << label;
        EXPECT_EQ(settings.eject, c.eject) << label;
        // No case touches inquiry, so it must stay on throughout.
        EXPECT_TRUE(settings.changer->inquiry) << label;
    }
}

// Flags take no value, and the stray "positional" argument does not fail the parse. For
// --sender-email only the first '=' separates option and value, so the value keeps its own '='.
TEST(ParseCommandLineTest, FlagsAndNamedValues) {
    const Hcl::Options options =
        Parse({"--disable-pause", "--check-all-devices", "--silent", "--disable-report", "positional",
               "--sender-name=Ann", "--sender-name=J\xc3\xbcrgen Z", "--sender-email=a=b@example.org",
               "--mtx-configuration=/etc/q/ops.xml"});
    EXPECT_FALSE(options.GetPause());
    EXPECT_TRUE(options.GetCheckAllDevices());
    EXPECT_TRUE(options.GetSilent());
    EXPECT_FALSE(options.GetSendReport());
    EXPECT_EQ(options.GetSenderName(), "J\xc3\xbcrgen Z");  // the last value wins
    EXPECT_EQ(options.GetSenderEmail(), "a=b@example.org");
    EXPECT_EQ(options.GetMtxConfigurationPath(), u"/etc/q/ops.xml");
}

// Sizes accept decimal, 0x hex and suffixed forms with binary multiples, so 2k is 2 × 1024 = 2048
// and 1T is 2^40. An empty value after '=' keeps the 5 GiB default instead of failing.
TEST(ParseCommandLineTest, DataSizeValues) {
    struct Case {
        const char* argument;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"--data-size=0", 0},          {"--data-size=2k", 2048},    {"--data-size=", 5368709120ull},
        {"--data-size=0x100", 256},    {"--data-size=1T", 1ull << 40},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse({c.argument}).GetDefaultSettings().drive->dataSize, c.expected) << c.argument;
}

// Negative, non-numeric and fractional values fail, as do values that do not fit. 16777216T is
// 2^24 × 2^40 = 2^64, which overflows. The decimal value 2^63 is refused too, as is 16777215T,
// which lies between 2^63 and 2^64.
TEST(ParseCommandLineTest, InvalidDataSizeIsRejectedByName) {
    for (const char* argument : {"--data-size=-1", "--data-size=lots", "--data-size=1.5G", "--data-size=16777216T",
                                 "--data-size=16777215T", "--data-size=9223372036854775808",
                                 "--data-size=99999999999999999999"}) {
        const std::string text = ParseError({argument});
        // "--data-size=" is 12 characters long, so this keeps just the raw value that the message
        // must quote.
        const std::string value = std::string(argument).substr(12);
        EXPECT_NE(text.find("The value '" + value + "' of --data-size is not a valid size."), std::string::npos)
            << argument << ": " << text;
    }
}

// Option names are case-sensitive, flags reject "=value", --data-size requires "=value" and a bare
// "--" is not accepted. --help does not stop a later unknown option from failing the parse.
TEST(ParseCommandLineTest, MisspeltOrMisusedOptionsFail) {
    for (std::vector<const char*> arguments : std::vector<std::vector<const char*>>{
             {"--Help"}, {"--bogus"}, {"--silent=1"}, {"--data-size"}, {"--"}, {"--help", "--bogus"}}) {
        EXPECT_NE(ParseError(arguments).find("Failed to parse command line."), std::string::npos) << arguments[0];
    }
}

// The helper is built next to the tests; every process test passes "options" as its first
// argument.
const std::string kHelper = TestPaths::BinaryDir() + "/console_helper";

// --help wins over --silent and ends the run with exit code 0.
TEST(ParseCommandLineProcessTest, HelpGoesToTheConsoleOnlyAndEndsWithExitCodeZero) {
    TestSupport::TempDir dir;
    const std::string earlierLog = "Welcome.\nSummary:\n";
    // A log from an earlier run sits in the working directory; it must come through unchanged,
    // which proves the help text goes to the console only.
    TestSupport::WriteWholeFile(dir.File("quorvex_tape_hcl.txt"), earlierLog);
    const TestSupport::ProcessResult run =
        TestSupport::RunProcess({kHelper, "options", "--silent", "--help"}, dir.Path());
    EXPECT_EQ(run.exitCode, 0);
    const std::string help =
        "Command-line parameters:\n\n"
        "--disable-pause -  Do not pause after all tests. Pausing is useful when the tool runs from Windows Explorer.\n"
        "--help - Display help.\n"
        "--mtx-configuration=<value> - Path to the file with the configuration of SCSI commands.\n"
        "--check-all-devices - Check all devices without deleting them. Specify options starting with 'enable' to "
        "tune the tests.\n"
        "--enable-erase - Enable erase testing. Disabled by default.\n"
        "--disable-erase - Disable erase testing.\n"
        "--data-size - Size of data for reading/writing. To disable, specify 0. You can use suffixes k,M,G,T. By "
        "default 5G.\n"
        "--enable-tape-attributes - Check tape attributes.\n"
        "--disable-tape-attributes - Do not check tape attributes.\n"
        "--enable-move - Check moving of a tape between slots.\n"
        "--disable-move - Do not check moving of a tape between slots.\n"
        "--silent - Do not ask about test configuration (by default). Specify options starting with 'enable' to "
        "tune the tests.\n"
        "--disable-report - Do not send a report to Quorvex. By default, a report is sent.\n"
        "--sender-email - The sender's email address.\n"
        "--sender-name - The sender's name.\n";
    // Color sequences are stripped before the whole text is compared, and the check after this
    // proves option names are printed in green. The welcome line comes before the help list.
    EXPECT_EQ(std::regex_replace(run.output, std::regex("\x1b\\[[0-9;]*m"), ""), "Welcome.\n" + help);
    EXPECT_NE(run.output.find("\x1b[0;32m--help\x1b[0m - Display help.\n"), std::string::npos);
    // The log of the earlier run is left as it was.
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt")), earlierLog);
}

// An unknown option makes the run fail with exit code 255 and print no help. It also writes a new
// log that starts with the welcome line and holds the parse error.
TEST(ParseCommandLineProcessTest, HelpWithAnUnknownOptionFailsInsteadOfHelping) {
    TestSupport::TempDir dir;
    const TestSupport::ProcessResult run =
        TestSupport::RunProcess({kHelper, "options", "--help", "--verbose"}, dir.Path());
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output.find("Command-line parameters:"), std::string::npos);
    const std::string log = TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt"));
    EXPECT_TRUE(log.starts_with("Welcome.\n")) << log;
    EXPECT_NE(log.find("Failed to parse command line."), std::string::npos) << log;
}

}  // namespace
