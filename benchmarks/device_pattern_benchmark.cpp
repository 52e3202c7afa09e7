// Identity patterns: the costliest patterns found must end (matched, not
// matched or given up) against the longest identity text within a few
// milliseconds; compiling a pattern is measured per pattern; configurations of
// 20,000 and 200,000 entries must load and be looked up without compiling a
// pattern again, and their peak memory is shown.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

struct Costly {
    const char* name;
    std::string pattern;
};

// Against 255 "a"s, each backtracks until the engine gives up. The first ones
// make the engine walk the whole pattern (empty repetitions are no steps) or
// the whole value between two steps.
const Costly kCostliest[] = {
    {"stars up to the length", Repeated(".*", 510) + "[!?]"},
    {"letter stars up to the length", Repeated("a*", 510) + "[bc]"},
    {"optional letters up to the length", Repeated("a?", 510) + "[bc]"},
    {"starred groups up to the length", Repeated("(?:a*)", 170) + "[bc]"},
    {"repetition of a repetition", "(?:a{0,255}){0,255}[bc]"},
    {"nested stars", "((((((((((a*)*)*)*)*)*)*)*)*)*)*[bc]"},
    {"alternatives that overlap", "(a|aa)*[bc]"},
    {"optional groups", Repeated("(a?)", 254) + "[bc]"},
    {"back-references", "(?:(a*)\\1)*[bc]"},
    {"lookahead of a back-reference", "(.*)(?:(?=\\1).)*[bc]"},
    {"lookbehind", "(?:(?<=a)a|a)*[bc]"},
    {"issue's control escapes, repeated within size", "(?:(?:a?|\\c(){10}|\\c(){10}"},
    // These reach the depth and the memory bounds before the steps.
    {"alternatives nested to the depth", "(?:(?:(?:(?:(?:(?:(?:.|x)|w)|v)|u)|t)|s)|r)*[!?]"},
    {"groups besides alternatives", Repeated("()", 490) + "(?:.|x)*[!?]"},
};

void BM_CostliestPatternAgainstLongestIdentity(benchmark::State& state) {
    const Costly& costly = kCostliest[state.range(0)];
    const Rsm::CompiledDevicePattern compiled(Common::FromUtf8(costly.pattern));
    const String value(255, u'a');
    std::string outcome;
    for (auto _ : state) {
        try {
            outcome = compiled.Matches(value) ? "matched" : "not matched";
        } catch (const Rsm::DevicePatternError& error) {
            outcome = error.what();
        }
    }
    state.SetLabel(std::string(costly.name) + ", " + std::to_string(costly.pattern.size()) + " bytes: " + outcome);
}
BENCHMARK(BM_CostliestPatternAgainstLongestIdentity)
    ->DenseRange(0, static_cast<int>(std::size(kCostliest)) - 1)
    ->Unit(benchmark::kMillisecond);

const Costly kCompiled[] = {
    {"default file's product", "^Scalar ((i3-i6)|(i40-i80))"},
    {"serial number", "QX[LD]\\d{7}"},
    {"literal of the longest length", std::string(1024, 'Q')},
    {"largest compiled form", "(?:a){8191}"},
    {"repetition of a repetition", "(?:a{0,255}){0,255}[bc]"},
    {"200 case-insensitive brackets", Repeated("[a-z]", 200)},
    {"stars up to the length", Repeated(".*", 510) + "[!?]"},
};

void BM_CompilePattern(benchmark::State& state) {
    const Costly& pattern = kCompiled[state.range(0)];
    const String text = Common::FromUtf8(pattern.pattern);
    std::size_t size = 0;
    for (auto _ : state) {
        const Rsm::CompiledDevicePattern compiled(text);
        size = compiled.CompiledSize();
    }
    state.SetLabel(std::string(pattern.name) + ", " + std::to_string(size) + " bytes compiled");
}
BENCHMARK(BM_CompilePattern)
    ->DenseRange(0, static_cast<int>(std::size(kCompiled)) - 1)
    ->Unit(benchmark::kMicrosecond);

// Drive entries that each name one serial; the device looked up matches only
// the last one, so every lookup walks them all.
std::string LargeConfiguration(int entries) {
    std::string xml = "<vord_devices version='1'>";
    for (int i = 0; i < entries; ++i) {
        xml += "<drive serial='SN" + std::to_string(i) + "' vendor='IBM|HP' product='ULT3580-.*' "
               "revision='[0-9A-F]{4}'/>";
    }
    return xml + "</vord_devices>";
}

Rsm::DevicesConfiguration Load(const std::string& xml) {
    buf_ifile<char> file(xml.data(), static_cast<std::uint32_t>(xml.size()));
    return Rsm::LoadConfiguration(file, [] { return String(u"/nonexistent"); });
}

// The process's peak resident memory so far; run one benchmark per process
// (--benchmark_filter) for the figure of that benchmark alone.
double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_LoadEntries(benchmark::State& state) {
    const std::string xml = LargeConfiguration(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const Rsm::DevicesConfiguration configuration = Load(xml);
        benchmark::DoNotOptimize(configuration);
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
}
BENCHMARK(BM_LoadEntries)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// What a run asks of the configuration per drive: three lookups.
void BM_ThreeLookupsInEntries(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const Rsm::DevicesConfiguration configuration = Load(LargeConfiguration(entries));
    const String serial = u"sn" + Common::FromUtf8(std::to_string(entries - 1));
    const std::size_t compiled = Rsm::DevicePatternsCompiled();
    for (auto _ : state) {
        for (int lookup = 0; lookup < 3; ++lookup) {
            const Rsm::DriveConfiguration drive =
                Rsm::GetDriveConfiguration(configuration, serial, u"IBM", u"ULT3580-TD8", u"03F2");
            if (drive.serial.empty()) state.SkipWithError("the last entry did not match");
        }
    }
    if (Rsm::DevicePatternsCompiled() != compiled) state.SkipWithError("a lookup compiled a pattern");
    state.counters["peak_MiB"] = PeakMemoryMiB();
}
BENCHMARK(BM_ThreeLookupsInEntries)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
