// The bounds one load puts on its patterns, at their real values: a file just
// past the memory bound is refused at the pattern that passes it, a text
// repeated by any number of entries counts once against each bound, and the
// files the README says load fit both, with about as many patterns as it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "core/common/shown_text.h"
#include "enterprise/rsm/configuration/impl/compiled_patterns.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace {

std::string Devices(const std::string& body) { return "<vord_devices version='1'>" + body + "</vord_devices>"; }

struct Counted {
    std::size_t bytes;
    std::size_t instructions;
};
Counted CountedFor(const std::string& text) {
    const Rsm::CompiledDevicePattern pattern(Common::FromUtf8(text));
    return {Rsm::CompiledPatterns::Counted(pattern), pattern.LinearInstructions()};
}

// The serial pattern of a vendor whose serial numbers vary in their groups:
// the costly ordinary shape the README counts.
const std::string kSloppySerial = "(?:[A-Z0-9]{1,20}[-_ ]?){1,20}";

// Patterns the backtracking matcher takes (for the lookahead) whose compiled
// form is large and quick to write: the form it runs calls back before every
// item, also before one repeated no time, so that a group of such items
// repeated hundreds of times is mostly callouts. Numbered with five digits,
// so that all count alike.
std::string LargeBacktrackingPattern(int number) {
    std::string items;
    for (int i = 0; i < 20; ++i) items += "A{0}";
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "|N%05d", number);
    return "(?=A)(?:" + items + "){350}" + suffix;
}

// The fewest distinct patterns of one size that pass the memory bound pass
// it with their last one: the file holds some 640 MiB of compiled patterns
// when that one is refused, named, with all of them counted.
TEST(LoadBoundsTest, FileJustPastTheMemoryBoundIsRefusedAtItsLastPattern) {
    const Counted each = CountedFor(LargeBacktrackingPattern(0));
    ASSERT_GT(each.bytes, 40000u);
    ASSERT_EQ(each.instructions, 0u);
    const std::size_t count = Rsm::kLargestCompiledPatterns / each.bytes + 1;
    // A bound far past 640 MiB would make the file too large to write here.
    ASSERT_LT(count, 20000u);
    std::string body;
    for (std::size_t number = 0; number < count; ++number)
        body += "<drive serial='" + LargeBacktrackingPattern(static_cast<int>(number)) + "'/>";
    const String last = Common::FromUtf8(LargeBacktrackingPattern(static_cast<int>(count - 1)));
    const ConfigTest::ErrorLink refusal = ConfigTest::RefusedPattern(
        "serial", Common::ToUtf8(Common::ShowText(last)),
        ConfigTest::BoundPassed(ConfigTest::Grouped(count) + " distinct patterns",
                                "640 MiB (671,088,640 bytes) their compiled forms may take",
                                ConfigTest::Grouped(each.bytes) + " bytes"));
    EXPECT_EQ(ConfigTest::LoadFailure(Devices(body)), std::vector<ConfigTest::ErrorLink>{refusal});
}

// More entries than either bound would take if each counted its pattern,
// four patterns to an entry, then one pattern of its own, whose compiling
// checks the bounds: the file loads, as the repeated text counts once.
TEST(LoadBoundsTest, ATextCountsOnceHoweverManyEntriesRepeatIt) {
    const Counted each = CountedFor(kSloppySerial);
    ASSERT_GT(each.instructions, 0u);
    const std::size_t repeats =
        std::max(Rsm::kLargestCompiledPatterns / each.bytes, Rsm::kMostLinearInstructions / each.instructions) + 1;
    // Bounds far past the README's figures would make the file too large to
    // write here; the figures' own test tells what they let in.
    ASSERT_LT(repeats, 100000u);
    const std::size_t entries = (repeats + 3) / 4;
    const std::string entry = "<drive serial='" + kSloppySerial + "' vendor='" + kSloppySerial + "' product='" +
                              kSloppySerial + "' revision='" + kSloppySerial + "'/>";
    std::string body;
    for (std::size_t i = 0; i < entries; ++i) body += entry;
    body += "<drive serial='" + kSloppySerial + "|X'/>";
    EXPECT_EQ(ConfigTest::Load(Devices(body)).drives.size(), entries + 1);
}

// What the README says a file of distinct patterns of one shape may hold:
// the bound it names lets in about so many (within a twentieth), and the
// other bound takes them all.
struct ReadmeFigure {
    const char* statement;
    std::vector<std::string> shapes;
    std::size_t patterns;
    bool boundByMemory;
};

TEST(LoadBoundsTest, FilesTheReadmeSaysLoadFitTheBounds) {
    const ReadmeFigure figures[] = {
        {"some 160,000 entries each with a serial of its own",
         {"10WT012345", "HU19487KLM", "SN00123456", "MXA12345SK"},
         160000,
         true},
        {"1,275 distinct ones (sloppy serial patterns)", {kSloppySerial}, 1275, false},
    };
    // The bounds as the loader puts them.
    const Rsm::CompiledPatterns loaded = Rsm::CompiledPatterns::OfALoad();
    for (const ReadmeFigure& figure : figures) {
        SCOPED_TRACE(figure.statement);
        // The largest of the shapes, as a file of such patterns may hold any.
        Counted largest{0, 0};
        for (const std::string& shape : figure.shapes) {
            const Counted counted = CountedFor(shape);
            largest.bytes = std::max(largest.bytes, counted.bytes);
            largest.instructions = std::max(largest.instructions, counted.instructions);
        }
        ASSERT_GT(largest.instructions, 0u);
        const std::size_t byMemory = loaded.Bound() / largest.bytes;
        const std::size_t byInstructions = loaded.InstructionBound() / largest.instructions;
        const std::size_t named = figure.boundByMemory ? byMemory : byInstructions;
        const std::size_t other = figure.boundByMemory ? byInstructions : byMemory;
        EXPECT_NEAR(static_cast<double>(named), static_cast<double>(figure.patterns), figure.patterns / 20.0)
            << largest.bytes << " bytes, " << largest.instructions << " instructions";
        EXPECT_GE(other, figure.patterns) << largest.bytes << " bytes, " << largest.instructions << " instructions";
    }
}

}  // namespace
