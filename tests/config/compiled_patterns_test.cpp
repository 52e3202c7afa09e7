// The compiled-once table of a load: each text compiled once, its compiled
// form given back for it and for no other text, through the table's growth.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enterprise/rsm/configuration/impl/compiled_patterns.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "support/held_bytes.h"

namespace {

// Texts that share slots' neighbourhoods and are moved by each growth of the
// table.
TEST(CompiledPatternsTest, EachTextIsCompiledOnceAndFetchedAsItselfThroughGrowth) {
    constexpr int kTexts = 100;
    const auto text = [](int number) { return Common::FromUtf8("QX" + std::to_string(number) + "[0-9]*"); };
    Rsm::CompiledPatterns compiled = Rsm::CompiledPatterns::OfALoad();
    const std::size_t before = Rsm::DevicePatternsCompiled();
    std::vector<std::shared_ptr<const Rsm::CompiledDevicePattern>> first;
    for (int number = 0; number < kTexts; ++number) {
        first.push_back(compiled.Get(text(number)));
        EXPECT_EQ(first.back()->Text(), text(number));
    }
    // Fetched again once every text is in: the same form, of its own text.
    for (int number = 0; number < kTexts; ++number) {
        SCOPED_TRACE(number);
        const auto again = compiled.Get(text(number));
        EXPECT_EQ(again, first[number]);
        EXPECT_EQ(again->Text(), text(number));
    }
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + kTexts);
}

// What a table keeps for its patterns, the table itself included, stays
// within what the load counts for them: here small patterns the backtracking
// matcher takes, whose compiled form is hardly more than what the table keeps
// beside it, as many as just past a growth of the table, when it holds the
// most slots for each.
TEST(CompiledPatternsTest, WhatATableKeepsStaysWithinWhatTheLoadCounts) {
    const auto text = [](int number) { return Common::FromUtf8("(?=a)b(?=a)b|" + std::to_string(number)); };
    for (const int patterns : {1, 3, 1025}) {
        SCOPED_TRACE(patterns);
        const std::ptrdiff_t before = HeldBytes();
        std::size_t counted = 0;
        Rsm::CompiledPatterns compiled = Rsm::CompiledPatterns::OfALoad();
        for (int number = 0; number < patterns; ++number) {
            const auto pattern = compiled.Get(text(number));
            ASSERT_TRUE(pattern->Backtracks());
            counted += Rsm::CompiledPatterns::Counted(*pattern);
        }
        EXPECT_LE(HeldBytes() - before, static_cast<std::ptrdiff_t>(counted));
    }
}

}  // namespace
