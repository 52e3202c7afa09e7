/*
 * Tests the interactive prompts of Hcl against scripted input. ConsoleRedirect feeds its string as
 * standard input and keeps two records apart. Console() holds what a terminal shows, with the
 * default answer colored and typed answers left to the terminal's echo. Report() holds the plain
 * text for the log and report, with each answer written out as read. Unread() returns whatever
 * input no prompt consumed, which shows that prompts read one line at a time.
 */
#include "enterprise/rsm/mtx/hcl/prompts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "console_redirect.h"
#include "enterprise/rsm/mtx/hcl/size_text.h"

namespace {

const std::string kEsc = "\x1b";

// Wraps text in the green color sequence and the reset sequence that the prompts use to show a
// default.
std::string Green(const std::string& text) { return kEsc + "[0;32m" + text + kEsc + "[0m"; }

// An empty line and the end of input both give the default; only a single y or n, in either case,
// chooses.
TEST(AskYesNoCancelTest, AnswersMapToYesOrNo) {
    struct Case {
        const char* input;
        bool defaultYes;
        bool expected;
    };
    const Case cases[] = {
        {"\n", true, true},   {"\n", false, false}, {"y\n", false, true}, {"Y\n", false, true},
        {"n\n", true, false}, {"N\n", true, false}, {"", true, true},     {"", false, false},  // end of input
    };
    for (const Case& c : cases) {
        ConsoleRedirect redirect(c.input);
        EXPECT_EQ(Hcl::AskYesNoCancel("Q?", c.defaultYes), c.expected) << c.input;
    }
}

TEST(AskYesNoCancelTest, ShowsTheDefaultInGreenOnTheConsoleOnly) {
    ConsoleRedirect redirect("\n\n");
    Hcl::AskYesNoCancel("Send test results to Quorvex?", true);
    Hcl::AskYesNoCancel("Check erasing? ", false);
    // The default letter is capitalized in both records but colored on the console only.
    EXPECT_EQ(redirect.Console(), "Send test results to Quorvex?[" + kEsc + "[0;32mY" + kEsc + "[0m/n/c]:" +
                                      "Check erasing? [y/" + kEsc + "[0;32mN" + kEsc + "[0m/c]:");
    // The log and the report record the empty answer as read: nothing, then
    // the line end.
    EXPECT_EQ(redirect.Report(), "Send test results to Quorvex?[Y/n/c]:\nCheck erasing? [y/N/c]:\n");
}

// An answer must be exactly one letter, so "yes", " y" with a leading blank and "no" are each
// rejected. The prompt repeats until "n", and the line after it stays unread.
TEST(AskYesNoCancelTest, RejectedAnswersRepeatThePrompt) {
    ConsoleRedirect redirect("yes\n y\nno\nn\nleft over\n");
    EXPECT_FALSE(Hcl::AskYesNoCancel("Go?", true));
    const std::string prompt = "Go?[Y/n/c]:";
    EXPECT_EQ(redirect.Report(), prompt + "yes\nIncorrect answer.\n" + prompt + " y\nIncorrect answer.\n" + prompt +
                                     "no\nIncorrect answer.\n" + prompt + "n\n");
    // The terminal echoes what is typed: the console does not repeat it.
    const std::string shown = "Go?[" + Green("Y") + "/n/c]:";
    const std::string rejected = shown + "Incorrect answer.\n";
    EXPECT_EQ(redirect.Console(), rejected + rejected + rejected + shown);
    EXPECT_EQ(redirect.Unread(), "left over\n");
}

TEST(AskYesNoCancelTest, RejectedLastLineWithoutNewlineEndsInTheDefault) {
    // The end of input arrives while the prompt repeats: the default, no loop.
    ConsoleRedirect redirect("maybe");
    // The rejected "maybe" uses up the input, so the repeated prompt reads nothing and returns the
    // default true instead of looping.
    EXPECT_TRUE(Hcl::AskYesNoCancel("Go?", true));
    EXPECT_EQ(redirect.Report(), "Go?[Y/n/c]:maybe\nIncorrect answer.\nGo?[Y/n/c]:\n");
}

using PromptDeathTest = ::testing::Test;

TEST_F(PromptDeathTest, CancelAnswersEndTheProcessWithExitCodeZero) {
    // The threadsafe style runs each death test in a freshly started copy of the test binary, so
    // the redirection begins in a clean process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A cancel answer, in either case, ends the whole process with exit code 0, from the yes/no
    // prompt and from the size prompt alike.
    EXPECT_EXIT(
        {
            ConsoleRedirect redirect("c\n");
            Hcl::AskYesNoCancel("Go?", true);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ConsoleRedirect redirect("C\n");
            Hcl::AskSize("Size", 5);
        },
        ::testing::ExitedWithCode(0), "");
}

// Empty input and end of input give the 5 GiB default. A leading 0x reads as hex and a leading 0
// as octal, so "010" is 8. Fractional and negative answers are rejected, and the next line is read
// instead.
TEST(AskSizeTest, AnswersAndDefaults) {
    struct Case {
        const char* input;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"\n", 5ull << 30}, {"", 5ull << 30}, {"0\n", 0},     {"2G\n", 2147483648ull},
        {"0x10\n", 16},     {"010\n", 8},     {"1.5G\n7\n", 7}, {"-1\n9\n", 9},
    };
    for (const Case& c : cases) {
        ConsoleRedirect redirect(c.input);
        EXPECT_EQ(Hcl::AskSize("Size", 5ull << 30), c.expected) << c.input;
    }
}

