#include "enterprise/rsm/mtx/hcl/main_sequence.h"

#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/hcl/console.h"
#include "enterprise/rsm/mtx/hcl/device_setup.h"
#include "enterprise/rsm/mtx/hcl/device_check_dispatch.h"
#include "enterprise/rsm/mtx/hcl/options.h"
#include "enterprise/rsm/mtx/hcl/prompts.h"
#include "enterprise/rsm/mtx/hcl/report_upload.h"
#include "enterprise/rsm/mtx/hcl/run_interruption.h"
#include "enterprise/rsm/mtx/hcl/check_configuration_dialog.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/mtx/include/computer.h"

namespace Hcl {
namespace {

constexpr int kExitFailure = -1;

void EndLine(TeeStream& out) {
    out << std::endl;
}

// Steps after the summary: the uploaded report is the text up to the summary,
// never the questions, prompts or pause line that follow it.
void OfferReport(const Options& options) {
    const std::string report = Console().GetReportText();
    if (!options.sendReport || !AskYesNoCancel("Send test results to Quorvex?", true)) return;
    const std::string name = AskText("Please enter your name (optional)", options.senderName);
    const std::string email = AskText("Please enter your e-mail (optional)", options.senderEmail);
    const bool hasErrors = HasErrors();
    const std::string summary = GetSummaryText();
    const Common::Error error = SendWebdavReport(name, email, summary, report, hasErrors);
    // A failed upload is shown but neither logged nor reported.
    if (!error.IsEmpty()) std::cout << Common::FormatErrorUtf8(error) << std::endl;
}

int RunSequence(int argc, const char* const* argv) {
    TeeStream& out = Console();
    out << "Welcome to Quorvex Hardware Compatibility Tool for Tape Devices.";
    EndLine(out);
    // Formatted while there is memory, so that writing it needs none.
    OutOfMemoryErrorText();

    // "--help" has ended the process by now, leaving an earlier log as it was.
    const Options options = ParseCommandLine(argc, argv);
    out.StartLog();
    // Held once: the computer and its enumerators share it rather than copy it.
    const std::shared_ptr<const Rsm::DevicesConfiguration> configuration =
        std::make_shared<const Rsm::DevicesConfiguration>(LoadDevicesConfiguration(options.mtxConfigurationPath));
    const std::shared_ptr<Mtx::Computer> computer = CreateComputers(configuration);
    const std::vector<DeviceTestSettings> plans = ConfigureTests(computer.get(), options);
    if (plans.empty()) {
        PauseBeforeExit();
        return kExitFailure;
    }
    if (!options.silent) {
        EndLine(out);
        EndLine(out);
        if (!AskYesNoCancel("All tests are configured. Perform testing?", true)) return kExitFailure;
    }

    const TestContext context{computer.get(), configuration.get()};
    for (const DeviceTestSettings& plan : plans) RunDeviceTests(context, plan);

    EndLine(out);
    out << "All tests are finished.";
    EndLine(out);
    EndLine(out);
    out << "Summary:";
    EndLine(out);
    PrintSummary();

    OfferReport(options);
    if (options.pause) PauseBeforeExit();
    return 0;
}

// The text that ends a failed run: on the console and in the log, without a
// line end of its own. A command line that was refused is logged too. The
// report text comes last and is never sent after an error, so a report that
// cannot grow for it is let be.
void WriteFinalError(const std::string& text) {
    TeeStream& out = Console();
    out.StartLog();
    try {
        out << text << std::flush;
    } catch (const std::bad_alloc&) {
    }
}

int RunErrorHandled(int argc, const char* const* argv) {
    try {
        return RunSequence(argc, argv);
    } catch (const Common::Error& error) {
        // Everything the sequence built is released by now.
        WriteFinalError(Common::FormatErrorUtf8(error));
        return kExitFailure;
    } catch (const RunInterrupted& interruption) {
        // The interrupted test has given its drive back; what the sequence
        // built is released, and no summary, report or pause follows.
        EndInterruptedRun(interruption);
    }
}

}  // namespace

int RunMainSequence(int argc, const char* const* argv) {
    try {
        return RunErrorHandled(argc, argv);
    } catch (const std::bad_alloc&) {
        // Also while an error was being written: the out-of-memory error then
        // takes its place.
    }
    try {
        // Memory may have run out before the text was ready; what the run
        // held is released by now.
        WriteFinalError(OutOfMemoryErrorText());
    } catch (const std::bad_alloc&) {
        // Neither the text nor the log could be had: nothing is left to write with.
    }
    return kExitFailure;
}

}  // namespace Hcl
