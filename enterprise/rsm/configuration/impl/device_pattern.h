#pragma once
// How identity patterns are compiled, shared by the loader's check and the
// matching, so that a pattern accepted at load time is the one matched later.
//
// A pattern comes from a file the user edits and is matched against the few
// dozen bytes of an INQUIRY field. The engine is a backtracking one; what
// keeps a match short is time: one lookup (every entry against one device) may
// spend a bounded time matching, measured while the engine runs, and a match
// that reaches it gives up with a message. Counting the engine's work cannot
// do it: between two of its backtracking steps the engine may check every item
// of a large class against every character of the value. Limits on the steps,
// the depth and the memory of one match stay behind the time as a backstop.
// What compiling may cost is bounded by the pattern's length, by how deep its
// groups nest, and, over a whole configuration, by the size of the compiled
// forms.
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
// Bytes of all compiled patterns of one configuration. A pattern within the
// length bound compiles to at most some 64 KiB and an ordinary one, with the
// engine's callouts, to some 200 bytes: this takes 2,000 of the largest, or
// some 160,000 entries of four ordinary ones.
inline constexpr std::size_t kLargestCompiledPatterns = 128 * 1024 * 1024;
// The time one lookup may spend matching, all its entries together: a costly
// pattern ends within it, and so within a second, however many entries hold
// one. An ordinary lookup takes microseconds, one through the 150,000
// ordinary entries that the bound above admits some 250 ms.
inline constexpr std::chrono::milliseconds kLookupMatchingTime{800};

// A pattern the engine refused, or a match it gave up; the message is the
// engine's own, or ours for the time limit.
class DevicePatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// The matching time of one lookup, shared by all the matches it makes, and the
// engine's working memory for them. Used by one thread at a time.
class MatchingBudget {
public:
    explicit MatchingBudget(const MatchingClock& clock = SystemMatchingClock(),
                            std::chrono::nanoseconds time = kLookupMatchingTime);
    MatchingBudget(const MatchingBudget&) = delete;
    MatchingBudget& operator=(const MatchingBudget&) = delete;
    ~MatchingBudget();

private:
    friend class CompiledDevicePattern;
    struct Engine;
    // Counts `work` (characters walked or items tried) and, every so much of
    // it, reads the clock; false once the time is spent.
    bool Charge(std::size_t work);

    const MatchingClock& clock_;
    const std::chrono::nanoseconds time_;
    const std::chrono::nanoseconds startThreadTime_;
    // When Now() may next say the time is spent.
    std::chrono::nanoseconds deadline_;
    std::size_t workSinceReading_ = 0;
    // Where the engine stood at its last callout, in bytes of the value.
    std::size_t lastPosition_ = 0;
    std::unique_ptr<Engine> engine_;
};

// A pattern compiled once: ECMAScript-like syntax, case-insensitive, covering
// the whole value. The compiled form is only read while matching, so several
// threads may match one pattern at the same time.
class CompiledDevicePattern {
public:
    // Throws DevicePatternError when the engine refuses the pattern,
    // std::bad_alloc when memory runs out.
    explicit CompiledDevicePattern(const String& text);
    CompiledDevicePattern(const CompiledDevicePattern&) = delete;
    CompiledDevicePattern& operator=(const CompiledDevicePattern&) = delete;
    ~CompiledDevicePattern();

    const String& Text() const { return text_; }
    // Bytes of the compiled form; 0 for an empty pattern.
    std::size_t CompiledSize() const;
    // Whether the pattern matches the whole value; an empty pattern matches
    // every value. The match spends the budget's time. Throws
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
    String text_;
    std::unique_ptr<Code> code_;
};

// How many non-empty patterns this process has compiled: a loaded
// configuration compiles each of its patterns once, and its lookups none.
std::size_t DevicePatternsCompiled();

}  // namespace Rsm
