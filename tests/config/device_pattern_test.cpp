// What the engine does with patterns built to make it work hard: each is either
// refused at load with the configuration error, or matched to an answer, or
// given up with the matching error; never a crash, a stall or an abort.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "config/config_test_support.h"
#include "core/common/shown_text.h"
#include "enterprise/rsm/configuration/impl/compiled_patterns.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/xml_tag_processor.h"

namespace {

using ConfigTest::ErrorLink;

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Alternatives nested `levels` deep, each opening one more backtracking point
// per character.
std::string Nested(int levels) {
    std::string pattern = ".";
    for (int level = 0; level < levels; ++level) pattern = "(?:" + pattern + "|" + static_cast<char>('x' - level) + ")";
    return pattern;
}

std::string Drive(const std::string& attribute, const std::string& pattern) {
    return "<drive " + attribute + "='" + pattern + "'/>";
}
std::string Devices(const std::string& body) { return "<vord_devices version='1'>" + body + "</vord_devices>"; }

std::string Shown(const std::string& value) { return Common::ToUtf8(Common::ShowText(Common::FromUtf8(value))); }


// What matching a 255-character serial number against the loaded pattern gives.
struct Answer {
    bool matches;
};
struct GivenUp {
    std::string reason;
};
using Outcome = std::variant<ErrorLink, Answer, GivenUp>;

struct Hostile {
    const char* what;
    std::string pattern;
    String serial;
    Outcome outcome;
};

const String kLongSerial(255, u'a');
const std::string kTimeSpent = "matching time limit exceeded";

// A class of 300 items that the engine checks against every character of the
// value between two of its steps, possessively repeated (which the
// backtracking matcher takes) up to a letter the value does not hold.
std::string CostlyLookahead() { return "(?=[^" + Repeated("\\pZ", 300) + "]*+x)"; }

// Each reading of the lookup's clock moves it by a millisecond, as if matching
// took the time.
ConfigTest::SteppingClock MatchingTakesTime() {
    return ConfigTest::SteppingClock(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
}

// Sends a pattern to the backtracking matcher: a back-reference that matches
// the empty text.
std::string Backtracking(const std::string& pattern) { return "(Q)?\\1" + pattern; }

TEST(DevicePatternTest, HostilePatternsAreRefusedAnsweredOrGivenUp) {
    const std::string collating = "[" + Repeated("[=a=]", 199) + "]{280}";
    const Hostile cases[] = {
        // "\c(" is one character to the engine: the first ")" closes the inner
        // group, the second the outer one, and each repeats the other.
        {"control escape before a parenthesis", "(?:(?:a?|\\c(){100}|\\c(){100}", kLongSerial,
         ConfigTest::RefusedPattern("serial", "(?:(?:a?|\\c(){100}|\\c(){100}", "Regular expression is too large.")},
        {"control escapes and 300 groups", "(?:(?:a?|\\c(){100}|\\c(){100}" + Repeated("()", 300), kLongSerial,
         ConfigTest::RefusedPattern("serial", Shown("(?:(?:a?|\\c(){100}|\\c(){100}" + Repeated("()", 300)),
                 "Regular expression is too large.")},
        {"control escapes repeated within the engine's size", "(?:(?:a?|\\c(){10}|\\c(){10}", kLongSerial,
         Answer{false}},
        {"control escapes repeated, backtracking", Backtracking("(?:(?:a?|\\c(){10}|\\c(){10}"), kLongSerial,
         GivenUp{kTimeSpent}},
        // A match at every place of the value at once: the linear-time
        // engine answers.
        {"repetition of empty choices", "(?:a?|()|()){255}", kLongSerial, Answer{true}},
        {"optional characters", "(?:.?){0,255}", u"", Answer{true}},
        {"optional characters against the longest serial", "(?:.?){0,255}", kLongSerial, Answer{true}},
        {"repetition of empty choices past the engine's size", "(?:a?|(){100}|(){100}){255}", kLongSerial,
         ConfigTest::RefusedPattern("serial", "(?:a?|(){100}|(){100}){255}", "Regular expression is too large.")},
        {"collating elements", collating, u"a",
         ConfigTest::RefusedPattern("serial", Shown(collating), "POSIX collating elements are not supported.")},
        {"collating symbol", "[[.a.]]", u"a", ConfigTest::RefusedPattern("serial", "[[.a.]]", "POSIX collating elements are not supported.")},
        {"back-reference past every number", "\\99999999999999999999", u"x", Answer{false}},
        {"back-reference", "(A)\\1", u"aa", Answer{true}},
        {"lookahead", "(?=QX).*", u"qx9", Answer{true}},
        // What the backtracking matcher gives up, the linear-time engine
        // answers.
        {"nested stars", Repeated("(.*)*", 8) + "[!?]", kLongSerial, Answer{false}},
        {"nested stars, backtracking", Backtracking(Repeated("(.*)*", 8) + "[!?]"), kLongSerial,
         GivenUp{kTimeSpent}},
        {"stars", Repeated(".*", 200) + "[!?]", kLongSerial, Answer{false}},
        {"stars up to the length", Repeated(".*", 509) + "[!?]", kLongSerial, Answer{false}},
        // Between two steps the backtracking matcher walks the whole pattern.
        {"stars up to the length, backtracking", Backtracking(Repeated(".*", 505) + "[!?]"), kLongSerial,
         GivenUp{kTimeSpent}},
        // Counts nested inside one another repeat more than 1,000 times
        // together: the linear-time engine's refusal.
        {"repetition of a repetition", "(?:a{0,255}){0,255}[bc]", kLongSerial,
         ConfigTest::RefusedPattern("serial", "(?:a{0,255}){0,255}[bc]", "Invalid repetition size: {0,255}.")},
        {"count above 1,000", "(?:ab){1001}", kLongSerial, ConfigTest::RefusedPattern("serial", "(?:ab){1001}", "Invalid repetition size: {1001}.")},
        {"count of 1,000", "(?:ab){1000}", kLongSerial, Answer{false}},
        // A long class behind many choices, once a cost at load.
        {"choices before a long class", "(?:.*|.){190}[!?" + Repeated("abcdefghij", 44) + "]", kLongSerial,
         Answer{true}},
        {"repetition of a repetition, backtracking", Backtracking("(?:a{0,255}){0,255}[bc]"), kLongSerial,
         GivenUp{kTimeSpent}},
        {"repetition written out past the engine's size", "(?:(?:a{0,255}){0,255}){0,255}", u"a",
         ConfigTest::RefusedPattern("serial", "(?:(?:a{0,255}){0,255}){0,255}", "Regular expression is too large.")},
        // Between two steps the backtracking matcher checks a large class
        // against every character of the value: few steps, much time.
        {"class of 300 items checked at each step", "(?:.*?){2}(?=[^" + Repeated("\\pZ", 300) + "]*x)", kLongSerial,
         GivenUp{kTimeSpent}},
        {"class of 300 items checked at each step, backtracking", Backtracking("(?:.*?){2}" + CostlyLookahead()),
         kLongSerial, GivenUp{kTimeSpent}},
        {"class of 300 items checked at fewer steps", Backtracking(".{0,4}?.*?" + CostlyLookahead()), kLongSerial,
         GivenUp{kTimeSpent}},
        // The depth and the memory, reached by patterns that would end with an
        // answer without them.
        {"deeper than allowed", Backtracking(Nested(7) + "*!"), String(254, u'a') + u"!",
         GivenUp{"matching depth limit exceeded"}},
        {"within the depth", Backtracking(Nested(6) + "*!"), String(254, u'a') + u"!", Answer{true}},
        {"more memory than allowed", Backtracking(Repeated("()", 488) + Nested(1) + "*!"), String(254, u'a') + u"!",
         GivenUp{"heap limit exceeded"}},
        {"depth and memory are the backtracking matcher's", Repeated("()", 40) + Nested(7) + "*!",
         String(254, u'a') + u"!", Answer{true}},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xml = Devices(Drive("serial", c.pattern));
        if (const auto* refusal = std::get_if<ErrorLink>(&c.outcome)) {
            EXPECT_EQ(ConfigTest::LoadFailure(xml), std::vector<ErrorLink>{*refusal});
            continue;
        }
        Rsm::DevicesConfiguration configuration;
        try {
            configuration = ConfigTest::Load(xml);
        } catch (const Common::Error& error) {
            ADD_FAILURE() << "refused: " << ConfigTest::Chain(error)[0].text;
            continue;
        }
        const ConfigTest::SteppingClock clock = MatchingTakesTime();
        try {
            const bool matched =
                !Rsm::GetDriveConfiguration(configuration, c.serial, u"V", u"P", u"R", clock).serial.empty();
            const auto* answer = std::get_if<Answer>(&c.outcome);
            EXPECT_NE(answer, nullptr) << "answered " << matched;
            if (answer) {
                EXPECT_EQ(matched, answer->matches);
            }
        } catch (const Common::Error& error) {
            const auto* givenUp = std::get_if<GivenUp>(&c.outcome);
            const auto chain = ConfigTest::Chain(error);
            EXPECT_NE(givenUp, nullptr) << chain.back().text;
            if (!givenUp) continue;
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[0].kind, Rsm::kPatternMatchError);
            EXPECT_EQ(chain[1], (ErrorLink{Rsm::kPatternMatchError, givenUp->reason}));
        }
    }
}

// A match given up names the device value and the pattern in the head and
// gives the reason behind it. The time ends the lookup as soon as a reading
// of the clock finds it spent.
TEST(DevicePatternTest, SpentTimeEndsTheLookupNamingValueAndPattern) {
    const std::string costly = Backtracking("(?:.*?){2}" + CostlyLookahead());
    const Rsm::DevicesConfiguration configuration =
        ConfigTest::Load(Devices("<drive vendor='HP'/><drive vendor='IBM' serial='" + costly + "'/>"));
    const ConfigTest::SteppingClock clock = MatchingTakesTime();
    try {
        Rsm::GetDriveConfiguration(configuration, kLongSerial, u"IBM", u"ULT3580", u"0107", clock);
        FAIL() << "answered";
    } catch (const Common::Error& error) {
        const std::string head = "Cannot match device name '" + std::string(255, 'a') + "' against pattern '" + costly +
                                 "' from the configuration file.";
        EXPECT_EQ(ConfigTest::Chain(error), (std::vector<ErrorLink>{{Rsm::kPatternMatchError, head},
                                                                    {Rsm::kPatternMatchError, kTimeSpent}}));
    }
    // The lookup read the clock first at 1 ms, after the first entry's
    // linear-time match, whose millisecond is left out of the time.
    EXPECT_GE(clock.LastNow(), Rsm::LookupMatchingTime(2) + std::chrono::milliseconds(2));
    EXPECT_LE(clock.LastNow(), Rsm::LookupMatchingTime(2) + std::chrono::milliseconds(3));
}

// Every match ends within the lookup's time: patterns only the backtracking
// matcher reads (lookarounds nested in repetitions) give up at the first
// reading of the clock past the lookup's time.
TEST(DevicePatternTest, EveryMatchEndsWithinTheLookupTime) {
    const auto nested = [](int stars) {
        return "(?:(?!(?:(?!(?:(?!(?:.*){" + std::to_string(stars) + "}x).)*y).)*z).)*";
    };
    const std::pair<std::string, String> cases[] = {
        {nested(24), String(40, u'a')},
        {nested(24), String(251, u'a')},
        {nested(4), String(251, u'a')},
    };
    for (const auto& [pattern, serial] : cases) {
        SCOPED_TRACE(pattern + " / " + std::to_string(serial.size()));
        const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(Drive("serial", pattern)));
        const ConfigTest::SteppingClock clock = MatchingTakesTime();
        try {
            Rsm::GetDriveConfiguration(configuration, serial, u"V", u"P", u"R", clock);
            ADD_FAILURE() << "answered";
        } catch (const Common::Error& error) {
            const auto chain = ConfigTest::Chain(error);
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[1], (ErrorLink{Rsm::kPatternMatchError, kTimeSpent}));
        }
        // The lookup read the clock first at 1 ms.
        EXPECT_GE(clock.LastNow(), Rsm::LookupMatchingTime(1) + std::chrono::milliseconds(1));
        EXPECT_LE(clock.LastNow(), Rsm::LookupMatchingTime(1) + std::chrono::milliseconds(2));
    }
}

