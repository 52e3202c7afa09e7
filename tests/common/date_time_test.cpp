#include "core/common/date_time.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

DateTime Make(DateTime::Kind kind, int year, int month, int day, int hour, int minute, int second, int ms) {
    DateTime value;
    value.Set(kind, year, month, day, hour, minute, second, ms);
    return value;
}

TEST(DateTimeTest, DifferenceCombinesSecondsAndMilliseconds) {
    const DateTime a = Make(DateTime::kLocal, 2024, 3, 1, 12, 0, 1, 700);
    const DateTime b = Make(DateTime::kLocal, 2024, 3, 1, 12, 0, 0, 200);
    EXPECT_EQ(DateTime::DifferenceInMilliseconds(a, b), 1500);
    EXPECT_EQ(DateTime::DifferenceInMilliseconds(b, a), -1500);

    const DateTime c = Make(DateTime::kLocal, 2024, 3, 1, 12, 0, 0, 900);
    EXPECT_EQ(DateTime::DifferenceInMilliseconds(b, c), -700);  // same seconds
}

TEST(DateTimeTest, UtcValueMatchesTheEpoch) {
    const DateTime epoch = Make(DateTime::kUtc, 1970, 1, 2, 0, 0, 0, 0);
    ASSERT_TRUE(epoch.IsValid());
    EXPECT_EQ(epoch.GetTime(), 86400);
    EXPECT_EQ(epoch.fields.tm_mday, 2);
    EXPECT_EQ(epoch.fields.tm_hour, 0);

    // A UTC value and the local value of the same instant are 0 ms apart.
    const DateTime utc = Make(DateTime::kUtc, 2021, 6, 15, 10, 30, 0, 0);
    std::time_t seconds = utc.GetTime();
    std::tm local{};
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    const DateTime same = Make(DateTime::kLocal, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, 0);
    EXPECT_EQ(DateTime::DifferenceInMilliseconds(utc, same), 0);
}

TEST(DateTimeTest, SetNormalisesFields) {
    const DateTime value = Make(DateTime::kUtc, 2023, 2, 29, 24, 0, 0, 5);  // 29 Feb 2023 24:00 -> 2 Mar
    EXPECT_EQ(value.fields.tm_mon, 2);
    EXPECT_EQ(value.fields.tm_mday, 2);
    EXPECT_EQ(value.fields.tm_hour, 0);
    EXPECT_EQ(value.fields.tm_wday, 4);  // a Thursday
    EXPECT_EQ(value.GetMilliseconds(), 5);
}

TEST(DateTimeTest, NowIsValidLocalTimeWithMilliseconds) {
    const DateTime before = DateTime::Now();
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
    value.SetInvalid(DateTime::kUtc);
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(value.kind, DateTime::kUtc);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(value.GetTime(), 0);
    EXPECT_EQ(value.GetMilliseconds(), 321);
    const std::string report = ::testing::internal::GetCapturedStderr();
    if (!std::getenv("QUORVEX_SAFE_ASSERT")) {
        EXPECT_THAT(report, ::testing::HasSubstr("Assertion failed: IsValid(), file core/common/time/datetime_lx, line 266"));
        EXPECT_THAT(report, ::testing::HasSubstr("Assertion failed: IsValid(), file core/common/time/datetime_lx, line 203"));
    }
}

}  // namespace
