// The translation for the linear-time engine writes each form of the file's
// syntax as the backtracking engine reads it: one row per form, each matched
// by the linear-time engine and, as the reference, by the backtracking
// matcher, against values on both sides of what the form takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_test_support.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/linear_pattern_text.h"

namespace {

// One form of the file's syntax: the pattern text, a value, and whether the pattern takes that
// value. Rows such as "[a-z]{254}" against 255 letters show that the pattern must take the whole
// value. Rows such as "[a-f]" against "E" show that case is ignored.
struct Row {
    const char* what;
    std::string pattern;
    std::string value;
    bool answer;
};

// Compiles the pattern for the given matcher and matches it with a fresh budget. No row's lookup
// shares a budget with another row's, or with the other matcher's.
bool Answer(const std::string& pattern, const std::string& value, Rsm::PatternMatcher matcher) {
    const Rsm::CompiledDevicePattern compiled(Common::FromUtf8(pattern), matcher);
    Rsm::MatchingBudget budget;
    return compiled.MatchesUtf8(value, budget);
}

// The Kelvin sign and the long s in UTF-8. The rows show that, with case ignored, they fold with k
// and s, yet \w, [:alpha:] and the other ASCII sets do not take them.
const std::string kKelvin = "\xE2\x84\xAA";
const std::string kLongS = "\xC5\xBF";

// Every row must first have a translation; then the backtracking matcher, as the reference, and
// the chosen engine must each give the row's answer.
TEST(LinearPatternTextTest, EachFormAnswersAsTheBacktrackingEngineReadsIt) {
    // Rows go in pairs or runs around one form, one value it takes and one just outside it, so
    // that a translation that reads the form a little wider or narrower fails a row.
    const Row rows[] = {
        // Escapes of characters.
        {"tab", "\\t", "\t", true},
        {"line feed", "\\n", "\n", true},
        {"carriage return", "\\r", "\r", true},
        {"form feed", "\\f", "\f", true},
        {"bell", "\\a", "\x07", true},
        {"escape", "\\e", "\x1B", true},
        {"escaped punctuation", "\\.\\-\\\\\\]", ".-\\]", true},
        {"escaped punctuation is no class", "\\.", "a", false},
        {"two hexadecimal digits", "\\x41", "a", true},
        {"one hexadecimal digit is the letter", "\\x4", "x4", true},
        {"one hexadecimal digit repeated", "QX9D\\x4+", "QX9Dx444", true},
        {"one hexadecimal digit repeated, not a character", "QX9D\\x4+", "QX9DDD", false},
        {"one hexadecimal digit repeated, once", "QX9D\\x4+", "QX9D", false},
        {"hexadecimal digits beyond two", "\\x411", "A1", true},
        {"no hexadecimal digit", "\\xG1", "xg1", true},
        {"four hexadecimal digits", "\\u0416", "\xD0\xB6", true},
        {"three hexadecimal digits are the letter", "\\u041+", "u04111", true},
        {"three hexadecimal digits, not a character", "\\u041+", "\xD0\x91", false},
        {"three digits before a surrogate's", "\\uD80+", "uD800", true},
        {"NUL", "\\0", std::string(1, '\0'), true},
        {"NUL and one octal digit", "\\01", "\x01", true},
        {"NUL and two octal digits", "\\012", "\n", true},
        {"NUL and three octal digits", "\\0123", "\n3", true},
        {"NUL and a digit that is not octal", "\\08", std::string("\0" "8", 2), true},
        {"control letter", "\\cA", "\x01", true},
        {"control letter in lower case", "\\ca", "\x01", true},
        {"control of a non-letter", "\\c(", "h", true},
        {"control of a non-letter, other case", "\\c(", "H", true},
        {"control of a non-letter is no parenthesis", "\\c(", "(", false},
        // Class escapes: ASCII without Unicode properties, \s with the
        // vertical tab, \h and \v as their own sets.
        {"digit", "\\d", "7", true},
        {"digit beyond ASCII", "\\d", "\xD9\xA3", false},
        {"not a digit", "\\D", "\xD9\xA3", true},
        {"space takes the vertical tab", "\\s", "\v", true},
        {"space beyond ASCII", "\\s", "\xC2\xA0", false},
        {"not a space", "\\S", "\v", false},
        {"word character", "\\w", "_", true},
        {"word character beyond ASCII", "\\w", "\xC3\xA9", false},
        {"word character is no Kelvin sign", "\\w", kKelvin, false},
        {"word character is no long s", "\\w", kLongS, false},
        {"not a word character takes the Kelvin sign", "\\W", kKelvin, true},
        {"not a word character", "\\W", "k", false},
        {"horizontal space", "\\h", "\xC2\xA0", true},
        {"horizontal space, ideographic", "\\h", "\xE3\x80\x80", true},
        {"horizontal space is no line feed", "\\h", "\n", false},
        {"not a horizontal space", "\\H", "\t", false},
        {"vertical space", "\\v", "\v", true},
        {"vertical space, line feed", "\\v", "\n", true},
        {"vertical space, line separator", "\\v", "\xE2\x80\xA8", true},
        {"vertical space is no letter", "\\v", "v", false},
        {"not a vertical space", "\\V", "\r", false},
        {"not a vertical space, a letter", "\\V", "v", true},
        {"not a space, then a vertical space", "\\S*\\v", "\xE2\x80\xA8\xE2\x80\xA8", true},
        // Positions.
        {"word boundary", "a\\b", "a", true},
        {"word boundary before a letter beyond ASCII", "\\b\xC3\xA9", "\xC3\xA9", false},
        {"no word boundary", "a\\Bb", "ab", true},
        {"start", "^a", "a", true},
        {"end only at the very end", "a$", "a\n", false},
        {"end", "a$", "a", true},
        // Any character but a line end.
        {"any character", ".", "\xF0\x90\x90\x80", true},
        {"any character but a line feed", ".", "\n", false},
        {"any character but a carriage return", ".", "\r", false},
        {"any character, next line", ".", "\xC2\x85", true},
        {"any character, line separator", ".", "\xE2\x80\xA8", true},
        // Classes.
        {"empty class", "[]", "a", false},
        {"empty class before letters", "[]a]", "a]", false},
        {"any character class", "[^]", "\n", true},
        {"backspace in a class", "[\\b]", "\b", true},
        {"range", "[a-f]", "E", true},
        {"range of escapes", "[\\x41-\\u0046]", "c", true},
        {"range ending in a dash", "[--/]", ".", true},
        {"dash at the end", "[a-]", "-", true},
        {"escape then a dash at the end", "[\\d-]", "-", true},
        {"letter of two cases in a class", "[Ss]", kLongS, true},
        {"letter in a class takes its family", "[k]", kKelvin, true},
        {"word class in a class is no Kelvin sign", "[\\w]", kKelvin, false},
        {"word class and a dash", "[\\w-]", "-", true},
        {"word class and its letter", "[k\\w]", kKelvin, true},
        {"negated word class in a class", "[^\\w]", kKelvin, true},
        {"negated word class and a letter", "[^k\\w]", kKelvin, false},
        {"negated word class and a letter, the long s", "[^k\\w]", kLongS, true},
        {"negated non-word class and a letter", "[^s\\W]", "k", true},
        {"negated non-word class and a letter, its case", "[^s\\W]", "S", false},
        {"negated non-word class and a letter, the long s", "[^s\\W]", kLongS, false},
        {"negated non-word class and a letter, the Kelvin sign", "[^s\\W]", kKelvin, false},
        {"negated class and a letter", "[^k\\W]", "s", true},
        {"negated class of a letter", "[^\xD0\xB6]", "\xD0\x96", false},
        // POSIX names, ASCII; upper and lower case take both.
        {"upper takes lower case", "[[:upper:]]", "a", true},
        {"lower takes upper case", "[[:lower:]]", "A", true},
        {"alpha is no Kelvin sign", "[[:alpha:]]", kKelvin, false},
        {"not alpha takes the Kelvin sign", "[[:^alpha:]]", kKelvin, true},
        {"word", "[[:word:]]", "_", true},
        {"hexadecimal digit", "[[:xdigit:]]", "g", false},
        {"punctuation", "[[:punct:]]", "$", true},
        {"space takes the vertical tab", "[[:space:]]", "\v", true},
        {"blank", "[[:blank:]]", "\t", true},
        {"control", "[[:cntrl:]]", "\x7F", true},
        {"graphic is no space", "[[:graph:]]", " ", false},
        {"printable", "[[:print:]]", " ", true},
        {"ASCII", "[[:ascii:]]", "\xC3\xA9", false},
        {"digit beyond ASCII", "[[:digit:]]", "\xD9\xA3", false},
        {"alphanumeric", "[[:alnum:]]", "z", true},
        // Groups, alternatives and repetitions.
        {"branch reset", "(?|(a)|(b))", "b", true},
        {"empty alternative", "a|", "", true},
        {"empty group repeated", "(?:)+()*", "", true},
        {"open count from nothing", "x{0,}", "", true},
        {"open count from nothing, many", "x{0,}", "xxx", true},
        {"count with leading zeros", "x{01,02}", "xx", true},
        // Counts of zeros only are counts of zero.
        {"count of two zeros", "Ax{00}", "A", true},
        {"count of two zeros takes no letter", "Ax{00}", "Ax", false},
        {"count of two zeros is no text", "Ax{00}", "Ax{00}", false},
        {"count of three zeros", "Ax{000}", "A", true},
        {"count of three zeros is no text", "Ax{000}", "Ax{000}", false},
        {"largest count of two zeros", "Ax{0,00}", "A", true},
        {"largest count of two zeros takes no letter", "Ax{0,00}", "Ax", false},
        {"least count of two zeros", "Ax{00,1}", "Ax", true},
        {"least count of two zeros, no letter", "Ax{00,1}", "A", true},
        {"least count of two zeros, open", "Ax{00,}", "Axx", true},
        {"lazy repetition", "a+?", "aaa", true},
        {"lazy count", "a{2,3}?", "a", false},
        {"letter beyond ASCII repeated", "\xC3\xA9+", "\xC3\x89\xC3\x89\xC3\xA9", true},
        {"letter beyond ASCII counted", "\xD0\xB6{2}", "\xD0\x96\xD0\xB6", true},
        {"count of the longest serial", "a{255}", std::string(255, 'A'), true},
        {"count of the longest serial, one short", "a{255}", std::string(254, 'a'), false},
        {"count one short of the longest serial", "[a-z]{254}", std::string(255, 'a'), false},
        {"count one short, matching", "[a-z]{254}", std::string(254, 'a'), true},
    };
    // Each row is checked the same way, in order.
    for (const Row& row : rows) {
        // Names the row and its pattern in any failure, since many rows share a pattern.
        SCOPED_TRACE(std::string(row.what) + ": " + row.pattern);
        // ASSERT stops the whole test at the first form that gets no translation, so the rows
        // after it are not reached until that form translates.
        ASSERT_TRUE(Rsm::LinearPatternText(row.pattern).has_value());
        // The backtracking matcher is the reference: if this fails, the row's answer, not the
        // translation, is in question.
        EXPECT_EQ(Answer(row.pattern, row.value, Rsm::PatternMatcher::Backtracking), row.answer);
        // The chosen engine must agree on the same value.
        EXPECT_EQ(Answer(row.pattern, row.value, Rsm::PatternMatcher::Chosen), row.answer);
    }
}

// Encodes one code point as UTF-8, with no check for surrogates or for values past U+10FFFF. For
// example, U+0416: 0x416 is below 0x800, so the lead byte is 0xC0 | (0x416 >> 6) = 0xD0, and the
// final byte is 0x80 | (0x416 & 0x3F) = 0x96, giving "\xD0\x96".
std::string Utf8(char32_t c) {
    std::string text;
    // ASCII is one byte, returned at once. The shared last byte below is only for longer forms.
    if (c < 0x80) return text += static_cast<char>(c);
    if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    // Every multi-byte form ends with the low six bits in a continuation byte; each branch above
    // writes only the bytes before it.
    return text += static_cast<char>(0x80 | (c & 0x3F));
}

// Every class escape and POSIX name against each character it takes and the
// characters just outside each of its runs, as PCRE2's documentation lists
// them for patterns without Unicode properties (the POSIX names in ASCII,
// [:lower:] and [:upper:] taking both cases once case is ignored), matched
// by the chosen engine and by the backtracking matcher.
TEST(LinearPatternTextTest, EachClassEscapeAndPosixNameTakesItsMembersAndNoNeighbour) {
    using Runs = std::vector<std::pair<char32_t, char32_t>>;
    // Runs are inclusive pairs of first and last code point. Letters cover both cases, since with
    // case ignored alpha, lower and upper take the same characters.
    const Runs letters = {{'A', 'Z'}, {'a', 'z'}};
    const Runs digits = {{'0', '9'}};
    const Runs word = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
    // 0x09 to 0x0D takes the vertical tab, which \s and [:space:] both take.
    const Runs spaces = {{0x09, 0x0D}, {0x20, 0x20}};
    const Runs horizontal = {{0x09, 0x09},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x180E, 0x180E},
                             {0x2000, 0x200A}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
    // Line feed to carriage return, next line, and the line and paragraph separators.
    const Runs vertical = {{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}};
    // One class escape or POSIX name and the runs it takes. For an escape, the name is the
    // lower-case letter, and its negation is that letter in upper case.
    const struct {
        std::string name;
        bool escape;  // else a POSIX name
        Runs runs;
    } sets[] = {
        {"d", true, digits},
        {"w", true, word},
        {"s", true, spaces},
        {"h", true, horizontal},
        {"v", true, vertical},
        {"alpha", false, letters},
        {"lower", false, letters},
        {"upper", false, letters},
        {"alnum", false, {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
        {"ascii", false, {{0x00, 0x7F}}},
        {"blank", false, {{0x09, 0x09}, {0x20, 0x20}}},
        {"cntrl", false, {{0x00, 0x1F}, {0x7F, 0x7F}}},
        {"digit", false, digits},
        {"graph", false, {{0x21, 0x7E}}},
        {"print", false, {{0x20, 0x7E}}},
        {"punct", false, {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}}},
        {"space", false, spaces},
        {"word", false, word},
        {"xdigit", false, {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
    };
    // ASCII and the first character beyond it whole, every member of the
    // runs beyond it, each run's neighbours, and the letters that fold into
    // ASCII ones.
    std::vector<char32_t> characters = {0x17F, 0x212A, 0xFFFD, 0x10FFFF};
    // ASCII and U+0080 are all tried, so runs need only add what lies above 0x80.
    for (char32_t c = 0; c <= 0x80; ++c) characters.push_back(c);
    for (const auto& set : sets) {
        // For each run: its neighbour below, its members above 0x80, and its neighbour above.
        // Duplicates only repeat a check.
        for (const auto& [first, last] : set.runs) {
            // char32_t is unsigned: at 0, first - 1 would wrap, so a run starting at NUL has no
            // neighbour below.
            if (first > 0) characters.push_back(first - 1);
            // Members at or below 0x80 are already in the list. For {0x2000, 0x200A}, this pushes
            // 0x2000 through 0x200A, after 0x1FFF and before 0x200B.
            for (char32_t c = std::max<char32_t>(first, 0x81); c <= last; ++c) characters.push_back(c);
            characters.push_back(last + 1);
        }
    }
    // Every form's budget is built on this one clock and shared by all the matches of that form.
    const ConfigTest::SteppingClock standingStill;
    for (const auto& set : sets) {
        // Whether c lies in any of the set's runs, scanned in order.
        const auto member = [&](char32_t c) {
            for (const auto& [first, last] : set.runs)
                if (first <= c && c <= last) return true;
            return false;
        };
        // Each form and whether it takes the members or all other characters.
        std::vector<std::pair<std::string, bool>> forms;
        // An escape is tried alone and in a class, and its negation both as the upper-case escape
        // and as a negated class. A POSIX name, which only occurs in a bracket, is tried as itself
        // and in its two negated spellings.
        if (set.escape) {
            // Upper-cases the escape letter, e.g. "d" to "D".
            const std::string negated(1, static_cast<char>(set.name[0] - 'a' + 'A'));
            forms = {{"\\" + set.name, true}, {"[\\" + set.name + "]", true}, {"\\" + negated, false},
                     {"[^\\" + set.name + "]", false}};
        } else {
            forms = {{"[[:" + set.name + ":]]", true}, {"[[:^" + set.name + ":]]", false},
                     {"[^[:" + set.name + ":]]", false}};
        }
        // takesMembers is false for each negated form, which must take exactly the characters
        // outside the runs.
        for (const auto& [pattern, takesMembers] : forms) {
            SCOPED_TRACE(pattern);
            ASSERT_TRUE(Rsm::LinearPatternText(pattern).has_value());
            const Rsm::CompiledDevicePattern chosen(Common::FromUtf8(pattern), Rsm::PatternMatcher::Chosen);
            const Rsm::CompiledDevicePattern backtracking(Common::FromUtf8(pattern), Rsm::PatternMatcher::Backtracking);
            // One budget serves every character matched against this form by both engines.
            Rsm::MatchingBudget budget(standingStill);
            for (const char32_t c : characters) {
                // For \D and '7', member is true and takesMembers false, so neither engine may
                // take it.
                const bool taken = member(c) == takesMembers;
                // Prints the failing code point in hexadecimal.
                EXPECT_EQ(chosen.MatchesUtf8(Utf8(c), budget), taken) << "U+" << std::hex << static_cast<std::uint32_t>(c);
                EXPECT_EQ(backtracking.MatchesUtf8(Utf8(c), budget), taken)
                    << "U+" << std::hex << static_cast<std::uint32_t>(c);
            }
        }
    }
}

// Inside one bracket, a negated class escape or POSIX name followed by a
// positive POSIX name: PCRE2 10.42 drops every character beyond U+00FF from
// the negated item, although the item alone takes them. The chosen engine
// reads what the text says: each row answers as the same class with its
// positive name first, which PCRE2 reads so.
TEST(LinearPatternTextTest, ANegatedItemBeforeAPosixNameKeepsCharactersBeyondLatin1) {
    // Each row pairs a pattern with the same class with its positive name first. The chosen engine
    // answers on the pattern, and the backtracking engine, as the reference, on the reordered
    // class, which it reads as the text says.
    const struct {
        std::string pattern;
        std::string reordered;
        std::string value;
        bool answer;
    } rows[] = {
        {"[[:^digit:][:digit:]]", "[[:digit:][:^digit:]]", "\xEF\xBF\xBD", true},
        {"[[:^digit:][:digit:]]", "[[:digit:][:^digit:]]", "\xC3\xA9", true},
        {"[\\W[:upper:]]{2}", "[[:upper:]\\W]{2}", kLongS + kLongS, true},
        {"[\\W[:upper:]]", "[[:upper:]\\W]", kKelvin, true},
        {"[\\S[:punct:]]", "[[:punct:]\\S]", "\xE2\x80\xA8", true},
        {"[\\D[:alpha:]]", "[[:alpha:]\\D]", "\xF0\x90\x90\x80", true},
        {"[[:^alpha:]a[:digit:]]", "[[:digit:][:^alpha:]a]", "\xC4\x80", true},
        {"[^\\D[:digit:]]", "[^[:digit:]\\D]", "\xEF\xBF\xBD", false},
        {"[^\\D[:digit:]]", "[^[:digit:]\\D]", "5", false},
        {"[^\\W[:digit:]]", "[^[:digit:]\\W]", kKelvin, false},
        {"[^\\W[:digit:]]", "[^[:digit:]\\W]", "k", true},
        {"[^[:^alpha:][:digit:]]", "[^[:digit:][:^alpha:]]", "\xD0\xB6", false},
    };
    // The pattern must translate, and the chosen engine's answer on it must equal the backtracking
    // answer on the reordered class.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        ASSERT_TRUE(Rsm::LinearPatternText(row.pattern).has_value());
        EXPECT_EQ(Answer(row.pattern, row.value, Rsm::PatternMatcher::Chosen), row.answer);
        EXPECT_EQ(Answer(row.reordered, row.value, Rsm::PatternMatcher::Backtracking), row.answer);
    }
}

// What the translation leaves to the backtracking matcher.
TEST(LinearPatternTextTest, FormsOnlyTheBacktrackingMatcherReadsAreNotTranslated) {
    // Back-references, look-arounds, atomic and possessive forms, inline options, comments,
    // quoting, verbs, Unicode properties, \R, \X, \G, \K, \N, counts with no least, unclosed
    // counts, escapes the translation does not write, unclosed POSIX names, empty classes
    // repeated, a repeated boundary and named groups.
    const char* const forms[] = {
        "(a)\\1", "(?=a)a", "(?!a)b", "a(?<=a)", "(?>a)", "a*+", "a{2}+", "(?i)a", "(?#c)a", "\\Qa\\E",
        "(*UTF)a", "\\pL", "\\R", "\\X", "\\G", "\\K", "\\N", "a{,2}", "a{", "[\\1]", "[\\B]", "\\\xC3\xA9",
        "[[:alpha]", "a[]*", "[]{2}", "\\b+", "(?<n>a)",
    };
    // Each form must get no translation at all, rather than a text that reads it differently.
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        EXPECT_FALSE(Rsm::LinearPatternText(form).has_value());
    }
}

}  // namespace
