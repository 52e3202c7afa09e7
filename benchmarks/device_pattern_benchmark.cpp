// Identity patterns: sloppy patterns that people write for serial numbers must
// answer against serial numbers in well under a millisecond, and a lookup
// through 400 entries of them well within its time; the costliest patterns
// found must end (matched or not matched, given up by the backtracking
// matcher, or refused at load) against the longest identity text, the regular
// ones with an answer, and a lookup through files of them within its time;
// compiling a pattern is measured per pattern; 1,000 entries of sloppy
// patterns must load within a second; configurations of 20,000 and 150,000
// entries must load and be looked up without compiling a pattern again, and
// their peak memory is shown.
//
// The linear-time engine never gives up: an error out of one of its matches,
// or out of a lookup whose patterns it all matches, fails the benchmark. The
// backtracking matcher gives up by design, and the tables show when.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/benchmark_support.h"
#include "benchmarks/device_configuration_support.h"

namespace {

using BenchmarkSupport::PeakMemoryMiB;
using BenchmarkSupport::SkipForException;
using DeviceConfigurationBenchmarks::CompileOrRefuse;
using DeviceConfigurationBenchmarks::Load;
using DeviceConfigurationBenchmarks::Repeated;
using DeviceConfigurationBenchmarks::Utf8Of;

// One match, whose answer or, from the backtracking matcher only, whose giving
// up is the outcome shown; the linear-time engine's error leaves as a fault.
template <typename Match>
std::string Outcome(const Rsm::CompiledDevicePattern& compiled, Match&& match) {
    try {
        return match() ? "matched" : "not matched";
    } catch (const Rsm::DevicePatternError& error) {
        if (!compiled.Backtracks()) throw;
        return std::string("given up: ") + error.what();
    }
}

struct Costly {
    const char* name;
    std::string pattern;
    // Against the longest identity text, 255 "a"s unless given.
    std::string value = std::string(255, 'a');
};

struct Realistic {
    const char* name;
    std::string pattern;
    std::string value;
};

// Shapes written for serial numbers, against serial numbers they do not match
// (where they backtrack most) and against ones they match.
const Realistic kRealistic[] = {
    {"groups of letters and dashes, 14 characters", "([A-Z0-9]+-?)*[A-Z0-9]", "ABCDEFGHIJ_123"},
    {"groups of letters and dashes, 16 characters", "([A-Z0-9]+-?)*[A-Z0-9]", "ABCDEFGHIJKL_123"},
    {"groups of letters and dashes, matching 40", "([A-Z0-9]+-?)*[A-Z0-9]", "AB-CDEF-GHIJKLMNOPQRSTUVWXYZ012345-6789A"},
    {"groups of letters and dashes, 20 and a space", "([A-Z0-9]+-?)*[A-Z0-9]", "HU1234567890ABCDEF12 9"},
    {"three digits then Z, 40 characters", ".*[0-9].*[0-9].*[0-9].*Z", "A1B2C3D4E5F6G7H8J9K0Z1M2N3P4Q5R6S7T8U9V0"},
    {"three digits then Z, 40 digits", ".*[0-9].*[0-9].*[0-9].*Z", std::string(39, '1') + "Z1"},
    {"three digits then Z, matching 40", ".*[0-9].*[0-9].*[0-9].*Z", std::string(39, '1') + "Z"},
    {"serial number class", "QX[LD]\\d{7}", "QXL0000031"},
    {"default file's product", "^Scalar ((i3-i6)|(i40-i80))", "Scalar i40-i80"},
};

// The second argument: 0 for the matcher the pattern is given, 1 for the
// backtracking one, to compare.
void BM_RealisticPattern(benchmark::State& state) try {
    const Realistic& shape = kRealistic[state.range(0)];
    const Rsm::CompiledDevicePattern compiled(
        Common::FromUtf8(shape.pattern),
        state.range(1) ? Rsm::PatternMatcher::Backtracking : Rsm::PatternMatcher::Chosen);
    const String value = Common::FromUtf8(shape.value);
    // A budget per hundred matches, each one a lookup's time: what a lookup
    // adds to its matches is shown by BM_StartLookup.
    std::optional<Rsm::MatchingBudget> budget;
    std::int64_t matches = 0;
    std::string outcome;
    for (auto _ : state) {
        if (matches++ % 100 == 0) budget.emplace();
        outcome = Outcome(compiled, [&] { return compiled.Matches(value, *budget); });
    }
    state.SetLabel(std::string(shape.name) + (compiled.Backtracks() ? ", backtracking: " : ", linear: ") +
                   outcome);
} catch (...) {
    SkipForException(state, kRealistic[state.range(0)].name);
}
BENCHMARK(BM_RealisticPattern)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(std::size(kRealistic)) - 1, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// What every lookup pays before its first match: the engine's working memory
// and the two clocks read.
void BM_StartLookup(benchmark::State& state) try {
    for (auto _ : state) {
        const Rsm::MatchingBudget budget;
        benchmark::DoNotOptimize(&budget);
    }
} catch (...) {
    SkipForException(state, "start of a lookup");
}
BENCHMARK(BM_StartLookup)->Unit(benchmark::kMicrosecond);

// A class of many letters of several cases, as a repetition of a repetition.
std::string ManyLetters() {
    std::string letters;
    for (char16_t c = 0x410; c < 0x450; ++c) letters += Utf8Of(c);
    for (char16_t c = 0x391; c < 0x3AA; ++c) letters += Utf8Of(c);
    for (char16_t c = 0x100; c < 0x180; ++c) letters += Utf8Of(c);
    return "(?:[Y" + letters + "]{1,233}){1,4}";
}

// 290 CJK letters (29 in a brief run, whose compiles dominate it otherwise),
// every other one from U+4E00, as one class: no case folds them together, and
// each needs its own branch of the program's byte tree.
std::string CjkLetters() {
    std::string letters;
    const auto count = BenchmarkSupport::FullOrBrief(290, 29);
    for (char16_t c = 0; c < count; ++c) letters += Utf8Of(static_cast<char16_t>(0x4E00 + 2 * c));
    return letters;
}

// Against 255 characters, each backtracks until the engine gives up, or makes
// the linear-time engine walk a large program. The first ones make the
// backtracking matcher walk the whole pattern (empty repetitions are no
// steps) or the whole value between two steps; the two after them check a
// class of 300 items against the rest of the value at every step.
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
    {"control escapes, repeated within size", "(?:(?:a?|\\c(){10}|\\c(){10}"},
    {"class of 300 items at every step", "(?:.*?){2}(?=[^" + Repeated("\\pZ", 300) + "]*+x)"},
    {"class of 300 items, fewer steps", ".{0,4}?.*?(?=[^" + Repeated("\\pZ", 300) + "]*+x)"},
    // These reach the depth and the memory bounds before the steps.
    {"alternatives nested to the depth", "(?:(?:(?:(?:(?:(?:(?:.|x)|w)|v)|u)|t)|s)|r)*[!?]"},
    {"groups besides alternatives", Repeated("()", 490) + "(?:.|x)*[!?]"},
    // The costliest found that the linear-time engine takes: programs near
    // its largest, and classes of many letters each folded into its family.
    {"starred groups", "(?:.*){300}[!?]"},
    {"stars or characters", "(?:.*|.){190}[!?]"},
    {"class of many letters repeated", ManyLetters(), Repeated("\xD0\xB6", 255)},
    {"counted serial groups", "(?:[A-Z0-9]{1,20}[-_ ]?){1,20}", std::string(255, '7')},
    {"nested serial groups", "(?:(?:[A-Z][0-9]|[A-Z]\\w{1,4}[0-9]){1,12}[-_. ]?){1,12}", Repeated("A1", 127) + "!"},
    {"overlapping choices", "(?:ab|a|b){0,1000}", Repeated("ab", 127)},
    {"largest program", Repeated("[^a]{1000}", 7) + "|Z"},
    // Lookarounds nested in repetitions, for the backtracking matcher.
    {"nested lookarounds", "(?:(?!(?:(?!(?:(?!(?:.*){24}x).)*y).)*z).)*"},
    // The costliest matches of the linear-time engine found by a search:
    // classes that case folding widens beyond ASCII, many optional items
    // against characters of four bytes, and a class whose letters each need
    // a branch of the program, each against the characters that keep most of
    // the program alive.
    {"counted class against Kelvin signs", "(?:[A-Z0-9]{0,10}){1,100}", Repeated(Utf8Of(u'\u212A'), 255)},
    {"optional negated classes", "(?:[^x]?){0,1000}(?:[^y]?){0,1000}(?:[^z]?){0,1000}[!?]"},
    {"class of 290 CJK letters repeated", "(?:[" + CjkLetters() + "]{1,250}){1,4}",
     Repeated(Utf8Of(u'\u4E00'), 255)},
    {"counted K against Kelvin signs", "(?:K{0,10}){1,100}", Repeated(Utf8Of(u'\u212A'), 254) + "!"},
    {"four optional negated classes against characters of four bytes",
     "(?:[^x]?){0,1000}(?:[^y]?){0,1000}(?:[^z]?){0,1000}(?:[^w]?){0,1000}[!?]",
     Repeated(Common::ToUtf8(u"\U0001F600"), 255)},
    // The costliest found by a search over counted classes (escapes, ".",
    // single characters, negated classes small and folded), their counts and
    // forms, the tail and the characters of the value: a class that takes
    // all but the digits, which case folding leaves as it is, repeated as
    // often as the engine's memory takes (55 times it refuses), against
    // characters of four bytes; once in a brief run, whose compiles it would
    // dominate.
    {"counted non-digit classes against characters of four bytes",
     Repeated("(?:\\D{0,30}){1,33}", static_cast<int>(BenchmarkSupport::FullOrBrief(54, 1))) + "[!?]",
     Repeated(Common::ToUtf8(u"\U0001F600"), 255)},
};

