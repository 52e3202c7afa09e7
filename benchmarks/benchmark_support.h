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
// the benchmark or of what it measures. Only the place where a pattern is
// compiled makes a refusal (RefusedAtLoad): an error that a load, a match or
// a lookup throws, whatever its text, is a fault.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/common/error.h"

namespace BenchmarkSupport {

inline constexpr char kRefusedAtLoad[] = "refused at load: ";
inline constexpr char kFailed[] = "failed: ";

// Thrown by a benchmark where it loads a file or compiles a pattern, and only
// there, with the refusal's own words.
class RefusedAtLoad : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline void SkipRefused(benchmark::State& state, const std::string& what) {
    state.SkipWithError((kRefusedAtLoad + what).c_str());
}

inline void SkipFailed(benchmark::State& state, const std::string& what) {
    state.SkipWithError((kFailed + what).c_str());
}

// In the handler of a benchmark's function-try-block: the exception being
// handled, a refusal at load when it is a RefusedAtLoad, else, whatever its
// type, a fault of `name`.
inline void SkipForException(benchmark::State& state, const std::string& name) {
    try {
        throw;
    } catch (const RefusedAtLoad& refusal) {
        SkipRefused(state, name + ": " + refusal.what());
    } catch (const Common::Error& error) {
        SkipFailed(state, name + ": " + Common::FormatErrorUtf8(error));
    } catch (const std::exception& error) {
        SkipFailed(state, name + ": " + error.what());
    } catch (...) {
        SkipFailed(state, name + ": an exception of no known type");
    }
}

// The process's peak resident memory so far; run one benchmark per process
// (--benchmark_filter) for the figure of that benchmark alone.
inline double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The heap the process holds now, in blocks handed out by malloc and not
// freed yet (small and mapped ones).
inline double LiveHeapMiB() {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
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
