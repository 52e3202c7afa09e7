// The expected-line patterns of the changer tests' fixture: a pattern that
// matched too much would turn every report check built on it into one that
// cannot fail.
#include <gtest/gtest.h>

#include <string>

#include "changer_checks_fixture.h"

namespace ChangerTestsSupport {
namespace {

struct PatternCase {
    const char* line;
    const char* pattern;
    bool matches;
};

TEST(ReportLinePattern, MatchesWildcardsInOrderWithinTheLine) {
    const PatternCase cases[] = {
        {"[ INFO   ] Tape moved.", "[ INFO   ] Tape moved.", true},
        {"[ INFO   ] Tape moved. ", "[ INFO   ] Tape moved.", false},
        // "{error}": a device error's text, never an empty one or another text.
        {"[ WARN   ] Error 0x4000b: The drive is not ready.Failed", "[ WARN   ] {error}Failed", true},
        {"[ WARN   ] Error 0xFailed", "[ WARN   ] {error}Failed", true},
        {"[ WARN   ] Failed", "[ WARN   ] {error}Failed", false},
        {"[ WARN   ] Warning 0x1: x.Failed", "[ WARN   ] {error}Failed", false},
        // "{...}": any text, also empty and across continuation lines.
        {"[ ERROR  ] Error 0x4000b: The drive is not ready.\n| error 0xfff1: No medium found",
         "[ ERROR  ] Error 0x4000b: The drive is not ready.{...}| error 0xfff1: No medium found{...}", true},
        {"[ ERROR  ] ab", "[ ERROR  ] a{...}b", true},
        {"[ ERROR  ] b", "[ ERROR  ] a{...}b", false},
        // Middle pieces in order, and never overlapping the first or last.
        {"[ ERROR  ] Error 0x5: x\n| Sense key = 0x05(Illegal request)\nFailed.",
         "[ ERROR  ] {error}{...}Sense key = 0x05(Illegal request){...}\nFailed.", true},
        {"[ ERROR  ] Error 0x5: Sense key = 0x05(Illegal request)\nFailed.",
         "[ ERROR  ] {error}{...}\nFailed.{...}Sense key = 0x05(Illegal request)", false},
        {"[ ERROR  ] abc", "[ ERROR  ] ab{...}b{...}bc", false},
        {"[ ERROR  ] abc", "[ ERROR  ] ab{...}b{...}c", false},
        {"[ ERROR  ] abbbc", "[ ERROR  ] ab{...}b{...}bc", true},
    };
    for (const PatternCase& c : cases) {
        EXPECT_EQ(MatchesReportLine(c.line, c.pattern), c.matches) << c.line << " against " << c.pattern;
    }
}

}  // namespace
}  // namespace ChangerTestsSupport
