// What a lookup spends matching: ordinary and sloppy patterns answer however
// many entries hold them, identical patterns are matched once per value, the
// linear-time engine's matches never spend the time, and when a costly
// backtracking pattern spends it the error names it, not whichever pattern
// was being matched when the time ran out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "config/config_test_support.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/compiled_patterns.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/xml_tag_processor.h"

namespace {

using ConfigTest::ErrorLink;
using std::chrono::milliseconds;

std::string Devices(const std::string& body) { return "<vord_devices version='1'>" + body + "</vord_devices>"; }

// Each reading of the clock moves it, and the thread's time, by a
// millisecond: far slower than any machine, so that a lookup answers only
// when it reads the clock little.
ConfigTest::SteppingClock SlowMachine() { return ConfigTest::SteppingClock(milliseconds(1), milliseconds(1)); }

// `count` drive entries whose serial pattern is `pattern` with an alternative
// of its own, so that no two are alike.
std::string DistinctSerialEntries(const std::string& pattern, int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += "<drive serial='" + pattern + "|X" + std::to_string(i) + "'/>";
    return Devices(body);
}

// The errors of a drive lookup that gives up; none, and a failure, when it
// answers.
std::vector<ErrorLink> LookupFailure(const Rsm::DevicesConfiguration& configuration, const String& serial,
                                     const Rsm::MatchingClock& clock) {
    try {
        Rsm::GetDriveConfiguration(configuration, serial, u"V", u"P", u"R", clock);
    } catch (const Common::Error& error) {
        return ConfigTest::Chain(error);
    }
    ADD_FAILURE() << "answered";
    return {};
}

TEST(LookupMatchingTimeTest, SloppySerialPatternsInManyEntriesAnswer) {
    struct Case {
        std::string pattern;
        String serial;
    };
    const Case cases[] = {
        {".*[0-9].*[0-9].*[0-9].*Z", u"HU12345678901234567890ZABCDEFGHIJ1234567"},
        {"([A-Z0-9]+-?)*[A-Z0-9]", u"ABCDEFGH1234567_"},
        {"([A-Z0-9]+-?)*[A-Z0-9]", u"HU1234567890ABCDEF12 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Rsm::DevicesConfiguration configuration = ConfigTest::Load(DistinctSerialEntries(c.pattern, 400));
        const ConfigTest::SteppingClock clock = SlowMachine();
        EXPECT_TRUE(Rsm::GetDriveConfiguration(configuration, c.serial, u"V", u"P", u"R", clock).serial.empty());
        // One reading to start and one per match.
        EXPECT_EQ(clock.LastNow(), milliseconds(401));
    }
}

TEST(LookupMatchingTimeTest, IdenticalPatternsAreMatchedOncePerValue) {
    std::string body;
    for (int i = 0; i < 1000; ++i)
        body += "<drive serial='.*[0-9].*[0-9].*[0-9].*Z' vendor='IBM|HP' product='ULT3580-.*'/>";
    body += "<library serial='.*[0-9].*[0-9].*[0-9].*Z'/>";
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(body));
    const ConfigTest::SteppingClock clock = SlowMachine();
    // The serial fails every entry; the other patterns are matched against
    // their values only while the serial has not decided the entry.
    EXPECT_TRUE(
        Rsm::GetDriveConfiguration(configuration, u"QX1234567890", u"IBM", u"ULT3580-TD8", u"0107", clock).serial.empty());
    // One reading to start, then serial, vendor and product once each.
    EXPECT_EQ(clock.LastNow(), milliseconds(4));
    // Another lookup, of another list, matches again.
    const ConfigTest::SteppingClock libraryClock = SlowMachine();
    EXPECT_FALSE(
        Rsm::GetLibraryConfiguration(configuration, u"Z123Z", u"IBM", u"P", u"R", libraryClock).serial.empty());
    EXPECT_EQ(libraryClock.LastNow(), milliseconds(2));
}

// The costly pattern ends before the time does; the cheap ones after it (a
// lookahead takes them to the backtracking matcher too) spend the rest, a
// millisecond each.
TEST(LookupMatchingTimeTest, SpentTimeNamesTheCostliestPattern) {
    // A back-reference sends it to the backtracking matcher, whose work reads
    // the clock hundreds of times before it answers.
    const std::string costly = "(Q)?\\1.*.*[!?]";
    std::string body = "<drive serial='" + costly + "'/>";
    for (int i = 0; i < 1000; ++i) body += "<drive serial='(?=C)CHEAP" + std::to_string(i) + "'/>";
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(body));
    const String serial(255, u'a');

