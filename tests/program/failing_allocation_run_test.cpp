// Memory running out anywhere in a run, from the welcome line through loading
// the configuration, creating the computers and the device list with its
// questions, ends the run with the out-of-memory error on the console and in
// a complete log, and exit status 255: never an abort. Every allocation of
// such a run is made to fail in turn, each in a run of its own
// (failing_allocation_run_helper); the run that no failure reaches is the
// reference the others are held against. Memory running out inside a device
// test is that test's error alone: the run goes on to its summary, and a tape
// data test gives the drive its settings back all the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// failing_allocation_run_helper over the one-drive scenario, with `input` as
// standard input and `arguments` after its own; the runs work in `cases`.
std::vector<FailedRun> RunEveryFailure(const TestSupport::TempDir& dir, const std::string& input,
                                       const std::string& cases, const std::vector<std::string>& arguments) {
    TestSupport::WriteWholeFile(dir.File("input"), input);
    EXPECT_EQ(TestSupport::RunCommand("mkdir " + TestSupport::ShellQuote(cases)).exitCode, 0);
    std::vector<std::string> command{TestPaths::BinaryDir() + "/failing_allocation_run_helper",
                                     ProgramTests::FixturePath("scsi/one_drive.json"), dir.File("input"), cases};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const TestSupport::ProcessResult helper = TestSupport::RunProcess(command);
    EXPECT_EQ(helper.exitCode, 0) << helper.output;
    return ParseRuns(helper.output);
}

// The faults of every run that its failure reached: an exit status other
// than `exitCode`, a signal, or what `judge` finds in the run's folder.
std::vector<std::string> FaultsOfRuns(const std::vector<FailedRun>& runs, const std::string& cases, int exitCode,
                                      const std::function<std::string(const std::string& folder)>& judge) {
    std::vector<std::string> faults;
    for (const FailedRun& run : runs) {
        if (!run.reached) continue;
        const std::string where = "allocation " + std::to_string(run.failing) + ": ";
        if (run.signal != 0 || run.exitCode != exitCode) {
            faults.push_back(where + "exit " + std::to_string(run.exitCode) + ", signal " + std::to_string(run.signal));
            continue;
        }
        const std::string fault = judge(cases + "/" + std::to_string(run.failing));
        if (!fault.empty()) faults.push_back(where + fault);
    }
    return faults;
}

// The first ten faults, one a line.
std::string FirstFaults(const std::vector<std::string>& faults) {
    std::string shown;
    for (std::size_t i = 0; i < faults.size() && i < 10; ++i) shown += faults[i] + "\n";
    return shown;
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
    const std::string cases = dir.File("runs");
    // The device chosen, the four questions on the defaults, and no to testing.
    const std::vector<FailedRun> runs =
        RunEveryFailure(dir, "\n\n\n\n\nn\n", cases, {"--", "--disable-report", "--data-size=64k"});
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

    const std::vector<std::string> faults = FaultsOfRuns(runs, cases, 255, [&](const std::string& folder) {
        return Judge(TestSupport::ReadWholeFile(folder + "/console"),
                     TestSupport::ReadWholeFile(folder + "/quorvex_tape_hcl.txt"), referenceConsole, referenceLog);
    });
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs.size() - 1 << " runs went wrong, first:\n"
                                << FirstFaults(faults);
}

// What is wrong with one run in which an allocation of the test `name` failed,
// or empty: that test alone fails, with memory running out as its error on a
// line of its own, the run reaches its summary, and the console and the log
// agree.
std::string JudgeFailedTest(const std::string& name, const std::string& console, const std::string& log) {
    if (ProgramTests::WithoutColours(console) != log) return "the console and the log differ";
    if (!log.ends_with("\nAll tests are finished.\n\nSummary:\n"
                       "QUORVEX EMU-TAPE 9 0107 (QX9D000417): Finished with errors.\n\n"))
        return "no summary of a failed run at the end";
    std::istringstream lines(log);
    std::string line;
    std::string test;
    std::string lastError;
    std::size_t failed = 0;
    while (std::getline(lines, line)) {
        // A tag or an error text that does not start its line was glued to
        // the line before it.
        if (line.find("[ ", 1) != std::string::npos || (line.find("Error 0x") != std::string::npos &&
                                                        !line.starts_with("[ ERROR  ] Error 0x")))
            return "a line run on: " + line;
        if (line.starts_with("[ TEST   ] ")) test = line.substr(11);
        if (line.starts_with("[ ERROR  ] ")) lastError = line;
        if (line != "[ FAILED ] ") continue;
        ++failed;
        if (test != name) return "the test \"" + test + "\" failed";
        if (lastError != "[ ERROR  ] Error 0xfff2: Not enough memory to complete the operation." &&
            lastError != "[ ERROR  ] Error 0x40006: Not enough memory to complete the operation.")
            return "another error than memory running out: " + lastError;
    }
    if (failed != 1) return std::to_string(failed) + " tests failed";
    return {};
}

TEST(FailingAllocationRunTest, EveryAllocationOfATapeDataTestFailingFailsThatTestAloneAndGivesTheDriveBack) {
    TestSupport::TempDir dir;
    const std::string cases = dir.File("runs");
    const char* const test = "Basic operations with tape.";
    const std::vector<FailedRun> runs =
        RunEveryFailure(dir, "", cases,
                        {test, "--", "--silent", "--disable-report", "--disable-pause", "--data-size=64k",
                         "--disable-tape-attributes", "--disable-eject"});
    ASSERT_FALSE(runs.empty());

    // The reference, with memory to spare: the test passes and the drive ends
    // with its compression on and no block size of its own, as it began.
    const FailedRun& last = runs.back();
    ASSERT_FALSE(last.reached);
    EXPECT_EQ(last.exitCode, 0);
    const std::string referenceDrives = TestSupport::ReadWholeFile(cases + "/" + std::to_string(last.failing) + "/drives");
    ASSERT_TRUE(referenceDrives.starts_with("st0 options=") && referenceDrives.ends_with(" compression=1 block=0\n"))
        << referenceDrives;
    // The keeper, the drive objects, the log lines: far fewer runs would mean
    // that the failures stopped being counted.
    EXPECT_GT(runs.size(), 20u);

    const std::vector<std::string> faults = FaultsOfRuns(runs, cases, 0, [&](const std::string& folder) {
        const std::string drives = TestSupport::ReadWholeFile(folder + "/drives");
        if (drives != referenceDrives) return "the drive was left with " + drives;
        return JudgeFailedTest(test, TestSupport::ReadWholeFile(folder + "/console"),
                               TestSupport::ReadWholeFile(folder + "/quorvex_tape_hcl.txt"));
    });
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs.size() - 1 << " runs went wrong, first:\n"
                                << FirstFaults(faults);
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
