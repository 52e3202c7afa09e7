#pragma once
// The time one lookup of the device configuration may spend in the
// backtracking matcher. Only that matcher's work can run away, so only it
// spends the time; the linear-time engine's matches are bounded at load and
// left out of it, whatever the machine does meanwhile.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace Rsm {

// The time one lookup (every entry against one device) may spend matching: a
// fixed part and an allowance per entry of the list it walks, so that the
// time grows with the file as ordinary matching does. Ordinary matching takes
// a fraction of it on any machine: an entry's four patterns take a few
// microseconds natively, some ten times that in the 32-bit build under an
// emulator or in the sanitizer build, and identical patterns are matched
// once. Costly patterns make a lookup give up within it.
inline constexpr std::chrono::milliseconds kLookupMatchingTime{800};
inline constexpr std::chrono::microseconds kEntryMatchingTime{100};
inline constexpr std::chrono::nanoseconds LookupMatchingTime(std::size_t entries) {
    return kLookupMatchingTime + static_cast<std::int64_t>(entries) * kEntryMatchingTime;
}

// The clocks the matching time is read from; tests drive their own.
class MatchingClock {
public:
    virtual ~MatchingClock() = default;
    // A time that never goes back and is cheap to read: read often, it says
    // when the time may be spent.
    virtual std::chrono::nanoseconds Now() const = 0;
    // The processor time of the calling thread: a system call, read when Now()
    // says the time may be spent and where a lookup passes from one engine to
    // the other. It tells what the backtracking matcher spent, so that a
    // thread held up (by the scheduler, a stop signal or a suspended machine)
    // neither makes a lookup give up nor lends the backtracking matcher time.
    virtual std::chrono::nanoseconds ThreadTime() const = 0;
};

// The system's monotonic clock and the thread's processor-time clock.
const MatchingClock& SystemMatchingClock();

// What a matcher keeps from one match of a lookup to the next.
class MatcherScratch {
public:
    virtual ~MatcherScratch() = default;
};

// The matching time of one lookup, shared by all the backtracking matches it
// makes. Used by one thread at a time.
class MatchingBudget {
public:
    explicit MatchingBudget(const MatchingClock& clock = SystemMatchingClock(),
                            std::chrono::nanoseconds time = kLookupMatchingTime);
    MatchingBudget(const MatchingBudget&) = delete;
    MatchingBudget& operator=(const MatchingBudget&) = delete;
    ~MatchingBudget();

    // The time the last backtracking match took on the budget's clock, also
    // when it gave up; 0 after a linear-time match.
    std::chrono::nanoseconds LastMatchTime() const { return lastMatchTime_; }

    // For the matchers. A backtracking match is bracketed by the two calls
    // below, and counts its work in between; each false says the time is
    // spent.
    void StartBacktracking();
    bool Charge(std::size_t work);
    bool EndBacktracking();
    // A linear-time match is bracketed by these two: its processor time is
    // left out of the budget, and the wall time it took moves the deadline.
    void StartLinear();
    void EndLinear();
    // The backtracking matcher's working memory, kept for the lookup.
    MatcherScratch* Scratch() const { return scratch_.get(); }
    void KeepScratch(std::unique_ptr<MatcherScratch> scratch) { scratch_ = std::move(scratch); }

private:
    // Reads the clock now; false once the time is spent.
    bool ReadClock();

    const MatchingClock& clock_;
    const std::chrono::nanoseconds time_;
    const std::chrono::nanoseconds startThreadTime_;
    // When Now() may next say the time is spent.
    std::chrono::nanoseconds deadline_;
    // What Now() said last, and when the running match started.
    std::chrono::nanoseconds lastNow_;
    std::chrono::nanoseconds matchStart_{};
    std::chrono::nanoseconds lastMatchTime_{};
    // The processor time left out: that of every run of linear-time matches
    // ended so far. A lookup begins as one, so that a lookup of linear-time
    // matches only reads the thread's clock once.
    std::chrono::nanoseconds leftOut_{};
    // The thread's processor time when the running run of linear-time
    // matches began; empty while the backtracking matcher has the thread.
    std::optional<std::chrono::nanoseconds> linearSince_;
    std::size_t workSinceReading_ = 0;
    std::unique_ptr<MatcherScratch> scratch_;
};

}  // namespace Rsm
