/*
 * Tests the double-close guard. ParseSafeCloseMode maps the environment value to a mode, and death
 * tests run a second close of one descriptor under each mode. An unset variable means abort, and a
 * set value without a known word means ignore. Words are found anywhere in the value with their
 * case kept, and break wins when both appear. The fixture saves and restores the variable around
 * each test, while fclose on /dev/full and a plain close show that ordinary failures and successes
 * still reach the caller.
 */
#include "core/linex/close_wrappers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(SafeCloseMode, ParsesTheEnvironmentValue) {
    struct Case {
        const char* value;
        Linex::SafeCloseMode mode;
    };
    // 'xxabortxx' gives abort because the word is matched inside the value, while 'Abort' gives
    // ignore because the match keeps case.
    const Case cases[] = {
        {nullptr, Linex::kSafeCloseAbort},       {"", Linex::kSafeCloseIgnore},
        {"abort", Linex::kSafeCloseAbort},       {"xxabortxx", Linex::kSafeCloseAbort},
        {"break", Linex::kSafeCloseBreak},       {"abort,break", Linex::kSafeCloseBreak},
        {"breakabort", Linex::kSafeCloseBreak},  {"Abort", Linex::kSafeCloseIgnore},
        {"BREAK", Linex::kSafeCloseIgnore},      {"ignore", Linex::kSafeCloseIgnore},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Linex::ParseSafeCloseMode(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

// The mode is read before main, so each case runs in a fresh copy of the test
// program started with the variable as it should be.
class CloseWrapperProcess : public testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style re-executes the test binary for each death test, so the child reads
        // the variable set just before it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* value = std::getenv(kVariable);
        hadValue_ = value != nullptr;
        if (hadValue_)
            savedValue_ = value;
    }
    void TearDown() override {
        if (hadValue_)
            setenv(kVariable, savedValue_.c_str(), 1);
        else
            unsetenv(kVariable);
    }
    static void SetMode(const char* value) {
        if (value != nullptr)
            setenv(kVariable, value, 1);
        else
            unsetenv(kVariable);
    }

    static constexpr const char* kVariable = "QUORVEX_SAFE_CLOSE";

private:
    bool hadValue_ = false;
    std::string savedValue_;
};

// Exit code 3 means the setup open or the first close failed, 0 that the second close returned -1
// with EBADF, and 4 anything else. _Exit ends the child without running exit handlers.
void CloseTwice() {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || close(fd) != 0)
        std::_Exit(3);
    errno = 0;
    int result = close(fd);
    std::_Exit(result == -1 && errno == EBADF ? 0 : 4);
}

TEST_F(CloseWrapperProcess, DoubleCloseAbortsByDefault) {
    SetMode(nullptr);
    EXPECT_EXIT(CloseTwice(), testing::KilledBySignal(SIGABRT), "");
    SetMode("abort");
    EXPECT_EXIT(CloseTwice(), testing::KilledBySignal(SIGABRT), "");
}

TEST_F(CloseWrapperProcess, DoubleCloseIsReturnedWhenIgnored) {
    for (const char* value : {"", "ignore"}) {
        SetMode(value);
        EXPECT_EXIT(CloseTwice(), testing::ExitedWithCode(0), "") << value;
    }
}

TEST_F(CloseWrapperProcess, BreakTrapsEvenWhenAbortIsNamedToo) {
    for (const char* value : {"break", "abort break"}) {
        SetMode(value);
        EXPECT_EXIT(CloseTwice(), testing::KilledBySignal(SIGTRAP), "") << value;
    }
}

TEST(CloseWrappers, FailedFinalWriteOfFcloseReachesTheCaller) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    FILE* stream = std::fopen("/dev/full", "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("data that cannot be written", stream);
    errno = 0;
    // Writes to /dev/full fail with ENOSPC, and the buffered text is written only when fclose
    // flushes it, so the error must come back from fclose.
    EXPECT_EQ(std::fclose(stream), EOF);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(CloseWrappers, OrdinaryCloseSucceeds) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(close(fd), 0);
    // After a successful close the descriptor no longer exists, so querying its flags fails.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
