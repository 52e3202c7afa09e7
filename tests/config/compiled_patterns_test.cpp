// The compiled-once table of a load: each text compiled once, its compiled
// form given back for it and for no other text, through the table's growth.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enterprise/rsm/configuration/impl/compiled_patterns.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace {

// More texts than the table holds before it first grows (at the 33rd), so
// that texts share slots' neighbourhoods and are moved by the growth.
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

}  // namespace
