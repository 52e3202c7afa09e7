/*
 * Tests the assertion handler: how the setting string becomes an action mask and a log-file flag,
 * and what a failed assertion then does in a child process: whether it writes its report to
 * standard error or the log file, prints a stack, aborts or returns, and where long reports are
 * cut. Library-style assertion failures and a mutex unlocked by a thread that does not own it are
 * checked as well.
 */
#include "core/common/safe_assert.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/mutex.h"
#include "core/common/safe_assert_handler.h"

namespace {

TEST(SafeAssertSettingTest, NumbersAndWordsSelectActions) {
    // From the cases, "log" is 0x04, "abort" 0x20 and "stack" 0x40, which is how "log abort" gives
    // 0x24 and "log stack" 0x44; unset or empty gives the default 0x4E without reading the log
    // file, while blanks alone give 0.
    struct Case {
        const char* value;
        std::uint32_t actions;
        bool readsLogFile;
    } const cases[] = {
        {nullptr, 0x4E, false},
        {"", 0x4E, false},
        {"0x24", 0x24, true},
        {"0X40", 0x40, false},
        {"24", 0x24, true},               // numbers are hexadecimal even without a mark
        {"log abort", 0x24, true},
        {"  log   stack ", 0x44, true},   // runs of spaces separate like one
        {"stack", 0x40, false},
        {"break debug event msgbox", 0x1B, false},
        {"0", kAssertHandlerOff, false},  // not a number above 0, and not a word
        {"LOG", kAssertHandlerOff, false},
        {"log,abort", kAssertHandlerOff, false},
        {"bogus log", kAssertHandlerOff, true},  // later words cannot turn it on again
        {"0x", kAssertHandlerOff, false},
        {"   ", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // readsLogFile is checked apart from actions: "bogus log" turns the handler off and still
        // reads the log file.
        const SafeAssertSetting setting = ParseSafeAssertSetting(c.value);
        EXPECT_EQ(setting.actions, c.actions);
        EXPECT_EQ(setting.readsLogFile, c.readsLogFile);
    }
}

// The settings are read once per process, so each case runs in a fresh child
// process that sets the environment before its first report.
class SafeAssertHandlerTest : public ::testing::Test {
protected:
    // The threadsafe style re-executes the test binary for each death test rather than forking the
    // current process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    static void Configure(const char* actions, const char* logFile = nullptr) {
        if (actions)
            ::setenv("QUORVEX_SAFE_ASSERT", actions, 1);
        else
            ::unsetenv("QUORVEX_SAFE_ASSERT");
        if (logFile)
            ::setenv("QUORVEX_SAFE_ASSERT_LOGFILE", logFile, 1);
        else
            ::unsetenv("QUORVEX_SAFE_ASSERT_LOGFILE");
    }
};

TEST_F(SafeAssertHandlerTest, DefaultWritesMessageAndStackThenContinues) {
    // By default the message line is followed by a stack line starting with "[0x", and
    // SafeAssertFailed returns 1 so the program carries on; exit code 0 confirms that return
    // value.
    EXPECT_EXIT(
        {
            Configure(nullptr);
            std::exit(SafeAssertFailed("x == 1", "core/common/sample", 12) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^Assertion failed: x == 1, file core/common/sample, line 12\n[^\n]*\\[0x");
}

TEST_F(SafeAssertHandlerTest, SettingsWithoutLogWriteNothing) {
    struct Case {
        const char* value;
        int result;
    } const cases[] = {{"0", 0}, {"LOG", 0}, {"log,abort", 0}, {"stack", 1}, {"break", 1}, {"debug event", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EXIT(
            {
                Configure(c.value);
                std::exit(SafeAssertFailed("x", "f", 1) == c.result ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "^$");
    }
}

TEST_F(SafeAssertHandlerTest, LogAndAbortReportsThenAborts) {
    // The report is written before the SIGABRT, so it is still in the captured output.
    EXPECT_EXIT(
        {
            Configure("log abort");
            SafeAssertFailed("p != nullptr", "core/common/sample", 7);
        },
        ::testing::KilledBySignal(SIGABRT), "^Assertion failed: p != nullptr, file core/common/sample, line 7\n");
}

TEST_F(SafeAssertHandlerTest, NumberWithLogReadsTheLogFile) {
    // A relative name, so the parent finds the file the child wrote in the shared working
    // directory; it is removed first so a leftover file cannot pass the test.
    const std::string path = "safe_assert_handler_test.log";
    std::remove(path.c_str());
    // 0x24 is log plus abort given as a number, which, unlike the default, reads the log-file
    // variable: the report goes to the file and standard error holds no "Assertion".
    EXPECT_EXIT(
        {
            Configure("0x24", path.c_str());
            SafeAssertFailed("a < b", "core/common/sample", 3);
        },
        ::testing::KilledBySignal(SIGABRT), ::testing::Not(::testing::HasSubstr("Assertion")));
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
    std::remove(path.c_str());
    EXPECT_STREQ(line, "Assertion failed: a < b, file core/common/sample, line 3\n");
}

TEST_F(SafeAssertHandlerTest, UnopenableLogFileKeepsStandardError) {
    // A log file that cannot be opened falls back to standard error; "$" checks that exactly the
    // one line appears.
    EXPECT_EXIT(
        {
            Configure("log", "/nonexistent-quorvex-dir/assert.log");
            SafeAssertFailed("ok", "f", 5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^Assertion failed: ok, file f, line 5\n$");
}

// The cut leaves 539 characters: 18 for "Assertion failed: " plus 521 of the expression, so the
// file and line part never appears.
TEST_F(SafeAssertHandlerTest, LongMessagesAreCutAt539Characters) {
    EXPECT_EXIT(
        {
            Configure("log");
            const std::string expression(1000, 'a');
            SafeAssertFailed(expression.c_str(), "f", 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^Assertion failed: a{521}\n$");
}

TEST_F(SafeAssertHandlerTest, LibraryAssertionsNameTheProgram) {
    // These forms begin with the program name, common_tests here; a null function name drops that
    // field, and AssertPerrorFail prints the system text for error number 2.
    EXPECT_EXIT(
        {
            Configure("log");
            AssertFail("n > 0", "json.cpp", 42, "Parse");
            AssertFail("n > 0", "json.cpp", 43, nullptr);
            AssertPerrorFail(2, "json.cpp", 44, "Open");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^common_tests: json.cpp:42: Parse: Assertion `n > 0' failed.\n"
        "common_tests: json.cpp:43: Assertion `n > 0' failed.\n"
        "common_tests: json.cpp:44: Open: Unexpected error: No such file or directory.\n$");
}

TEST(SafeAssertMutexTest, UnlockWithoutOwnershipIsReportedOnce) {
    Mutex mutex;
    ::testing::internal::CaptureStderr();
    // Unlocking a mutex this thread never locked is reported on standard error without ending the
    // process, and the mutex stays usable.
    mutex.Unlock();
    const std::string report = ::testing::internal::GetCapturedStderr();
    if (!std::getenv("QUORVEX_SAFE_ASSERT")) {
        EXPECT_THAT(report, ::testing::HasSubstr("Probably unlock from non-owner thread!"));
    }
    mutex.Lock();  // still usable
    mutex.Unlock();
}

}  // namespace
