/*
 * Runs the check harness's test frame, fatal errors, guarded operations and time arithmetic
 * against expected reports and numbers. Each RunTest call gets a body that logs, warns or throws,
 * and the captured report, the CurrentTest pointer and the status recorded in TestResults are
 * compared with what that ending should give. TestResults outlives each test, so every case
 * records under a key built from its own name and the running gtest test's name. The
 * guarded-operation tests check that LastError is filled from a caught error and emptied before a
 * later operation. The clock test moves the emulated host's clock and reads the elapsed time back.
 */
#include "enterprise/rsm/mtx/hcl/check_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "device_tests/tape_data_fixture.h"
#include "emulator/emulator_fixture.h"
#include "hcl/console_redirect.h"

namespace {

// The results map lives for the whole process: every test records under a
// description of its own.
std::string Device(const std::string& name) {
    // With the gtest test name appended, "dev" here becomes "dev
    // ErrorLinesAreRedOnTheConsoleOnlyAndMarkTheRun", so a status left by another test under the
    // same short name is never read back; a device keeps its worst status, so a shared key would
    // hide a later success.
    return name + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The expected lines embed this error only through FormatErrorUtf8, so only its text matters to
// the comparisons.
Common::Error DeviceError(const char* text) { return Common::Error(COMMON_ERROR_SITE, 0x1E30001, text); }

// The message holds the formatted error, a newline and then the literal; the frame shows the
// literal as an untagged line after the "[ ERROR  ] " line.
Hcl::FatalError ErrorAndLiteral(const Common::Error& error, const char* literal) {
    Hcl::MessageBuilder message;
    message << error << std::endl << literal;
    return Hcl::FatalError(message);
}

// One way a test body can end. errorsAsWarnings turns a "[ FAILED ] " result into "[ WARN   ] "
// and kStatusError into kStatusWarning, while the error lines stay the same.
struct FrameCase {
    const char* name;
    bool errorsAsWarnings;
    // Runs inside the frame; writes what it likes and may throw.
    void (*body)(Hcl::TestScope&);
    std::string lines;  // between the "[ TEST   ] " line and the result line
    const char* resultTag;
    std::int32_t recorded;
};

TEST(TestFrameTest, EveryWayABodyEndsGivesItsLinesResultAndRecordedStatus) {
    // Computed once, because both the thrown error and the expected "[ ERROR  ] " lines must carry
    // the same text.
    const std::string errorText = Common::FormatErrorUtf8(DeviceError("Drive not ready."));
    const FrameCase cases[] = {
        {"passes", false, [](Hcl::TestScope& s) { Hcl::LogInfo(s) << "fine" << std::endl; },
         "[ INFO   ] fine\n", "[ PASSED ] ", Hcl::kStatusSuccess},
        {"warns", false, [](Hcl::TestScope& s) { Hcl::LogWarning(s) << "odd" << std::endl; },
         "[ WARN   ] odd\n", "[ PASSED ] ", Hcl::kStatusWarning},
        {"device error", false, [](Hcl::TestScope&) { throw DeviceError("Drive not ready."); },
         "[ ERROR  ] " + errorText + "\n", "[ FAILED ] ", Hcl::kStatusError},
        {"device error as warning", true, [](Hcl::TestScope&) { throw DeviceError("Drive not ready."); },
         "[ ERROR  ] " + errorText + "\n", "[ WARN   ] ", Hcl::kStatusWarning},
        // The empty form: the tag alone.
        {"empty fatal", false, [](Hcl::TestScope&) { throw Hcl::FatalError(); }, "[ ERROR  ] \n",
         "[ FAILED ] ", Hcl::kStatusError},
        {"empty fatal as warning", true, [](Hcl::TestScope&) { throw Hcl::FatalError(); }, "[ ERROR  ] \n",
         "[ WARN   ] ", Hcl::kStatusWarning},
        // The literal after the error text goes on an untagged line of its own.
        {"error and literal", false,
         [](Hcl::TestScope&) { throw ErrorAndLiteral(DeviceError("Drive not ready."), "Failed to erase."); },
         "[ ERROR  ] " + errorText + "\nFailed to erase.\n", "[ FAILED ] ", Hcl::kStatusError},
        {"foreign exception", false, [](Hcl::TestScope&) { throw std::runtime_error("boom"); },
         "[ ERROR  ] Internal error: unknown exception.\n", "[ FAILED ] ", Hcl::kStatusError},
        {"non-class exception", true, [](Hcl::TestScope&) { throw 42; },
         "[ ERROR  ] Internal error: unknown exception.\n", "[ WARN   ] ", Hcl::kStatusWarning},
        {"out of memory", false,
         [](Hcl::TestScope& s) {
             // Written before the throw, this line must still come before the out-of-memory lines
             // in the report.
             Hcl::LogInfo(s) << "started" << std::endl;
             throw std::bad_alloc();
         },
         "[ INFO   ] started\n" + TapeDataTesting::kOutOfMemoryLines, "[ FAILED ] ", Hcl::kStatusError},
        {"out of memory as warning", true, [](Hcl::TestScope&) { throw std::bad_alloc(); },
         TapeDataTesting::kOutOfMemoryLines, "[ WARN   ] ", Hcl::kStatusWarning},
        // A failure after a warning: the error is recorded, not the warning,
        // and nothing after the throw is written.
        {"warning then failure", false,
         [](Hcl::TestScope& s) {
             Hcl::LogWarning(s) << "odd" << std::endl;
             // Fail throws, so the "never" line below must not reach the report.
             Hcl::Fail("Tape is still in the drive after ejecting.");
             Hcl::LogInfo(s) << "never" << std::endl;
         },
         "[ WARN   ] odd\n[ ERROR  ] Tape is still in the drive after ejecting.\n", "[ FAILED ] ",
         Hcl::kStatusError},
    };
    for (const FrameCase& c : cases) {
        const std::string device = Device(c.name);
        // Set inside the body, to prove CurrentTest pointed at the body's own scope while it ran.
        Hcl::TestScope* seen = nullptr;
        // A redirect per case, so Report holds only this case's frame.
        ConsoleRedirect redirect;
        Hcl::RunTest(device.c_str(), "Erase", c.errorsAsWarnings, [&](Hcl::TestScope& scope) {
            seen = Hcl::CurrentTest;
            EXPECT_EQ(seen, &scope) << c.name;
            c.body(scope);
        });
        // The expected frame is a blank line, the "[ TEST   ] Erase" line, the body's lines and
        // the result tag; both sides go through the same WithoutSourcePositions filter so they
        // compare alike.
        EXPECT_EQ(TapeDataTesting::WithoutSourcePositions(redirect.Report()),
                  "\n[ TEST   ] Erase\n" + TapeDataTesting::WithoutSourcePositions(c.lines) + c.resultTag + "\n")
            << c.name;
        EXPECT_NE(seen, nullptr) << c.name;
        // CurrentTest must be reset after RunTest returns, including the cases whose body threw.
        EXPECT_EQ(Hcl::CurrentTest, nullptr) << c.name;
        // at() throws when nothing was recorded for the device, so a missing record fails the
        // test.
        EXPECT_EQ(Hcl::TestResults.at(device), c.recorded) << c.name;
    }
}

// Run with errors as warnings, yet HasErrors must still become true: an error line marks the run
// even when the result is downgraded.
TEST(TestFrameTest, ErrorLinesAreRedOnTheConsoleOnlyAndMarkTheRun) {
    const std::string device = Device("dev");
    ConsoleRedirect redirect;
    Hcl::RunTest(device.c_str(), "Erase", true, [](Hcl::TestScope&) { Hcl::Fail("gone"); });
    EXPECT_NE(redirect.Console().find("\x1b[0;31m[ ERROR  ] \x1b[0mgone\n"), std::string::npos)
        << redirect.Console();
    EXPECT_TRUE(Hcl::HasErrors());
}

// Neither a device's failure nor one test's buffer drops the device's other tests.
TEST(TestFrameTest, AFailedTestDoesNotStopTheNextOne) {
    const struct {
        const char* name;
        void (*body)(Hcl::TestScope&);
    } failures[] = {
        {"device error", [](Hcl::TestScope&) { throw DeviceError("lost"); }},
        {"out of memory", [](Hcl::TestScope&) { throw std::bad_alloc(); }},
    };
    for (const auto& failure : failures) {
        const std::string device = Device(failure.name);
        ConsoleRedirect redirect;
        // The first test fails on purpose; the second, on the same device, must still run and
        // pass.
        Hcl::RunTest(device.c_str(), "Inquiry", false, failure.body);
        bool secondRan = false;
        Hcl::RunTest(device.c_str(), "Erase", false, [&](Hcl::TestScope&) { secondRan = true; });
        EXPECT_TRUE(secondRan) << failure.name;
        EXPECT_TRUE(redirect.Report().ends_with("[ FAILED ] \n\n[ TEST   ] Erase\n[ PASSED ] \n"))
            << failure.name << ": " << redirect.Report();
        // The device keeps its worst status.
        EXPECT_EQ(Hcl::TestResults.at(device), Hcl::kStatusError) << failure.name;
    }
}

// Both the original and its copy show text streamed into the builder after they were made, so they
// share one stream; a default-constructed error's text is empty.
TEST(FatalErrorTest, SharesTheBuildersStreamSoLaterTextIsReported) {
    Hcl::MessageBuilder message;
    message << "first";
    const Hcl::FatalError error(message);
    const Hcl::FatalError copy = error;
    message << " then more";
    EXPECT_EQ(error.GetText(), "first then more");
    EXPECT_EQ(copy.GetText(), "first then more");
    EXPECT_EQ(Hcl::FatalError().GetText(), "");
}

// RunGuarded turns a caught Common::Error into a FatalError whose text is the formatted error, a
// newline and the step's sentence.
TEST(GuardedOperationTest, ACaughtErrorEndsTheTestWithItsTextAndTheStepsSentence) {
    const Common::Error failure = DeviceError("Medium error.");
    try {
        Hcl::RunGuarded([&] { throw failure; }, "Failed to perform the erase operation.");
        FAIL() << "the guarded failure did not end the test";
    } catch (const Hcl::FatalError& error) {
        EXPECT_EQ(error.GetText(), Common::FormatErrorUtf8(failure) + "\nFailed to perform the erase operation.");
    }
    // The slot shares the caught chain rather than a copy of its text.
    EXPECT_EQ(Hcl::LastError.chain, failure.chain);
}

// An error left in LastError by earlier code must be cleared, not rethrown, when the guarded step
// succeeds.
TEST(GuardedOperationTest, AnOldErrorNeverEndsALaterOperation) {
    Hcl::LastError = DeviceError("from an earlier test");
    bool ran = false;
    EXPECT_NO_THROW(Hcl::RunGuarded([&] { ran = true; }, "Failed to inject tape into drive."));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(Hcl::LastError.IsEmpty());
}

// Only Common::Error is turned into a FatalError; bad_alloc and FatalError leave with their own
// types.
TEST(GuardedOperationTest, OtherExceptionsPassToTheFrameUnchanged) {
    EXPECT_THROW(Hcl::RunGuarded([] { throw std::bad_alloc(); }, "Failed to perform the eject operation."),
                 std::bad_alloc);
    EXPECT_THROW(Hcl::RunGuarded([] { throw Hcl::FatalError(); }, "Failed to perform the eject operation."),
                 Hcl::FatalError);
}

// For example 36001100 - 36000900 = 200, and swapping the readings gives -200 rather than a
// wrapped unsigned value.
TEST(ElapsedTimeTest, SignedDifferenceOfTwoReadings) {
    struct Case {
        std::uint64_t startMs, endMs;
        std::int64_t elapsed;
    };
    const Case cases[] = {
        {36000900, 36001100, 200},
        {36001100, 36000900, -200},  // an end before the start stays negative
        {5, 5, 0},
        {0, 6ull * 24 * 3600 * 1000 * 1000, 518400000000},  // beyond 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hcl::ElapsedMilliseconds(c.startMs, c.endMs), c.elapsed) << c.startMs << " -> " << c.endMs;
    }
}

// The speed is bytes * 1000 / milliseconds, with a millisecond count below one taken as one: 1000
// bytes in 3 ms gives 333333, 5 GiB in 2000 ms gives 2684354560, and 131072 bytes in 0 or -7 ms
// gives 131072000.
TEST(ElapsedTimeTest, SpeedNeverDividesByZeroAndKeepsLargeCounts) {
    struct Case {
        std::uint64_t bytes;
        std::int64_t elapsedMs;
        std::uint64_t perSecond;
    };
    const Case cases[] = {
        {64ull << 20, 1000, 64ull << 20},
        {1000, 3, 333333},  // truncated, not rounded
        {5ull << 30, 2000, 2684354560ull},  // 5 GiB: no 32-bit or bytes*1000 overflow
        {5ull << 30, 1, 5368709120000ull},
        {131072, 0, 131072000},  // under a millisecond counts as one
        {131072, -7, 131072000},
        {0, 0, 0},
        {0, 1500, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hcl::BytesPerSecond(c.bytes, c.elapsedMs), c.perSecond) << c.bytes << " in " << c.elapsedMs;
    }
}

class MonotonicClockTest : public Emulator::EmulatedHostTest {};

TEST_F(MonotonicClockTest, ReadsTheSeamsClock) {
    const std::uint64_t start = Hcl::MonotonicNowMilliseconds();
    // Exactly 1234 ms elapses only if MonotonicNowMilliseconds reads the emulated host's clock
    // rather than real time.
    host.Clock().Advance(1234);
    EXPECT_EQ(Hcl::ElapsedMilliseconds(start, Hcl::MonotonicNowMilliseconds()), 1234);
}

}  // namespace
