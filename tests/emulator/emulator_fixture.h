#pragma once
// Base of tests that run against the emulated host: every test starts and ends
// with an empty host at virtual time 0.
#include <gtest/gtest.h>

#include "emulated_host.h"
#include "scenario.h"

namespace Emulator {

class EmulatedHostTest : public ::testing::Test {
protected:
    void SetUp() override { host.Reset(); }
    void TearDown() override { host.Reset(); }

    void Load(const std::string& scenarioFile) { LoadScenario(host, ScenarioPath(scenarioFile)); }

    Host& host = Host::Instance();
};

}  // namespace Emulator