// The first argument picks the pattern. The second: 0 makes each match the
// first of a freshly compiled pattern, as a lookup makes it after the load:
// the linear-time engine builds its automaton as it walks the value. 1 makes
// each a later match of one compiled pattern against the same value, which
// finds the automaton built as far as the engine's memory kept it.
void BM_CostliestPatternAgainstLongestIdentity(benchmark::State& state) try {
    const Costly& costly = kCostliest[state.range(0)];
    const bool later = state.range(1) != 0;
    const String value = Common::FromUtf8(costly.value);
    std::unique_ptr<const Rsm::CompiledDevicePattern> compiled = CompileOrRefuse(costly.pattern);
    // Read before a first match's pattern is let go: each compile of the
    // text goes to the same engine.
    const bool backtracks = compiled->Backtracks();
    std::string outcome;
    if (later) outcome = Outcome(*compiled, [&] { return compiled->Matches(value); });
    for (auto _ : state) {
        // The first match takes the pattern compiled above, never matched.
        if (!compiled) {
            state.PauseTiming();
            compiled = CompileOrRefuse(costly.pattern);
            state.ResumeTiming();
        }
        outcome = Outcome(*compiled, [&] { return compiled->Matches(value); });
        if (!later) {
            state.PauseTiming();
            compiled.reset();
            state.ResumeTiming();
        }
    }
    state.SetLabel(std::string(costly.name) + ", " + std::to_string(costly.pattern.size()) + " bytes, " +
                   (backtracks ? "backtracking: " : "linear: ") + outcome);
    state.counters["peak_MiB"] = PeakMemoryMiB();
} catch (...) {
    SkipForException(state, kCostliest[state.range(0)].name);
}
// Compiling, untimed, costs far more than most first matches: a count of
// them, not a time, bounds the run; later matches run for the usual time.
BENCHMARK(BM_CostliestPatternAgainstLongestIdentity)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(std::size(kCostliest)) - 1, 1), {0}})
    ->Iterations(BenchmarkSupport::FullOrBrief(10, 1))
    ->Unit(benchmark::kMillisecond);
