// Stored configuration files were written for the standard library's
// ECMAScript engine: the patterns of the default file, of the test fixtures
// and of ordinary shapes must answer as they did there, against the same
// identities. Where the two engines differ, the differences are pinned below.
// The linear-time engine, through the translation, and the backtracking
// matcher must give one answer for every pattern both take, written or
// generated, with characters from the whole Unicode range.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_test_support.h"
#include "core/common/zipopen.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/linear_pattern_text.h"

namespace {

bool EarlierEngineMatches(const std::string& pattern, const std::string& value) {
    return std::regex_match(value, std::regex(pattern, std::regex::ECMAScript | std::regex::icase));
}

bool EngineMatches(const std::string& pattern, const std::string& value) {
    return Rsm::CompiledDevicePattern(Common::FromUtf8(pattern)).Matches(Common::FromUtf8(value));
}

std::vector<std::string> DefaultFilePatterns() {
    const std::unique_ptr<si_file> file = OpenResourceFile(u"tape_devices.xml");
    if (!file || file->HasFailed()) throw std::runtime_error("tape_devices.xml does not open");
    const Rsm::DevicesConfiguration configuration = Rsm::LoadConfiguration(*file, ConfigTest::NoAppDataFolder);
    std::vector<std::string> patterns;
    for (const Rsm::LibraryConfiguration& library : configuration.libraries)
        for (const String* pattern : {&library.serial, &library.vendor, &library.product, &library.revision})
            if (!pattern->empty()) patterns.push_back(Common::ToUtf8(*pattern));
    return patterns;
}

// Identities of the emulated devices, of the default file's libraries, and
// values built to sit at the edge of the patterns below.
const std::vector<std::string> kIdentities = {
    "", "QUANTUM", "quantum", "QUANTUM ", "Scalar i40-i80", "scalar I3-I6", "Scalar i500", "Scalar i3-i6x",
    "NEC", "nec", "NEC ", "LL-2B01", "ll-2b01", "LL-2B011", "IBM", "HP", "STK", "QUORVEX", "EMULIB", "LIB8",
    "EMU-LIB 24", "EMU-LIB 80", "EMU-TAPE 8", "EMU-TAPE 9", "EMU-DISK", "L700", "ULT3580-TD8", "ULT3580-HH8",
    "ULT3580", "ULT", "0032", "0107", "1.00", "2.10", "2160", "550V", "QX8D000077", "QX9D000417", "QXD0000001",
    "QXL0000031", "QXD00041", "XYZZY_A", "XYZZY_A1  ", "SN-1", "sn-1", "L1", "l2", "L3", "HU1234ABCD", "VENDOR",
    "LIBRARY 01", "DRIVE A12", "drive b7", "DRIVE C1", "a-b", "x.y", "x+y", "(x)", "a\tb", "a b", "tab\there",
    "NEC\n", "NEC\r", "NEC\r\n", "C", "\\C", "ABB",
    std::string(255, 'A'), std::string(254, '7') + "!", "ULT3580-TD8" + std::string(240, ' '),
};

const std::vector<std::string> kFixturePatterns = {
    "QUORVEX", "EMULIB", "LIB8", "QXD00041", "HP", "IBM", "ULT[0-9]+", "Scalar.*", "L(1|2)", "SN-1", "QUANTUM",
    "quantum", "VENDOR", "LIB.*", "R1", "HU1234ABCD", "^DRIVE (A|B)[0-9]+$", "D2", "V", "P.*", "NEC",
};

// Shapes written in device configuration files: literals, alternatives,
// classes, counted and open repetitions, anchors, escapes, groups of every
// kind the earlier engine took.
const std::vector<std::string> kOrdinaryShapes = {
    ".*", ".+", "ULT3580-TD[5-9]", "ULT3580-(TD|HH)[0-9]", "QX[0-9A-Z]{8}", "QX[LD]\\d{7}", "QX\\w+",
    "(IBM|HP|STK)", "IBM|HP", "^IBM$", "^(IBM)?$", "EMU-(LIB|TAPE) \\d+", "EMU-\\w+ \\d{1,2}", "EMU-.* [89]",
    "[^X]*", "[^0-9]+", "L7.0", "L7\\d\\d", "\\x51X.*", "\\u0051X.*", "Q\\x58\\d+", "[[:alpha:]]+",
    "[[:digit:]]{4}", "[[:alnum:]_]+", "\\bULT\\d+\\b", "ULT\\B.*", "\\s*IBM\\s*", "\\S+", "\\D+", "\\W*", ".*\\s+",
    "x*?y", ".*?-TD8", "(Q)\\1?X.*", "(?=QX)QX.*", "(?!IBM).*", "(?:QX)?9D0+4[12][0-9]", "a-b|x\\.y|x\\+y|\\(x\\)",
    "[a-c][-][b-z]", "[.+()]", "[\\]\\[]", "[\\-a]", "\\t|a\\tb", "a\\x20b", "a\\sb", "tab\\t.*", "\\d{2,}",
    "\\d{1,3}\\.\\d{2}", "\\d{4}|\\d{3}V", "(\\d)(\\d)\\2?\\1?.*", "XYZZY_A\\d?\\s*", "XYZZY_A[12]\\s{2}",
    "(?:sn|SN)-\\d", "S.-1", "(.)(.)\\1.*", "A{255}", "A{254,}", "A{1,255}", "7*!", "(7+)+!", ".{0,255}", "[]|.*",
    "[^]*", "ULT3580-TD8\\s*", "$^", "^$", "a|", "|a", "()", "(?:)", "(?:)+", "()*",
    "NEC.", "NEC..", "NEC.*", "NEC$", "NEC$\n", "NEC\\s*", "NEC\\r?\\n?", "\\\\C",
};

TEST(PatternEngineDifferentialTest, StoredPatternsAnswerAsTheyDidBefore) {
    std::vector<std::string> patterns = DefaultFilePatterns();
    ASSERT_EQ(patterns.size(), 4u);
    patterns.insert(patterns.end(), kFixturePatterns.begin(), kFixturePatterns.end());
    patterns.insert(patterns.end(), kOrdinaryShapes.begin(), kOrdinaryShapes.end());
    for (const std::string& pattern : patterns) {
        for (const std::string& identity : kIdentities) {
            SCOPED_TRACE("pattern '" + pattern + "', identity '" + identity + "'");
            EXPECT_EQ(EngineMatches(pattern, identity), EarlierEngineMatches(pattern, identity));
        }
    }
}

// Syntax of the engine's own that files may now hold, each with values it
// matches and values it does not among the identities.
const std::vector<std::string> kEngineSyntax = {
    "(?>QX.*)", "(?>a|ab)b", "QX\\d*+", "(?i)qx.*", "(?x) Q X .*", "(?<=Q)X", ".*(?<=TD8)", "(?<!L)L\\d+",
    "(?#a comment)QX.*", "(?|(QX)|(L))\\d+", "(*UTF)QX.*", "(?:QX|SN)(*ACCEPT)", "\\x4", "\\u41", "\\x{51}X.*",
    "(?(?=Q)QX.*|L\\d)", "QX\\K.*", "(?s)NEC.", "(?m)NEC$", "EMU-(?:LIB|TAPE)(?= )\\s\\d+", "[[:upper:]]+",
    "\\p{Lu}+", "(?:(?!IBM).)*", "(a|ab)(c|bcd)(d*)", "(?:x*)*y", "ULT\\d++(?:-\\w+)?",
};

// Characters beyond ASCII that patterns and values are drawn from: letters
// whose case partners are ASCII letters (the Kelvin sign, the long s), letters
// with several case partners, spaces and line ends of each kind.
const std::vector<std::string> kWideCharacters = {
    "\xE2\x84\xAA", "\xC5\xBF", "\xC3\xA9", "\xC3\x89", "\xD0\xB6", "\xD0\x96", "\xC3\x9F", "\xE1\xBA\x9E",
    "\xCE\xA3", "\xCF\x83", "\xCF\x82", "\xC2\xB5", "\xCE\xBC", "\xC4\xB1", "\xC4\xB0", "\xC2\x85",
    "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xEF\xBC\xA1"};

// A value with its bytes beyond printable ASCII written out, for failure
// messages: spaces and line ends of every kind look alike.
std::string Escaped(const std::string& value) {
    std::string shown;
    for (const char c : value) {
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) {
            shown += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        shown += std::string("\\x") + kHex[(c >> 4) & 0xF] + kHex[c & 0xF];
    }
    return shown;
}

std::string Utf8(char32_t c) {
    std::string text;
    return icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(text);
}

// A generated pattern, and the same pattern as the backtracking matcher is
// given it to compare with the linear-time engine: the two differ only where
// a bracket holds a negated class escape or POSIX name followed by a positive
// POSIX name. PCRE2 10.42 drops every character beyond U+00FF from such a
// negated item, although the item alone takes them; the linear-time engine
// reads what the text says, as the README has it, which PCRE2 reads in the
// same bracket with its positive name first. A pattern the translation does
// not read is compared as written.
struct Generated {
    std::string written;
    std::string reference;
};

// Patterns drawn from a small grammar with a fixed seed: literals, escapes,
// classes, groups of every kind the translation reads, greedy and lazy
// repetitions, nested two deep; values of letters, digits, spaces, line ends
// and characters from anywhere in the Unicode range. (Lookarounds, atomic
// groups and possessive repetitions go to the backtracking matcher, so the
// two would compare it with itself.)
class PatternGenerator {
public:
    Generated Pattern() { return Alternatives(0); }
    std::string Value() {
        static const char* const kPieces[] = {"A", "Q", "X", "1", "0", "-", " ", "a", "k", "s", "_", "\t",
                                              "\v", "\n", "\r", "\x01", "h"};
        std::string value;
        for (std::uint32_t length = Next(9); length > 0; --length) {
            const std::uint32_t kind = Next(4);
            if (kind == 0) {
                value += kWideCharacters[Next(static_cast<std::uint32_t>(kWideCharacters.size()))];
            } else if (kind == 1) {
                char32_t c = 0x80 + Next(0x10FF80);
                if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
                value += Utf8(c);
            } else {
                value += kPieces[Next(std::size(kPieces))];
            }
        }
        return value;
    }

private:
    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 8) % bound;
    }
    static void Append(Generated& text, const Generated& more) {
        text.written += more.written;
        text.reference += more.reference;
    }
    Generated Alternatives(int depth) {
        Generated text = Sequence(depth);
        for (std::uint32_t more = Next(3) == 0 ? 1 + Next(2) : 0; more > 0; --more) {
            Append(text, {"|", "|"});
            Append(text, Sequence(depth));
        }
        return text;
    }
    Generated Sequence(int depth) {
        Generated text;
        for (std::uint32_t pieces = 1 + Next(4); pieces > 0; --pieces) Append(text, Piece(depth));
        return text;
    }
    Generated Piece(int depth) {
        static const char* const kAtoms[] = {
            "A", "Q", "X", "1", "0", "-", ".", " ", "[A-Z]", "[0-9]", "[^X]", "\\d", "\\w", "\\s", "a", "k", "S",
            "\\W", "\\S", "\\D", "\\h", "\\H", "\\v", "\\V", "\\x41", "\\x4", "\\u0416", "\\u041", "\\cA", "\\ca",
            "\\c(", "\\0", "\\t", "\\e", "\\b", "\\B", "[[:upper:]]", "[[:^alpha:]]", "[[:punct:]]", "[^\\w]",
            "[k\\W]", "[^s\\d]", "[\\w-]", "[^k\\W]", "[a-z\\h]", "[]", "[^]", "[\\b]", "$", "^",
            "\xC3\xA9", "\xD0\x96", "\xC3\x9F", "\xCF\x83", "[\xC3\xA0-\xC3\xBF]", "[^\xD0\xB6k]"};
        // Brackets PCRE2 reads otherwise, and the same with the positive name
        // first.
        static const Generated kReordered[] = {
            {"[\\W[:upper:]]", "[[:upper:]\\W]"},
            {"[[:^digit:][:digit:]]", "[[:digit:][:^digit:]]"},
            {"[^\\D[:digit:]]", "[^[:digit:]\\D]"},
            {"[\\Sk[:punct:]]", "[[:punct:]\\Sk]"},
            {"[^[:^alpha:][:digit:]]", "[^[:digit:][:^alpha:]]"},
        };
        static const char* const kGroups[] = {"(", "(?:", "(?:", "(", "(?:", "(?|"};
        static const char* const kRepeats[] = {"", "", "", "*", "+", "?", "{2}", "{0,3}", "*?", "+?", "??",
                                               "{1,2}?", "{0,}", "{01}"};
        Generated text;
        if (depth < 2 && Next(4) == 0) {
            const std::string group = kGroups[Next(std::size(kGroups))];
            text = {group, group};
            Append(text, Alternatives(depth + 1));
            Append(text, {")", ")"});
        } else if (const std::uint32_t atom = Next(std::size(kAtoms) + std::size(kReordered)); atom < std::size(kAtoms)) {
            text = {kAtoms[atom], kAtoms[atom]};
            // Positions take no repetition.
            const std::string_view written = text.written;
            if (written == "$" || written == "^" || written == "\\b" || written == "\\B") return text;
        } else {
            text = kReordered[atom - std::size(kAtoms)];
        }
        const std::string repeat = kRepeats[Next(std::size(kRepeats))];
        Append(text, {repeat, repeat});
        return text;
    }
    std::uint32_t state_ = 20261215;
};

