#include "enterprise/rsm/configuration/impl/linear_pattern_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Rsm {
namespace {

using CodePoint = std::uint32_t;
constexpr CodePoint kLastCodePoint = 0x10FFFF;

struct Range {
    CodePoint first;
    CodePoint last;
};
using Ranges = std::vector<Range>;

// What the class escapes and POSIX names take when the backtracking engine
// reads them without Unicode properties, as the file's options have it:
// ASCII only, but for \h and \v, which name the same characters either way.
// \s takes the vertical tab, which the linear-time engine's \s does not.
constexpr Range kDigits[] = {{'0', '9'}};
constexpr Range kWordCharacters[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
constexpr Range kSpaces[] = {{'\t', '\r'}, {' ', ' '}};
constexpr Range kHorizontalSpaces[] = {{0x09, 0x09},     {0x20, 0x20},     {0xA0, 0xA0},
                                       {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200A},
                                       {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
constexpr Range kVerticalSpaces[] = {{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}};
// "." takes every character but the line ends of the file's newline setting,
// a carriage return and a line feed.
constexpr Range kLineEnds[] = {{'\n', '\n'}, {'\r', '\r'}};
constexpr Range kLetters[] = {{'A', 'Z'}, {'a', 'z'}};
constexpr Range kLettersAndDigits[] = {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
constexpr Range kAscii[] = {{0x00, 0x7F}};
constexpr Range kBlanks[] = {{'\t', '\t'}, {' ', ' '}};
constexpr Range kControls[] = {{0x00, 0x1F}, {0x7F, 0x7F}};
constexpr Range kGraphic[] = {{0x21, 0x7E}};
constexpr Range kPrintable[] = {{0x20, 0x7E}};
constexpr Range kPunctuation[] = {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}};
constexpr Range kHexDigits[] = {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};

struct ClassEscape {
    char letter;
    std::span<const Range> set;
    bool complement;
};
constexpr ClassEscape kClassEscapes[] = {
    {'d', kDigits, false},           {'D', kDigits, true},           {'w', kWordCharacters, false},
    {'W', kWordCharacters, true},    {'s', kSpaces, false},          {'S', kSpaces, true},
    {'h', kHorizontalSpaces, false}, {'H', kHorizontalSpaces, true}, {'v', kVerticalSpaces, false},
    {'V', kVerticalSpaces, true},
};

// Matching without regard to case, the engine reads [:lower:] and [:upper:]
// as [:alpha:].
struct PosixClass {
    std::string_view name;
    std::span<const Range> set;
};
constexpr PosixClass kPosixClasses[] = {
    {"alpha", kLetters},   {"lower", kLetters},       {"upper", kLetters},    {"alnum", kLettersAndDigits},
    {"ascii", kAscii},     {"blank", kBlanks},        {"cntrl", kControls},   {"digit", kDigits},
    {"graph", kGraphic},   {"print", kPrintable},     {"punct", kPunctuation}, {"space", kSpaces},
    {"word", kWordCharacters}, {"xdigit", kHexDigits},
};

struct CharacterEscape {
    char letter;
    CodePoint character;
};
constexpr CharacterEscape kCharacterEscapes[] = {{'t', '\t'}, {'n', '\n'}, {'r', '\r'},
                                                 {'f', '\f'}, {'a', 0x07}, {'e', 0x1B}};

// The two families of characters that fold together across ASCII's border:
// k, K and the Kelvin sign; s, S and the long s. Both engines fold a letter
// written in the pattern into its whole family; the linear-time engine also
// folds what a class escape names, the backtracking engine does not, so
// `\w` must not take the Kelvin sign and `\W` must.
constexpr CodePoint kFoldingFamilies[][3] = {{'K', 'k', 0x212A}, {'S', 's', 0x17F}};

bool IsLetterOrDigit(CodePoint c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character that starts at `at` in UTF-8 the engine has checked.
CodePoint ReadCharacter(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    const int following = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    CodePoint character = lead & (0x3Fu >> following);
    for (int i = 0; i < following && at < text.size(); ++i)
        character = (character << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
    return character;
}

Ranges Sorted(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end(), [](Range a, Range b) { return a.first < b.first; });
    Ranges merged;
    for (const Range& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().last + 1)
            merged.back().last = std::max(merged.back().last, range.last);
        else
            merged.push_back(range);
    }
    return merged;
}

Ranges Complement(std::span<const Range> set) {
    const Ranges sorted = Sorted(Ranges(set.begin(), set.end()));
    Ranges complement;
    CodePoint next = 0;
    for (const Range& range : sorted) {
        if (range.first > next) complement.push_back({next, range.first - 1});
        next = range.last + 1;
    }
    if (next <= kLastCodePoint) complement.push_back({next, kLastCodePoint});
    return complement;
}

bool Contains(const Ranges& set, CodePoint character) {
    return std::any_of(set.begin(), set.end(),
                       [&](Range range) { return range.first <= character && character <= range.last; });
}

void WriteCharacter(std::string& out, CodePoint character) {
    if (IsLetterOrDigit(character)) {
        out += static_cast<char>(character);
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[character % 16]);
        character /= 16;
    } while (character != 0);
    out += "\\x{" + digits + "}";
}

void WriteRanges(std::string& out, const Ranges& ranges) {
    for (const Range& range : ranges) {
        WriteCharacter(out, range.first);
        if (range.last == range.first) continue;
        out += '-';
        WriteCharacter(out, range.last);
    }
}

// A class of the characters written in it (`literals`, each standing for its
// case family) and of those its escapes and POSIX names take (`named`, taken
// as they are), or of every other character when `negated`.
void WriteClass(std::string& out, const Ranges& written, const Ranges& named, bool negated) {
    const Ranges literals = Sorted(written);
    const Ranges escapes = Sorted(named);
    // Whether the named characters hold each folding family whole or not at
    // all: then the linear-time engine's folding adds nothing to them.
    bool foldsAsNamed = true;
    for (const auto& family : kFoldingFamilies) {
        const auto held = std::count_if(std::begin(family), std::end(family),
                                        [&](CodePoint c) { return Contains(escapes, c); });
        foldsAsNamed = foldsAsNamed && (held == 0 || held == static_cast<std::ptrdiff_t>(std::size(family)));
    }
    if (literals.empty() && escapes.empty()) {
        // "[]" takes no character and "[^]" every one.
        out += negated ? "[\\x{0}-\\x{10ffff}]" : "[^\\x{0}-\\x{10ffff}]";
        return;
    }
    const auto bracketed = [&](const Ranges& first, const Ranges& second, bool complement) {
        out += complement ? "[^" : "[";
        WriteRanges(out, first);
        WriteRanges(out, second);
        out += ']';
    };
    if (foldsAsNamed) return bracketed(literals, escapes, negated);
    if (!negated) {
        // Folded literals or named characters taken as they are.
        if (!literals.empty()) {
            out += "(?:";
            bracketed(literals, {}, false);
            out += '|';
        }
        out += "(?-i:";
        bracketed(escapes, {}, false);
        out += literals.empty() ? ")" : "))";
        return;
    }
    // Every character outside the folded literals, the named ones and both
    // families, then the members of the families that neither takes.
    Ranges outside = escapes;
    Ranges leftOut;
    for (const auto& family : kFoldingFamilies) {
        const bool written = std::any_of(std::begin(family), std::end(family),
                                         [&](CodePoint c) { return Contains(literals, c); });
        for (const CodePoint member : family) {
            outside.push_back({member, member});
            if (!written && !Contains(escapes, member)) leftOut.push_back({member, member});
        }
    }
    if (!leftOut.empty()) out += "(?:";
    bracketed(literals, Sorted(outside), true);
    if (leftOut.empty()) return;
    // Each member alone: the engine reads a class of a letter in both cases
    // as that letter folded, which would take the family's third member.
    out += "|(?-i:";
    for (const Range& member : leftOut) {
        if (member.first != leftOut.front().first) out += '|';
        WriteCharacter(out, member.first);
    }
    out += "))";
}

// What one escape stands for.
struct Escape {
    enum class Kind { Character, Set, Position } kind = Kind::Character;
    CodePoint character = 0;
    Ranges set;
    std::string_view position;

    static Escape Character(CodePoint character) { return {Kind::Character, character, {}, {}}; }
    // The characters a class escape or POSIX name takes, or all others.
    static Escape Set(std::span<const Range> set, bool complement) {
        return {Kind::Set, 0, complement ? Complement(set) : Ranges(set.begin(), set.end()), {}};
    }
    static Escape Position(std::string_view written) { return {Kind::Position, 0, {}, written}; }
};

// Reads `count` hexadecimal digits into `value` when all are there, else
// leaves both as they are.
void ReadHex(std::string_view text, std::size_t& at, int count, CodePoint& value) {
    if (at + static_cast<std::size_t>(count) > text.size()) return;
    CodePoint read = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = HexValue(text[at + static_cast<std::size_t>(i)]);
        if (digit < 0) return;
        read = read * 16 + static_cast<CodePoint>(digit);
    }
    at += static_cast<std::size_t>(count);
    value = read;
}

// Reads one escape after its backslash as the engine reads it with the
// file's options: \x takes exactly two hexadecimal digits and \u four, else
// each is its letter; \0 takes up to two more octal digits; \c makes a
// control character of the printable ASCII character after it, upper case
// for a letter; in a class \b is the backspace. Nullopt for every escape the
// translation leaves to the backtracking matcher.
std::optional<Escape> ReadEscape(std::string_view text, std::size_t& at, bool inClass) {
    if (at >= text.size()) return std::nullopt;
    const char letter = text[at++];
    if (static_cast<unsigned char>(letter) >= 0x80) return std::nullopt;
    CodePoint value = static_cast<unsigned char>(letter);
    if (!IsLetterOrDigit(value)) return Escape::Character(value);
    for (const CharacterEscape& row : kCharacterEscapes)
        if (row.letter == letter) return Escape::Character(row.character);
    for (const ClassEscape& row : kClassEscapes)
        if (row.letter == letter) return Escape::Set(row.set, row.complement);
    switch (letter) {
    case 'b':
        return inClass ? Escape::Character(0x08) : Escape::Position("\\b");
    case 'B':
        if (inClass) return std::nullopt;
        return Escape::Position("\\B");
    case 'x':
        ReadHex(text, at, 2, value);
        return Escape::Character(value);
    case 'u':
        ReadHex(text, at, 4, value);
        return Escape::Character(value);
    case '0':
        value = 0;
        for (int digits = 0; digits < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits)
            value = value * 8 + static_cast<CodePoint>(text[at++] - '0');
        return Escape::Character(value);
    case 'c': {
        if (at >= text.size()) return std::nullopt;
        CodePoint following = static_cast<unsigned char>(text[at]);
        if (following < 0x20 || following > 0x7E) return std::nullopt;
        ++at;
        if (following >= 'a' && following <= 'z') following -= 'a' - 'A';
        return Escape::Character(following ^ 0x40);
    }
    default:
        return std::nullopt;
    }
}

// One member of a class: a character, or the set of an escape or POSIX name.
std::optional<Escape> ReadClassMember(std::string_view text, std::size_t& at) {
    if (text[at] == '\\') return ReadEscape(text, ++at, true);
    if (text[at] == '[' && at + 1 < text.size() && (text[at + 1] == ':' || text[at + 1] == '.' || text[at + 1] == '=')) {
        // A POSIX name; the engine refuses collating elements.
        if (text[at + 1] != ':') return std::nullopt;
        const std::size_t end = text.find(":]", at + 2);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view name = text.substr(at + 2, end - at - 2);
        const bool complement = !name.empty() && name.front() == '^';
        if (complement) name.remove_prefix(1);
        const auto known = std::find_if(std::begin(kPosixClasses), std::end(kPosixClasses),
                                        [&](const PosixClass& row) { return row.name == name; });
        if (known == std::end(kPosixClasses)) return std::nullopt;
        at = end + 2;
        return Escape::Set(known->set, complement);
    }
    return Escape::Character(ReadCharacter(text, at));
}

// Reads a class after its "[", up to and with its "]", and writes it.
bool ReadClass(std::string_view text, std::size_t& at, std::string& out) {
    const bool negated = at < text.size() && text[at] == '^';
    if (negated) ++at;
    Ranges literals;
    Ranges named;
    // With the file's options a "]" ends the class also right after its
    // start: "[]" is the empty class and "[^]" any character.
    while (at < text.size()) {
        if (text[at] == ']') {
            ++at;
            WriteClass(out, literals, named, negated);
            return true;
        }
        const std::optional<Escape> member = ReadClassMember(text, at);
        if (!member || member->kind == Escape::Kind::Position) return false;
        if (member->kind == Escape::Kind::Set) {
            named.insert(named.end(), member->set.begin(), member->set.end());
            continue;
        }
        CodePoint last = member->character;
        if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']') {
            ++at;
            const std::optional<Escape> end = ReadClassMember(text, at);
            if (!end || end->kind != Escape::Kind::Character) return false;
            last = end->character;
        }
        literals.push_back({member->character, last});
    }
    return false;
}

// Reads a repetition and writes it greedy: for whether the whole value
// matches, a lazy one takes the same values. False for a possessive one and
// a brace that begins no counted repetition.
bool ReadRepetition(std::string_view text, std::size_t& at, std::string& out) {
    const char kind = text[at++];
    if (kind != '{') {
        out += kind;
    } else {
        // Digits without the zeros that lead them, which the linear-time
        // engine would read as no count at all.
        const auto number = [&] {
            const std::size_t start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            const std::string_view digits = text.substr(start, at - start);
            const std::size_t significant = digits.find_first_not_of('0');
            if (digits.empty()) return digits;
            return significant == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(significant);
        };
        const std::string_view least = number();
        if (least.empty()) return false;
        out += '{';
        out += least;
        if (at < text.size() && text[at] == ',') {
            ++at;
            out += ',';
            out += number();
        }
        if (at >= text.size() || text[at] != '}') return false;
        ++at;
        out += '}';
    }
    if (at < text.size() && text[at] == '?') ++at;
    return at >= text.size() || text[at] != '+';
}

}  // namespace

