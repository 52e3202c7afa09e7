/*
 * Tests the console helpers in-process. Colour manipulators and ColoredText put escape sequences
 * only on std::cout itself; any other stream gets the plain value. TeeStream sends each line to
 * its console stream and, without colours, into a report string and a log file, and it adds typed
 * answers to the log and report only. Each test that checks colours first makes a ConsoleRedirect,
 * so std::cout writes into a buffer that can be compared. The TeeStream tests share a fixture with
 * a temporary folder and an ostringstream console.
 */
#include "enterprise/rsm/mtx/hcl/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>

#include "console_redirect.h"
#include "support/child_process.h"

namespace {

// The case sequences leave out this byte, so each expected value is kEsc plus the sequence, as in
// "\x1b[0;31m" for Red.
const char kEsc = '\x1b';

TEST(ColorManipulatorTest, WriteSequencesOnlyToTheConsoleStream) {
    struct Case {
        Hcl::StreamManipulator manipulator;
        std::string sequence;
    };
    const Case cases[] = {{Hcl::Red, "[0;31m"},    {Hcl::Green, "[0;32m"}, {Hcl::Blue, "[0;34m"},
                          {Hcl::Yellow, "[0;33m"}, {Hcl::ResetColor, "[0m"}};
    for (const Case& c : cases) {
        // Made inside the loop, so each case's console buffer starts empty.
        ConsoleRedirect redirect;
        std::ostringstream other;
        c.manipulator(std::cout);
        // The same manipulator on a plain ostringstream must write nothing.
        c.manipulator(other);
        EXPECT_EQ(redirect.Console(), kEsc + c.sequence);
        EXPECT_EQ(other.str(), "");
    }
}

TEST(ColoredTextTest, PlainStreamGetsTheValueOnly) {
    ConsoleRedirect redirect;
    std::ostringstream other;
    other << Hcl::ColoredText("5G", Hcl::Green) << Hcl::ColoredText(42, Hcl::Red)
          << Hcl::ColoredText(std::string("x"), Hcl::Blue);
    std::cout << Hcl::ColoredText(7, Hcl::Green);
    EXPECT_EQ(other.str(), "5G42x");
    // Expected console text: green start, the value 7, then the reset.
    EXPECT_EQ(redirect.Console(), std::string(1, kEsc) + "[0;32m7" + kEsc + "[0m");
}

class TeeStreamTest : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
    std::ostringstream console;
};

TEST_F(TeeStreamTest, LogFileAndReportHoldTheConsoleTextWithoutColours) {
    {
        ConsoleRedirect redirect;
        Hcl::TeeStream tee(std::cout, dir.File("log.txt"));
        // WriteTag writes the red tag and a reset, then returns the tee so the rest of the line
        // follows. The report holds only the characters, and the console holds every sequence.
        Hcl::WriteTag(tee, Hcl::kFailedTag) << "device " << 3 << ": " << std::string("gone")
                                            << Hcl::ColoredText("!", Hcl::Red) << std::endl;
        tee << Hcl::Yellow << "plain" << Hcl::ResetColor << std::endl;
        const std::string plain = "[ FAILED ] device 3: gone!\nplain\n";
        EXPECT_EQ(tee.GetReportText(), plain);
        // Flushed at each line end, before the mirror is gone.
        EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("log.txt")), plain);
        const std::string e(1, kEsc);
        EXPECT_EQ(redirect.Console(), e + "[0;31m[ FAILED ] " + e + "[0mdevice 3: gone" + e + "[0;31m!" + e +
                                          "[0m\n" + e + "[0;33mplain" + e + "[0m\n");
    }
}

TEST_F(TeeStreamTest, ConstructionTruncatesAnEarlierLog) {
    TestSupport::WriteWholeFile(dir.File("log.txt"), "old run\n");
    Hcl::TeeStream tee(console, dir.File("log.txt"));
    tee << "new" << std::endl;
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("log.txt")), "new\n");
}

TEST_F(TeeStreamTest, UnwritableLogFileLeavesConsoleAndReportIntact) {
    // The folder does not exist, so the log cannot open; the console and report must still get
    // each line.
    Hcl::TeeStream tee(console, dir.File("missing-folder/log.txt"));
    tee << "line " << 1 << std::endl;
    EXPECT_EQ(console.str(), "line 1\n");
    EXPECT_EQ(tee.GetReportText(), "line 1\n");
}

