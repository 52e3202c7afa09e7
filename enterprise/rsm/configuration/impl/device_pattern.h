#pragma once
// How identity patterns are compiled, shared by the loader's check and the
// matching, so that a pattern accepted at load time is the one matched later.
//
// A pattern comes from a file the user edits and is matched against the few
// dozen bytes of an INQUIRY field. Patterns that need nothing only a
// backtracking matcher can do (letters, escapes of characters and classes,
// classes, groups, alternatives, repetitions) are translated for the
// linear-time engine, whose matches take time in proportion to the value
// times the compiled pattern, whatever the pattern, and which refuses at
// compile time a pattern whose program would be too large. Every other
// pattern is matched by the backtracking matcher, which reads the matching
// time while it runs and gives up once that is spent. Counting the engine's
// work cannot bound that: between two of its backtracking steps the engine
// may check every item of a large class against every character of the
// value. Limits on the steps, the depth and the memory of one match stay
// behind the time as a backstop. What compiling may cost is bounded by the
// pattern's length, by how deep its groups nest, and, over a whole
// configuration, by the size of the compiled forms.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/common/utf16_string.h"

namespace Rsm {

// Bytes of the pattern in UTF-8.
inline constexpr std::size_t kLongestDevicePattern = 1024;
// Parentheses open inside one another.
inline constexpr std::uint32_t kDeepestDevicePatternNesting = 32;
// Bytes of all compiled patterns of one configuration, as the engines count
// them: for the linear-time engine, the memory it is given for the pattern's
// program and for what its matches keep, and what it holds beside that. An
// ordinary pattern counts some 3.7 KB (200 bytes for one the backtracking
// matcher takes), a sloppy serial pattern some 70 KB, and the largest the
// linear-time engine compiles 8 MB: this takes some 180,000 entries each with
// a serial pattern of its own, or 9,000 sloppy ones, and stays well within
// what a 32-bit process can hold, whatever its lookups match.
inline constexpr std::size_t kLargestCompiledPatterns = 640 * 1024 * 1024;
// Instructions of the linear-time engine's programs for all patterns of one
// configuration. A match walks at most every instruction of its program for
// every byte of the value, some 4 ns natively per instruction and byte on the
// costliest shapes, so one lookup through a configuration at the bound takes
// at most some 17 s against a value of 1,020 bytes (5.5 s measured), and a
// sloppy serial pattern (3,300 instructions) some 1 ms against 255 letters.
// An ordinary pattern counts some 15 instructions: this takes some 250,000
// entries each with a serial pattern of its own, or 1,270 sloppy ones.
inline constexpr std::size_t kMostLinearInstructions = 4 * 1024 * 1024;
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

// A pattern the engine refused, or a match it gave up; the message is the
// engine's own, or ours for the time limit.
class DevicePatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A match given up because the lookup's matching time was spent.
class MatchingTimeSpentError : public DevicePatternError {
public:
    MatchingTimeSpentError() : DevicePatternError("matching time limit exceeded") {}
};

// The clocks the matching time is read from; tests drive their own.
class MatchingClock {
public:
    virtual ~MatchingClock() = default;
    // A time that never goes back and is cheap to read: read often, it says
    // when the time may be spent.
    virtual std::chrono::nanoseconds Now() const = 0;
    // The processor time of the calling thread: read when Now() says the time
    // is spent, it tells whether matching spent it, so that a thread held up
    // (by the scheduler, a stop signal or a suspended machine) does not make a
    // lookup give up.
    virtual std::chrono::nanoseconds ThreadTime() const = 0;
};

// The system's monotonic clock and the thread's processor-time clock.
const MatchingClock& SystemMatchingClock();

// The matching time of one lookup, shared by all the backtracking matches it
// makes, and the engine's working memory for them. The linear-time engine's
// matches are left out of it: they never give up, and the time they take
// is not charged to the backtracking matches around them. Used by one thread
// at a time.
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

private:
    friend class CompiledDevicePattern;
    struct Engine;
    // Counts `work` (characters walked or items tried) and, every so much of
    // it, reads the clock; false once the time is spent.
    bool Charge(std::size_t work);
    // Reads the clock now; false once the time is spent.
    bool ReadClock();
    // Brackets one match: its time is from one to the other.
    void StartMatch();
    void EndMatch();
    // After a linear-time match: the time since the clock was last read is
    // left out of the budget.
    void LeaveOut();

    const MatchingClock& clock_;
    const std::chrono::nanoseconds time_;
    const std::chrono::nanoseconds startThreadTime_;
    // When Now() may next say the time is spent.
    std::chrono::nanoseconds deadline_;
    // What Now() said last, and when the running match started.
    std::chrono::nanoseconds lastNow_;
    std::chrono::nanoseconds matchStart_{};
    std::chrono::nanoseconds lastMatchTime_{};
    // The time left out, which the thread's processor time read later holds.
    std::chrono::nanoseconds leftOut_{};
    std::size_t workSinceReading_ = 0;
    // Where the engine stood at its last callout, in bytes of the value.
    std::size_t lastPosition_ = 0;
    std::unique_ptr<Engine> engine_;
};

// Which engine matches a pattern.
enum class PatternMatcher {
    // The linear-time engine for every pattern the translation reads, else
    // the backtracking matcher.
    Chosen,
    // Backtracking whatever the pattern, to compare the two.
    Backtracking,
};

// A pattern compiled once: ECMAScript-like syntax, case-insensitive, covering
// the whole value. Several threads may match one pattern at the same time.
class CompiledDevicePattern {
public:
    // Throws DevicePatternError when the engine refuses the pattern,
    // std::bad_alloc when memory runs out.
    explicit CompiledDevicePattern(const String& text, PatternMatcher matcher = PatternMatcher::Chosen);
    CompiledDevicePattern(const CompiledDevicePattern&) = delete;
    CompiledDevicePattern& operator=(const CompiledDevicePattern&) = delete;
    ~CompiledDevicePattern();

    const String& Text() const { return text_; }
    // Bytes of the compiled form; 0 for an empty pattern.
    std::size_t CompiledSize() const;
    // Whether the backtracking matcher matches it, whatever the value.
    bool Backtracks() const;
    // The instructions of the linear-time engine's program for it, which its
    // matches may each walk once per byte of the value; 0 for a pattern the
    // backtracking matcher takes.
    std::size_t LinearInstructions() const;
    // Whether the pattern matches the whole value; an empty pattern matches
    // every value. A backtracking match spends the budget's time; a
    // linear-time one answers whatever the budget holds. Throws
    // DevicePatternError when the engine gives up (the time spent, one of its
    // limits reached, or a value that is not valid UTF-8), std::bad_alloc when
    // memory runs out.
    bool Matches(const String& value, MatchingBudget& budget) const;
    // The same with the value in UTF-8, as a lookup converts each value once.
    bool MatchesUtf8(std::string_view value, MatchingBudget& budget) const;
    // The same with a budget of its own on the system's clocks.
    bool Matches(const String& value) const;

private:
    struct Code;
    bool MatchLinear(std::string_view utf8) const;
    bool MatchBacktracking(std::string_view utf8, MatchingBudget& budget) const;

    String text_;
    std::unique_ptr<Code> code_;
};

// How many non-empty patterns this process has compiled: a loaded
// configuration compiles each of its patterns once, and its lookups none.
std::size_t DevicePatternsCompiled();

}  // namespace Rsm
