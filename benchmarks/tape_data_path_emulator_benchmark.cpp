// The emulated tape must never be what limits a data-path measurement: a
// gibibyte written through the non-rewinding tape node and read back, in
// 256 KiB blocks, with each block's bytes copied once each way.
#include <fcntl.h>
#include <sys/mtio.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "benchmarks/benchmark_support.h"
#include "core/linex/device_node.h"
#include "emulator/emulated_host.h"

namespace {

constexpr std::size_t kBlockBytes = 256 * 1024;
// One of two amounts chosen by FullOrBrief, 1 GiB or 8 MiB. A gibibyte is 4096 blocks of 256 KiB.
const std::uint64_t kTotalBytes = static_cast<std::uint64_t>(BenchmarkSupport::FullOrBrief(1ll << 30, 8ll << 20));

// Rebuilds the host with a single drive whose cartridge holds four times the data, reachable only
// through a non-rewinding node. Returns the node's descriptor, negative if it did not open.
int OpenTape(Emulator::Host& host) {
    host.Reset();
    Emulator::DeviceIdentity identity;
    identity.kind = Emulator::DeviceKind::TapeDrive;
    identity.vendor = "QUORVEX";
    identity.product = "EMU-TAPE";
    auto drive = host.AddDevice("drive0", identity);
    auto cartridge = std::make_shared<Emulator::Cartridge>();
    cartridge->capacityBytes = 4 * kTotalBytes;
    drive->TakeCartridge();
    drive->InsertCartridge(cartridge);
    host.AddNode("/dev/nst0", drive, 0, Emulator::NodeKind::TapeNoRewind);
    return Linex::DeviceNode::Open("/dev/nst0", O_RDWR);
}

void BM_WriteThenReadOneGibibyte(benchmark::State& state) try {
    Emulator::Host& host = Emulator::Host::Instance();
    // The same buffer is written from and then read into, so each block's bytes are copied once in
    // each direction.
    std::vector<std::uint8_t> block(kBlockBytes, 0x5A);
    for (auto _ : state) {
        const int fd = OpenTape(host);
        if (fd < 0) {
            state.SkipWithError("the tape node did not open");
            return;
        }
        // A failed write marks the run as an error but the loop goes on, so the amount of I/O
        // stays the same.
        for (std::uint64_t done = 0; done < kTotalBytes; done += kBlockBytes)
            if (Linex::DeviceNode::Write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                state.SkipWithError("a write failed");
        // The node does not rewind on its own, so without this the reads would start behind the
        // written data.
        mtop rewind{MTREW, 1};
        Linex::DeviceNode::TapeOperation(fd, &rewind);
        for (std::uint64_t done = 0; done < kTotalBytes; done += kBlockBytes)
            if (Linex::DeviceNode::Read(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                state.SkipWithError("a read failed");
        Linex::DeviceNode::Close(fd);
    }
    // Both directions are counted: twice the total per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kTotalBytes));
    // Resetting after the loop releases the emulated tape and its contents.
    host.Reset();
} catch (...) {
    BenchmarkSupport::SkipForException(state, "a gibibyte through the tape node");
}
BENCHMARK(BM_WriteThenReadOneGibibyte)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