// The time is the lookup's: every entry spends from it, each lookup has its
// own, and only time the thread spent working counts.
TEST(DevicePatternTest, LookupTimeIsSharedByItsEntriesAndCountsOnlyWork) {
    // Entries that never match a long serial; each backtracking match (a
    // lookahead) reads the clock once, more of them than the lookup has time
    // for at a millisecond each.
    std::string entries;
    const auto count = Rsm::kLookupMatchingTime / (std::chrono::milliseconds(1) - Rsm::kEntryMatchingTime) + 200;
    for (int i = 0; i < count; ++i) entries += Drive("serial", "(?=E)E" + std::to_string(i));
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(entries));
    const Rsm::DevicesConfiguration few =
        ConfigTest::Load(Devices(Drive("serial", "(?=E)E0") + Drive("serial", "(?=E)E1")));
    const auto lookUp = [](const Rsm::DevicesConfiguration& in, const Rsm::MatchingClock& clock) {
        return Rsm::GetDriveConfiguration(in, kLongSerial, u"V", u"P", u"R", clock).serial;
    };

    const ConfigTest::SteppingClock working = MatchingTakesTime();
    try {
        lookUp(configuration, working);
        FAIL() << "answered";
    } catch (const Common::Error& error) {
        const auto chain = ConfigTest::Chain(error);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[1], (ErrorLink{Rsm::kPatternMatchError, kTimeSpent}));
    }
    // The same clock, long past the first lookup's time: a new lookup starts
    // its own.
    EXPECT_TRUE(lookUp(few, working).empty());

    const ConfigTest::SteppingClock waiting(std::chrono::seconds(1), std::chrono::nanoseconds(0));
    EXPECT_TRUE(lookUp(configuration, waiting).empty());
    const ConfigTest::SteppingClock standingStill;
    EXPECT_TRUE(lookUp(configuration, standingStill).empty());
}

