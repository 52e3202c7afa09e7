#pragma once
// Runs an unmodified system tool against the emulated host: the tool process
// gets the adapter (and, in sanitized builds, the sanitizer runtimes ahead of
// it) through LD_PRELOAD, the scenario and a state file that carries the world
// from one tool's run to the next.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace ToolCheck {

// The lines of a tool's output.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The text after "label" on the first line that holds it, trimmed; empty when
// no line does.
inline std::string ValueAfter(const std::string& text, const std::string& label) {
    for (const std::string& line : Lines(text)) {
        const std::size_t at = line.find(label);
        if (at == std::string::npos) continue;
        std::string value = line.substr(at + label.size());
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
    }
    return {};
}

// A world of one scenario that lives for one test, visited by several tools.
class ToolWorld : public ::testing::Test {
protected:
    explicit ToolWorld(std::string scenario = "library_and_drive.json")
        : scenarioPath_(TestPaths::SourceDir() + "/tests/fixtures/tools/" + scenario) {}

    // The scenario as written, so that checks compare tools' output with it.
    Json::Value Scenario() const {
        std::ifstream file(scenarioPath_);
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string problems;
        EXPECT_TRUE(Json::parseFromStream(builder, file, &root, &problems)) << scenarioPath_ << ": " << problems;
        return root;
    }

    // The scenario's entry for the device behind a node.
    Json::Value DeviceAt(const std::string& nodePath) const {
        const Json::Value scenario = Scenario();
        for (const Json::Value& node : scenario["nodes"]) {
            if (node["path"].asString() != nodePath) continue;
            for (const Json::Value& device : scenario["devices"])
                if (device["name"] == node["device"]) return device;
        }
        ADD_FAILURE() << "the scenario has no device at " << nodePath;
        return {};
    }

    std::string StatePath() const { return workDir_.File("world.state"); }
    std::string WorkFile(const std::string& name) const { return workDir_.File(name); }

    // Runs `argv` in the world; standard error is part of the output so that a
    // failing check shows what the tool complained about.
    TestSupport::ProcessResult Run(const std::vector<std::string>& argv, const std::string& input = {}) const {
        std::vector<std::string> command{"env",
                                         std::string("LD_PRELOAD=") + QUORVEX_TOOL_PRELOAD,
                                         "QUORVEX_TOOL_SCENARIO=" + scenarioPath_,
                                         "QUORVEX_TOOL_STATE=" + StatePath(),
                                         "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
                                         "LC_ALL=C"};
        command.insert(command.end(), argv.begin(), argv.end());
        return TestSupport::RunProcess(command, workDir_.Path(), input, true);
    }

    // Runs a tool that must succeed and returns its output.
    std::string Output(const std::vector<std::string>& argv, const std::string& input = {}) const {
        const TestSupport::ProcessResult result = Run(argv, input);
        EXPECT_EQ(result.exitCode, 0) << argv.front() << " failed:\n" << result.output;
        return result.output;
    }

private:
    std::string scenarioPath_;
    TestSupport::TempDir workDir_;
};

}  // namespace ToolCheck
