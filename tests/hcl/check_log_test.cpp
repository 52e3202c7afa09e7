/*
 * Tests the hcl test log: a TestScope writes a "[ TEST   ]" header, its lines are tagged and
 * coloured, and ending the scope writes a closing tag chosen by the worst line and records the
 * worst status for the device in the process-wide TestResults map. The summary functions turn such
 * a map into one line per device, and MessageBuilder collects text whose copies share one text.
 * ConsoleRedirect captures both the plain report text and the coloured console output, so most
 * tests check both.
 */
#include "enterprise/rsm/mtx/hcl/check_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console_redirect.h"
#include "enterprise/rsm/mtx/hcl/message_builder.h"

namespace {

// Escape character that starts the ANSI colour sequences below: "[0;32m" green, "[0;34m" blue,
// "[0;33m" yellow, "[0;31m" red and "[0m" reset.
const std::string kEsc = "\x1b";

// Each test uses descriptions of its own, since the results map lives for the
// whole process.
std::string Device(const std::string& name) {
    // E.g. Device("dev") in LinesCarryTheirTagsAndColours gives "dev
    // LinesCarryTheirTagsAndColours".
    return name + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

enum class Line { Info, Warning, Error };

struct ScopeCase {
    const char* name;
    std::vector<Line> lines;
    bool errorsAsWarnings;
    const char* closingTag;
    std::int32_t recorded;
};

// The closing tag and the record come from the scope's destructor, so the report is read after the
// inner block; in "lenient" an error ends with a warning tag and status.
TEST(TestScopeTest, ClosingTagAndRecordedStatusFollowTheWorstLine) {
    const ScopeCase cases[] = {
        {"clean", {Line::Info}, false, "[ PASSED ] ", Hcl::kStatusSuccess},
        {"warned", {Line::Warning, Line::Info}, false, "[ PASSED ] ", Hcl::kStatusWarning},
        {"failed", {Line::Error}, false, "[ FAILED ] ", Hcl::kStatusError},
        {"lenient", {Line::Error}, true, "[ WARN   ] ", Hcl::kStatusWarning},
        // A later warning must not hide the error before it.
        {"error then warning", {Line::Error, Line::Warning}, false, "[ FAILED ] ", Hcl::kStatusError},
    };
    for (const ScopeCase& c : cases) {
        const std::string device = Device(c.name);
        ConsoleRedirect redirect;
        {
            Hcl::TestScope scope(device.c_str(), "Inquiry", c.errorsAsWarnings);
            for (Line line : c.lines) {
                if (line == Line::Info) Hcl::LogInfo(scope) << "info" << std::endl;
                if (line == Line::Warning) Hcl::LogWarning(scope) << "warning" << std::endl;
                if (line == Line::Error) Hcl::LogError(scope) << "error" << std::endl;
            }
        }
        const std::string report = redirect.Report();
        EXPECT_TRUE(report.starts_with("\n[ TEST   ] Inquiry\n")) << c.name;
        EXPECT_TRUE(report.ends_with("\n" + std::string(c.closingTag) + "\n")) << c.name << report;
        EXPECT_EQ(Hcl::TestResults.at(device), c.recorded) << c.name;
    }
}

TEST(TestScopeTest, LinesCarryTheirTagsAndColours) {
    const std::string device = Device("dev");
    ConsoleRedirect redirect;
    {
        Hcl::TestScope scope(device.c_str(), "Erase");
        Hcl::LogInfo(scope) << "a" << std::endl;
        Hcl::LogWarning(scope) << "b" << std::endl;
    }
    // The report holds no colour codes; on the console only the tag is coloured and then reset.
    EXPECT_EQ(redirect.Report(), "\n[ TEST   ] Erase\n[ INFO   ] a\n[ WARN   ] b\n[ PASSED ] \n");
    EXPECT_EQ(redirect.Console(), "\n" + kEsc + "[0;32m[ TEST   ] " + kEsc + "[0mErase\n" + kEsc +
                                      "[0;34m[ INFO   ] " + kEsc + "[0ma\n" + kEsc + "[0;33m[ WARN   ] " + kEsc +
                                      "[0mb\n" + kEsc + "[0;32m[ PASSED ] " + kEsc + "[0m\n");
}

// A failure may abandon a line half written (its statement threw before the
// line end); the error line that reports it must not run on from that text.
// A line already ended gets no empty line after it.
TEST(TestScopeTest, AnErrorLineStartsALineOfItsOwn) {
    struct Case {
        const char* name;
        const char* before;  // written with the information tag, as is
        const char* report;
        std::string console;
    };
    const Case cases[] = {
        {"after a line left open", "Loading the drive with a tape.",
         "\n[ TEST   ] Load\n[ INFO   ] Loading the drive with a tape.\n[ ERROR  ] Error 0xfff2\n[ FAILED ] \n",
         "Loading the drive with a tape.\n" + kEsc + "[0;31m[ ERROR  ] " + kEsc + "[0mError 0xfff2\n"},
        {"after a whole line", "Loaded.\n",
         "\n[ TEST   ] Load\n[ INFO   ] Loaded.\n[ ERROR  ] Error 0xfff2\n[ FAILED ] \n",
         "Loaded.\n" + kEsc + "[0;31m[ ERROR  ] " + kEsc + "[0mError 0xfff2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string device = Device(c.name);
        ConsoleRedirect redirect;
        {
            Hcl::TestScope scope(device.c_str(), "Load");
            Hcl::LogInfo(scope) << c.before;
            Hcl::LogError(scope) << "Error 0xfff2" << std::endl;
        }
        EXPECT_EQ(redirect.Report(), c.report);
        // The console is searched rather than compared, as it also holds the coloured header and
        // closing lines.
        EXPECT_NE(redirect.Console().find(c.console), std::string::npos) << redirect.Console();
    }
}

// The stored status is only a warning, yet HasErrors still reports true.
TEST(TestScopeTest, ErrorsCountedAsWarningsStillMarkTheRunAsHavingErrors) {
    const std::string device = Device("dev");
    ConsoleRedirect redirect;
    {
        Hcl::TestScope scope(device.c_str(), "Move", true);
        Hcl::LogError(scope) << "slot stuck" << std::endl;
    }
    EXPECT_EQ(Hcl::TestResults.at(device), Hcl::kStatusWarning);
    EXPECT_TRUE(Hcl::HasErrors());
}

TEST(RecordTestResultTest, KeepsTheWorstStatusPerDevice) {
    const std::string device = Device("dev");
    ConsoleRedirect redirect;
    Hcl::TestScope scope(device.c_str(), "t");
    // The recorded status only rises: 0 after 1 leaves 1, and 2 stays through the final 1; the
    // scope itself ends after the check.
    for (std::int32_t status : {1, 0, 2, 1}) Hcl::RecordTestResult(scope, status);
    EXPECT_EQ(Hcl::TestResults.at(device), 2);
}

TEST(SummaryTest, OneLinePerDeviceInByteOrder) {
    // Byte order puts "B drive" (0x42) before "a" (0x61), and "a" before "a drive" as its prefix;
    // by the texts, 0, 1 and 2 read as success, warnings and errors.
    const Hcl::TestResultMap results{{"b drive", 0}, {"B drive", 1}, {"a", 2}, {"a drive", 0}};
    ConsoleRedirect redirect;
    Hcl::PrintSummary(results);
    const std::string expected =
        "B drive: Finished with warnings.\na: Finished with errors.\na drive: Successful.\nb drive: Successful.\n\n";
    EXPECT_EQ(redirect.Report(), expected);
    EXPECT_EQ(Hcl::GetSummaryText(results), expected);
    EXPECT_NE(redirect.Console().find("a: " + kEsc + "[0;31mFinished with errors." + kEsc + "[0m\n"),
              std::string::npos);
}

// With no devices the printout is just the empty closing line and the text form is empty, although
// with devices the text ends with that empty line.
TEST(SummaryTest, EmptyResultsGiveOneEmptyLineAndNoText) {
    ConsoleRedirect redirect;
    Hcl::PrintSummary(Hcl::TestResultMap{});
    EXPECT_EQ(redirect.Report(), "\n");
    EXPECT_EQ(Hcl::GetSummaryText(Hcl::TestResultMap{}), "");
}

// Both scopes record into one entry, which keeps the worse status, so only the warnings line
// appears; GetSummaryText without an argument reads the process-wide map.
TEST(SummaryTest, ScopesOfTwoEqualDevicesShareOneLine) {
    const std::string device = Device("twin");
    ConsoleRedirect redirect;
    { Hcl::TestScope scope(device.c_str(), "one"); }
    {
        Hcl::TestScope scope(device.c_str(), "two");
        Hcl::LogWarning(scope) << "w" << std::endl;
    }
    const std::string summary = Hcl::GetSummaryText();
    EXPECT_NE(summary.find(device + ": Finished with warnings.\n"), std::string::npos);
    EXPECT_EQ(summary.find(device + ": Successful."), std::string::npos);
}

TEST(MessageBuilderTest, CopiesShareOneText) {
    Hcl::MessageBuilder builder;
    Hcl::MessageBuilder copy = builder;
    // The copy was made before any text, yet both append to one text; the uint8_t is written as
    // the number 58, and a null C string adds nothing.
    builder << "Slot " << 12 << " is empty, ASC " << std::uint8_t{0x3A};
    copy << "." << std::endl << static_cast<const char*>(nullptr) << "Next";
    EXPECT_EQ(builder.GetText(), "Slot 12 is empty, ASC 58.\nNext");
    EXPECT_EQ(copy.GetText(), builder.GetText());
}

TEST(MessageBuilderTest, AppendsTheErrorTextForm) {
    const Common::Error error(COMMON_ERROR_SITE, 0x40002, "The end.");
    Hcl::MessageBuilder builder;
    // An error is written in its FormatErrorUtf8 form, which carries its message.
    builder << "Read failed: " << error;
    EXPECT_EQ(builder.GetText(), "Read failed: " + Common::FormatErrorUtf8(error));
    EXPECT_NE(builder.GetText().find("The end."), std::string::npos);
}

}  // namespace