std::optional<std::string> LinearPatternText(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    // Whether what was read last may be repeated.
    bool repeatable = false;
    std::size_t at = 0;
    while (at < text.size()) {
        bool item = true;
        switch (text[at]) {
        case '\\': {
            const std::optional<Escape> escape = ReadEscape(text, ++at, false);
            if (!escape) return std::nullopt;
            if (escape->kind == Escape::Kind::Position) {
                out += escape->position;
                item = false;
            } else if (escape->kind == Escape::Kind::Set) {
                WriteClass(out, {}, escape->set, false);
            } else {
                WriteCharacter(out, escape->character);
            }
            break;
        }
        case '[':
            // The backtracking engine reads "[]" repeated as no match, even
            // where it may repeat no time: only it answers for that.
            if (text.substr(at, 2) == "[]" && at + 2 < text.size() &&
                std::string_view("*+?{").find(text[at + 2]) != std::string_view::npos)
                return std::nullopt;
            if (!ReadClass(text, ++at, out)) return std::nullopt;
            break;
        case '(':
            ++at;
            if (at < text.size() && text[at] == '*') return std::nullopt;
            if (at < text.size() && text[at] == '?') {
                // Only groups that do not capture, and branch resets, which
                // are groups for whether the value matches.
                if (at + 1 >= text.size() || (text[at + 1] != ':' && text[at + 1] != '|')) return std::nullopt;
                at += 2;
            }
            out += "(?:";
            item = false;
            break;
        case ')':
            ++at;
            out += ')';
            break;
        case '|':
            ++at;
            out += '|';
            item = false;
            break;
        case '^':
            ++at;
            out += '^';
            item = false;
            break;
        case '$':
            // Only at the very end of the value, as the file's options have it.
            ++at;
            out += "\\z";
            item = false;
            break;
        case '.':
            ++at;
            WriteClass(out, {}, Complement(kLineEnds), false);
            break;
        case '*':
        case '+':
        case '?':
        case '{':
            if (!repeatable || !ReadRepetition(text, at, out)) return std::nullopt;
            repeatable = false;
            continue;
        default:
            WriteCharacter(out, ReadCharacter(text, at));
        }
        repeatable = item;
    }
    return out;
}

}  // namespace Rsm