// Later matches of the patterns the linear-time engine takes (the ones from
// "starred groups" on, but the nested lookarounds).
BENCHMARK(BM_CostliestPatternAgainstLongestIdentity)
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
        for (int row = 16; row < static_cast<int>(std::size(kCostliest)); ++row)
            if (row != 23) benchmark->Args({row, 1});
    })
    ->Unit(benchmark::kMillisecond);

const Costly kCompiled[] = {
    {"default file's product", "^Scalar ((i3-i6)|(i40-i80))"},
    {"serial number", "QX[LD]\\d{7}"},
    {"literal of the longest length", std::string(1024, 'Q')},
    {"largest count", "(?:a){1000}"},
    {"largest program", Repeated("[^a]{1000}", 7) + "|Z"},
    {"sloppy serial groups", "(?:[A-Z0-9]{1,20}[-_ ]?){1,20}"},
    {"repetition of a repetition", "(?:a{0,255}){0,255}[bc]"},
    {"200 case-insensitive brackets", Repeated("[a-z]", 200)},
    {"stars up to the length", Repeated(".*", 510) + "[!?]"},
    {"class of 290 CJK letters repeated", "(?:[" + CjkLetters() + "]{1,250}){1,4}"},
    // The largest program the load takes found: a class that case folding
    // widens, as often as the engine's memory allows (88 times it refuses).
    {"largest program taken", Repeated("[a-z]{1000}", static_cast<int>(BenchmarkSupport::FullOrBrief(87, 7)))},
};

