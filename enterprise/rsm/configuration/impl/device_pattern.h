#pragma once
// How identity patterns are compiled, shared by the loader's check and the
// matching, so that a pattern accepted at load time is the one matched later.
//
// A pattern comes from a file the user edits and is matched against the few
// dozen bytes of an INQUIRY field, so its size is bounded before the engine
// sees it: the engine's parser recurses once per element and per group, and
// counted repetitions are expanded into copies. Matching runs in the engine's
// polynomial mode, which never backtracks: a pattern such as (.*)*(.*)*! takes
// time proportional to the pattern times the value, not exponential in them.
// That mode has no back-references; a pattern holding one is refused.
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
// Elements once every counted repetition is written out: x{3} counts 3.
inline constexpr std::size_t kLargestDevicePatternExpansion = 2048;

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

// Throws DevicePatternTooLarge when the pattern exceeds one of the bounds.
void CheckDevicePatternSize(const std::string& pattern);

// ECMAScript syntax, case-insensitive, polynomial matching; throws
// std::regex_error when the pattern is refused.
inline std::regex CompileDevicePattern(const String& pattern) {
    const std::string text = Common::ToUtf8(pattern);
    CheckDevicePatternSize(text);
    return std::regex(text, std::regex::ECMAScript | std::regex::icase | std::regex_constants::__polynomial);
}

}  // namespace Rsm
