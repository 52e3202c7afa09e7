/*
 * Holds a date-time as broken-down fields and a time_t that are kept in step. Set stores the
 * fields, and Recompute normalises them through mktime, shifting UTC values by the local offset.
 * RebuildFields then refills the fields from the time_t in the value's kind. Any failed conversion
 * marks the value invalid.
 */
#include "core/common/date_time.h"

#include <sys/time.h>

#include <cmath>

#include "core/common/safe_assert.h"

DateTime DateTime::Now() {
    std::time_t seconds = 0;
    std::int64_t millis = 0;
    timeval now{};
    if (gettimeofday(&now, nullptr) == 0) {
        seconds = now.tv_sec;
        millis = now.tv_usec / 1000;
    } else {
        // Without gettimeofday only whole seconds are known, so the milliseconds stay 0.
        seconds = std::time(nullptr);
    }

    DateTime value;
    std::tm local{};
    if (!localtime_r(&seconds, &local)) {
        value.SetInvalid(kLocal);
        return value;
    }
    value.Set(kLocal, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
              local.tm_sec, static_cast<int>(millis));
    return value;
}

void DateTime::Set(Kind newKind, int year, int month, int day, int hour, int minute, int second, int millisecond) {
    valid = true;
    kind = newKind;
    fields = std::tm{};
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    // These are outputs of mktime and are overwritten when the fields are rebuilt.
    fields.tm_wday = -1;
    fields.tm_yday = -1;
    milliseconds = millisecond;
    Recompute();
}

void DateTime::SetInvalid(Kind newKind) {
    valid = false;
    kind = newKind;
}

void DateTime::Recompute() {
    // A value of -1 lets mktime decide whether daylight saving applies.
    fields.tm_isdst = -1;
    time = std::mktime(&fields);
    if (kind == kUtc && time != static_cast<std::time_t>(-1)) {
        // mktime read the fields as local time; shift by the local offset.
        std::tm utc{};
        std::tm local{};
        if (gmtime_r(&time, &utc) && localtime_r(&time, &local)) {
            local.tm_isdst = 0;
            // In UTC+2 without DST, fields of 12:00 read as local give 10:00 UTC. That instant's
            // UTC fields, read back as local, give 08:00 UTC, so offset is -7200 and time moves on
            // to 12:00 UTC.
            const std::time_t offset = std::mktime(&utc) - std::mktime(&local);
            fields.tm_sec -= static_cast<int>(offset);
            time -= offset;
        }
    }
    valid = time != static_cast<std::time_t>(-1);
    RebuildFields();
}

void DateTime::RebuildFields() {
    std::tm rebuilt{};
    const bool converted = kind == kUtc ? gmtime_r(&time, &rebuilt) != nullptr : localtime_r(&time, &rebuilt) != nullptr;
    if (!converted) {
        valid = false;
        return;
    }
    fields = rebuilt;
}

std::time_t DateTime::GetTime() const {
    if (!IsValid()) {
        SafeAssertFailed("IsValid()", "core/common/time/datetime_lx", 266);
        return 0;
    }
    return time;
}

std::int64_t DateTime::GetMilliseconds() const {
    if (!IsValid()) SafeAssertFailed("IsValid()", "core/common/time/datetime_lx", 203);
    return milliseconds;
}

std::int64_t DateTime::DifferenceInMilliseconds(const DateTime& a, const DateTime& b) {
    const double seconds = std::difftime(a.time, b.time);
    // For a at 10:00:01.200 and b at 10:00:00.900 this gives 1000 + 200 - 900 = 300.
    return static_cast<std::int64_t>(std::trunc(seconds * 1000.0)) + a.milliseconds - b.milliseconds;
}
