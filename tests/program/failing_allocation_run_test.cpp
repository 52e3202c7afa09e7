// Memory running out anywhere in a run, from the welcome line through loading
// the configuration, creating the computers and the device list with its
// questions, ends the run with the out-of-memory error on the console and in
// a complete log, and exit status 255: never an abort. Every allocation of
// such a run is made to fail in turn, each in a run of its own
// (failing_allocation_run_helper); the run that no failure reaches is the
// reference the others are held against. Memory running out inside a device
// test is that test's error alone: the run goes on to its summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

struct FailedRun {
    long failing = 0;  // the allocation that failed
    int exitCode = -1;
    int signal = 0;
    bool reached = false;
};

std::vector<FailedRun> ParseRuns(const std::string& output) {
    std::vector<FailedRun> runs;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        FailedRun run;
        int reached = 0;
        if (std::sscanf(line.c_str(), "%ld exit=%d signal=%d reached=%d", &run.failing, &run.exitCode, &run.signal,
                        &reached) != 4)
            continue;
        run.reached = reached != 0;
        runs.push_back(run);
    }
    return runs;
}

std::string WithoutLineEnds(std::string text) {
    std::erase(text, '\n');
    return text;
}

// What is wrong with one failed run's console and log, or empty. The error
// ends both outputs; what precedes it is what the reference run wrote up to
// there, and the log holds all of what the console shows.
std::string Judge(const std::string& console, const std::string& log, const std::string& referenceConsole,
                  const std::string& referenceLog) {
    const std::size_t errorStart = console.rfind("Error 0x");
    if (errorStart == std::string::npos) return "no error on the console";
    const std::string error = console.substr(errorStart);
    if (!error.starts_with("Error 0xfff2")) return "another error than the out-of-memory error: " + error;
    std::istringstream chain(error);
    std::string line;
    std::getline(chain, line);
    while (std::getline(chain, line))
        if (!line.starts_with("|")) return "text after the error: " + line;
    if (!log.ends_with(error)) return "the log does not end with the error";

    const std::string shown = ProgramTests::WithoutColours(console.substr(0, errorStart));
    const std::string logged = log.substr(0, log.size() - error.size());
    if (!referenceConsole.starts_with(console.substr(0, errorStart))) return "the console went another way";
    if (!referenceLog.starts_with(logged)) return "the log went another way";
    // The log has each answer after its prompt, which the console has not.
    if (!WithoutLineEnds(logged).starts_with(WithoutLineEnds(shown))) return "the log misses what the console shows";
    return {};
}

TEST(FailingAllocationRunTest, EveryAllocationUpToTheDeviceListFailingEndsTheRunWithTheOutOfMemoryError) {
    TestSupport::TempDir dir;
    // The device chosen, the four questions on the defaults, and no to testing.
    TestSupport::WriteWholeFile(dir.File("input"), "\n\n\n\n\nn\n");
    const std::string cases = dir.File("runs");
    ASSERT_EQ(TestSupport::RunCommand("mkdir " + TestSupport::ShellQuote(cases)).exitCode, 0);

    const TestSupport::ProcessResult helper = TestSupport::RunProcess(
        {TestPaths::BinaryDir() + "/failing_allocation_run_helper", ProgramTests::FixturePath("scsi/one_drive.json"),
         dir.File("input"), cases, "--", "--disable-report", "--data-size=64k"});
    ASSERT_EQ(helper.exitCode, 0) << helper.output;
    const std::vector<FailedRun> runs = ParseRuns(helper.output);
    ASSERT_FALSE(runs.empty());

    // The reference: the whole span, up to the answer that ends the run.
    const FailedRun& last = runs.back();
    ASSERT_FALSE(last.reached);
    const std::string runDir = cases + "/" + std::to_string(last.failing);
    const std::string referenceConsole = TestSupport::ReadWholeFile(runDir + "/console");
    const std::string referenceLog = TestSupport::ReadWholeFile(runDir + "/quorvex_tape_hcl.txt");
    EXPECT_EQ(last.exitCode, 255);
    ASSERT_TRUE(ProgramTests::WithoutColours(referenceConsole).ends_with("Perform testing?[Y/n/c]:"))
        << referenceConsole;
    ASSERT_NE(referenceLog.find("Next devices available for testing:\n\t1. QUORVEX EMU-TAPE 9"), std::string::npos)
        << referenceLog;
    // Loading, matching and the device list take many allocations; far fewer
    // runs would mean that the failures stopped being counted.
    EXPECT_GT(runs.size(), 100u);

    std::vector<std::string> faults;
    for (const FailedRun& run : runs) {
        if (!run.reached) continue;
        const std::string where = "allocation " + std::to_string(run.failing) + ": ";
        if (run.signal != 0 || run.exitCode != 255) {
            faults.push_back(where + "exit " + std::to_string(run.exitCode) + ", signal " + std::to_string(run.signal));
            continue;
        }
        const std::string path = cases + "/" + std::to_string(run.failing);
        const std::string fault = Judge(TestSupport::ReadWholeFile(path + "/console"),
                                        TestSupport::ReadWholeFile(path + "/quorvex_tape_hcl.txt"), referenceConsole,
                                        referenceLog);
        if (!fault.empty()) faults.push_back(where + fault);
    }
    std::string shown;
    for (std::size_t i = 0; i < faults.size() && i < 10; ++i) shown += faults[i] + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs.size() - 1 << " runs went wrong, first:\n" << shown;
}

TEST(FailingAllocationRunTest, MemoryRunningOutInATestFailsThatTestAndTheRunGoesOnToItsSummary) {
    TestSupport::TempDir dir;
    const TestSupport::ProcessResult run = TestSupport::RunProcess(
        {TestPaths::BinaryDir() + "/failing_test_allocation_run_helper",
         ProgramTests::FixturePath("scsi/one_drive.json"), "Basic operations with tape.", "--", "--silent", "--disable-report", "--disable-pause", "--data-size=64k"},
        dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string log = TestSupport::ReadWholeFile(dir.File("quorvex_tape_hcl.txt"));
    EXPECT_EQ(ProgramTests::WithoutColours(run.output), log);
    const std::size_t failed = log.find("[ TEST   ] Basic operations with tape.\n"
                                        "[ ERROR  ] Error 0xfff2: Not enough memory to complete the operation.\n");
    ASSERT_NE(failed, std::string::npos) << log;
    // That test alone fails, and the device's next test runs.
    EXPECT_NE(log.find("\n[ FAILED ] \n\n[ TEST   ] Reading/writing.\n", failed), std::string::npos) << log;
    EXPECT_EQ(log.find("[ FAILED ] "), log.rfind("[ FAILED ] ")) << log;
    EXPECT_TRUE(log.ends_with("\n[ PASSED ] \n\nAll tests are finished.\n\nSummary:\n"
                              "QUORVEX EMU-TAPE 9 0107 (QX9D000417): Finished with errors.\n\n"))
        << log;
}

}  // namespace