void BM_CompilePattern(benchmark::State& state) try {
    const Costly& pattern = kCompiled[state.range(0)];
    std::size_t size = 0;
    for (auto _ : state) size = CompileOrRefuse(pattern.pattern)->CompiledSize();
    state.SetLabel(std::string(pattern.name) + ", " + std::to_string(size) + " bytes compiled");
} catch (...) {
    SkipForException(state, kCompiled[state.range(0)].name);
}
BENCHMARK(BM_CompilePattern)
    ->DenseRange(0, static_cast<int>(std::size(kCompiled)) - 1)
    ->Unit(benchmark::kMicrosecond);

void BM_LoadEntries(benchmark::State& state) try {
    const std::string xml = DeviceConfigurationBenchmarks::OrdinaryConfiguration(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const Rsm::DevicesConfiguration configuration = Load(xml);
        benchmark::DoNotOptimize(configuration);
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
} catch (...) {
    SkipForException(state, "load of " + std::to_string(state.range(0)) + " entries");
}
// Files of entries whose serial pattern is one of the costly ones above; each
// lookup, through all of them, must end within a second. One whose pattern
// the backtracking matcher takes may give up; one through the linear-time
// engine's must answer.
void BM_LookupThroughCostlyEntries(benchmark::State& state) try {
    const Costly& costly = kCostliest[state.range(0)];
    const int entries = static_cast<int>(state.range(1));
    // Each of these patterns loads: a file that does not is a fault.
    const std::string xml = DeviceConfigurationBenchmarks::DrivesWithSerials(
        std::vector<std::string>(static_cast<std::size_t>(entries), costly.pattern));
    const Rsm::DevicesConfiguration configuration = Load(xml);
    const bool backtracks = configuration.drives.front().compiledPatterns.front()->Backtracks();
    const String serial = Common::FromUtf8(costly.value);
    std::string outcome;
    for (auto _ : state) {
        try {
            Rsm::GetDriveConfiguration(configuration, serial, u"V", u"P", u"R");
            outcome = "answered";
        } catch (const Common::Error&) {
            if (!backtracks) throw;
            outcome = "given up";
        }
    }
    state.SetLabel(std::string(costly.name) + ", " + std::to_string(xml.size() / 1024) + " KiB: " + outcome);
} catch (...) {
    SkipForException(state, kCostliest[state.range(0)].name);
}
BENCHMARK(BM_LookupThroughCostlyEntries)
    ->Args({12, 1})
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
        // How the time a lookup gives up at grows with the entries. A brief
        // run goes the same way through one entry: it would only wait out
        // the matching time again.
        if (!BenchmarkSupport::BriefRun()) benchmark->Args({12, 16})->Args({12, 1000});
    })
    ->Args({13, 16})
    ->Args({0, BenchmarkSupport::FullOrBrief(16, 2)})
    ->Args({9, BenchmarkSupport::FullOrBrief(1000, 10)})
    ->Args({23, 1})
    ->Args({17, 1})
    ->Args({18, BenchmarkSupport::FullOrBrief(1000, 10)})
    ->Args({20, BenchmarkSupport::FullOrBrief(1000, 10)})
    ->Unit(benchmark::kMillisecond);

