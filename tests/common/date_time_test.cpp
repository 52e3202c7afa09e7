/*
 * Checks DateTime: building values from calendar fields as UTC or local time, normalising
 * out-of-range fields, reading the current time, and the millisecond difference between two
 * values. UTC values are checked under several time zones set through TZ, because their seconds
 * must not depend on the local offset. An invalid value's getters are expected to write an
 * assertion report to standard error and still return a value.
 */
#include "core/common/date_time.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Builds a value through Set, which takes a full year and a one-based month and normalises the
// fields, as SetNormalisesFields shows.
DateTime Make(DateTime::Kind kind, int year, int month, int day, int hour, int minute, int second, int ms) {
    DateTime value;
    value.Set(kind, year, month, day, hour, minute, second, ms);
    return value;
}

TEST(DateTimeTest, DifferenceCombinesSecondsAndMilliseconds) {
    const DateTime a = Make(DateTime::kLocal, 2024, 3, 1, 12, 0, 1, 700);
    const DateTime b = Make(DateTime::kLocal, 2024, 3, 1, 12, 0, 0, 200);
    // 1.700 s minus 0.200 s is one whole second plus 500 ms, so 1500; swapping the arguments only
    // flips the sign.
    EXPECT_EQ(DateTime::DifferenceInMilliseconds(a, b), 1500);
    EXPECT_EQ(DateTime::DifferenceInMilliseconds(b, a), -1500);

    const DateTime c = Make(DateTime::kLocal, 2024, 3, 1, 12, 0, 0, 900);
    // 200 ms minus 900 ms gives -700 with no whole second between them.
    EXPECT_EQ(DateTime::DifferenceInMilliseconds(b, c), -700);  // same seconds
}

// Sets TZ for one scope and puts the previous value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The old value is copied into a string because setenv may reuse the storage getenv
        // pointed to; an unset TZ leaves saved_ empty, so the destructor unsets TZ again.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is refused so that TZ is restored only once per scope.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// A UTC value is corrected by the local offset, so zones east and west of UTC,
// with and without daylight saving, must all give the same instant.
TEST(DateTimeTest, UtcValueMatchesTheEpochInEveryTimeZone) {
    // In POSIX TZ strings a negative offset such as -3 lies east of UTC, and the rule parts add
    // daylight saving; in June the New Zealand zone is in winter while the EST zone is in summer.
    for (const char* zone : {"UTC0", "XYZ-3", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        SCOPED_TRACE(zone);
        const ScopedTimeZone scope(zone);
        const DateTime epoch = Make(DateTime::kUtc, 1970, 1, 2, 0, 0, 0, 0);
        ASSERT_TRUE(epoch.IsValid());
        // One day after the epoch is 86400 seconds in every zone, and the fields stay in UTC
        // rather than being shifted to local time.
        EXPECT_EQ(epoch.GetTime(), 86400);
        EXPECT_EQ(epoch.fields.tm_mday, 2);
        EXPECT_EQ(epoch.fields.tm_hour, 0);

        const DateTime summer = Make(DateTime::kUtc, 2021, 6, 15, 10, 30, 0, 0);  // 2021-06-15T10:30:00Z
        EXPECT_EQ(summer.GetTime(), 1623753000);
        EXPECT_EQ(summer.fields.tm_hour, 10);
        EXPECT_EQ(summer.fields.tm_min, 30);

        // The local value of the same instant is 0 ms away.
        std::time_t seconds = summer.GetTime();
        std::tm local{};
        // localtime_r splits the instant into the scoped zone's wall-clock fields; built back as a
        // local value, they must give the same seconds.
        ASSERT_NE(localtime_r(&seconds, &local), nullptr);
        const DateTime same = Make(DateTime::kLocal, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec, 0);
        EXPECT_EQ(same.GetTime(), seconds);
        EXPECT_EQ(DateTime::DifferenceInMilliseconds(summer, same), 0);
    }
}

TEST(DateTimeTest, SetNormalisesFields) {
    // 2023 has no 29 February, so the date rolls to 1 March, and hour 24 rolls on to 00:00 on 2
    // March; tm_mon counts from zero, so 2 is March.
    const DateTime value = Make(DateTime::kUtc, 2023, 2, 29, 24, 0, 0, 5);  // 29 Feb 2023 24:00 -> 2 Mar
    EXPECT_EQ(value.fields.tm_mon, 2);
    EXPECT_EQ(value.fields.tm_mday, 2);
    EXPECT_EQ(value.fields.tm_hour, 0);
    EXPECT_EQ(value.fields.tm_wday, 4);  // a Thursday
    EXPECT_EQ(value.GetMilliseconds(), 5);
}

TEST(DateTimeTest, NowIsValidLocalTimeWithMilliseconds) {
    const DateTime before = DateTime::Now();
    // The reference second is read between the two calls, so before can lag it by at most one tick
    // of the seconds.
    const std::time_t reference = std::time(nullptr);
    const DateTime after = DateTime::Now();
    ASSERT_TRUE(before.IsValid());
    EXPECT_EQ(before.kind, DateTime::kLocal);
    EXPECT_GE(before.GetMilliseconds(), 0);
    EXPECT_LT(before.GetMilliseconds(), 1000);
    EXPECT_LE(std::llabs(static_cast<long long>(before.GetTime() - reference)), 1);
    EXPECT_GE(DateTime::DifferenceInMilliseconds(after, before), 0);
}

TEST(DateTimeTest, GettersOfAnInvalidValueReportAndGoOn) {
    DateTime value = Make(DateTime::kLocal, 2024, 1, 1, 0, 0, 0, 321);
    // SetInvalid changes the kind and the validity, but it keeps the milliseconds 321, as the
    // getter below shows.
    value.SetInvalid(DateTime::kUtc);
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(value.kind, DateTime::kUtc);

    ::testing::internal::CaptureStderr();
    // Each getter reports the failed validity check on standard error and still returns: seconds
    // 0, milliseconds unchanged.
    EXPECT_EQ(value.GetTime(), 0);
    EXPECT_EQ(value.GetMilliseconds(), 321);
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The report text is checked only when this environment variable is unset.
    if (!std::getenv("QUORVEX_SAFE_ASSERT")) {
        EXPECT_THAT(report, ::testing::HasSubstr("Assertion failed: IsValid(), file core/common/time/datetime_lx, line 266"));
        EXPECT_THAT(report, ::testing::HasSubstr("Assertion failed: IsValid(), file core/common/time/datetime_lx, line 203"));
    }
}

}  // namespace