// Both matchers' answer for each value, or nullopt where one refuses the
// pattern or gives up. Each match has a time of its own, on a clock that each
// reading moves by 0.1 ms: the backtracking matcher gives up some 50,000
// items into a match (ordinary matches need a few hundred), well before its
// step limit, so that the many costly pairs the generator draws stay cheap.
std::vector<std::optional<bool>> Answers(const std::string& pattern, Rsm::PatternMatcher matcher,
                                         const std::vector<std::string>& values) {
    std::vector<std::optional<bool>> answers;
    try {
        const Rsm::CompiledDevicePattern compiled(Common::FromUtf8(pattern), matcher);
        const ConfigTest::SteppingClock clock(std::chrono::microseconds(100), std::chrono::microseconds(100));
        for (const std::string& value : values) {
            Rsm::MatchingBudget budget(clock, std::chrono::milliseconds(20));
            try {
                answers.push_back(compiled.MatchesUtf8(value, budget));
            } catch (const Rsm::DevicePatternError&) {
                answers.push_back(std::nullopt);
            }
        }
    } catch (const Rsm::DevicePatternError&) {
        answers.assign(values.size(), std::nullopt);
    }
    return answers;
}

// Whether the value holds a character beyond U+00FF: in UTF-8, a byte that
// leads one.
bool HoldsCharacterBeyondLatin1(const std::string& value) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) >= 0xC4) return true;
    return false;
}

