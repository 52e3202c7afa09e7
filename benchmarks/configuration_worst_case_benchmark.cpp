// The device configuration at its worst: one lookup through as many distinct
// costly patterns as the load admits, and the memory a load and its lookups
// keep. Run one benchmark per process (--benchmark_filter) for its peak.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "benchmarks/benchmark_support.h"
#include "benchmarks/device_configuration_support.h"
#include "enterprise/rsm/configuration/impl/compiled_patterns.h"

namespace {

using BenchmarkSupport::FullOrBrief;
using BenchmarkSupport::LiveHeapMiB;
using BenchmarkSupport::PeakMemoryMiB;
using DeviceConfigurationBenchmarks::DrivesWithSerials;
using DeviceConfigurationBenchmarks::Load;
using DeviceConfigurationBenchmarks::Repeated;
using DeviceConfigurationBenchmarks::Utf8Of;

// Serial patterns each made distinct by an alternative of its own, so that
// the load compiles each and a lookup matches each, and a serial that none
// matches but that each walks to its end. A drive's serial is at most 251
// bytes of its reply, and each byte of them that is not UTF-8 becomes U+FFFD,
// three bytes: the serials are the longest a drive gives.
struct CostlyShape {
    const char* name;
    std::string pattern;
    std::string serial;
};
const CostlyShape kShapes[] = {
    {"sloppy serial groups", "(?:[A-Z0-9]{1,20}[-_ ]?){1,20}", std::string(250, '7') + "!"},
    // An ASCII class against characters of one byte: the most time per
    // instruction and byte found.
    {"optional digits", "(?:[0-9]?){1000}", std::string(250, '7') + "#"},
    // Against the most bytes a drive's serial becomes, 251 x U+FFFD: the
    // costliest lookup found (one group a pattern when brief).
    {"counted U+FFFD",
     Repeated("(?:\\uFFFD{0,30}){1,33}", static_cast<int>(FullOrBrief(20, 1))) + "[!?]",
     Repeated(Utf8Of(u'\uFFFD'), 251)},
    // The costliest single match found (device_pattern_benchmark.cpp), against
    // the value that makes it costliest, 255 characters of four bytes: more
    // bytes than a drive's serial becomes, for the time per instruction and
    // byte of that family (one group a pattern when brief).
    {"counted non-digit classes",
     Repeated("(?:\\D{0,30}){1,33}", static_cast<int>(FullOrBrief(54, 1))) + "[!?]",
     Repeated(Common::ToUtf8(u"\U0001F600"), 255)},
};

std::string Distinct(const std::string& pattern, std::int64_t entry) {
    return pattern + "|X" + std::to_string(entry);
}

// How many entries of the shape the load admits, and their programs'
// instructions: their compiled sizes and their instructions, as the load
// counts them, summed up to its bounds. Both follow the number of digits of
// the entry's alternative, so one pattern per length is compiled.
struct Bounded {
    std::int64_t entries = 0;
    std::size_t instructions = 0;
};
Bounded EntriesWithinBound(const std::string& pattern, std::int64_t most) {
    Bounded bounded;
    std::size_t bytes = 0, size = 0, program = 0, digits = 0;
    for (; bounded.entries < most; ++bounded.entries) {
        const std::string text = Distinct(pattern, bounded.entries);
        if (std::to_string(bounded.entries).size() != digits) {
            digits = std::to_string(bounded.entries).size();
            const Rsm::CompiledDevicePattern compiled(Common::FromUtf8(text));
            size = Rsm::CompiledPatterns::Counted(compiled);
            program = compiled.LinearInstructions();
        }
        if (bytes + size > Rsm::kLargestCompiledPatterns ||
            bounded.instructions + program > Rsm::kMostLinearInstructions)
            break;
        bytes += size;
        bounded.instructions += program;
    }
    return bounded;
}

// One lookup, as a run makes per device, through a file at the load's bound
// (a few entries when brief). The patterns all go to the linear-time engine:
// the lookup must answer.
void BM_LookupAtCompiledBound(benchmark::State& state) try {
    const CostlyShape& shape = kShapes[state.range(0)];
    const Bounded bounded = EntriesWithinBound(shape.pattern, FullOrBrief(INT64_MAX, 4));
    std::vector<std::string> serials;
    for (std::int64_t entry = 0; entry < bounded.entries; ++entry) serials.push_back(Distinct(shape.pattern, entry));
    const Rsm::DevicesConfiguration configuration = Load(DrivesWithSerials(serials));
    serials.clear();
    serials.shrink_to_fit();
    state.counters["peak_after_load_MiB"] = PeakMemoryMiB();
    const String serial = Common::FromUtf8(shape.serial);
    for (auto _ : state) {
        const Rsm::DriveConfiguration drive = Rsm::GetDriveConfiguration(configuration, serial, u"V", u"P", u"R");
        if (!drive.serial.empty()) BenchmarkSupport::SkipFailed(state, "an entry matched the serial");
    }
    state.counters["entries"] = static_cast<double>(bounded.entries);
    state.counters["instructions"] = static_cast<double>(bounded.instructions);
    // The time per instruction and byte of the serial: c of the bound c x I x B.
    const double instructionBytes =
        static_cast<double>(bounded.instructions) * static_cast<double>(shape.serial.size());
    state.counters["c"] = benchmark::Counter(
        instructionBytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = PeakMemoryMiB();
    state.counters["heap_MiB"] = LiveHeapMiB();
    state.SetLabel(std::string(shape.name) + "|X<i>, a serial of " + std::to_string(shape.serial.size()) + " bytes");
} catch (...) {
    BenchmarkSupport::SkipForException(state, kShapes[state.range(0)].name);
}
BENCHMARK(BM_LookupAtCompiledBound)
    ->DenseRange(0, static_cast<int>(std::size(kShapes)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Serials of 255 characters, distinct and matching no entry of either file.
std::string DistinctSerial(std::int64_t lookup) {
    const char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string serial;
    std::uint32_t state = static_cast<std::uint32_t>(lookup) * 2654435761u + 1;
    while (serial.size() < 254) {
        state = state * 1664525u + 1013904223u;
        serial += letters[(state >> 16) % 36];
    }
    return serial + "!";
}

// The memory a load keeps, and what 100 lookups of distinct serials add to
// it: 1,000 entries of a sloppy serial pattern each with an alternative of
// its own (0), or 150,000 ordinary entries (1). The time is the lookups'.
void BM_MemoryAfterLookups(benchmark::State& state) try {
    const bool ordinary = state.range(0) != 0;
    const std::int64_t entries = ordinary ? FullOrBrief(150000, 1500) : FullOrBrief(1000, 10);
    const std::int64_t lookups = FullOrBrief(100, 2);
    Rsm::DevicesConfiguration configuration;
    if (ordinary) {
        configuration = Load(DeviceConfigurationBenchmarks::OrdinaryConfiguration(static_cast<int>(entries)));
    } else {
        std::vector<std::string> serials;
        for (std::int64_t entry = 0; entry < entries; ++entry)
            serials.push_back(Distinct(kShapes[0].pattern, entry));
        configuration = Load(DrivesWithSerials(serials));
    }
    state.counters["peak_after_load_MiB"] = PeakMemoryMiB();
    state.counters["heap_after_load_MiB"] = LiveHeapMiB();
    for (auto _ : state) {
        for (std::int64_t lookup = 0; lookup < lookups; ++lookup) {
            const Rsm::DriveConfiguration drive = Rsm::GetDriveConfiguration(
                configuration, Common::FromUtf8(DistinctSerial(lookup)), u"IBM", u"ULT3580-TD8", u"03F2");
            if (!drive.serial.empty()) BenchmarkSupport::SkipFailed(state, "an entry matched the serial");
        }
    }
    state.counters["peak_after_lookups_MiB"] = PeakMemoryMiB();
    state.counters["heap_after_lookups_MiB"] = LiveHeapMiB();
    state.SetLabel(std::to_string(entries) + (ordinary ? " ordinary entries, " : " distinct sloppy entries, ") +
                   std::to_string(lookups) + " lookups");
} catch (...) {
    BenchmarkSupport::SkipForException(state, "memory after lookups");
}
BENCHMARK(BM_MemoryAfterLookups)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