// Patterns that people write for serial numbers answer against serial
// numbers of every length: the linear-time engine never backtracks. Where the
// backtracking matcher takes them, the step limit ends them past some length,
// even when a pattern asks for more.
TEST(DevicePatternTest, SloppySerialPatternsAnswerAndTheStepLimitEndsBacktracking) {
    struct Case {
        std::string pattern;
        std::string value;
        std::optional<bool> answer;  // nullopt: given up at the step limit
    };
    const std::string groups = "([A-Z0-9]+-?)*[A-Z0-9]";
    const std::string digitsAndZ = ".*[0-9].*[0-9].*[0-9].*Z";
    const Case cases[] = {
        {groups, "ABCDEFGHIJ_123", false},
        {groups, "ABCDEFGHIJKLMNOPQR_12", false},
        {groups, "HU1234567890ABCDEF12 9", false},
        {groups, "AB-CDEF-GHIJKLMNOPQRSTUVWXYZ012345-6789A", true},
        {groups, std::string(169, 'A') + "_", false},
        {groups, std::string(254, 'A') + "_", false},
        {groups, std::string(255, 'A'), true},
        {digitsAndZ, std::string(39, '1') + "Z1", false},
        {digitsAndZ, "A1B2C3D4E5F6G7H8J9K0Z1M2N3P4Q5R6S7T8U9V0", false},
        {digitsAndZ, std::string(39, '1') + "Z", true},
        {digitsAndZ, std::string(69, '1') + "Z1", false},
        {digitsAndZ, std::string(253, '1') + "Z1", false},
        // The backtracking matcher at the limit: 971,775 steps, then some
        // 1,030,000.
        {Backtracking(digitsAndZ), std::string(68, '1') + "Z1", false},
        {Backtracking(digitsAndZ), std::string(69, '1') + "Z1", std::nullopt},
        {"(*LIMIT_MATCH=100000000)" + digitsAndZ, std::string(69, '1') + "Z1", std::nullopt},
        {Backtracking(groups), "HU1234567890ABCDEF12 9", std::nullopt},
    };
    const ConfigTest::SteppingClock standingStill;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.value);
        const Rsm::CompiledDevicePattern pattern(Common::FromUtf8(c.pattern));
        Rsm::MatchingBudget budget(standingStill);
        try {
            const bool matched = pattern.Matches(Common::FromUtf8(c.value), budget);
            EXPECT_TRUE(c.answer.has_value()) << "answered " << matched;
            if (c.answer) {
                EXPECT_EQ(matched, *c.answer);
            }
        } catch (const Rsm::DevicePatternError& error) {
            EXPECT_FALSE(c.answer.has_value());
            EXPECT_STREQ(error.what(), "match limit exceeded");
        }
    }
}

