// From start to the device list: loading the device configuration, creating the
// computers and building the list of a host with eight drives and a library of
// 100 storage slots (emulated). Goal: under 50 ms of real time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "benchmarks/benchmark_support.h"
#include "emulator/emulated_host.h"
#include "emulator/scenario.h"
#include "enterprise/rsm/mtx/hcl/device_list.h"
#include "enterprise/rsm/mtx/hcl/device_setup.h"
#include "enterprise/rsm/mtx/include/computer.h"

namespace {

constexpr int kDrives = 8;

// Four drives in the library, four standalone; a changer node and two nodes per drive.
std::string EightDrivesAndALibrary() {
    std::string devices = R"({"name": "changer", "kind": "changer", "vendor": "QUORVEX", "product": "EMU-LIB 100",
                             "revision": "0100", "serial": "QXL100"})";
    std::string nodes = R"({"path": "/dev/sg0", "device": "changer"})";
    std::string libraryDrives;
    for (int i = 0; i < kDrives; ++i) {
        const std::string name = "drive" + std::to_string(i);
        devices += R"(, {"name": ")" + name + R"(", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
                    "revision": "0107", "serial": "QX9D00)" + std::to_string(100 + i) + R"("})";
        nodes += R"(, {"path": "/dev/sg)" + std::to_string(i + 1) + R"(", "device": ")" + name + R"("})";
        nodes += R"(, {"path": "/dev/st)" + std::to_string(i) + R"(", "device": ")" + name + R"("})";
        if (i < kDrives / 2) libraryDrives += (libraryDrives.empty() ? "\"" : ", \"") + name + "\"";
    }
    std::string cartridges;
    for (int slot = 0; slot < 100; slot += 2) {
        cartridges += std::string(cartridges.empty() ? "" : ", ") + R"({"barcode": "QX)" + std::to_string(1000 + slot) +
                      R"(L8", "at": {"library": "changer", "element": )" + std::to_string(1000 + slot) + "}}";
    }
    return R"({"devices": [)" + devices + R"(], "libraries": [{"changer": "changer",
               "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 100},
               "importExport": {"first": 10, "count": 2}, "drives": {"first": 500, "devices": [)" +
           libraryDrives + R"(]}}], "cartridges": [)" + cartridges + R"(], "nodes": [)" + nodes + "]}";
}

void BM_StartToDeviceList(benchmark::State& state) try {
    Emulator::Host& host = Emulator::Host::Instance();
    const std::string scenario = EightDrivesAndALibrary();
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Emulator::LoadScenarioText(host, scenario, "eight drives and a library");
        state.ResumeTiming();
        const std::shared_ptr<Mtx::Computer> computer =
            Hcl::CreateComputers(std::make_shared<const Rsm::DevicesConfiguration>(Hcl::LoadDevicesConfiguration(String())));
        entries = Hcl::BuildDeviceList(*computer).size();
    }
    // One library entry with its four drives, and four standalone drives.
    if (entries != 1 + kDrives / 2) state.SkipWithError(("the device list has " + std::to_string(entries) + " entries").c_str());
    state.counters["entries"] = static_cast<double>(entries);
} catch (...) {
    BenchmarkSupport::SkipForException(state, "eight drives and a library");
}
BENCHMARK(BM_StartToDeviceList)->Unit(benchmark::kMillisecond);

}  // namespace
