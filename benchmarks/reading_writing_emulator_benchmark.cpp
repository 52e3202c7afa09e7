// "Reading/writing." with 1 GiB against the emulated drive behind the Linux
// tape driver: the real time each direction of each block size takes, the
// read-back comparison included. The test's own lines mark the phases: from
// "Writing data with block size" to "Bytes written:" (the writer, its flush)
// and from "Reading data." to "Read speed:" (the reader and the comparison).
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "benchmarks/benchmark_support.h"
#include "emulator/emulated_host.h"
#include "emulator/scenario.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/scsi/include/computer.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::uint64_t kDataBytes = static_cast<std::uint64_t>(BenchmarkSupport::FullOrBrief(1ll << 30, 4ll << 20));

// Takes the place of std::cout's buffer and notes when each line ends.
class LineClock : public std::streambuf {
public:
    struct Line {
        std::string text;
        Clock::time_point at;
    };
    std::vector<Line> lines;

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (c == '\n') {
            lines.push_back({current_, Clock::now()});
            current_.clear();
        } else {
            current_.push_back(static_cast<char>(c));
        }
        return c;
    }

private:
    std::string current_;
};

// Sends std::cout into a buffer for as long as it lives, and gives it its own
// back however the scope ends: a test that throws must not leave it writing
// into a buffer that is gone.
class CoutInto {
public:
    explicit CoutInto(std::streambuf* buffer) : saved_(std::cout.rdbuf(buffer)) {}
    ~CoutInto() { std::cout.rdbuf(saved_); }
    CoutInto(const CoutInto&) = delete;
    CoutInto& operator=(const CoutInto&) = delete;

private:
    std::streambuf* saved_;
};

// Seconds from the line containing `from` to the next line containing `to`,
// starting the search at `index`, which is moved past `to`.
double PhaseSeconds(const std::vector<LineClock::Line>& lines, std::size_t& index, const char* from,
                    const char* to) {
    while (index < lines.size() && lines[index].text.find(from) == std::string::npos) ++index;
    if (index == lines.size()) return 0;
    const Clock::time_point start = lines[index].at;
    while (index < lines.size() && lines[index].text.find(to) == std::string::npos) ++index;
    if (index == lines.size()) return 0;
    return std::chrono::duration<double>(lines[index++].at - start).count();
}

// The tape's bytes in memory (argument 1) measure the program and the
// emulator alone; in a temporary file (0) the page cache of the machine
// weighs in as well, and varies from run to run.
void BM_ReadingWritingOneGiB(benchmark::State& state) try {
    const std::string kWorld =
        std::string(R"({"devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
                              "revision": "0107", "serial": "QX9D000417", "medium": false}],
                             "cartridges": [{"barcode": "DATA01", "kind": "data", "capacity": 2147483648, "store": ")") +
        (state.range(0) != 0 ? "memory" : "file") + R"(",
                                             "at": {"drive": "drive0"}}],
                             "nodes": [{"path": "/dev/st0", "device": "drive0"}]})";
    const char* kBlockSizes[] = {"16k", "64k", "1M"};
    for (auto _ : state) {
        Emulator::Host& host = Emulator::Host::Instance();
        Emulator::LoadScenarioText(host, kWorld, "reading_writing_benchmark");
        host.FindDevice("drive0")->State().becomingReadyUntilMs = 0;
        host.FindDevice("drive0")->State().unitAttentions.clear();
        Rsm::DevicesConfiguration configuration;
        const auto computer =
            Mtx::CreateComputer(std::shared_ptr<Scsi::Computer>(Scsi::CreateComputer()), configuration);

        LineClock lineClock;
        double totalSeconds = 0;
        {
            const CoutInto into(&lineClock);
            const Clock::time_point start = Clock::now();
            Hcl::DriveTests(*computer).TestReadingWriting("benchmark drive", {0, u"/dev/st0"}, kDataBytes);
            totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }

        if (lineClock.lines.empty() || lineClock.lines.back().text.find("[ PASSED ]") == std::string::npos) {
            state.SkipWithError("the test did not pass");
            return;
        }
        const double megabytes = static_cast<double>(kDataBytes) / 1e6;
        std::size_t index = 0;
        for (const char* blockSize : kBlockSizes) {
            const double writeSeconds = PhaseSeconds(lineClock.lines, index, "Writing data with block size", "Bytes written:");
            const double readSeconds = PhaseSeconds(lineClock.lines, index, "Reading data.", "Read speed:");
            if (writeSeconds <= 0 || readSeconds <= 0) {
                state.SkipWithError("a phase is missing from the test's lines");
                return;
            }
            state.counters[std::string("write_MBps_") + blockSize] = megabytes / writeSeconds;
            state.counters[std::string("read_MBps_") + blockSize] = megabytes / readSeconds;
        }
        state.counters["total_s"] = totalSeconds;
        host.Reset();
    }
} catch (...) {
    BenchmarkSupport::SkipForException(state, "reading/writing");
}
BENCHMARK(BM_ReadingWritingOneGiB)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