// Patterns written for serial numbers, and patterns built to keep a match at
// many places of the value at once, answer against every value up to the
// longest serial number, 255 characters: the linear-time engine never gives
// up. Those whose counts, nested inside one another, repeat more than 1,000
// times together are refused at load, with the attribute named, before any
// device is looked up.
TEST(DevicePatternTest, RegularPatternsAnswerEveryValueUpTo255Characters) {
    struct Case {
        std::string pattern;
        std::string value;
        bool answer;
    };
    const std::string runs = "(?:\\w+){1,20}";
    const std::string counted = "(?:[A-Z0-9]{1,20}[-_ ]?){1,20}";
    const std::string groups = "([A-Z0-9]+-?){1,12}";
    const std::string separated = "([A-Z0-9]+[-_]?){1,16}";
    const std::string words = "(?:\\w+-?){1,8}";
    const std::string pairs = "(?:(?:[A-Z][0-9]|[A-Z]\\w{1,4}[0-9]){1,12}[-_. ]?){1,12}";
    const std::string parts = "(?:[0-9]{0,8}|[A-Za-z0-9]{4,23}){2,40}-\\d+";
    // A class of many letters of several cases, repeated.
    std::string letters;
    for (char32_t c = 0x410; c < 0x450; ++c) letters += Common::ToUtf8(String(1, static_cast<char16_t>(c)));
    for (char32_t c = 0x391; c < 0x3AA; ++c) letters += Common::ToUtf8(String(1, static_cast<char16_t>(c)));
    const std::string manyLetters = "(?:[Y" + letters + "]{1,233}){1,4}";
    const std::string zhe = "\xD0\xB6";
    const std::string serial = "HU1234567890ABCDEF1!";
    const Case cases[] = {
        {runs, "10WT0123456789ABCDEF.01", false},
        {runs, "10WT0123456789ABCDEF01", true},
        {runs, std::string(255, 'A'), true},
        {runs, std::string(254, 'A') + ".", false},
        {counted, "ABCDEFGHIJKLMNOPQRSTU", true},
        {counted, std::string(255, '7'), true},
        {counted, std::string(254, '7') + "!", false},
        {groups, serial, false},
        {groups, Repeated("AB12-", 12), true},
        {groups, Repeated("AB12-", 51), false},
        {groups, std::string(255, 'Z'), true},
        {"([A-Z0-9]{1,}-?){1,12}", std::string(255, 'Z'), true},
        {"([A-Z0-9]{01,}?-?){1,12}", Repeated("AB12-", 51), false},
        {separated, serial, false},
        {separated, std::string(254, '0') + "_", true},
        {words, "HU1234567890ABCDEF-12345678!", false},
        {words, std::string(255, 'A'), true},
        {words, Repeated("A-", 127) + "!", false},
        {pairs, "A1B2C3D4E5F6G7H8J9K0L1M2N3P4Q5R6.1", false},
        {pairs, "A1B2C3D4E5F6G7H8J9K0L1M2N3P4Q5R6", true},
        {pairs, Repeated("A1", 127) + "!", false},
        {parts, "CZ998962210-1X", false},
        {parts, "CZ998962210-1", true},
        {parts, std::string(253, '9') + "-1", true},
        {"(?:ab|a|b){0,1000}", Repeated("ab", 127), true},
        {"(?:ab|a|b){0,1000}", Repeated("ab", 127) + "c", false},
        {"(?:.*|.){190}[!?]", std::string(255, 'a'), false},
        {"(?:.*|.){190}[!?]", std::string(254, 'a') + "!", true},
        {manyLetters, Repeated(zhe, 255), true},
        {manyLetters, Repeated(zhe, 254) + "!", false},
    };
    const ConfigTest::SteppingClock standingStill;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.value);
        const Rsm::CompiledDevicePattern pattern(Common::FromUtf8(c.pattern));
        EXPECT_FALSE(pattern.Backtracks());
        Rsm::MatchingBudget budget(standingStill);
        try {
            EXPECT_EQ(pattern.Matches(Common::FromUtf8(c.value), budget), c.answer);
        } catch (const Rsm::DevicePatternError& error) {
            ADD_FAILURE() << "given up: " << error.what();
        }
    }
    const std::pair<std::string, std::string> refused[] = {
        {"(?:(?:[A-Z0-9]{1,8}[-_ ]?){1,24}){1,24}", "{1,24}"},
        {"HU(?:(?:[A-Z0-9]{1,8}[-_ ]?){1,24}){1,24}", "{1,24}"},
        {"HU(?:[A-Z0-9]{1,32}[-_ ]?){1,32}", "{1,32}"},
        {"(?:(?:[A-Z0-9]{0,4}[A-Z][0-9]){1,20}[-_. ]?){1,20}", "{1,20}"},
    };
    for (const auto& [nested, count] : refused) {
        SCOPED_TRACE(nested);
        EXPECT_EQ(ConfigTest::LoadFailure(Devices(Drive("vendor", nested))),
                  std::vector<ErrorLink>{ConfigTest::RefusedPattern("vendor", nested, "Invalid repetition size: " + count + ".")});
    }
}

