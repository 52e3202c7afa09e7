// Runs the program's main sequence against the emulated library again and
// again, the first allocation failing in the first run, the second in the
// second, and so on, until a run makes fewer allocations than it was allowed
// and so ends as it would with memory to spare. Each run is a child forked
// from this process after the emulated host is loaded and before anything of
// the program has run, so every run starts from the same state, as a fresh
// process would, without the cost of starting one. Only one allocation fails
// in a run: memory is back after it, as after a passing peak.
//
//   failing_allocation_run_helper SCENARIO INPUT WORKDIR [TEST] -- [program options]
//
// With TEST (a device test's name), only the allocations made while that test
// runs are counted and failed; the others pass.
//
// The run that fails allocation N works in WORKDIR/N: its console output goes
// to the file "console" there, its standard error to "stderr", its log file
// is the program's own, and its standard input is the file INPUT. After the
// run, the file "drives" there holds one line per tape drive of the scenario
// with the state its tape driver and the drive are left in:
//
//   NODE options=0xOPTIONS compression=0|1 block=BLOCKSIZE
//
// One line per run goes to standard output:
//
//   N exit=E signal=S reached=R
//
// E is the exit status (-1 when a signal ended the run), S the signal (0 for
// none) and R 1 when the failure happened, 0 when the run ended before it.
// The last line is the run with R 0. The exit status is 0 when every run was
// started and reaped, 2 on wrong arguments or a failure of this helper.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "core/common/message_catalog.h"
#include "core/linex/device_node.h"
#include "emulator/emulated_host.h"
#include "emulator/scenario.h"
#include "emulator/seam_call.h"
#include "emulator/ssc_state.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/mtx/hcl/main_sequence.h"
#include "support/failing_allocation.h"

namespace {

// Allocations still to pass before one fails; negative: none fails. The run
// is single-threaded, so one counter for the process is exact.
long g_allocationsBeforeFailure = -1;
bool g_failureReached = false;
// The device test whose allocations alone count; null: all of the run's.
const char* g_test = nullptr;

}  // namespace

// The emulated kernel's own allocations are not the program's and are
// neither counted nor failed.
bool AllocationFailsNow() {
    if (Emulator::SeamCall::Active() || g_allocationsBeforeFailure < 0) return false;
    if (g_test != nullptr && (Hcl::CurrentTest == nullptr || Hcl::CurrentTest->testName != g_test)) return false;
    if (g_allocationsBeforeFailure-- > 0) return false;
    g_failureReached = true;
    return true;
}

namespace {

// More than a run up to the device list makes, many times over: a run that
// still reaches its failure here is one that never ends.
constexpr long kMostRuns = 200000;

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::_Exit(2);
}

void Redirect(const std::string& path, int flags, int fd) {
    const int opened = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (opened < 0 || ::dup2(opened, fd) < 0) Fail(path.c_str());
    ::close(opened);
}

// What the next user of each tape drive finds: the tape driver's options as
// its sysfs attribute shows them, the drive's compression and block size.
// The scenarios name their tape nodes /dev/st0, /dev/st1 and so on.
void WriteDriveStates(const char* path) {
    constexpr int kMostTapeNodes = 16;
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) Fail(path);
    const Emulator::Host& host = Emulator::Host::Instance();
    for (int number = 0; number < kMostTapeNodes; ++number) {
        const std::string name = "st" + std::to_string(number);
        const std::shared_ptr<Emulator::EmulatedDevice> device = host.DeviceOfNode("/dev/" + name);
        if (device == nullptr) continue;
        char options[32] = {};
        const std::string attribute = "/sys/class/scsi_tape/" + name + "/options";
        if (Linex::DeviceNode::ReadAttribute(attribute.c_str(), options, sizeof options - 1) <= 0) Fail("options");
        options[std::strcspn(options, "\n")] = '\0';
        const Emulator::SscState& state = Emulator::DriveState(*device);
        std::fprintf(file, "%s options=%s compression=%d block=%u\n", name.c_str(), options,
                     state.compression ? 1 : 0, static_cast<unsigned>(state.blockLength));
    }
    if (std::fclose(file) != 0) Fail(path);
}

// The child's side: one whole run with allocation `failing` made to fail.
[[noreturn]] void RunFailing(long failing, const std::string& input, const std::string& caseDir,
                             const std::vector<char*>& arguments) {
    if (::chdir(caseDir.c_str()) != 0) Fail(caseDir.c_str());
    Redirect(input, O_RDONLY, STDIN_FILENO);
    Redirect("console", O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    Redirect("stderr", O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    g_allocationsBeforeFailure = failing;
    const int exitCode = Hcl::RunMainSequence(static_cast<int>(arguments.size()) - 1, arguments.data());
    g_allocationsBeforeFailure = -1;
    WriteDriveStates("drives");
    if (!g_failureReached) {
        const int marker = ::open("unreached", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (marker < 0) Fail("unreached");
        ::close(marker);
    }
    // The log is written unbuffered and the console is flushed here, so the
    // run has left all it writes; ending at once spares each of hundreds of
    // runs the sanitizer's leak scan of a whole process, which this test does
    // not look at and which would double its cost.
    std::cout.flush();
    std::_Exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    int options = 5;
    if (argc > 5 && std::string(argv[4]) != "--") {
        g_test = argv[4];
        options = 6;
    }
    if (argc < options || std::string(argv[options - 1]) != "--") {
        std::fprintf(stderr, "usage: %s SCENARIO INPUT WORKDIR [TEST] -- [program options]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[2];
    const std::string workDir = argv[3];
    try {
        Emulator::LoadScenario(Emulator::Host::Instance(), argv[1]);
    } catch (const Emulator::ScenarioError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    // Without its catalog the program can show no error at all, so a catalog
    // that cannot be loaded ends the process; the runs start with it loaded.
    if (GetMessageText(Msg::NotEnoughMemory) == nullptr) {
        std::fprintf(stderr, "no message catalog\n");
        return 2;
    }
    // The program's own name first, then its options.
    std::vector<char*> arguments{argv[0]};
    for (int i = options; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    for (long failing = 0; failing < kMostRuns; ++failing) {
        const std::string caseDir = workDir + "/" + std::to_string(failing);
        if (::mkdir(caseDir.c_str(), 0755) != 0) Fail(caseDir.c_str());
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) Fail("fork");
        if (child == 0) RunFailing(failing, input, caseDir, arguments);
        int status = 0;
        if (::waitpid(child, &status, 0) != child) Fail("waitpid");
        const bool reached = ::access((caseDir + "/unreached").c_str(), F_OK) != 0;
        std::printf("%ld exit=%d signal=%d reached=%d\n", failing, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                    WIFSIGNALED(status) ? WTERMSIG(status) : 0, reached ? 1 : 0);
        if (!reached && WIFEXITED(status)) return 0;
    }
    std::fprintf(stderr, "every run reached its failure\n");
    return 2;
}