    const ConfigTest::SteppingClock alone = SlowMachine();
    const Rsm::DevicesConfiguration costlyOnly = ConfigTest::Load(Devices("<drive serial='" + costly + "'/>"));
    EXPECT_TRUE(Rsm::GetDriveConfiguration(costlyOnly, serial, u"V", u"P", u"R", alone).serial.empty());
    ASSERT_GT(alone.LastNow(), milliseconds(100));
    ASSERT_LT(alone.LastNow(), Rsm::LookupMatchingTime(1));

    const ConfigTest::SteppingClock clock = SlowMachine();
    const std::string head = "Cannot match device name '" + std::string(255, 'a') + "' against pattern '" + costly +
                             "' from the configuration file.";
    EXPECT_EQ(LookupFailure(configuration, serial, clock),
              (std::vector<ErrorLink>{{Rsm::kPatternMatchError, head},
                                      {Rsm::kPatternMatchError, "matching time limit exceeded"}}));
}

// The time grows with the entries of the list walked: 800 ms and 0.1 ms per
// entry.
TEST(LookupMatchingTimeTest, TimeIsAFixedPartAndAnAllowancePerEntry) {
    EXPECT_EQ(Rsm::LookupMatchingTime(1), std::chrono::microseconds(800100));
    EXPECT_EQ(Rsm::LookupMatchingTime(150000), milliseconds(15800));
    // 4,000 entries whose backtracking matches (a lookahead) read the clock
    // once each: 1,200 ms.
    std::string body;
    for (int i = 0; i < 4000; ++i) body += "<drive serial='(?=E)E" + std::to_string(i) + "'/>";
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(body));
    // 0.25 ms a reading, 1,000 ms in all: past the fixed part, within the
    // allowance.
    const ConfigTest::SteppingClock within(std::chrono::microseconds(250), std::chrono::microseconds(250));
    EXPECT_TRUE(Rsm::GetDriveConfiguration(configuration, u"X", u"V", u"P", u"R", within).serial.empty());
    EXPECT_EQ(within.LastNow(), std::chrono::microseconds(4001 * 250));
    // 0.35 ms a reading, 1,400 ms in all: past the allowance.
    const ConfigTest::SteppingClock past(std::chrono::microseconds(350), std::chrono::microseconds(350));
    EXPECT_THROW(Rsm::GetDriveConfiguration(configuration, u"X", u"V", u"P", u"R", past), Common::Error);
    EXPECT_EQ(past.LastNow(), std::chrono::microseconds(3430 * 350));
}

// `count` drive entries of a linear-time pattern, each of its own.
std::string LinearEntries(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += "<drive serial='[A-Z]{2}[0-9]+|E" + std::to_string(i) + "'/>";
    return body;
}

// Clocks whose wall time runs as fast as the thread's processor time, and
// faster, as on a busy machine or for a thread stopped for a while: the
// backtracking matches get the same processor time on each.
const milliseconds kWallSteps[] = {milliseconds(1), milliseconds(2), milliseconds(10)};