// A value that is not valid text once converted (a lone surrogate) is refused
// by the engine's own check rather than read past its end.
TEST(DevicePatternTest, ValueThatIsNotValidTextIsGivenUp) {
    const String value = u"QX\xD800";
    try {
        Rsm::RegexMatch(value, u"QX.*");
        FAIL() << "answered";
    } catch (const Common::Error& error) {
        const auto chain = ConfigTest::Chain(error);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0].kind, Rsm::kPatternMatchError);
        EXPECT_EQ(chain[1].text.substr(0, 12), "UTF-8 error:");
    }
}

// Every pattern of a load counts towards one bound on the compiled forms;
// the pattern that passes it is named with its attribute, with how many
// distinct patterns pass the bound and what it takes of it. Equal texts share
// one compiled form and count once. A refused pattern leaves the bound as it
// was.
TEST(DevicePatternTest, CompiledPatternsOfALoadAreBounded) {
    const auto text = [](int number) {
        return Common::FromUtf8("(?:[A-Z0-9]{1,20}[-_ ]?){1,20}|N" + std::to_string(number));
    };
    const std::size_t each = Rsm::CompiledPatterns::Counted(Rsm::CompiledDevicePattern(text(0)));
    ASSERT_GT(each, 50000u);
    const std::size_t bound = (3 * each + each / 2) / 1024 * 1024;
    Rsm::CompiledPatterns compiled(bound, Rsm::kMostLinearInstructions);
    const std::size_t before = Rsm::DevicePatternsCompiled();
    for (int number = 0; number < 3; ++number) {
        const auto first = Rsm::ValidateRegexPattern("serial", text(number), compiled);
        EXPECT_EQ(Rsm::ValidateRegexPattern("vendor", text(number), compiled), first);
    }
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + 3);
    try {
        Rsm::ValidateRegexPattern("product", text(3), compiled);
        FAIL() << "compiled";
    } catch (const Common::Error& error) {
        EXPECT_EQ(ConfigTest::Chain(error),
                  std::vector<ErrorLink>{ConfigTest::RefusedPattern(
                      "product", Common::ToUtf8(text(3)),
                      ConfigTest::BoundPassed("4 distinct patterns",
                                              ConfigTest::Grouped(bound) + " bytes their compiled forms may take",
                                              ConfigTest::Grouped(each) + " bytes"))});
    }
    // What was compiled before is still there, and what is left of the bound
    // still takes a smaller pattern.
    EXPECT_EQ(Rsm::ValidateRegexPattern("revision", text(2), compiled),
              Rsm::ValidateRegexPattern("serial", text(2), compiled));
    EXPECT_NO_THROW(Rsm::ValidateRegexPattern("serial", u"SN0001", compiled));
}

