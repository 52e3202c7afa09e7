// What an identity pattern may cost: the patterns just within the bound match,
// and those past it are refused before the engine compiles them.
#include <gtest/gtest.h>

#include <string>

#include "config/config_test_support.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace {

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

const std::string kTooCostly =
    "The pattern takes more than 2560 steps per character to match once its repetitions are written out.";

struct WithinBound {
    const char* what;
    std::string pattern;
    std::string value;
    bool matches;
};

// Each pattern is the costliest of its shape that is accepted; matching them
// also shows that the engine's recursion along the longest chains of empty
// states stays within the stack.
TEST(DevicePatternTest, CostliestAcceptedPatternsMatch) {
    const WithinBound cases[] = {
        {"literal", std::string(284, 'Q'), std::string(284, 'q'), true},
        {"literal, one character short", std::string(284, 'Q'), std::string(283, 'q'), false},
        {"stars", Repeated(".*", 254) + "x", std::string(254, 'a') + "x", true},
        {"stars without the end", Repeated(".*", 254) + "x", std::string(255, 'a'), false},
        {"empty capturing groups", "(){850}", "", true},
        {"empty capturing groups against a character", "(){850}", "x", false},
        {"empty groups", "(?:){1276}", "", true},
        {"empty alternations", "(|){424}", "", true},
        {"optional characters", "(?:a?){195}", std::string(195, 'A'), true},
        {"open-ended repetition", "(?:a?){194,}", std::string(255, 'a'), true},
        {"groups besides repetitions", "(a?){16}" + Repeated("()", 114), std::string(16, 'a'), true},
        {"empty lookahead", "(?=)a", "a", true},
    };
    for (const WithinBound& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Rsm::RegexMatch(Common::FromUtf8(c.value), Common::FromUtf8(c.pattern)), c.matches);
    }
}

struct PastBound {
    const char* what;
    std::string pattern;
};

TEST(DevicePatternTest, PatternsPastTheCostBoundAreRefused) {
    const PastBound cases[] = {
        {"literal", std::string(285, 'Q')},
        {"stars", Repeated(".*", 255) + "x"},
        {"empty capturing groups", "(){851}"},
        {"empty groups", "(?:){1277}"},
        {"empty alternations", "(|){425}"},
        {"optional characters", "(?:a?){196}"},
        {"open-ended repetition", "(?:a?){195,}"},
        // Few states, but every group's slot is copied at every character.
        {"groups besides repetitions", "(a?){16}" + Repeated("()", 115)},
        {"groups besides a long repetition", "(a?){2000}" + Repeated("()", 505)},
        {"repetition of many groups", "(" + Repeated("(a?)", 200) + "){10}"},
        // A lookahead runs through the rest of the value from every character.
        {"lookahead", "(?=a)a"},
        {"lookahead of a star", "(?=.*)a"},
        // The bracket holds ")" after a class name: the group repeats whole.
        {"class name before a parenthesis", "([[:alpha:])]){200}"},
    };
    for (const PastBound& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Rsm::RegexMatch(u"a", Common::FromUtf8(c.pattern));
            ADD_FAILURE() << "matched";
        } catch (const Common::Error& error) {
            const auto chain = ConfigTest::Chain(error);
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[0].kind, Rsm::kPatternMatchError);
            EXPECT_EQ(chain[1].text, kTooCostly);
        }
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