// Entries whose serial pattern is a sloppy one, the same text in each
// (compiled once) or each with an alternative of its own (compiled each).
void BM_LoadSloppyEntries(benchmark::State& state) try {
    const bool distinct = state.range(1) != 0;
    const std::string pattern = state.range(0) ? "(?:(?:[A-Z][0-9]|[A-Z]\\w{1,4}[0-9]){1,12}[-_. ]?){1,12}"
                                               : "(?:[A-Z0-9]{1,20}[-_ ]?){1,20}";
    const std::int64_t entries = state.range(2);
    std::string xml = "<vord_devices version='1'>";
    for (std::int64_t i = 0; i < entries; ++i)
        xml += "<drive serial='" + pattern + (distinct ? "|X" + std::to_string(i) : "") + "'/>";
    xml += "</vord_devices>";
    for (auto _ : state) {
        const Rsm::DevicesConfiguration configuration = Load(xml);
        benchmark::DoNotOptimize(configuration);
    }
    state.SetLabel(pattern + (distinct ? ", a text per entry" : ", one text"));
    state.counters["peak_MiB"] = PeakMemoryMiB();
} catch (...) {
    SkipForException(state, "sloppy entries");
}
BENCHMARK(BM_LoadSloppyEntries)
    ->ArgsProduct({{0, 1}, {0, 1}, {BenchmarkSupport::FullOrBrief(1000, 10)}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LoadEntries)
    ->Arg(BenchmarkSupport::FullOrBrief(20000, 200))
    ->Arg(BenchmarkSupport::FullOrBrief(150000, 1500))
    ->Unit(benchmark::kMillisecond);

// One lookup through the entries, as a run makes per device.
void BM_LookupInEntries(benchmark::State& state) try {
    const int entries = static_cast<int>(state.range(0));
    const Rsm::DevicesConfiguration configuration = Load(DeviceConfigurationBenchmarks::OrdinaryConfiguration(entries));
    const String serial = u"sn" + Common::FromUtf8(std::to_string(entries - 1));
    const std::size_t compiled = Rsm::DevicePatternsCompiled();
    const auto lookUp = [&] {
        const Rsm::DriveConfiguration drive =
            Rsm::GetDriveConfiguration(configuration, serial, u"IBM", u"ULT3580-TD8", u"03F2");
        if (drive.serial.empty()) BenchmarkSupport::SkipFailed(state, "the last entry did not match");
    };
    // The first lookup after the load matches each pattern for the first
    // time, with nothing of the engine's automaton built yet; the loop times
    // the later ones.
    DeviceConfigurationBenchmarks::TimeOnce(state, "first_lookup", lookUp);
    for (auto _ : state) lookUp();
    if (Rsm::DevicePatternsCompiled() != compiled) state.SkipWithError("a lookup compiled a pattern");
    state.counters["peak_MiB"] = PeakMemoryMiB();
    state.counters["time_limit_ms"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                Rsm::LookupMatchingTime(static_cast<std::size_t>(entries)))
                                .count());
} catch (...) {
    SkipForException(state, "lookup in " + std::to_string(state.range(0)) + " entries");
}
BENCHMARK(BM_LookupInEntries)
    ->Arg(BenchmarkSupport::FullOrBrief(20000, 200))
    ->Arg(BenchmarkSupport::FullOrBrief(150000, 1500))
    ->Unit(benchmark::kMillisecond);

// 400 entries of a sloppy serial pattern that none matches, as written (one
// pattern, matched once per lookup) and each with an alternative of its own
// (400 patterns, each matched).
struct Sloppy {
    const char* name;
    std::string pattern;
    std::string serial;
};
const Sloppy kSloppy[] = {
    {"three digits then Z, 40 characters holding a Z", ".*[0-9].*[0-9].*[0-9].*Z",
     "HU12345678901234567890ZABCDEFGHIJ1234567"},
    {"groups of letters and dashes, 16 characters", "([A-Z0-9]+-?)*[A-Z0-9]", "ABCDEFGH1234567_"},
};

void BM_LookupThroughSloppyEntries(benchmark::State& state) try {
    const Sloppy& sloppy = kSloppy[state.range(0)];
    const bool distinct = state.range(1) != 0;
    std::string xml = "<vord_devices version='1'>";
    for (int i = 0; i < 400; ++i)
        xml += "<drive serial='" + sloppy.pattern + (distinct ? "|X" + std::to_string(i) : "") + "'/>";
    const Rsm::DevicesConfiguration configuration = Load(xml + "</vord_devices>");
    const String serial = Common::FromUtf8(sloppy.serial);
    std::string outcome;
    const auto lookUp = [&] {
        outcome = Rsm::GetDriveConfiguration(configuration, serial, u"V", u"P", u"R").serial.empty()
                      ? "no entry matched"
                      : "matched";
    };
    // The first lookup after the load apart, as in BM_LookupInEntries.
    DeviceConfigurationBenchmarks::TimeOnce(state, "first_lookup", lookUp);
    for (auto _ : state) lookUp();
    state.SetLabel(std::string(sloppy.name) + (distinct ? ", 400 patterns: " : ", one pattern: ") + outcome);
} catch (...) {
    SkipForException(state, kSloppy[state.range(0)].name);
}
BENCHMARK(BM_LookupThroughSloppyEntries)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
