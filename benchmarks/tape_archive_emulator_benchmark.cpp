// The drive tests' hot loop: the archive written to the emulated tape node in
// 128 KiB calls and read back, timed against a plain memcpy of the same bytes.
// Goal: each direction at least a third of the copy's speed, and the program's
// peak memory the same whatever the amount (args: transfer size, block size,
// MiB written).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "backup/emulated_tape.h"
#include "benchmarks/benchmark_support.h"
#include "core/backup/tape_reader.h"
#include "core/backup/tape_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace backupmedia;
using namespace backupmedia::testing;

// Every write and read call moves 131072 bytes. Eight calls make one MiB, so a whole number of MiB
// ends each loop exactly at total.
constexpr std::uint32_t kCallSize = 128 * 1024;
// The copy wraps around this 64 MiB target. A gibibyte therefore overwrites it 16 times.
constexpr std::uint32_t kCopyTargetBytes = 64u << 20;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is the process's peak
// since start, so a later argument set never reports less than an earlier one.
double PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_TapeArchiveWriteRead(benchmark::State& state) try {
    const std::uint32_t words[2] = {static_cast<std::uint32_t>(state.range(0)),
                                    static_cast<std::uint32_t>(state.range(1))};
    // The third argument in MiB, shifted to bytes: 1024 gives 1073741824.
    const std::uint64_t total = static_cast<std::uint64_t>(state.range(2)) << 20;
    // A single call-sized pattern is written on every call. Each chunk read back should therefore
    // equal it, and back ends up holding the last one read.
    std::vector<unsigned char> call = TestBytes(kCallSize, 1);
    std::vector<unsigned char> back(kCallSize);
    for (auto _ : state) {
        Emulator::Host& host = Emulator::Host::Instance();
        // Each iteration starts from an emptied emulated host, so nothing from an earlier argument
        // set remains on tape.
        host.Reset();
        // The cartridge holds the data plus a quarter plus 64 MiB. For 1024 MiB that is 1024 + 256
        // + 64 = 1344 MiB.
        SetUpTapeDrive(host, {.capacityBytes = total + (total >> 2) + (64u << 20)});

        Common::Error error;
        auto start = Clock::now();
        {
            // The writer lives in this scope, so its destruction falls inside the write time taken
            // just after it.
            auto writer = CreateTapeArchiveWriter(OpenTapeNode(), nullptr, true, &error, words);
            if (!writer) {
                state.SkipWithError("the writer could not be created");
                return;
            }
            for (std::uint64_t done = 0; done < total; done += kCallSize) {
                std::uint32_t count = 0;
                writer->Write(call.data(), kCallSize, &count);
                if (count != kCallSize) {
                    state.SkipWithError("a write stopped short");
                    return;
                }
            }
            // Flushing inside the timed part makes the buffered tail count as written. HasFailed
            // is checked only after the flush, so late failures are caught too.
            writer->Flush();
            if (writer->HasFailed()) {
                state.SkipWithError("the flush failed");
                return;
            }
        }
        const double writeSeconds = Seconds(start);

        start = Clock::now();
        {
            auto reader = OpenTapeArchiveReader(OpenTapeNode(kNoRewindNode, false), nullptr, &error, nullptr);
            // The archive must report exactly the bytes written. Any other size ends the run
            // before timing reads.
            if (!reader || reader->Size() != total) {
                state.SkipWithError("the archive could not be opened");
                return;
            }
            for (std::uint64_t done = 0; done < total; done += kCallSize) {
                std::uint32_t count = 0;
                reader->Read(back.data(), kCallSize, &count);
                if (count != kCallSize) {
                    state.SkipWithError("a read stopped short");
                    return;
                }
            }
            benchmark::DoNotOptimize(back.data());
        }
        const double readSeconds = Seconds(start);
        // Only the last chunk read is compared, against the single pattern every call wrote.
        if (std::memcmp(back.data(), call.data(), kCallSize) != 0) state.SkipWithError("the data came back changed");

        // The same bytes through a plain copy, in the same call size, into a
        // target larger than the processor's caches, as the bytes leave them on
        // the way to a drive.
        std::vector<unsigned char> target(kCopyTargetBytes);
        start = Clock::now();
        for (std::uint64_t done = 0; done < total; done += kCallSize) {
            // The offset wraps modulo 64 MiB. ClobberMemory keeps each copy from being dropped or
            // merged with the next.
            std::memcpy(target.data() + (done % kCopyTargetBytes), call.data(), kCallSize);
            benchmark::ClobberMemory();
        }
        const double copySeconds = Seconds(start);

        const double megabytes = static_cast<double>(total) / 1e6;
        state.counters["write_MBps"] = megabytes / writeSeconds;
        state.counters["read_MBps"] = megabytes / readSeconds;
        state.counters["memcpy_MBps"] = megabytes / copySeconds;
        // Ratios are copy time over transfer time, that is transfer speed over copy speed. Copy
        // 0.2 s and write 0.5 s give 0.4, above the goal of one third.
        state.counters["write_ratio"] = copySeconds / writeSeconds;
        state.counters["read_ratio"] = copySeconds / readSeconds;
        state.counters["peak_rss_MiB"] = PeakResidentMiB();
    }
} catch (...) {
    BenchmarkSupport::SkipForException(state, "the archive written and read");
}
// Each of the five argument sets runs once. The MiB amount comes from FullOrBrief.
BENCHMARK(BM_TapeArchiveWriteRead)
    ->ArgNames({"transfer", "block", "MiB"})
    ->Args({131072, 16384, BenchmarkSupport::FullOrBrief(256, 2)})
    ->Args({131072, 16384, BenchmarkSupport::FullOrBrief(1024, 4)})
    ->Args({1048576, 65536, BenchmarkSupport::FullOrBrief(1024, 4)})
    ->Args({1048576, 1048576, BenchmarkSupport::FullOrBrief(1024, 4)})
    ->Args({131072, 16384, BenchmarkSupport::FullOrBrief(4096, 8)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