// However slow the machine, a lookup whose patterns the linear-time engine
// matches answers, and the time its matches take is not charged to the
// backtracking ones after them.
TEST(LookupMatchingTimeTest, LinearTimeMatchesNeverSpendTheTime) {
    const std::string body = LinearEntries(1000);
    const Rsm::DevicesConfiguration linearOnly = ConfigTest::Load(Devices(body));
    const ConfigTest::SteppingClock verySlow(std::chrono::seconds(1), std::chrono::seconds(1));
    EXPECT_TRUE(Rsm::GetDriveConfiguration(linearOnly, u"XY", u"V", u"P", u"R", verySlow).serial.empty());
    EXPECT_EQ(verySlow.LastNow(), std::chrono::seconds(1001));

    // 1,000 ms of the thread's time in linear-time matches, more than the
    // lookup's 900 ms, then two backtracking matches that need less than that
    // time together, and one that matches.
    const Rsm::DevicesConfiguration mixed = ConfigTest::Load(
        Devices(body + "<drive serial='(Q)?\\1.*.*[!?]'/><drive serial='(R)?\\1.*.*[!?]'/><drive serial='(?=X)X'/>"));
    for (const milliseconds wall : kWallSteps) {
        SCOPED_TRACE(wall.count());
        const ConfigTest::SteppingClock clock(wall, milliseconds(1));
        EXPECT_EQ(Rsm::GetDriveConfiguration(mixed, String(255, u'a'), u"V", u"P", u"R", clock).serial, u"");
        EXPECT_GT(clock.ThreadTime(), milliseconds(1001) + milliseconds(200));
        const ConfigTest::SteppingClock again(wall, milliseconds(1));
        EXPECT_EQ(Rsm::GetDriveConfiguration(mixed, u"X", u"V", u"P", u"R", again).serial, u"(?=X)X");
    }
}

// Backtracking matches that never answer give up once they have had the
// lookup's time of the thread's processor, whatever the wall clock did while
// the linear-time engine matched before them or between them: the time left
// out is what those matches took of the processor, each once.
TEST(LookupMatchingTimeTest, BacktrackingMatchesGetTheirTimeAndNoMore) {
    const std::string never = "<drive serial='(Q)?\\1.*.*.*[!?]'/>";
    // Each of the cheap backtracking matches reads the clock twice against
    // 255 characters: 600 ms of the lookup's 860 ms.
    std::string alternating;
    for (int i = 0; i < 300; ++i)
        alternating += "<drive serial='[A-Z]{2}[0-9]+|E" + std::to_string(i) + "'/><drive serial='(?=E)E" +
                       std::to_string(i) + "'/>";
    struct Layout {
        const char* name;
        std::string body;
        int linearMatches;
        std::size_t entries;
    };
    const Layout layouts[] = {
        {"after the linear-time matches", LinearEntries(1000), 1000, 1001},
        {"between them", alternating, 300, 601},
    };
    for (const Layout& layout : layouts) {
        const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(layout.body + never));
        for (const milliseconds wall : kWallSteps) {
            SCOPED_TRACE(std::string(layout.name) + ", wall " + std::to_string(wall.count()) + " ms a reading");
            const ConfigTest::SteppingClock clock(wall, milliseconds(1));
            const auto chain = LookupFailure(configuration, String(255, u'a'), clock);
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[1].text, "matching time limit exceeded");
            // The thread's time less the reading that started the lookup and
            // the one after each linear-time match.
            const std::chrono::nanoseconds backtracking = clock.ThreadTime() - milliseconds(1 + layout.linearMatches);
            EXPECT_GE(backtracking, Rsm::LookupMatchingTime(layout.entries));
            EXPECT_LT(backtracking, Rsm::LookupMatchingTime(layout.entries) + milliseconds(1));
        }
    }
}

