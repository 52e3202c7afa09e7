#pragma once
// How identity patterns are compiled, shared by the loader's check and the
// matching, so that a pattern accepted at load time is the one matched later.
//
// A pattern comes from a file the user edits and is matched against the few
// dozen bytes of an INQUIRY field, so what it may cost is bounded before the
// engine sees it. Matching runs in the engine's polynomial mode, which never
// backtracks: it walks every state of the written-out pattern once per
// character of the value, following empty transitions by recursion, and
// copies the sub-match slots of every group into each character state it
// keeps. So a pattern is refused by its length, by how deep its groups nest
// (the engine's parser recurses per group) and by its cost: the states once
// every counted repetition is written out, plus the slots copied per
// character. That mode has no back-references; a pattern holding one is
// refused.
#include <cstddef>
#include <regex>
#include <string>

#include "core/common/utf16_string.h"

#if !defined(__GLIBCXX__)
#error "identity patterns rely on the polynomial matching mode of libstdc++"
#endif

namespace Rsm {

// Bytes of the pattern in UTF-8.
inline constexpr std::size_t kLongestDevicePattern = 1024;
// Groups open inside one another.
inline constexpr std::size_t kDeepestDevicePatternNesting = 32;
// Steps per character of the value: a state of the written-out pattern is one
// step, and a character state costs as many more as the slots it copies (one
// per group) and their allocation (eight). At this bound the costliest
// patterns match a 255-character value within milliseconds on the product
// build, and a literal of 284 characters, longer than any identity text, is
// still accepted.
inline constexpr std::size_t kCostliestDevicePattern = 2560;

// A pattern refused for its size rather than its syntax; its message says
// which bound it exceeds.
class DevicePatternTooLarge : public std::regex_error {
public:
    explicit DevicePatternTooLarge(std::string message)
        : std::regex_error(std::regex_constants::error_complexity), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The steps per character of the value that matching `pattern` may take, as
// counted against kCostliestDevicePattern (past it the count stops). Throws
// DevicePatternTooLarge when the pattern is too long or nests too deep.
std::size_t DevicePatternCost(const std::string& pattern);

// A pattern compiled once: ECMAScript syntax, case-insensitive, polynomial
// matching. Copies share the compiled form, which is only read while matching,
// so several threads may match one pattern at the same time.
class CompiledDevicePattern {
public:
    // Throws std::regex_error when the pattern is refused, DevicePatternTooLarge
    // when it exceeds one of the bounds.
    explicit CompiledDevicePattern(const String& text);

    const String& Text() const { return text_; }
    // Whether the pattern matches the whole value; an empty pattern matches
    // every value. Throws std::regex_error when the engine gives up.
    bool Matches(const String& value) const;

private:
    String text_;
    std::regex expression_;
};

// How many non-empty patterns this process has compiled: a loaded
// configuration compiles each of its patterns once, and its lookups none.
std::size_t DevicePatternsCompiled();

}  // namespace Rsm