TEST_F(TeeStreamTest, ByteSizedIntegersAreWrittenInDecimal) {
    Hcl::TeeStream tee(console, dir.File("log.txt"));
    // std::uint8_t and std::int8_t are character types to iostreams, so these checks require the
    // numbers 7 and -2, not raw bytes.
    tee << std::uint8_t{7} << " " << std::int8_t{-2} << " " << std::uint16_t{65535} << std::endl;
    EXPECT_EQ(console.str(), "7 -2 65535\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("log.txt")), "7 -2 65535\n");
}

TEST_F(TeeStreamTest, NullTextWritesNothingAndKeepsTheStreamsUsable) {
    Hcl::TeeStream tee(console, dir.File("log.txt"));
    // A null text must write nothing and leave the stream usable, so "after" still appears in all
    // three outputs.
    tee << static_cast<const char*>(nullptr) << "after" << std::endl;
    EXPECT_EQ(console.str(), "after\n");
    EXPECT_EQ(tee.GetReportText(), "after\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("log.txt")), "after\n");
}

// An answer the user typed ends its prompt's line in the log and the report,
// also when it was read before the log started; the console has the
// terminal's echo instead.
TEST_F(TeeStreamTest, AnswersReachTheLogAndTheReportButNotTheConsole) {
    // With LogStart::Later the file is not written until StartLog. The answer "2,3", recorded
    // earlier, must still reach it.
    Hcl::TeeStream tee(console, dir.File("log.txt"), Hcl::TeeStream::LogStart::Later);
    tee << "Pick: ";
    tee.RecordAnswer("2,3");
    tee.StartLog();
    tee << "Go?";
    // An empty answer still ends the prompt's line, giving "Go?\n".
    tee.RecordAnswer("");
    tee << "Next" << std::endl;
    EXPECT_EQ(console.str(), "Pick: Go?Next\n");
    const std::string recorded = "Pick: 2,3\nGo?\nNext\n";
    EXPECT_EQ(tee.GetReportText(), recorded);
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("log.txt")), recorded);
}

// What the user typed or a pipe delivered is recorded as texts from outside
// are shown: control characters escaped (a NUL does not hide the rest), a
// huge answer cut, any other character kept.
TEST_F(TeeStreamTest, AnswersAreRecordedCutAndEscaped) {
    // A cut answer keeps its first 64 characters and adds "...", 67 characters in all.
    std::string cut(64, 'a');
    cut.append("...");
    const struct {
        const char* name;
        std::string answer;
        std::string recorded;
    } cases[] = {
        {"escape sequences", "\x1b[2J\x1b]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
        {"carriage return of a Windows line end", "bo\r", "bo\\x0D"},
        {"NUL", std::string("a\0\x1b", 3), "a\\x00\\x1B"},
        {"C1 control sequence introducer and DEL", "\xC2\x9B" "2J\x7F", "\\x9B2J\\x7F"},
        {"letters beyond ASCII", "Zo\xC3\xAB \xE6\x97\xA5", "Zo\xC3\xAB \xE6\x97\xA5"},
        {"100,000 characters", std::string(100000, 'a'), cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream shown;
        // Each case makes a new tee on the same path; construction truncates the file, so it holds
        // only this case's line.
        Hcl::TeeStream tee(shown, dir.File("log.txt"));
        tee << "Name: ";
        tee.RecordAnswer(c.answer);
        const std::string expected = "Name: " + c.recorded + "\n";
        EXPECT_EQ(TestSupport::ReadWholeFile(dir.File("log.txt")), expected);
        EXPECT_EQ(tee.GetReportText(), expected);
        // The console gets only the prompt, never the answer.
        EXPECT_EQ(shown.str(), "Name: ");
    }
}

TEST(ColoredTagTest, EveryTagHasElevenCharactersAndItsColour) {
    struct Case {
        const Hcl::ColoredTag* tag;
        const char* text;
        Hcl::StreamManipulator color;
    };
    const Case cases[] = {{&Hcl::kTestTag, "[ TEST   ] ", Hcl::Green},  {&Hcl::kInfoTag, "[ INFO   ] ", Hcl::Blue},
                          {&Hcl::kWarnTag, "[ WARN   ] ", Hcl::Yellow}, {&Hcl::kErrorTag, "[ ERROR  ] ", Hcl::Red},
                          {&Hcl::kPassedTag, "[ PASSED ] ", Hcl::Green}, {&Hcl::kFailedTag, "[ FAILED ] ", Hcl::Red}};
    for (const Case& c : cases) {
        // Each tag text is eleven characters, counting the trailing space; the colour and reset
        // are compared as manipulator values.
        EXPECT_STREQ(c.tag->text, c.text);
        EXPECT_EQ(c.tag->color, c.color) << c.text;
        EXPECT_EQ(c.tag->reset, Hcl::ResetColor) << c.text;
    }
}

}  // namespace