// Library and drive entries of one file share the compiled form of equal
// texts, whatever attribute holds them.
TEST(DevicePatternTest, EqualPatternsOfAFileAreCompiledOnce) {
    const std::string sloppy = "(?:[A-Z0-9]{1,20}[-_ ]?){1,20}";
    std::string body;
    for (int i = 0; i < 50; ++i) {
        body += "<library serial='" + sloppy + "' vendor='V" + std::to_string(i % 2) + "'/>";
        body += "<drive product='" + sloppy + "' vendor='V" + std::to_string(i % 2) + "'/>";
    }
    const std::size_t before = Rsm::DevicePatternsCompiled();
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(body));
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + 3);
    EXPECT_EQ(Rsm::GetDriveConfiguration(configuration, u"S", u"v1", u"ABC-123", u"R").vendor, u"V1");
}

// The linear-time engine compiles a program up to its memory (8 MiB) and
// refuses one past it: the largest pattern of this shape it takes, and the
// same with one character more, which the load refuses with its reason.
TEST(DevicePatternTest, TheLinearTimeEngineTakesProgramsUpToItsMemory) {
    const std::string copies = Repeated("[^a]{1000}", 49);
    const Rsm::CompiledDevicePattern largest(Common::FromUtf8(copies + "[^a]{928}"));
    EXPECT_FALSE(largest.Backtracks());
    const std::string refused = copies + "[^a]{929}";
    EXPECT_EQ(ConfigTest::LoadFailure(Devices(Drive("serial", refused))),
              std::vector<ErrorLink>{ConfigTest::RefusedPattern("serial", refused, "Pattern too large - compile failed.")});
}

