// Identity patterns: the costliest pattern of each shape the loader accepts must
// match the longest identity text within milliseconds, and a configuration of
// 20,000 entries must load and be looked up without compiling a pattern again.
#include <benchmark/benchmark.h>

#include <functional>
#include <iterator>
#include <string>

#include "core/include/file/buf_ifile.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"

namespace {

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

std::string Counted(const std::string& operand, int times) { return operand + "{" + std::to_string(times) + "}"; }

struct Shape {
    const char* name;
    std::function<std::string(int)> pattern;
};

// Shapes whose states are all live at every character of a text of "a"s, each
// written out as far as the bound allows.
const Shape kShapes[] = {
    {"stars", [](int n) { return Repeated(".*", n) + "x"; }},
    {"repeated star", [](int n) { return Counted("(?:.*)", n) + "x"; }},
    {"repeated two stars", [](int n) { return Counted("(?:.*.*)", n) + "x"; }},
    {"optional any", [](int n) { return Repeated(".?", n) + "x"; }},
    {"repeated optional", [](int n) { return Counted("(?:a?)", n) + "x"; }},
    {"open-ended repetition", [](int n) { return "(?:a?){" + std::to_string(n) + ",}x"; }},
    {"capturing stars", [](int n) { return Repeated("(.*)", n) + "x"; }},
    {"groups besides stars", [](int n) { return Repeated(".*", 16) + Repeated("()", n) + "x"; }},
    {"word boundaries", [](int n) { return Counted("(?:\\b|.)", n) + "x"; }},
    {"classes", [](int n) { return Repeated("[a-z]*", n) + "x"; }},
    {"lookaheads", [](int n) { return Counted("(?:(?=).?)", n) + "x"; }},
    {"empty groups", [](int n) { return Counted("()", n); }},
};

bool Accepted(const std::string& pattern) {
    try {
        return pattern.size() <= Rsm::kLongestDevicePattern &&
               Rsm::DevicePatternCost(pattern) <= Rsm::kCostliestDevicePattern;
    } catch (const Rsm::DevicePatternTooLarge&) {
        return false;
    }
}

// The costliest pattern of the shape that is still accepted.
std::string Costliest(const Shape& shape) {
    int accepted = 0;
    int refused = 1;
    while (Accepted(shape.pattern(refused))) refused *= 2;
    accepted = refused / 2;
    while (refused - accepted > 1) {
        const int middle = (accepted + refused) / 2;
        (Accepted(shape.pattern(middle)) ? accepted : refused) = middle;
    }
    return shape.pattern(accepted);
}

void BM_CostliestPatternAgainstLongestIdentity(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    const std::string pattern = Costliest(shape);
    const Rsm::CompiledDevicePattern compiled(Common::FromUtf8(pattern));
    const String value(255, u'a');
    for (auto _ : state) {
        const bool matches = compiled.Matches(value);
        benchmark::DoNotOptimize(matches);
    }
    state.SetLabel(std::string(shape.name) + ", " + std::to_string(pattern.size()) + " bytes, cost " +
                   std::to_string(Rsm::DevicePatternCost(pattern)));
}
BENCHMARK(BM_CostliestPatternAgainstLongestIdentity)
    ->DenseRange(0, static_cast<int>(std::size(kShapes)) - 1)
    ->Unit(benchmark::kMillisecond);

void BM_CompileCostliestPattern(benchmark::State& state) {
    const String pattern = Common::FromUtf8(Costliest(kShapes[state.range(0)]));
    for (auto _ : state) {
        const Rsm::CompiledDevicePattern compiled(pattern);
        benchmark::DoNotOptimize(compiled);
    }
    state.SetLabel(kShapes[state.range(0)].name);
}
BENCHMARK(BM_CompileCostliestPattern)
    ->DenseRange(0, static_cast<int>(std::size(kShapes)) - 1)
    ->Unit(benchmark::kMillisecond);

constexpr int kEntries = 20000;

// Drive entries that each name one serial; the device looked up matches only
// the last one, so every lookup walks them all. Loading is bound by compiling:
// the engine builds a table of all 256 characters for each case-insensitive
// bracket expression.
std::string LargeConfiguration() {
    std::string xml = "<vord_devices version='1'>";
    for (int i = 0; i < kEntries; ++i) {
        xml += "<drive serial='SN" + std::to_string(i) + "' vendor='IBM|HP' product='ULT3580-.*' "
               "revision='[0-9A-F]{4}'/>";
    }
    return xml + "</vord_devices>";
}

Rsm::DevicesConfiguration Load(const std::string& xml) {
    buf_ifile<char> file(xml.data(), static_cast<std::uint32_t>(xml.size()));
    return Rsm::LoadConfiguration(file, [] { return String(u"/nonexistent"); });
}

void BM_LoadTwentyThousandEntries(benchmark::State& state) {
    const std::string xml = LargeConfiguration();
    for (auto _ : state) {
        const Rsm::DevicesConfiguration configuration = Load(xml);
        benchmark::DoNotOptimize(configuration);
    }
}
BENCHMARK(BM_LoadTwentyThousandEntries)->Unit(benchmark::kMillisecond);

// What a run asks of the configuration per drive: three lookups.
void BM_ThreeLookupsInTwentyThousandEntries(benchmark::State& state) {
    const Rsm::DevicesConfiguration configuration = Load(LargeConfiguration());
    const String serial = u"sn" + Common::FromUtf8(std::to_string(kEntries - 1));
    for (auto _ : state) {
        for (int lookup = 0; lookup < 3; ++lookup) {
            const Rsm::DriveConfiguration drive =
                Rsm::GetDriveConfiguration(configuration, serial, u"IBM", u"ULT3580-TD8", u"03F2");
            if (drive.serial.empty()) state.SkipWithError("the last entry did not match");
        }
    }
}
BENCHMARK(BM_ThreeLookupsInTwentyThousandEntries)->Unit(benchmark::kMillisecond);

}  // namespace
