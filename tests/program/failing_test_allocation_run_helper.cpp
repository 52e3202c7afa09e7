// Runs the program's main sequence once against the emulated library, in this
// process, with the first allocation the device test TEST makes failing: a
// test whose buffer cannot be had while the run has memory for the rest.
//
//   failing_test_allocation_run_helper SCENARIO TEST -- [program options]
//
// The console is standard output and the log file the program's own, in the
// working folder. The exit status is the run's, 2 on wrong arguments, and 3
// when TEST made no allocation (so nothing was tried).
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "emulator/scenario.h"
#include "emulator/seam_call.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/mtx/hcl/main_sequence.h"
#include "support/failing_allocation.h"

namespace {

const char* g_failingTest = nullptr;
bool g_failed = false;

}  // namespace

// The emulated kernel's allocations are not the program's and never fail.
bool AllocationFailsNow() {
    if (g_failed || g_failingTest == nullptr || Hcl::CurrentTest == nullptr || Emulator::SeamCall::Active())
        return false;
    g_failed = Hcl::CurrentTest->testName == g_failingTest;
    return g_failed;
}

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[3]) != "--") {
        std::fprintf(stderr, "usage: %s SCENARIO TEST -- [program options]\n", argv[0]);
        return 2;
    }
    try {
        Emulator::LoadScenario(Emulator::Host::Instance(), argv[1]);
    } catch (const Emulator::ScenarioError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    // The program's own name first, then its options.
    std::vector<char*> arguments{argv[0]};
    for (int i = 4; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    g_failingTest = argv[2];
    const int exitCode = Hcl::RunMainSequence(static_cast<int>(arguments.size()) - 1, arguments.data());
    g_failingTest = nullptr;
    if (!g_failed) {
        std::fprintf(stderr, "the test %s made no allocation\n", argv[2]);
        return 3;
    }
    return exitCode;
}
