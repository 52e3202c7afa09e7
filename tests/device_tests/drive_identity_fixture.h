#pragma once
// The drive tests against the emulated host: a changer model over the SCSI
// computer of the seam, faults added to a device after the drive object was
// made (so they hit the test, not the identification), and the report text of
// one run captured with the status it left for the device.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_sense.h"
#include "emulator/emulator_fixture.h"
#include "emulator/fault_rules.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "enterprise/rsm/scsi/include/computer.h"
#include "hcl/console_redirect.h"

namespace DriveTestsSupport {

inline Scsi::DeviceIdentifier Node(const char16_t* path) {
    Scsi::DeviceIdentifier identifier;
    identifier.Path = path;
    return identifier;
}

inline Emulator::FaultRule SenseFault(std::uint8_t opcode, Emulator::SenseCode code, std::uint32_t skip = 0,
                                      std::uint32_t times = 1) {
    Emulator::FaultRule rule;
    rule.opcode = opcode;
    rule.skip = skip;
    rule.times = times;
    rule.action.senseBytes = Emulator::BuildSenseBytes(Emulator::SenseError(code), Emulator::SenseFormat::Fixed);
    return rule;
}

// GOOD status without the command taking effect: a device that claims a
// success it did not perform.
inline Emulator::FaultRule IgnoredCommand(std::uint8_t opcode, std::uint32_t skip = 0) {
    Emulator::FaultRule rule;
    rule.opcode = opcode;
    rule.skip = skip;
    rule.action.kind = Emulator::FaultAction::Kind::Status;
    rule.action.value = 0x00;
    return rule;
}

inline constexpr Emulator::SenseCode kInvalidOperationCode{0x05, 0x20, 0x00};
inline constexpr Emulator::SenseCode kMediumError{0x03, 0x31, 0x00};

class DriveTestsTest : public Emulator::EmulatedHostTest {
protected:
    // Loads the scenario (a file under tests/fixtures/scsi, or JSON text) and
    // builds the changer model over it.
    void Start(const std::string& scenario) {
        if (scenario.starts_with("{")) {
            Emulator::LoadScenarioText(host, scenario, "inline scenario");
        } else {
            Load(scenario);
        }
        scsi = std::shared_ptr<Scsi::Computer>(Scsi::CreateComputer());
        computer = std::shared_ptr<Mtx::Computer>(Mtx::CreateComputer(scsi, configuration));
        tests = std::make_unique<Hcl::DriveTests>(*computer);
    }

    std::shared_ptr<Mtx::Drive> Drive(const char16_t* path = u"/dev/st0") { return computer->GetDrive(Node(path)); }
    Emulator::EmulatedDevice& Device(const std::string& name = "drive0") { return *host.FindDevice(name); }

    // A description of the test's own: the results map lives for the process.
    std::string Description(const std::string& suffix = {}) const {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
    }

    // Runs `step` with the console captured; returns the report text it wrote.
    std::string Capture(const std::function<void()>& step) {
        ConsoleRedirect redirect;
        step();
        return redirect.Report();
    }

    std::int32_t Recorded(const std::string& description) const { return Hcl::TestResults.at(description); }

    // Operation codes the drive received, in order, since `from` transfers.
    std::vector<std::uint8_t> OpcodesSince(std::size_t from) const {
        std::vector<std::uint8_t> opcodes;
        const auto transfers = host.Transfers();
        for (std::size_t i = from; i < transfers.size(); ++i) {
            if (!transfers[i].cdb.empty()) opcodes.push_back(transfers[i].cdb[0]);
        }
        return opcodes;
    }

    Rsm::DevicesConfiguration configuration;
    std::shared_ptr<Scsi::Computer> scsi;
    std::shared_ptr<Mtx::Computer> computer;
    std::unique_ptr<Hcl::DriveTests> tests;
};

}  // namespace DriveTestsSupport