// A repetition written out to the largest count loads and matches.
TEST(DevicePatternTest, RepetitionsOfTheLargestCountLoadAndMatch) {
    const std::string repeated = "(?:ab){1000}";
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(Drive("serial", repeated)));
    EXPECT_FALSE(Rsm::GetDriveConfiguration(configuration, Common::FromUtf8(Repeated("AB", 1000)), u"V", u"P", u"R")
                     .serial.empty());
    EXPECT_TRUE(Rsm::GetDriveConfiguration(configuration, Common::FromUtf8(Repeated("AB", 999)), u"V", u"P", u"R")
                    .serial.empty());
}

// Which matcher a pattern is given: the linear-time engine whenever the
// translation reads the whole text.
TEST(DevicePatternTest, BacktrackingOnlyWhereTheTranslationDoesNotRead) {
    const std::pair<const char*, bool> cases[] = {
        // Characters, escapes, classes, groups, alternatives, repetitions.
        {"QX[LD]\\d{7}", false}, {"(?|(a)|(b))", false}, {"(?:QX)?9D0+4[12][0-9]", false},
        {"[[:alpha:]]+[[:^digit:]]", false}, {"\\x51\\u0051\\t\\.\\-\\\\.*", false}, {"\\c(a", false},
        {"a{2,}?b{1,2}?c{3}", false}, {"[]|[^]*", false}, {"[\\]\\[a-]", false}, {"a#b c", false},
        {"(?:)+()*", false}, {"\\bULT\\d+\\B.", false}, {"^IBM$", false}, {"x*?y+?z??", false},
        // What only the backtracking matcher reads.
        {"(A)\\1", true}, {"(?<n>A)\\k<n>", true}, {"QX(*ACCEPT)", true}, {"(*UTF)QX", true},
        {"(A)?(?(1)B|C)", true}, {"QX\\K.*", true}, {"(?>A|AB)B", true}, {"A*+", true}, {"A++", true},
        {"A?+", true}, {"A{2}+", true}, {"\\R", true}, {"\\X", true}, {"\\Ga", true},
        {"(a|(?1)b)", true}, {"a(?R)?", true}, {"(?m)a$", true}, {"\\pL", true}, {"(a)[b]\\1", true},
        // Possessive repetitions whose "+" stands behind what the text hides.
        {"(?:a|ab)*(?#)+c", true}, {"(?x) (ULT|ULT3580)* + -TD8", true}, {"(?x)a*#c\n+", true},
        {"(?:a|ab)*\\E+c", true}, {"(?:a|ab)*\\Q\\E+c", true}, {"[\\Q]\\E]", true},
        // Lookarounds, atomic or not.
        {"(?=QX).*", true}, {"(?!IBM).*", true}, {"a(?<=a)", true}, {"(?<!L)L", true}, {"(?*a|ab)b", true},
        {"a(?<*a)", true}, {"(*pla:a)a", true},
        // Option settings, and a brace that begins no repetition.
        {"(?i)a", true}, {"(?s)a.", true}, {"x{,2}", true}, {"a{", true},
        {"(?:.?){0,40}", false},
    };
    for (const auto& [pattern, backtracks] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(Rsm::CompiledDevicePattern(Common::FromUtf8(pattern)).Backtracks(), backtracks);
    }
}

