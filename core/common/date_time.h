#pragma once
// A date-time value: the current local time with milliseconds, and the
// difference of two values in milliseconds (transfer speeds, move waits).
#include <cstdint>
#include <ctime>

class DateTime {
public:
    enum Kind : std::uint32_t { kLocal = 1, kUtc = 2 };

    // The current local time.
    static DateTime Now();
    // a - b in milliseconds; validity is not looked at.
    static std::int64_t DifferenceInMilliseconds(const DateTime& a, const DateTime& b);

    // Makes the value valid with the given fields (month 1-12), normalised.
    void Set(Kind kind, int year, int month, int day, int hour, int minute, int second, int millisecond);
    void SetInvalid(Kind kind);

    bool IsValid() const { return valid; }
    // An invalid value is reported through the safe assertion and gives 0.
    std::time_t GetTime() const;
    // An invalid value is reported through the safe assertion; the stored
    // milliseconds are still returned.
    std::int64_t GetMilliseconds() const;

    // Kept as the broken-down form of `time` in the value's kind.
    std::tm fields{};
    std::time_t time = 0;
    std::int64_t milliseconds = 0;
    Kind kind = kLocal;
    bool valid = false;

private:
    void Recompute();
    void RebuildFields();
};