TEST(PatternEngineDifferentialTest, LinearEngineAnswersAsBacktracking) {
    PatternGenerator generator;
    std::vector<Generated> patterns;
    for (const auto* written : {&kFixturePatterns, &kOrdinaryShapes, &kEngineSyntax})
        for (const std::string& pattern : *written) patterns.push_back({pattern, pattern});
    for (const std::string& pattern : DefaultFilePatterns()) patterns.push_back({pattern, pattern});
    for (int i = 0; i < 400; ++i) patterns.push_back(generator.Pattern());
    std::vector<std::string> values = kIdentities;
    values.insert(values.end(), kWideCharacters.begin(), kWideCharacters.end());
    for (int i = 0; i < 150; ++i) values.push_back(generator.Value());

    std::size_t answered = 0, matched = 0, byLinearEngine = 0, onlyLinearEngineGaveUp = 0, readOtherwise = 0;
    for (const auto& [pattern, reference] : patterns) {
        SCOPED_TRACE("pattern '" + pattern + "'");
        // The two sides are two engines: the chosen one matches with the
        // linear-time engine whatever the translation reads, the reference
        // always backtracks. A pattern the translation does not read is
        // matched as PCRE2 reads its text, with the brackets it reads
        // otherwise.
        bool linearlyMatched = false;
        try {
            const Rsm::CompiledDevicePattern chosen(Common::FromUtf8(pattern));
            linearlyMatched = !chosen.Backtracks();
            EXPECT_EQ(linearlyMatched, Rsm::LinearPatternText(pattern).has_value());
            byLinearEngine += linearlyMatched ? 1 : 0;
            EXPECT_TRUE(
                Rsm::CompiledDevicePattern(Common::FromUtf8(reference), Rsm::PatternMatcher::Backtracking).Backtracks());
        } catch (const Rsm::DevicePatternError&) {
        }
        const std::vector<std::optional<bool>> linear = Answers(pattern, Rsm::PatternMatcher::Chosen, values);
        const std::vector<std::optional<bool>> backtracking =
            Answers(linearlyMatched ? reference : pattern, Rsm::PatternMatcher::Backtracking, values);
        // PCRE2's own reading of the text parts from the reference only on
        // characters beyond U+00FF.
        if (linearlyMatched && reference != pattern) {
            const std::vector<std::optional<bool>> asWritten =
                Answers(pattern, Rsm::PatternMatcher::Backtracking, values);
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (!asWritten[i] || !backtracking[i] || *asWritten[i] == *backtracking[i]) continue;
                EXPECT_TRUE(HoldsCharacterBeyondLatin1(values[i])) << "value '" << Escaped(values[i]) << "'";
                ++readOtherwise;
            }
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The backtracking matcher may give up at its step limit; the
            // linear-time engine never gives up.
            if (!linear[i] && backtracking[i]) ++onlyLinearEngineGaveUp;
            if (!linear[i] || !backtracking[i]) continue;
            EXPECT_EQ(*linear[i], *backtracking[i]) << "value '" << Escaped(values[i]) << "'";
            ++answered;
            matched += *linear[i] ? 1 : 0;
        }
    }
    // The comparison is worth something: most pairs answered by both, many
    // matched, and most patterns went to the linear-time engine.
    EXPECT_GT(answered, patterns.size() * values.size() * 8 / 10);
    EXPECT_GT(matched, answered / 50);
    EXPECT_GT(byLinearEngine, patterns.size() * 8 / 10);
    EXPECT_EQ(onlyLinearEngineGaveUp, 0u);
    // The brackets PCRE2 reads otherwise were drawn, and its reading showed.
    EXPECT_GT(readOtherwise, 0u);
}