TEST(DevicePatternTest, LookupsOfALoadedConfigurationCompileNothing) {
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(
        "<vord_devices><library vendor='QUANTUM' product='Scalar.*'/><library serial='L(1|2)'/>"
        "<drive vendor='IBM' product='ULT[0-9]+' revision='.*'/></vord_devices>");
    const std::size_t compiled = Rsm::DevicePatternsCompiled();
    EXPECT_TRUE(Rsm::GetLibraryConfiguration(configuration, u"x", u"Quantum", u"Scalar i40", u"1").vendor ==
                u"QUANTUM");
    EXPECT_EQ(Rsm::GetLibraryConfiguration(configuration, u"l2", u"HP", u"MSL", u"1").serial, u"L(1|2)");
    EXPECT_EQ(Rsm::GetDriveConfiguration(configuration, u"D", u"IBM", u"ULT3580", u"").vendor, u"IBM");
    EXPECT_TRUE(Rsm::GetDriveConfiguration(configuration, u"D", u"HP", u"ULT3580", u"").vendor.empty());
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), compiled);

    // An entry changed after loading is matched by what it says now.
    Rsm::DevicesConfiguration changed = configuration;
    changed.drives[0].vendor = u"HP";
    EXPECT_EQ(Rsm::GetDriveConfiguration(changed, u"D", u"HP", u"ULT3580", u"").vendor, u"HP");
    EXPECT_TRUE(Rsm::GetDriveConfiguration(changed, u"D", u"IBM", u"ULT3580", u"").vendor.empty());
    EXPECT_GT(Rsm::DevicePatternsCompiled(), compiled);
}

}  // namespace
