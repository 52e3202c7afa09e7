// Loading the catalog from the executable's own ".zip" section must cost a few
// milliseconds at most, and a lookup must stay one addition and one read.
#include <benchmark/benchmark.h>

#include "benchmarks/benchmark_support.h"
#include "core/common/message_catalog.h"
#include "core/common/module_path.h"
#include "core/common/zipopen.h"

namespace {

// What the first lookup of a run pays: open the archive in the executable,
// inflate the catalog member and check it.
void BM_LoadCatalogFromOwnSection(benchmark::State& state) try {
    const String path = GetModulePathString();
    for (auto _ : state) {
        si_dir* archive = OpenResourceArchive(path.c_str());
        std::uint32_t size = 0;
        unsigned char* catalog = LoadResource(archive, "quorvex_tape_hcl_static.msg", nullptr, &size);
        if (!catalog) state.SkipWithError("the catalog member could not be read");
        benchmark::DoNotOptimize(catalog);
        delete[] catalog;
        CloseResourceArchive(archive);
    }
} catch (...) {
    BenchmarkSupport::SkipForException(state, "loading the catalog");
}
BENCHMARK(BM_LoadCatalogFromOwnSection)->Unit(benchmark::kMillisecond);

void BM_LookupLoadedCatalog(benchmark::State& state) try {
    GetMessageText(Msg::FileReadError);  // loads once
    for (auto _ : state) benchmark::DoNotOptimize(GetMessageText(Msg::FileReadError));
} catch (...) {
    BenchmarkSupport::SkipForException(state, "a lookup in the catalog");
}
BENCHMARK(BM_LookupLoadedCatalog);

}  // namespace