// Both engines fold a letter into its whole case family. Every character
// of the Unicode range that changes under case mapping is written as a
// pattern, alone and in classes, and matched against each member of its
// family as Unicode's data gives it and against its neighbour.
TEST(PatternEngineDifferentialTest, CaseFoldingAgreesOverTheWholeUnicodeRange) {
    std::size_t characters = 0, pairsMatched = 0;
    for (UChar32 c = 0x20; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEMAPPED) &&
            !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED))
            continue;
        icu::UnicodeSet family(c, c);
        family.closeOver(USET_CASE_INSENSITIVE);
        std::vector<std::string> values = {Utf8(static_cast<char32_t>(c + 1))};
        for (int32_t i = 0; i < family.getRangeCount(); ++i)
            for (UChar32 member = family.getRangeStart(i); member <= family.getRangeEnd(i); ++member)
                if (member < 0xD800 || member > 0xDFFF) values.push_back(Utf8(static_cast<char32_t>(member)));
        ++characters;
        const std::string written = Utf8(static_cast<char32_t>(c));
        for (const std::string& pattern : {written, "[" + written + "]", "[^" + written + "]"}) {
            SCOPED_TRACE("pattern U+" + std::to_string(c) + " '" + pattern + "'");
            const std::vector<std::optional<bool>> linear = Answers(pattern, Rsm::PatternMatcher::Chosen, values);
            const std::vector<std::optional<bool>> backtracking =
                Answers(pattern, Rsm::PatternMatcher::Backtracking, values);
            for (std::size_t i = 0; i < values.size(); ++i) {
                ASSERT_TRUE(linear[i] && backtracking[i]) << "value '" << Escaped(values[i]) << "'";
                EXPECT_EQ(*linear[i], *backtracking[i]) << "value '" << Escaped(values[i]) << "'";
                pairsMatched += *linear[i] ? 1 : 0;
            }
        }
    }
    // Unicode has some 2,800 such characters, most in families of two.
    EXPECT_GT(characters, 2500u);
    EXPECT_GT(pairsMatched, 5000u);
}

