#pragma once
// What the configured-operation tests share: the emulated world, the device
// nodes opened as the changer model opens them, faults armed on a ready
// device, and a look at the SG_IO calls the operations made.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/fault_rules.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "scsi/scsi_test_helpers.h"

namespace OperationsTest {

// Operation codes of the commands the operations send.
inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
inline constexpr std::uint8_t kOpRewind = 0x01;
inline constexpr std::uint8_t kOpRequestSense = 0x03;
inline constexpr std::uint8_t kOpInitializeElementStatus = 0x07;
inline constexpr std::uint8_t kOpInquiry = 0x12;
inline constexpr std::uint8_t kOpErase = 0x19;
inline constexpr std::uint8_t kOpModeSense6 = 0x1A;
inline constexpr std::uint8_t kOpStartStop = 0x1B;  // LOAD UNLOAD, OPEN/CLOSE IMPORT/EXPORT ELEMENT
inline constexpr std::uint8_t kOpReportDensitySupport = 0x44;
inline constexpr std::uint8_t kOpReadAttribute = 0x8C;
inline constexpr std::uint8_t kOpMaintenanceIn = 0xA3;
inline constexpr std::uint8_t kOpMoveMedium = 0xA5;
inline constexpr std::uint8_t kOpExchangeMedium = 0xA6;
inline constexpr std::uint8_t kOpReadElementStatus = 0xB8;

// A standalone drive, alone on /dev/sg0, its slow operations a few seconds long.
inline constexpr const char* kDriveDevice =
    R"({"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9", "revision": "0107",
        "serial": "  QX9D000417 ", "medium": false, "durations": {"erase": 5000, "rewind": 3000}})";

class OperationsFixture : public Emulator::EmulatedHostTest {
protected:
    // The drive of kDriveDevice holding `cartridge` (a scenario cartridge
    // without its place), ready, the SG_IO records from here on.
    void LoadDrive(const std::string& cartridge = R"("barcode": "Q00001L8")") {
        std::string scenario = R"({"devices": [)";
        scenario.append(kDriveDevice)
            .append(R"(], "nodes": [{"path": "/dev/sg0", "device": "drive0"}], "cartridges": [{)")
            .append(cartridge)
            .append(R"(, "at": {"drive": "drive0"}}]})");
        LoadText(scenario);
        device = Open(u"/dev/sg0");
        Settle("drive0");
    }

    // The emulated library A; the changer on /dev/sg0, drive0 on /dev/sg1.
    void LoadLibrary() {
        Load("library_a.json");
        device = Open(u"/dev/sg0");
        Settle("changer");
    }

    void LoadText(const std::string& text) { Emulator::LoadScenarioText(host, text, "operations"); }

    static std::shared_ptr<Scsi::Device> Open(const char16_t* path) {
        return Scsi::CreateDevice(Scsi::DeviceIdentifier{0, path, 0, 0, 0});
    }

    // The device answers fixed-format sense to commands with `opcode`: lets
    // `skip` of them pass, then fails `times` of them (0: all).
    void FailCommand(const std::string& name, std::uint8_t opcode, Emulator::SenseCode sense, std::uint32_t times = 1,
                     std::uint32_t skip = 0) {
        Emulator::FaultRule rule;
        rule.opcode = opcode;
        rule.skip = skip;
        rule.times = times;
        rule.action.kind = Emulator::FaultAction::Kind::Sense;
        rule.action.senseBytes = Emulator::BuildSenseBytes(Emulator::SenseError(sense), Emulator::SenseFormat::Fixed);
        host.FindDevice(name)->AddFault(rule);
    }

    // Every command with `opcode` gets `reply` instead of the device's.
    void ReplaceReply(const std::string& name, std::uint8_t opcode, std::vector<std::uint8_t> reply) {
        Emulator::FaultRule rule;
        rule.opcode = opcode;
        rule.times = 0;
        rule.action.kind = Emulator::FaultAction::Kind::ReplaceReply;
        rule.action.senseBytes = std::move(reply);
        host.FindDevice(name)->AddFault(rule);
    }

    // The SG_IO calls with this operation code since the device settled.
    std::vector<Emulator::TransferRecord> Sent(std::uint8_t opcode) const {
        std::vector<Emulator::TransferRecord> sent;
        const auto transfers = host.Transfers();
        for (std::size_t i = transfersMark_; i < transfers.size(); ++i)
            if (!transfers[i].cdb.empty() && transfers[i].cdb[0] == opcode) sent.push_back(transfers[i]);
        return sent;
    }

    // The one SG_IO call with this operation code.
    Emulator::TransferRecord SentOnce(std::uint8_t opcode) const {
        const auto sent = Sent(opcode);
        EXPECT_EQ(sent.size(), 1u) << "operation code " << int(opcode);
        return sent.empty() ? Emulator::TransferRecord{} : sent.front();
    }

    // The waits of the program since the device settled.
    std::vector<std::uint32_t> Sleeps() const {
        const auto sleeps = host.Sleeps();
        return std::vector<std::uint32_t>(sleeps.begin() + static_cast<std::ptrdiff_t>(sleepsMark_), sleeps.end());
    }

    // Later looks at the SG_IO calls and waits start from here.
    void Mark() {
        transfersMark_ = host.Transfers().size();
        sleepsMark_ = host.Sleeps().size();
    }

    std::shared_ptr<Scsi::Device> device;

private:
    // Lets the power-on and medium-change conditions pass, as a host would.
    void Settle(const char* name) {
        auto ready = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        for (int attempt = 0; attempt < 60 && ready->Execute(*device, 300)->HasSense(); ++attempt) host.Sleep(1000);
        ASSERT_TRUE(host.FindDevice(name)) << name;
        Mark();
    }

    std::size_t transfersMark_ = 0;
    std::size_t sleepsMark_ = 0;
};

// The head record's kind and text, then the reasons', of a failed result.
inline std::vector<ScsiTest::RecordView> ErrorOf(const Scsi::Result& result) {
    return ScsiTest::Records(result.GetError());
}

}  // namespace OperationsTest
