// What the engine does with patterns built to make it work hard: each is either
// refused at load with the configuration error, or matched to an answer, or
// given up with the matching error; never a crash, a stall or an abort.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "config/config_test_support.h"
#include "core/common/shown_text.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace {

using ConfigTest::ErrorLink;

constexpr Common::ErrorKind kContent = 0x15003EB;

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

ErrorLink Refused(const std::string& name, const std::string& shown, const std::string& reason) {
    return {kContent, "Invalid XML attribute '" + name + "' with value '" + shown + "'. " + reason};
}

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
const std::string kMatchLimit = "match limit exceeded";

TEST(DevicePatternTest, HostilePatternsAreRefusedAnsweredOrGivenUp) {
    const std::string collating = "[" + Repeated("[=a=]", 199) + "]{280}";
    const Hostile cases[] = {
        // "\c(" is one character to the engine: the first ")" closes the inner
        // group, the second the outer one, and each repeats the other.
        {"control escape before a parenthesis", "(?:(?:a?|\\c(){100}|\\c(){100}", kLongSerial,
         Refused("serial", "(?:(?:a?|\\c(){100}|\\c(){100}", "regular expression is too large")},
        {"control escapes and 300 groups", "(?:(?:a?|\\c(){100}|\\c(){100}" + Repeated("()", 300), kLongSerial,
         Refused("serial", Shown("(?:(?:a?|\\c(){100}|\\c(){100}" + Repeated("()", 300)),
                 "regular expression is too large")},
        {"control escapes repeated within the engine's size", "(?:(?:a?|\\c(){10}|\\c(){10}", kLongSerial,
         GivenUp{kMatchLimit}},
        {"repetition of empty choices", "(?:a?|()|()){255}", kLongSerial, Answer{true}},
        {"repetition of empty choices past the engine's size", "(?:a?|(){100}|(){100}){255}", kLongSerial,
         Refused("serial", "(?:a?|(){100}|(){100}){255}", "regular expression is too large")},
        {"collating elements", collating, u"a",
         Refused("serial", Shown(collating), "POSIX collating elements are not supported")},
        {"collating symbol", "[[.a.]]", u"a", Refused("serial", "[[.a.]]", "POSIX collating elements are not supported")},
        {"back-reference past every number", "\\99999999999999999999", u"x", Answer{false}},
        {"back-reference", "(A)\\1", u"aa", Answer{true}},
        {"lookahead", "(?=QX).*", u"qx9", Answer{true}},
        {"nested stars", Repeated("(.*)*", 8) + "[!?]", kLongSerial, GivenUp{kMatchLimit}},
        {"stars up to the length", Repeated(".*", 510) + "[!?]", kLongSerial, GivenUp{kMatchLimit}},
        {"repetition of a repetition", "(?:a{0,255}){0,255}[bc]", kLongSerial, GivenUp{kMatchLimit}},
        {"repetition written out past the engine's size", "(?:(?:a{0,255}){0,255}){0,255}", u"a",
         Refused("serial", "(?:(?:a{0,255}){0,255}){0,255}", "regular expression is too large")},
        // Each of the engine's limits, reached by a pattern that would end with
        // an answer without it.
        {"more steps than allowed", "(a|aa)*[bc]", String(18, u'a'), GivenUp{kMatchLimit}},
        {"deeper than allowed", Nested(7) + "*!", String(254, u'a') + u"!", GivenUp{"matching depth limit exceeded"}},
        {"within the depth", Nested(6) + "*!", String(254, u'a') + u"!", Answer{true}},
        {"more memory than allowed", Repeated("()", 490) + Nested(1) + "*!", String(254, u'a') + u"!",
         GivenUp{"heap limit exceeded"}},
        // A pattern may lower the engine's limits, never raise them.
        {"limit raised in the pattern", "(*LIMIT_MATCH=100000000)" + Repeated("(.*)*", 8) + "[!?]", kLongSerial,
         GivenUp{kMatchLimit}},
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
        try {
            const bool matched = !Rsm::GetDriveConfiguration(configuration, c.serial, u"V", u"P", u"R").serial.empty();
            const auto* answer = std::get_if<Answer>(&c.outcome);
            ASSERT_NE(answer, nullptr) << "answered " << matched;
            EXPECT_EQ(matched, answer->matches);
        } catch (const Common::Error& error) {
            const auto* givenUp = std::get_if<GivenUp>(&c.outcome);
            const auto chain = ConfigTest::Chain(error);
            ASSERT_NE(givenUp, nullptr) << chain[0].text;
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[0].kind, Rsm::kPatternMatchError);
            EXPECT_EQ(chain[1], (ErrorLink{Rsm::kPatternMatchError, givenUp->reason}));
        }
    }
}

// The Part's path for a match the engine abandons: the device value and the
// pattern in the head, the engine's message as the reason.
TEST(DevicePatternTest, AbandonedMatchNamesValueAndPatternWithTheEnginesReason) {
    const String pattern = Common::FromUtf8(Repeated("(a|aa)*", 3) + "[bc]");
    try {
        Rsm::RegexMatch(String(40, u'a'), pattern);
        FAIL() << "answered";
    } catch (const Common::Error& error) {
        const auto chain = ConfigTest::Chain(error);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], (ErrorLink{Rsm::kPatternMatchError,
                                       "Cannot match device name '" + std::string(40, 'a') +
                                           "' against pattern '(a|aa)*(a|aa)*(a|aa)*[bc]' from the configuration file."}));
        EXPECT_EQ(chain[1], (ErrorLink{Rsm::kPatternMatchError, kMatchLimit}));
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

// Every pattern of a configuration counts towards one bound on the compiled
// forms; the pattern that passes it is named with its attribute.
TEST(DevicePatternTest, CompiledPatternsOfAConfigurationAreBounded) {
    const std::string large = "(?:a){8191}";
    const std::size_t each = Rsm::CompiledDevicePattern(Common::FromUtf8(large)).CompiledSize();
    ASSERT_GT(each, 60000u);
    const std::size_t fitting = Rsm::kLargestCompiledPatterns / each;
    // The patterns are spread over the attributes so that every one counts.
    const auto entries = [&](std::size_t patterns) {
        const char* names[] = {"serial", "vendor", "product", "revision"};
        std::string body;
        for (std::size_t i = 0; i < patterns; ++i) body += Drive(names[i % 4], large);
        return Devices(body);
    };
    EXPECT_EQ(ConfigTest::Load(entries(fitting)).drives.size(), fitting);
    const char* past[] = {"serial", "vendor", "product", "revision"};
    EXPECT_EQ(ConfigTest::LoadFailure(entries(fitting + 1)),
              std::vector<ErrorLink>{Refused(past[fitting % 4], large,
                                             "The patterns of the configuration take more than 131072 KiB once "
                                             "compiled.")});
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