// Patterns whose text hides what only the backtracking matcher reads, items
// the linear-time engine's syntax has otherwise or not at all, and patterns
// that keep a match at many places of the value at once: each is matched as
// the backtracking matcher matches it. `answer` is nullopt where that one
// gives up (its step limit; the clock stands still) or refuses the pattern.
TEST(PatternEngineDifferentialTest, PatternsAreMatchedAsTheBacktrackingMatcherMatchesThem) {
    struct Routed {
        const char* what;
        std::string pattern;
        std::string value;
        std::optional<bool> answer;
    };
    std::string stars;
    for (int i = 0; i < 512; ++i) stars += ".*";
    const std::string nestedLookarounds = "(?:(?!(?:(?!(?:(?!(?:.*){24}x).)*y).)*z).)*";
    const Routed cases[] = {
        // A repetition made possessive by a "+" behind a comment, white space
        // or a comment of the extended syntax, or an end of quoting.
        {"comment before +", "(?:a|ab)*(?#)+c", "abc", false},
        {"white space before +", "(?x) (ULT|ULT3580)* + -TD8", "ULT3580-TD8", false},
        {"comment line before +", "(?x)(?:a|ab)* # c\n+c", "abc", false},
        {"end of quoting before +", "(?:a|ab)*\\E+c", "abc", false},
        {"empty quoting before +", "(?:a|ab)*\\Q\\E+c", "abc", false},
        // Items the translation does not read.
        {"non-atomic lookahead", "(?*a|ab)ab", "ab", true},
        {"non-atomic lookbehind", "a(?<*a)", "a", true},
        {"recursion", "(a|(?1)b)", "a", true},
        {"recursion, twice", "(a|(?1)b)", "ab", true},
        {"whole-pattern recursion", "a(?R)?b", "aabb", true},
        // Line ends of the multi-line mode and the first matching position,
        // which the linear-time engine reads otherwise or not at all.
        {"multi-line end before a line end", "(?m)a$\nb", "a\nb", true},
        {"multi-line ends, repeated", "(?m)(?:a$\n)*", "a\na\n", true},
        {"first matching position in a lookahead", "a(?=\\G)", "a", false},
        {"first matching position in a lookbehind", "a(?<=\\Ga)", "a", true},
        // A match at many places of the value at once, which the
        // linear-time engine follows together.
        {"stars up to the length", stars, std::string(255, 'a'), true},
        {"stars up to the length, empty value", stars, "", true},
        {"optional characters, empty value", "(?:.?){0,255}", "", true},
        {"optional characters", "(?:.?){0,255}", "0123456789", true},
        {"repetition of empty choices", "(?:a?|()|()){255}", std::string(255, 'a'), true},
        // An empty class repeated: the backtracking engine reads it as no
        // match, also where it may repeat no time.
        {"empty class repeated", "a[]*", "a", false},
        {"empty class repeated in a group", "a(?:[])*", "a", true},
        // Nested lookarounds: the backtracking matcher gives up.
        {"nested lookarounds, 40 letters", nestedLookarounds, std::string(40, 'a'), std::nullopt},
        {"nested lookarounds, 251 letters", nestedLookarounds, std::string(251, 'a'), std::nullopt},
    };
    for (const Routed& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> value = {c.value};
        EXPECT_EQ(Answers(c.pattern, Rsm::PatternMatcher::Backtracking, value), std::vector{c.answer});
        EXPECT_EQ(Answers(c.pattern, Rsm::PatternMatcher::Chosen, value), std::vector{c.answer});
    }
    // Counts past the linear-time engine's, which the backtracking engine
    // refuses too once it writes them out.
    EXPECT_EQ(Answers("(){5000}", Rsm::PatternMatcher::Backtracking, {""}).front(), std::nullopt);
    try {
        Rsm::CompiledDevicePattern compiled(u"(){5000}");
        ADD_FAILURE() << "compiled";
    } catch (const Rsm::DevicePatternError& refusal) {
        EXPECT_STREQ(refusal.what(), "invalid repetition size: {5000}");
    }
}

