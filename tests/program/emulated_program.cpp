// The program as shipped, with the emulated tape library behind the device-node
// seam instead of the kernel: lets the end-to-end tests, and anyone without
// tape hardware, watch whole runs. Never installed or shipped.
//
//   QUORVEX_SCENARIO=tests/fixtures/scsi/library_a.json quorvex_tape_hcl_emulated [options]
//
// QUORVEX_DRIVE_STATE, when set, names a file that holds, one line per tape
// drive, the settings the next user of the drive would find: rewritten each
// time the program closes a tape node, so that it stays true also when a
// signal ends the program.
//
//   drive0 options=0x00000107 compression=on block=0
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "emulator/emulated_host.h"
#include "emulator/scenario.h"
#include "emulator/ssc_state.h"
#include "emulator/st_driver.h"

// The shipped main, compiled under this name for this build.
int QuorvexProgramMain(int argc, char** argv);

namespace {

void KeepDriveStatesIn(const std::string& path) {
    Emulator::Host::Instance().SetTapeReleaseObserver([path](Emulator::EmulatedDevice& drive) {
        static std::map<std::string, std::string> lines;
        char line[128];
        std::snprintf(line, sizeof line, "%s options=0x%08x compression=%s block=%u\n", drive.Name().c_str(),
                      static_cast<unsigned>(Emulator::TapeDriverOf(drive).OptionBits()),
                      Emulator::DriveState(drive).compression ? "on" : "off",
                      static_cast<unsigned>(Emulator::DriveState(drive).blockLength));
        lines[drive.Name()] = line;
        if (std::FILE* file = std::fopen(path.c_str(), "w")) {
            for (const auto& [name, text] : lines) std::fputs(text.c_str(), file);
            std::fclose(file);
        }
    });
}

}  // namespace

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
    if (const char* states = std::getenv("QUORVEX_DRIVE_STATE"); states != nullptr && *states != '\0')
        KeepDriveStatesIn(states);
    return QuorvexProgramMain(argc, argv);
}