// AskDataSize adds the suffix hint to the question and shows the default as "5G". The invalid "x"
// repeats the prompt, and the empty line after it keeps the default.
TEST(AskSizeTest, DataSizePromptAddsTheSuffixHint) {
    ConsoleRedirect redirect("x\n\n");
    EXPECT_EQ(Hcl::AskDataSize("Enter size for read/write test", 5ull << 30), 5ull << 30);
    const std::string prompt = "Enter size for read/write test. You can use suffixes k,M,G,T(5G): ";
    EXPECT_EQ(redirect.Report(), prompt + "x\nIncorrect answer.\n" + prompt + "\n");
    const std::string shown = "Enter size for read/write test. You can use suffixes k,M,G,T(" + Green("5G") + "): ";
    EXPECT_EQ(redirect.Console(), shown + "Incorrect answer.\n" + shown);
}

// An empty line or end of input keeps the default and records only the line end, while a single
// blank is a real answer and is kept. Without a default no parentheses appear. Control bytes are
// returned as read but written to the report as \x escapes (a carriage return as \x0D), and a
// default shown in the prompt is escaped the same way.
TEST(AskTextTest, EmptyAnswerKeepsTheDefault) {
    struct Case {
        const char* input;
        const char* defaultText;
        const char* expected;
        const char* shown;
        const char* recorded;  // what follows the question in the report: the answer as shown
    };
    const Case cases[] = {
        {"\n", "Ann", "Ann", "Please enter your name (optional) (Ann): ", "\n"},
        {"", "Ann", "Ann", "Please enter your name (optional) (Ann): ", "\n"},
        {" \n", "Ann", " ", "Please enter your name (optional) (Ann): ", " \n"},
        {"Bob Marsh\n", "Ann", "Bob Marsh", "Please enter your name (optional) (Ann): ", "Bob Marsh\n"},
        {"\n", "", "", "Please enter your name (optional): ", "\n"},
        {"bo\r\n", "", "bo\r", "Please enter your name (optional): ", "bo\\x0D\n"},
        {"\x1b[31mBob\n", "", "\x1b[31mBob", "Please enter your name (optional): ", "\\x1B[31mBob\n"},
        // A default from the command line is text from outside as well.
        {"\n", "\x1b[2JAnn", "\x1b[2JAnn", "Please enter your name (optional) (\\x1B[2JAnn): ", "\n"},
    };
    for (const Case& c : cases) {
        ConsoleRedirect redirect(c.input);
        EXPECT_EQ(Hcl::AskText("Please enter your name (optional)", c.defaultText), c.expected);
        EXPECT_EQ(redirect.Report(), std::string(c.shown) + c.recorded) << c.input;
        // The console never repeats the answer, so its recorded form must not appear there.
        EXPECT_EQ(redirect.Console().find(c.recorded), std::string::npos) << c.input;
    }
}

// Only the record of a huge answer is cut: the prompt returns it whole.
TEST(AskTextTest, HugeAnswerIsReturnedWholeAndRecordedCut) {
    // All 100000 characters come back, while the report keeps the first 64 followed by "...".
    const std::string name(100000, 'n');
    ConsoleRedirect redirect(name + "\n");
    EXPECT_EQ(Hcl::AskText("Please enter your name (optional)", "Ann"), name);
    EXPECT_EQ(redirect.Report(), "Please enter your name (optional) (Ann): " + std::string(64, 'n') + "...\n");
}

// The set drops duplicates, so "3,1,3" gives {1, 3}. "all", a lone "a", an empty line and end of
// input give an empty set, while "ALL" is not recognized. Blanks around numbers and size suffixes
// are accepted. An entry that does not parse, or is empty, becomes kInvalidSize alongside the
// valid numbers.
TEST(AskDeviceNumbersTest, ParsesCommaSeparatedNumbers) {
    using Set = std::set<std::uint64_t>;
    struct Case {
        const char* input;
        Set expected;
    };
    const Case cases[] = {
        {"3,1,3\n", {1, 3}},
        {"all\n", {}},
        {"a\n", {}},
        {"\n", {}},
        {"", {}},
        {"ALL\n", {Hcl::kInvalidSize}},
        {"1, 2\n", {1, 2}},        // blanks around numbers are accepted
        {" 4 ,5 \n", {4, 5}},
        {"1k\n", {1024}},
        {"2,x\n", {2, Hcl::kInvalidSize}},
        {"2,\n", {2, Hcl::kInvalidSize}},
    };
    for (const Case& c : cases) {
        ConsoleRedirect redirect(c.input);
        EXPECT_EQ(Hcl::AskDeviceNumbers("Pick"), c.expected) << c.input;
        // The choice as typed, so the log and the report say which devices.
        std::string line = c.input;
        // The report ends the answer with a line end even when the input had none.
        if (!line.ends_with('\n')) line += '\n';
        EXPECT_EQ(redirect.Report(), "Pick: " + line);
        EXPECT_EQ(redirect.Console(), "Pick: ");
    }
}

// WaitForKey takes one character from piped input and leaves the rest. At end of input it returns
// at once, even when called again, leaving std::cin at eof.
TEST(WaitForKeyTest, TakesOneCharacterFromAPipeAndReturnsAtTheEnd) {
    {
        ConsoleRedirect redirect("xy");
        Hcl::WaitForKey();
        EXPECT_EQ(redirect.Unread(), "y");
    }
    ConsoleRedirect redirect("");
    Hcl::WaitForKey();
    Hcl::WaitForKey();
    EXPECT_TRUE(std::cin.eof());
}

// Neither the pause line nor the key that answers it reaches the report.
TEST(PauseBeforeExitTest, PauseLineAndKeyGoToTheConsoleOnly) {
    ConsoleRedirect redirect("q\n");
    Hcl::PauseBeforeExit();
    EXPECT_EQ(redirect.Console(), "Press any key to exit.\n");
    EXPECT_EQ(redirect.Report(), "");
}

}  // namespace
