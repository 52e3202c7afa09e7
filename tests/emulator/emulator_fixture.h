#pragma once
// Base of tests that run against the emulated host: every test starts and ends
// with an empty host at virtual time 0.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "emulated_host.h"
#include "scenario.h"

namespace Emulator {

class EmulatedHostTest : public ::testing::Test {
protected:
    void SetUp() override { host.Reset(); }
    void TearDown() override { host.Reset(); }

    void Load(const std::string& scenarioFile) { LoadScenario(host, ScenarioPath(scenarioFile)); }

    // A fixture with one piece of its text changed, for a test that needs a
    // world like it but for that piece; the host is emptied first.
    void LoadEdited(const std::string& scenarioFile, const std::string& from, const std::string& to) {
        std::ifstream file(ScenarioPath(scenarioFile));
        std::ostringstream text;
        text << file.rdbuf();
        std::string scenario = text.str();
        const std::size_t at = scenario.find(from);
        ASSERT_NE(at, std::string::npos) << scenarioFile << " holds no " << from;
        scenario.replace(at, from.size(), to);
        host.Reset();
        LoadScenarioText(host, scenario, scenarioFile);
    }

    Host& host = Host::Instance();
};

}  // namespace Emulator
