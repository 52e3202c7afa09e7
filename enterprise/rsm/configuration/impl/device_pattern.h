#pragma once
// How identity patterns are compiled, shared by the loader's check and the
// matching, so that a pattern accepted at load time is the one matched later.
//
// A pattern comes from a file the user edits and is matched against the few
// dozen bytes of an INQUIRY field. The engine is a backtracking one that counts
// its own work: every match runs under limits on its backtracking steps, its
// depth and its memory, and gives up with a message rather than run on. What
// compiling may cost is bounded by the pattern's length, by how deep its groups
// nest, and, over a whole configuration, by the size of the compiled forms.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/common/utf16_string.h"

namespace Rsm {

// Bytes of the pattern in UTF-8.
inline constexpr std::size_t kLongestDevicePattern = 1024;
// Parentheses open inside one another.
inline constexpr std::uint32_t kDeepestDevicePatternNesting = 32;
// Bytes of all compiled patterns of one configuration. A pattern within the
// length bound compiles to at most some 64 KiB and an ordinary one to some
// 130 bytes: this takes 2,000 of the largest, or 200,000 entries of four
// ordinary ones.
inline constexpr std::size_t kLargestCompiledPatterns = 128 * 1024 * 1024;

// A pattern the engine refused, or a match it gave up; the message is the
// engine's own.
class DevicePatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    // every value. Throws DevicePatternError when the engine gives up (one of
    // its limits reached, or a value that is not valid UTF-8), std::bad_alloc
    // when memory runs out.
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