// Where the engines part. `earlier` and `now` are the answers for the value,
// or nullopt for a pattern the engine refuses.
struct Difference {
    const char* what;
    std::string pattern;
    std::string value;
    std::optional<bool> earlier;
    std::optional<bool> now;
};

std::optional<bool> Earlier(const std::string& pattern, const std::string& value) {
    try {
        return EarlierEngineMatches(pattern, value);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

std::optional<bool> Now(const std::string& pattern, const std::string& value) {
    try {
        return EngineMatches(pattern, value);
    } catch (const Rsm::DevicePatternError&) {
        return std::nullopt;
    }
}

TEST(PatternEngineDifferentialTest, KnownDifferences) {
    const std::optional<bool> refused;
    const Difference cases[] = {
        // The earlier engine took an unknown escape as the letter itself; this
        // one gives some letters a meaning and refuses the others.
        {"control escape", "\\cA", "\x01", false, true},
        {"control escape of a non-letter", "\\c(", "(", true, false},
        {"start of text", "\\AQX", "QX", false, true},
        {"escape", "\\e", "\x1B", false, true},
        {"quoted text", "\\Q.\\E", ".", false, true},
        {"unknown escape", "\\i", "i", true, refused},
        {"property", "\\p", "p", true, refused},
        {"single byte", "\\C", "C", true, refused},
        {"bell", "\\a", "a", true, false},
        {"end of text", "\\z", "z", true, false},
        {"end of text before a line end", "\\Z", "z", true, false},
        {"first matching position", "\\G", "g", true, false},
        {"start of the reported match", "\\K", "k", true, false},
        {"lone end of quoting", "\\E", "E", true, false},
        {"vertical space", "\\v", "\n", false, true},
        {"not vertical space", "\\V", "a", false, true},
        {"horizontal space", "\\h", " ", false, true},
        {"not horizontal space", "\\H", "a", false, true},
        {"line break", "\\R", "\r\n", false, true},
        {"not a line end", "\\N", "a", false, true},
        {"grapheme cluster", "\\X", "a", false, true},
        {"letter property", "\\pL", "pL", true, false},
        {"braced property", "\\p{Lu}", "A", refused, true},
        {"NUL followed by digits", "\\012", "\n", false, true},
        {"named reference", "\\k", "k", true, refused},
        {"numbered reference", "\\g", "g", true, refused},
        {"octal in braces", "\\o", "o", true, refused},
        {"case changes", "\\L", "l", true, refused},
        // Class forms.
        {"POSIX name outside brackets", "[:alpha:]", "a", true, refused},
        {"POSIX word class", "[[:word:]]", "_", refused, true},
        {"negated POSIX class", "[[:^digit:]]", "a", refused, true},
        {"digit escape in a class", "[\\1]", "\x01", refused, true},
        {"assertion in a class", "[\\z]", "z", true, refused},
        // Bracket names that compare by collation.
        {"collating element", "[[=a=]]", "a", true, refused},
        {"collating symbol", "[[.hyphen.]]", "-", true, refused},
        // A quantifier on a quantifier.
        {"repeated repetition", "a{2}{3}", "aaaaaa", true, refused},
        {"double star", "a**", "aa", true, refused},
        // A brace that begins no repetition is a literal, as ECMAScript has it.
        {"lone brace", "{", "{", refused, true},
        {"unfinished repetition", "x{1,2", "x{1,2", refused, true},
        {"repetition without minimum", "a{,2}", "a{,2}", refused, true},
        // A group that has not matched: ECMAScript matches the empty text.
        {"reference to an unset group", "(a)|\\1b", "b", false, true},
        {"reference before its group", "\\1(a)", "a", refused, true},
        {"octal escape", "\\101", "A", refused, true},
        // Syntax the earlier engine did not know.
        {"option setting", "(?i)a", "A", refused, true},
        {"lookbehind", "a(?<=a)", "a", refused, true},
        {"named group", "(?<n>a)\\k<n>", "aa", refused, true},
        // Without two hexadecimal digits, \x is the letter x.
        {"braced code point", "\\x{41}", std::string(41, 'x'), refused, true},
        {"atomic group", "(?>a*)", "aa", refused, true},
        {"extended syntax", "(?x) Q X # a comment", "QX", refused, true},
        {"comment", "(?#c)QX", "QX", refused, true},
        {"branch reset", "(?|(Q)|(X))\\1", "XX", refused, true},
        {"start-of-pattern setting", "(*UTF)QX", "QX", refused, true},
        {"backtracking verb", "QX(*ACCEPT)Z", "QX", refused, true},
        // \x with one hexadecimal digit and \u with fewer than four are the
        // letter and what follows it.
        {"one hexadecimal digit", "\\x4", "x4", refused, true},
        {"two hexadecimal digits after \\u", "\\u41", "u41", refused, true},
        {"two hexadecimal digits after \\u, as a letter", "\\u41", "A", refused, false},
        // A control escape takes a printable ASCII character only.
        {"control escape of a character beyond ASCII", "\\c\xC3\xA9", "\xC3\xA9", true, refused},
        // Characters beyond ASCII: the earlier engine saw bytes and folded the
        // case of ASCII letters only.
        {"one character of two bytes", "^.$", "\xC3\xA9", false, true},
        {"two bytes of one character", "^..$", "\xC3\xA9", true, false},
        {"case beyond ASCII", "\xC3\x89", "\xC3\xA9", false, true},
        {"Kelvin sign", "K", "\xE2\x84\xAA", false, true},
    };
    for (const Difference& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Earlier(c.pattern, c.value), c.earlier);
        EXPECT_EQ(Now(c.pattern, c.value), c.now);
    }
}

}  // namespace
