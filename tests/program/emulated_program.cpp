// The program as shipped, with the emulated tape library behind the device-node
// seam instead of the kernel: lets the end-to-end tests, and anyone without
// tape hardware, watch whole runs. Never installed or shipped.
//
//   QUORVEX_SCENARIO=tests/fixtures/scsi/library_a.json quorvex_tape_hcl_emulated [options]
#include <cstdio>
#include <cstdlib>

#include "emulator/emulated_host.h"
#include "emulator/scenario.h"

// The shipped main, compiled under this name for this build.
int QuorvexProgramMain(int argc, char** argv);

int main(int argc, char** argv) {
    const char* scenario = std::getenv("QUORVEX_SCENARIO");
    if (scenario == nullptr || *scenario == '\0') {
        std::fprintf(stderr, "Set QUORVEX_SCENARIO to the scenario file of the emulated host.\n");
        return 2;
    }
    try {
        Emulator::LoadScenario(Emulator::Host::Instance(), scenario);
    } catch (const Emulator::ScenarioError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    return QuorvexProgramMain(argc, argv);
}
