#include "enterprise/rsm/configuration/impl/device_pattern.h"

#include <vector>

namespace Rsm {
namespace {

// A count past every bound; sums and products stop there, so no text can
// overflow them.
constexpr std::size_t kSaturated = kLargestDevicePatternExpansion + 1;

std::size_t Add(std::size_t a, std::size_t b) { return a + b > kSaturated ? kSaturated : a + b; }
std::size_t Multiply(std::size_t a, std::size_t b) { return b != 0 && a > kSaturated / b ? kSaturated : a * b; }

// The size of one level of groups: what it holds so far and the last element,
// which a following counted repetition copies.
struct Level {
    std::size_t size = 0;
    std::size_t last = 0;
};

// Reads a counted repetition "{n}", "{n,}" or "{n,m}" at position; returns the
// number of copies it makes (m, or n + 1 for an open end) and moves past it, or
// returns 0 when the brace starts no repetition (the engine then takes it as
// it does).
std::size_t ReadRepetition(const std::string& pattern, std::size_t& position) {
    std::size_t i = position + 1;
    std::size_t counts[2] = {0, 0};
    bool digits[2] = {false, false};
    int part = 0;
    for (; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c >= '0' && c <= '9') {
            counts[part] = Add(Multiply(counts[part], 10), static_cast<std::size_t>(c - '0'));
            digits[part] = true;
        } else if (c == ',' && part == 0 && digits[0]) {
            part = 1;
        } else if (c == '}' && digits[0]) {
            position = i;
            if (part == 0) return counts[0];
            return digits[1] ? counts[1] : Add(counts[0], 1);
        } else {
            return 0;
        }
    }
    return 0;
}

}  // namespace

void CheckDevicePatternSize(const std::string& pattern) {
    if (pattern.size() > kLongestDevicePattern) {
        throw DevicePatternTooLarge("The pattern is longer than " + std::to_string(kLongestDevicePattern) +
                                    " bytes.");
    }
    const std::string nestingText = "The pattern nests groups deeper than " +
                                    std::to_string(kDeepestDevicePatternNesting) + " levels.";
    std::vector<Level> levels(1);
    // A new element makes the one before it final.
    const auto element = [&levels](std::size_t size) {
        Level& level = levels.back();
        level.size = Add(level.size, level.last);
        level.last = size;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            ++i;
            element(1);
        } else if (c == '[') {
            // A class is one element; an escaped "]" does not end it.
            for (++i; i < pattern.size() && pattern[i] != ']'; ++i)
                if (pattern[i] == '\\') ++i;
            element(1);
        } else if (c == '(') {
            if (levels.size() > kDeepestDevicePatternNesting) throw DevicePatternTooLarge(nestingText);
            levels.emplace_back();
        } else if (c == ')' && levels.size() > 1) {
            const std::size_t group = Add(levels.back().size, levels.back().last);
            levels.pop_back();
            element(group);
        } else if (c == '|') {
            element(0);
        } else if (c == '{') {
            const std::size_t copies = ReadRepetition(pattern, i);
            if (copies != 0) {
                levels.back().last = Multiply(levels.back().last, copies);
            } else {
                element(1);
            }
        } else if (c != '*' && c != '+' && c != '?' && c != '^' && c != '$') {
            element(1);
        }
    }
    std::size_t total = 0;
    for (const Level& level : levels) total = Add(total, Add(level.size, level.last));
    if (total > kLargestDevicePatternExpansion) {
        throw DevicePatternTooLarge("The pattern holds more than " + std::to_string(kLargestDevicePatternExpansion) +
                                    " elements once its counted repetitions are written out.");
    }
}

}  // namespace Rsm
