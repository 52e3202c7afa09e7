// libFuzzer's entry point for the program that holds every harness: the
// environment variable QUORVEX_FUZZ_HARNESS names the harness that gets the
// inputs (the file name fuzz/<name>_fuzz.cpp without "_fuzz.cpp").
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define QUORVEX_FUZZ_HARNESS(name) \
    extern "C" int QuorvexFuzz_##name(const std::uint8_t* data, std::size_t size);
#include QUORVEX_FUZZ_REGISTRY
#undef QUORVEX_FUZZ_HARNESS

namespace {

struct Harness {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};

#define QUORVEX_FUZZ_HARNESS(name) {#name, &QuorvexFuzz_##name},
constexpr Harness kHarnesses[] = {
#include QUORVEX_FUZZ_REGISTRY
};
#undef QUORVEX_FUZZ_HARNESS

int (*selected)(const std::uint8_t*, std::size_t) = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* wanted = std::getenv("QUORVEX_FUZZ_HARNESS");
    for (const Harness& harness : kHarnesses)
        if (wanted && std::strcmp(wanted, harness.name) == 0) selected = harness.run;
    if (!selected) {
        std::fprintf(stderr, "QUORVEX_FUZZ_HARNESS must name one of:");
        for (const Harness& harness : kHarnesses) std::fprintf(stderr, " %s", harness.name);
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return selected(data, size);
}
