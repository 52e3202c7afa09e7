#include "enterprise/rsm/configuration/impl/device_pattern.h"

#include <atomic>
#include <vector>

namespace Rsm {
namespace {

std::atomic<std::size_t> patternsCompiled{0};

// A count past the bound; sums and products stop there, so no text can
// overflow them.
constexpr std::size_t kSaturated = kCostliestDevicePattern + 1;

std::size_t Add(std::size_t a, std::size_t b) { return a + b > kSaturated ? kSaturated : a + b; }
std::size_t Multiply(std::size_t a, std::size_t b) { return b != 0 && a > kSaturated / b ? kSaturated : a * b; }

// A lookahead runs the rest of the value through what it holds, from every
// character it is reached at: its states cost once per character of the
// longest identity text (a unit serial number, at most 255 bytes).
constexpr std::size_t kLookaheadWeight = 256;

// What a piece of the pattern adds to the engine's written-out automaton: all
// its states, and among them those that consume a character (each keeps a
// copy of the sub-match slots for the next character).
struct Size {
    std::size_t states = 0;
    std::size_t matchers = 0;
};

Size operator+(Size a, Size b) { return {Add(a.states, b.states), Add(a.matchers, b.matchers)}; }
Size operator*(Size a, std::size_t copies) { return {Multiply(a.states, copies), Multiply(a.matchers, copies)}; }

constexpr Size kMatcher{1, 1};
// What a character state costs besides the slots of the pattern's groups: the
// slots of the whole match, of the text before and after it, and the
// allocation that holds them.
constexpr std::size_t kCharacterStateCopy = 8;
// Empty transitions the engine inserts: the end of every alternative, the
// fork and the join of an alternation, a group's begin and end.
constexpr Size kEmpty{1, 0};

enum class GroupKind { Whole, Capturing, NonCapturing, Lookahead };

// One level of groups: the terms before the last, and the last term, which a
// following quantifier applies to.
struct Level {
    GroupKind kind = GroupKind::Whole;
    Size done;
    Size last;

    void Term(Size size) {
        done = done + last;
        last = size;
    }
    // Every alternative ends in an empty state.
    Size Content() const { return done + last + kEmpty; }
};

// Reads a counted repetition "{n}", "{n,}" or "{n,m}" at position; gives the
// copies of its operand the engine keeps (it clones the operand once per
// needed copy and keeps the original besides) and the states it adds, and
// moves past it. Gives false when the brace starts no repetition (the engine
// then refuses the pattern).
bool ReadRepetition(const std::string& pattern, std::size_t& position, std::size_t& copies, Size& added) {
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
            if (part == 0) {
                copies = Add(counts[0], 1);
                added = kEmpty * 2;
            } else if (!digits[1]) {
                // n copies, then one more under a star.
                copies = Add(counts[0], 2);
                added = kEmpty * 3;
            } else {
                // Each optional copy has its own fork.
                copies = Add(counts[1], 1);
                added = kEmpty * Add(counts[1], 2);
            }
            return true;
        } else {
            return false;
        }
    }
    return false;
}

// Moves past a bracket expression opening at position to its closing "]", as
// the engine reads it: an escape takes the next character, and "[:", "[."
// and "[=" open a name that only ":]", ".]" or "=]" close.
void SkipBracket(const std::string& pattern, std::size_t& position) {
    std::size_t i = position + 1;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    for (; i < pattern.size() && pattern[i] != ']'; ++i) {
        if (pattern[i] == '\\') {
            ++i;
        } else if (pattern[i] == '[' && i + 1 < pattern.size() &&
                   (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            const char close[] = {pattern[i + 1], ']', '\0'};
            const std::size_t end = pattern.find(close, i + 2);
            i = end == std::string::npos ? pattern.size() : end + 1;
        }
    }
    position = i;
}

}  // namespace

std::size_t DevicePatternCost(const std::string& pattern) {
    if (pattern.size() > kLongestDevicePattern) {
        throw DevicePatternTooLarge("The pattern is longer than " + std::to_string(kLongestDevicePattern) +
                                    " bytes.");
    }
    std::vector<Level> levels(1);
    std::size_t groups = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        Level& level = levels.back();
        if (c == '\\') {
            // An escape is one character state; a word boundary is none, but
            // costs as much.
            ++i;
            level.Term(kMatcher);
        } else if (c == '[') {
            SkipBracket(pattern, i);
            level.Term(kMatcher);
        } else if (c == '(') {
            if (levels.size() > kDeepestDevicePatternNesting) {
                throw DevicePatternTooLarge("The pattern nests groups deeper than " +
                                            std::to_string(kDeepestDevicePatternNesting) + " levels.");
            }
            GroupKind kind = GroupKind::Capturing;
            if (i + 2 < pattern.size() && pattern[i + 1] == '?') {
                kind = pattern[i + 2] == ':' ? GroupKind::NonCapturing : GroupKind::Lookahead;
                i += 2;
            } else {
                ++groups;
            }
            levels.push_back(Level{kind, {}, {}});
        } else if (c == ')' && levels.size() > 1) {
            const Level group = levels.back();
            levels.pop_back();
            Size size = group.Content();
            if (group.kind == GroupKind::Capturing) size = size + kEmpty * 2;
            if (group.kind == GroupKind::NonCapturing) size = size + kEmpty;
            if (group.kind == GroupKind::Lookahead) size = size * kLookaheadWeight + kEmpty * 2;
            levels.back().Term(size);
        } else if (c == '|') {
            level.done = level.Content() + kEmpty * 2;
            level.last = {};
        } else if (c == '*' || c == '+') {
            level.last = level.last + kEmpty;
        } else if (c == '?') {
            level.last = level.last + kEmpty * 2;
        } else if (c == '{') {
            std::size_t copies = 0;
            Size added;
            if (ReadRepetition(pattern, i, copies, added)) {
                level.last = level.last * copies + added;
            } else {
                level.Term(kMatcher);
            }
        } else if (c == '^' || c == '$') {
            level.Term(kEmpty);
        } else {
            level.Term(kMatcher);
        }
    }
    // Groups left open are refused by the engine; they are counted as closed.
    Size whole;
    for (const Level& level : levels) whole = whole + level.Content();
    whole = whole + kEmpty * 3;
    return Add(whole.states, Multiply(whole.matchers, Add(groups, kCharacterStateCopy)));
}

CompiledDevicePattern::CompiledDevicePattern(const String& text) : text_(text) {
    if (text_.empty()) return;
    const std::string utf8 = Common::ToUtf8(text_);
    if (DevicePatternCost(utf8) > kCostliestDevicePattern) {
        throw DevicePatternTooLarge("The pattern takes more than " + std::to_string(kCostliestDevicePattern) +
                                    " steps per character to match once its repetitions are written out.");
    }
    expression_.assign(utf8, std::regex::ECMAScript | std::regex::icase | std::regex_constants::__polynomial);
    ++patternsCompiled;
}

bool CompiledDevicePattern::Matches(const String& value) const {
    return text_.empty() || std::regex_match(Common::ToUtf8(value), expression_);
}

std::size_t DevicePatternsCompiled() { return patternsCompiled; }

}  // namespace Rsm