// What one lookup through the linear-time engine's patterns may take is
// bounded at load by the instructions of their programs; a pattern past the
// bound is refused with its attribute, with how many distinct patterns the
// linear-time engine matches and what it takes of the bound. Patterns the
// backtracking matcher takes count towards neither.
TEST(LookupMatchingTimeTest, InstructionsOfALoadAreBounded) {
    const auto text = [](int number) {
        return Common::FromUtf8("(?:[A-Z0-9]{1,20}[-_ ]?){1,20}|N" + std::to_string(number));
    };
    const std::size_t each = Rsm::CompiledDevicePattern(text(0)).LinearInstructions();
    ASSERT_GT(each, 3000u);
    Rsm::CompiledPatterns compiled(Rsm::kLargestCompiledPatterns, 3 * each + each / 2);
    for (int number = 0; number < 3; ++number) Rsm::ValidateRegexPattern("serial", text(number), compiled);
    for (int number = 0; number < 100; ++number)
        Rsm::ValidateRegexPattern("serial", Common::FromUtf8("(?=A)A" + std::to_string(number)), compiled);
    try {
        Rsm::ValidateRegexPattern("product", text(3), compiled);
        FAIL() << "compiled";
    } catch (const Common::Error& error) {
        const auto chain = ConfigTest::Chain(error);
        ASSERT_FALSE(chain.empty());
        EXPECT_NE(chain.back().text.find("'product'"), std::string::npos) << chain.back().text;
        EXPECT_NE(chain.back().text.find(Common::ToUtf8(text(3))), std::string::npos) << chain.back().text;
        EXPECT_NE(chain.back().text.find(ConfigTest::BoundPassed(
                      "4 distinct patterns matched in linear time",
                      ConfigTest::Grouped(3 * each + each / 2) + " instructions their programs may take",
                      ConfigTest::Grouped(each) + " of them")),
                  std::string::npos)
            << chain.back().text;
    }
    // The refused pattern left the bound as it was: what is left of it still
    // takes a small one.
    EXPECT_NO_THROW(Rsm::ValidateRegexPattern("serial", u"SN0001", compiled));
}

// The first match of a lookup is timed from the lookup's start, not from
// whenever the clock started: the cheap pattern before the costly one did not
// spend the time.
TEST(LookupMatchingTimeTest, FirstMatchIsTimedFromTheLookupsStart) {
    const std::string costly = "(Q)?\\1.*.*[!?]";
    std::string body = "<drive serial='(?=C)CHEAP'/><drive serial='" + costly + "'/>";
    for (int i = 0; i < 1000; ++i) body += "<drive serial='(?=C)CHEAP" + std::to_string(i) + "'/>";
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(Devices(body));
    const ConfigTest::SteppingClock startedAnHourAgo(milliseconds(1), milliseconds(1), std::chrono::hours(1));
    const auto chain = LookupFailure(configuration, String(255, u'a'), startedAnHourAgo);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_NE(chain[0].text.find("against pattern '" + costly + "'"), std::string::npos) << chain[0].text;
}

// A pattern's answer is kept per field of the device: the same text as one
// entry's serial and as another's revision is matched against each value.
TEST(LookupMatchingTimeTest, AnswersAreKeptPerField) {
    const Rsm::DevicesConfiguration serialFirst =
        ConfigTest::Load(Devices("<drive serial='A1' vendor='NONE'/><drive revision='A1'/>"));
    EXPECT_TRUE(Rsm::GetDriveConfiguration(serialFirst, u"A1", u"V", u"P", u"ZZ").revision.empty());
    EXPECT_EQ(Rsm::GetDriveConfiguration(serialFirst, u"ZZ", u"V", u"P", u"A1").revision, u"A1");
    const Rsm::DevicesConfiguration revisionFirst =
        ConfigTest::Load(Devices("<drive revision='A1' vendor='NONE'/><drive serial='A1'/>"));
    EXPECT_TRUE(Rsm::GetDriveConfiguration(revisionFirst, u"ZZ", u"V", u"P", u"A1").serial.empty());
    EXPECT_EQ(Rsm::GetDriveConfiguration(revisionFirst, u"A1", u"V", u"P", u"ZZ").serial, u"A1");
}

}  // namespace
