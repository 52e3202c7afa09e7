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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/common/utf16_string.h"
#include "enterprise/rsm/configuration/impl/matching_budget.h"

namespace Rsm {

// Bytes of the pattern in UTF-8.
inline constexpr std::size_t kLongestDevicePattern = 1024;
// Parentheses open inside one another.
inline constexpr std::uint32_t kDeepestDevicePatternNesting = 32;
// Bytes of all compiled patterns of one configuration, as the engines count
// them, with each pattern's own text and what the load's table keeps for it:
// for the linear-time engine, the memory it is given for the pattern's program
// and for what its matches keep, and what it holds beside that; for the
// backtracking matcher, its compiled form. In the 32-bit build an ordinary
// pattern counts some 4.1 KB (some 450 bytes for one the backtracking
// matcher takes), a sloppy serial pattern some 70 KB, and the
// largest the linear-time engine compiles 11 MB: this takes some 160,000
// entries each with a serial pattern of its own (the bound on instructions
// below stops sloppy ones first), and stays well within what a 32-bit process
// can hold, whatever its lookups match.
inline constexpr std::size_t kLargestCompiledPatterns = 640 * 1024 * 1024;
// Instructions of the linear-time engine's programs for all patterns of one
// configuration. A match walks at most every instruction of its program for
// every byte of the value, so one lookup through a configuration at the bound
// takes at most some c × 4,194,304 × B: B is the longest value, a serial of
// at most 251 bytes as read, 753 once each byte that is not UTF-8 is U+FFFD;
// c, measured natively, is up to 5.5 ns per instruction and byte for ASCII
// classes against one-byte characters and 2.2 ns for U+FFFD: some 6 s against
// 251 bytes, 7 s against 753 (6.4 to 7.0 s measured, 53 to 58 s in the 32-bit
// build under qemu-i386). A sloppy serial pattern (3,300 instructions) takes
// some 1 ms against 255 letters. An ordinary pattern counts some 15
// instructions: this takes some 250,000 entries each with a serial pattern of
// its own, or 1,275 sloppy ones.
inline constexpr std::size_t kMostLinearInstructions = 4 * 1024 * 1024;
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
    // Bytes the pattern holds, its compiled form and its own text, as the load
    // counts them; 0 for an empty pattern.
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
