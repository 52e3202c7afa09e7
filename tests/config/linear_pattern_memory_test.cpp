// What the engines keep for a pattern, once compiled and after any number of
// matches, stays within what the load counts for it, up to the longest: a
// configuration's memory after its load and its lookups stays within the
// bound on what its patterns may take.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/utf16_string.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/linear_parse_memory.h"
#include "support/held_bytes.h"

namespace {

// 255 characters drawn from `alphabet` by a fixed sequence of its own.
String Value(const std::u16string& alphabet, std::uint32_t seed) {
    String value;
    for (int i = 0; i < 255; ++i) {
        seed = seed * 1103515245u + 12345u;
        value += alphabet[(seed >> 16) % alphabet.size()];
    }
    return value;
}

// Values that keep each shape below busy to their end, and values that
// fail it early, all different from one another.
std::vector<String> DistinctValues() {
    const std::u16string alphabets[] = {
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
        u"AB12-_ .",
        u"\u212A\u017Fk",
        u"\u4E00\u4E07\u4E0E\u4E15x",
        u"0123456789Z",
    };
    std::vector<String> values;
    for (std::uint32_t seed = 0; seed < 40; ++seed) values.push_back(Value(alphabets[seed % 5], seed));
    return values;
}

// `unit` again and again, up to `bytes`.
std::string UpTo(const std::string& unit, std::size_t bytes) {
    std::string text;
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
}

// Up to the longest pattern a file may hold.
std::string Longest(const std::string& unit) { return UpTo(unit, Rsm::kLongestDevicePattern); }

TEST(LinearPatternMemoryTest, MatchesOfManyValuesKeepNoMoreThanTheLoadCounted) {
    std::string cjkClass;
    for (int i = 0; i < 60; ++i) cjkClass += Common::ToUtf8(String(1, static_cast<char16_t>(0x4E00 + 7 * i)));
    struct Shape {
        std::string text;
        bool backtracks = false;
    };
    const Shape shapes[] = {
        {"SN1234567"},
        {"IBM|HP"},
        {"ULT3580-.*"},
        {"QX[LD]\\d{7}"},
        {".*[0-9].*[0-9].*[0-9].*Z"},
        {"([A-Z0-9]+-?)*[A-Z0-9]"},
        {"(?:[A-Z0-9]{1,20}[-_ ]?){1,20}"},
        {"(?:(?:[A-Z][0-9]|[A-Z]\\w{1,4}[0-9]){1,12}[-_. ]?){1,12}"},
        {"(?:[A-Z0-9]{0,10}){1,100}"},
        {"(?:[^x]?){0,300}(?:[^y]?){0,300}[!?]"},
        {"(?:[" + cjkClass + "]{1,50}){1,4}"},
        // The longest, of the items whose parsed form holds most for their
        // bytes: letters with more than two cases, each a class of its own,
        // alone, escaped and repeated; anchors; and a plain run of letters.
        {Longest("k")},
        {Longest("S")},
        {Longest("k*")},
        {Longest("k+")},
        {Longest("kk|ss|")},
        {Longest("\\x6B")},
        {Longest("^")},
        {Longest("ab")},
        {Longest("\\x{212A}"), true},
        // Mixtures of runs and lone items at lengths that fill the runs'
        // doubled arrays: a lone k or s between runs is a class of its own
        // and each run a literal of its own, and an escaped letter ends a run.
        {UpTo("aas01s", 300)},
        {UpTo("saa", 651)},
        {UpTo("if\\x6B", 504)},
        {UpTo("1os", 303)},
        // Alternatives that begin with the same run just past a power of two:
        // the engine takes the run out of them into a new run of its own, the
        // alternatives keeping their arrays whole; also with an anchor between
        // runs.
        {std::string(257, 'a') + "bd|" + std::string(257, 'a') + "cd"},
        {std::string(278, 'a') + "bda|" + std::string(257, 'a') + "cdx"},
        {std::string(266, 'a') + "^aaaaaabdxy|" + std::string(257, 'a') + "cdxy^"},
        // Positions, which the translation writes as escapes with no braces,
        // and a group, before many costly items: the walk reads on to the
        // next item, not to a brace or to the group's end.
        {"$" + UpTo("k", 1023)},
        {"\\b" + UpTo("k", 1022)},
        {"\\B" + UpTo("k", 1022)},
        {"(?:" + UpTo("k", 1020) + ")"},
        // Classes of characters beyond one byte, for which the backtracking
        // engine allocates several times the compiled form it writes.
        {Longest("(?=a)[[:^alpha:]\\u0250-\\u02afK]"), true},
    };
    const std::vector<String> values = DistinctValues();
    // What each engine sets up once per process, at its first match, is not
    // a pattern's.
    Rsm::CompiledDevicePattern(u"W").Matches(u"W");
    Rsm::CompiledDevicePattern(u"(?=W)W").Matches(u"W");
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.text);
        const std::ptrdiff_t before = HeldBytes();
        const Rsm::CompiledDevicePattern pattern(Common::FromUtf8(shape.text));
        ASSERT_EQ(pattern.Backtracks(), shape.backtracks);
        {
            // What a lookup keeps for its backtracking matches goes with it.
            Rsm::MatchingBudget lookup;
            for (const String& value : values) pattern.Matches(value, lookup);
        }
        const std::ptrdiff_t kept = HeldBytes() - before;
        // At least the pattern's own copy of its text.
        EXPECT_GE(kept, static_cast<std::ptrdiff_t>(shape.text.size()));
        EXPECT_LE(kept, static_cast<std::ptrdiff_t>(pattern.CompiledSize()));
    }
}

// The count walks any text to its end, also one whose item is not closed
// (the translation closes every one), and counts at least the text's copies.
TEST(LinearPatternMemoryTest, TheCountEndsForAnyText) {
    for (const std::string text : {"(", "(?:a", "[ab", "[", "\\x{41", "\\", "a{2", "{"}) {
        SCOPED_TRACE(text);
        EXPECT_GT(Rsm::HeldBesideLinearMemory(text), Rsm::HeldBesideLinearMemory("") + text.size());
    }
}

}  // namespace
