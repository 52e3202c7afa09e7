// Identity patterns: sloppy patterns that people write for serial numbers must
// answer against serial numbers in well under a millisecond, and a lookup
// through 400 entries of them well within its time; the costliest patterns
// found must end (matched, not matched, given up or refused at load) against
// the longest identity text, the regular ones within 20 ms, and a lookup
// through files of them within its time; compiling a pattern is measured per
// pattern; 1,000 entries of sloppy patterns must load within a second;
// configurations of 20,000 and 150,000 entries must load and be looked up
// without compiling a pattern again, and their peak memory is shown.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "benchmarks/benchmark_support.h"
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

// The handler of each benchmark's function-try-block: the engine's refusal of
// a pattern, which only compiling one throws here (a match that gives up is an
// outcome each benchmark shows), or any other exception, a failed setup.
void SkipForException(benchmark::State& state, const std::string& name) {
    try {
        throw;
    } catch (const Rsm::DevicePatternError& refusal) {
        BenchmarkSupport::SkipRefused(state, name + ": " + refusal.what());
    } catch (...) {
        BenchmarkSupport::SkipForException(state, name);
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
        try {
            outcome = compiled.Matches(value, *budget) ? "matched" : "not matched";
        } catch (const Rsm::DevicePatternError& error) {
            outcome = error.what();
        }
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
    for (char16_t c = 0x410; c < 0x450; ++c) letters += Common::ToUtf8(String(1, c));
    for (char16_t c = 0x391; c < 0x3AA; ++c) letters += Common::ToUtf8(String(1, c));
    for (char16_t c = 0x100; c < 0x180; ++c) letters += Common::ToUtf8(String(1, c));
    return "(?:[Y" + letters + "]{1,233}){1,4}";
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
};

// Each match is the first of a freshly compiled pattern, as a run matches a
// device once per lookup: the linear-time engine builds its automaton as it
// walks the value, and a match it repeats finds it built.
void BM_CostliestPatternAgainstLongestIdentity(benchmark::State& state) try {
    const Costly& costly = kCostliest[state.range(0)];
    const String pattern = Common::FromUtf8(costly.pattern);
    const String value = Common::FromUtf8(costly.value);
    std::string outcome;
    bool backtracks = false;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<const Rsm::CompiledDevicePattern> compiled;
        try {
            compiled = std::make_unique<const Rsm::CompiledDevicePattern>(pattern);
        } catch (const Rsm::DevicePatternError& refusal) {
            BenchmarkSupport::SkipRefused(state, std::string(costly.name) + ": " + refusal.what());
            break;
        }
        backtracks = compiled->Backtracks();
        state.ResumeTiming();
        try {
            outcome = compiled->Matches(value) ? "matched" : "not matched";
        } catch (const Rsm::DevicePatternError& error) {
            outcome = error.what();
        }
        state.PauseTiming();
        compiled.reset();
        state.ResumeTiming();
    }
    state.SetLabel(std::string(costly.name) + ", " + std::to_string(costly.pattern.size()) + " bytes, " +
                   (backtracks ? "backtracking: " : "linear: ") + outcome);
} catch (...) {
    SkipForException(state, kCostliest[state.range(0)].name);
}
// Compiling, untimed, costs far more than most matches: a count of them,
// not a time, bounds the run.
BENCHMARK(BM_CostliestPatternAgainstLongestIdentity)
    ->DenseRange(0, static_cast<int>(std::size(kCostliest)) - 1)
    ->Iterations(BenchmarkSupport::FullOrBrief(10, 1))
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
};

void BM_CompilePattern(benchmark::State& state) try {
    const Costly& pattern = kCompiled[state.range(0)];
    const String text = Common::FromUtf8(pattern.pattern);
    std::size_t size = 0;
    for (auto _ : state) {
        const Rsm::CompiledDevicePattern compiled(text);
        size = compiled.CompiledSize();
    }
    state.SetLabel(std::string(pattern.name) + ", " + std::to_string(size) + " bytes compiled");
} catch (...) {
    SkipForException(state, kCompiled[state.range(0)].name);
}
BENCHMARK(BM_CompilePattern)
    ->DenseRange(0, static_cast<int>(std::size(kCompiled)) - 1)
    ->Unit(benchmark::kMicrosecond);

// Files of entries whose serial pattern is one of the costly ones above; each
// lookup, through all of them, must end within a second.
std::string CostlyConfiguration(const std::string& pattern, int entries) {
    std::string xml = "<vord_devices version='1'>";
    for (int i = 0; i < entries; ++i) xml += "<drive serial='" + pattern + "'/>";
    return xml + "</vord_devices>";
}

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

void BM_LoadEntries(benchmark::State& state) try {
    const std::string xml = LargeConfiguration(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const Rsm::DevicesConfiguration configuration = Load(xml);
        benchmark::DoNotOptimize(configuration);
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
} catch (...) {
    SkipForException(state, "load of " + std::to_string(state.range(0)) + " entries");
}
void BM_LookupThroughCostlyEntries(benchmark::State& state) try {
    const Costly& costly = kCostliest[state.range(0)];
    const int entries = static_cast<int>(state.range(1));
    const std::string xml = CostlyConfiguration(costly.pattern, entries);
    Rsm::DevicesConfiguration configuration;
    try {
        configuration = Load(xml);
    } catch (const Common::Error&) {
        // A refusal when the engine refuses the pattern on its own (the
        // handler tells), a fault of the load otherwise.
        Rsm::CompiledDevicePattern{Common::FromUtf8(costly.pattern)};
        throw;
    }
    const String serial(255, u'a');
    std::string outcome;
    for (auto _ : state) {
        try {
            Rsm::GetDriveConfiguration(configuration, serial, u"V", u"P", u"R");
            outcome = "answered";
        } catch (const Common::Error& error) {
            outcome = error.chain && error.chain->next ? "given up" : "error";
        }
    }
    state.SetLabel(std::string(costly.name) + ", " + std::to_string(xml.size() / 1024) + " KiB: " + outcome);
} catch (...) {
    SkipForException(state, kCostliest[state.range(0)].name);
}
BENCHMARK(BM_LookupThroughCostlyEntries)
    ->Args({12, 1})
    ->Args({12, 16})
    ->Args({13, 16})
    ->Args({12, BenchmarkSupport::FullOrBrief(1000, 10)})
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
    const Rsm::DevicesConfiguration configuration = Load(LargeConfiguration(entries));
    const String serial = u"sn" + Common::FromUtf8(std::to_string(entries - 1));
    const std::size_t compiled = Rsm::DevicePatternsCompiled();
    for (auto _ : state) {
        const Rsm::DriveConfiguration drive =
            Rsm::GetDriveConfiguration(configuration, serial, u"IBM", u"ULT3580-TD8", u"03F2");
        if (drive.serial.empty()) state.SkipWithError("the last entry did not match");
    }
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
    for (auto _ : state) {
        try {
            outcome = Rsm::GetDriveConfiguration(configuration, serial, u"V", u"P", u"R").serial.empty()
                          ? "no entry matched"
                          : "matched";
        } catch (const Common::Error& error) {
            outcome = "given up";
        }
    }
    state.SetLabel(std::string(sloppy.name) + (distinct ? ", 400 patterns: " : ", one pattern: ") + outcome);
} catch (...) {
    SkipForException(state, kSloppy[state.range(0)].name);
}
BENCHMARK(BM_LookupThroughSloppyEntries)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
