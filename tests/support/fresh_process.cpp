#include "support/fresh_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace TestSupport {
namespace {

// Names the test the new process was started for.
constexpr const char* kFreshTestVariable = "QUORVEX_FRESH_TEST";

std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string OwnExecutable() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

bool RerunAloneInFreshProcess() {
    const std::string test = CurrentTestName();
    const char* freshFor = std::getenv(kFreshTestVariable);
    if (freshFor != nullptr && test == freshFor) return false;

    const std::string executable = OwnExecutable();
    if (executable.empty()) {
        ADD_FAILURE() << "the test executable's own path cannot be read";
        return true;
    }
    // The new process writes no result file of its own: the results of this
    // executable are this process's.
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "GTEST_OUTPUT", std::string(kFreshTestVariable) + "=" + test};
    for (const std::string& word : ProgramCommand({executable, "--gtest_filter=" + test, "--gtest_brief=0"}))
        argv.push_back(word);
    const ProcessResult run = RunProcess(argv, {}, {}, true);
    EXPECT_EQ(run.exitCode, 0) << test << " failed in a fresh process:\n" << run.output;
    // A filter that matched nothing would pass as well.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos)
        << test << " did not run in a fresh process:\n" << run.output;
    return true;
}

}  // namespace TestSupport
