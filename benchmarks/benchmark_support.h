#pragma once
// How a benchmark that cannot run to its end says so, and how large its
// largest arguments are.
//
// An exception must never leave a benchmark: the library lets it through, the
// program ends in std::terminate and the benchmarks after it never run. Each
// benchmark body is a function-try-block whose handler reports the exception
// as the benchmark's error (State::SkipWithError) instead. The texts are of
// two kinds, told apart by their start, as run_once.py reads them when CTest
// runs every benchmark once: a pattern refused at load, an answer the tables
// of costly patterns expect of some of theirs; and anything else, a fault of
// the benchmark or of what it measures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/common/error.h"

namespace BenchmarkSupport {

inline constexpr char kRefusedAtLoad[] = "refused at load: ";
inline constexpr char kSetupFailed[] = "setup failed: ";

inline void SkipRefused(benchmark::State& state, const std::string& what) {
    state.SkipWithError((kRefusedAtLoad + what).c_str());
}

inline void SkipFailedSetup(benchmark::State& state, const std::string& what) {
    state.SkipWithError((kSetupFailed + what).c_str());
}

// In the handler of a benchmark's function-try-block: the exception being
// handled, whatever its type, reported as a failed setup of `name`.
inline void SkipForException(benchmark::State& state, const std::string& name) {
    try {
        throw;
    } catch (const Common::Error& error) {
        SkipFailedSetup(state, name + ": " + Common::FormatErrorUtf8(error));
    } catch (const std::exception& error) {
        SkipFailedSetup(state, name + ": " + error.what());
    } catch (...) {
        SkipFailedSetup(state, name + ": an exception of no known type");
    }
}

// CTest's run sets QUORVEX_BENCHMARK_BRIEF: it shows that every benchmark runs
// to its end, and measures nothing. There the largest arguments and amounts
// give way to small ones, which keep the run within seconds in the sanitizer
// build and under qemu-i386; run by hand, the benchmarks take the full ones.
inline bool BriefRun() {
    static const bool brief = std::getenv("QUORVEX_BENCHMARK_BRIEF") != nullptr;
    return brief;
}

inline std::int64_t FullOrBrief(std::int64_t full, std::int64_t brief) { return BriefRun() ? brief : full; }

}  // namespace BenchmarkSupport
