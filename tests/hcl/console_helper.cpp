// A small program around the console, prompts and test log, run by the tests
// as a separate process: in a folder of its own (so its log file can be read
// whole), with a pipe or a pseudo-terminal as standard input.
#include <dlfcn.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "core/common/error.h"
#include "enterprise/rsm/mtx/hcl/console.h"
#include "enterprise/rsm/mtx/hcl/options.h"
#include "enterprise/rsm/mtx/hcl/prompts.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"

namespace {

// For the "pause-continued" run: a SIGCONT comes the moment the key wait has
// given the terminal back (the shell's fg at the worst time).
bool g_continueAsTheTerminalIsGivenBack = false;

}  // namespace

// Stands in for the C library's, which it calls, in this helper.
extern "C" int tcsetattr(int descriptor, int when, const termios* settings) {
    using Function = int (*)(int, int, const termios*);
    static const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "tcsetattr"));
    const int result = next(descriptor, when, settings);
    if (g_continueAsTheTerminalIsGivenBack && (settings->c_lflag & ICANON) != 0) {
        g_continueAsTheTerminalIsGivenBack = false;
        raise(SIGCONT);
    }
    return result;
}

namespace {

// A short run: prompts, two tests and the summary, then the report text into
// "report.txt" for the test to compare with the log file.
int RunSession() {
    Hcl::TeeStream& console = Hcl::Console();
    console.StartLog();
    console << "Welcome." << std::endl;
    const bool go = Hcl::AskYesNoCancel("All tests are configured. Perform testing?", true);
    console << "answer " << (go ? "yes" : "no") << std::endl;
    {
        Hcl::TestScope scope("VENDOR PRODUCT 0001 (S1)", "Inquiry");
        Hcl::LogInfo(scope) << "Vendor: " << Hcl::ColoredText("VENDOR", Hcl::Green) << std::endl;
        Hcl::LogError(scope) << "Failed." << std::endl;
    }
    const std::uint64_t size = Hcl::AskDataSize("Enter size for read/write test", 5ull << 30);
    console << "size " << size << std::endl;
    Hcl::PrintSummary();
    std::ofstream("report.txt", std::ios::binary) << console.GetReportText();
    Hcl::PauseBeforeExit();
    return 0;
}

int RunFreshSummary() {
    Hcl::Console().StartLog();
    Hcl::PrintSummary();
    std::cout << "summary-text=[" << Hcl::GetSummaryText() << "] has-errors=" << Hcl::HasErrors() << std::endl;
    return 0;
}

int RunPause() {
    Hcl::PauseBeforeExit();
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) && (settings.c_lflag & ECHO)) {
        std::cout << "terminal restored" << std::endl;
    }
    // The wait handles Ctrl-Z and continuing; the default actions come back.
    struct sigaction stop {};
    struct sigaction resume {};
    sigaction(SIGTSTP, nullptr, &stop);
    sigaction(SIGCONT, nullptr, &resume);
    if (isatty(STDIN_FILENO) && stop.sa_handler == SIG_DFL && resume.sa_handler == SIG_DFL)
        std::cout << "stop and continue restored" << std::endl;
    if (stop.sa_handler == SIG_IGN) std::cout << "stop still ignored" << std::endl;
    std::cout << "done" << std::endl;
    return 0;
}

// The start of a run: the welcome line, then the options from the remaining
// arguments; an error ends it the way the program's main does.
int RunOptions(int argc, char** argv) {
    Hcl::Console() << "Welcome." << std::endl;
    try {
        const Hcl::Options options = Hcl::ParseCommandLine(argc, argv);
        Hcl::Console().StartLog();
        std::cout << "parsed pause=" << options.GetPause() << std::endl;
        return 0;
    } catch (const Common::Error& error) {
        Hcl::Console().StartLog();
        Hcl::Console() << Common::FormatErrorUtf8(error);
        return 255;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "session") == 0) return RunSession();
    if (std::strcmp(argv[1], "fresh-summary") == 0) return RunFreshSummary();
    if (std::strcmp(argv[1], "pause") == 0) return RunPause();
    if (std::strcmp(argv[1], "pause-continued") == 0) {
        g_continueAsTheTerminalIsGivenBack = true;
        return RunPause();
    }
    if (std::strcmp(argv[1], "options") == 0) return RunOptions(argc - 1, argv + 1);
    return 2;
}
