#pragma once
// What the changer, slot and capability tests share: a small emulated library
// whose switches, lacking commands and faults each test chooses, and the
// changer model objects over it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "emulator/emulator_fixture.h"
#include "emulator/scenario.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "tests/mtx/drive_test_support.h"

namespace ChangerTest {

inline constexpr const char* kChangerNode = "/dev/sg0";
inline constexpr const char* kDriveNode = "/dev/sg1";

// Element addresses of the library.
inline constexpr std::uint32_t kTransport = 1;
inline constexpr std::uint32_t kImportExport = 10;
inline constexpr std::uint32_t kFirstDrive = 500;
inline constexpr std::uint32_t kSecondDrive = 501;
inline constexpr std::uint32_t kFirstStorage = 1000;
inline constexpr std::uint32_t kStorageCount = 8;

// Operation codes seen on the changer.
inline constexpr std::uint8_t kInitializeElementStatus = 0x07;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSense = 0x1A;
inline constexpr std::uint8_t kOpenCloseImportExport = 0x1B;
inline constexpr std::uint8_t kReportSupportedOpcodes = 0xA3;
inline constexpr std::uint8_t kMoveMedium = 0xA5;
inline constexpr std::uint8_t kExchangeMedium = 0xA6;
inline constexpr std::uint8_t kReadElementStatus = 0xB8;

// Error sites of the changer model's units: high word and low base.
inline constexpr std::uint32_t kChangerHigh = 0x9EE8C444, kChangerBase = 0xB2CE015A;
inline constexpr std::uint32_t kSlotHigh = 0x62758012, kSlotBase = 0x9FD04B31;
inline constexpr std::uint32_t kHelpersHigh = 0x9910CC7C, kHelpersBase = 0x9A105AF4;

// What a test changes in the world: members added to the changer device and
// to the library (JSON, without braces), and the fault list.
struct World {
    std::string changer{};
    std::string library{};
    std::string faults = "[]";
};

// Storage 1000-1007: a data tape, a cleaning tape, a WORM tape, a tape
// without a label, then empty slots; drive 500 empty, drive 501 holding a
// tape; the import/export element 10 empty. Identity texts are blank-padded
// as devices send them.
inline std::string LibraryScenario(const World& world) {
    const auto extra = [](const std::string& members) { return members.empty() ? std::string() : ", " + members; };
    return R"({
      "devices": [
        {"name": "changer", "kind": "changer", "vendor": "QUORVEX ", "product": "EMU-LIB 8       ",
         "revision": "0210", "serial": " QXL0001  ")" + extra(world.changer) + R"(},
        {"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9", "revision": "0107",
         "serial": "QXD0001   "},
        {"name": "drive1", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9", "revision": "0107",
         "serial": "QXD0002   "}],
      "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1},
                     "storage": {"first": 1000, "count": 8}, "importExport": {"first": 10, "count": 1},
                     "drives": {"first": 500, "devices": ["drive0", "drive1"]})" + extra(world.library) + R"(}],
      "cartridges": [
        {"barcode": "E01001L8", "at": {"library": "changer", "element": 1000}},
        {"barcode": "CLN101L8", "kind": "cleaning", "at": {"library": "changer", "element": 1001}},
        {"barcode": "W01003L8", "kind": "worm", "at": {"library": "changer", "element": 1002}},
        {"at": {"library": "changer", "element": 1003}},
        {"barcode": "E01005L8", "at": {"library": "changer", "element": 501}}],
      "nodes": [{"path": "/dev/sg0", "device": "changer"}, {"path": "/dev/sg1", "device": "drive0"},
                {"path": "/dev/sg2", "device": "drive1"}],
      "faults": )" + world.faults + "}";
}

// A fault on the changer's commands whose CDB starts with `cdb` (hex, "??"
// for any byte); `action` is the fault's action member.
inline std::string ChangerFault(const std::string& cdb, const std::string& action, int times = 0) {
    return R"({"device": "changer", "cdb": ")" + cdb + R"(", "times": )" + std::to_string(times) + ", " + action + "}";
}
inline std::string Sense(int key, int asc, int ascq) {
    return R"("sense": {"key": )" + std::to_string(key) + R"(, "asc": )" + std::to_string(asc) + R"(, "ascq": )" +
           std::to_string(ascq) + "}";
}

class ChangerFixture : public Emulator::EmulatedHostTest {
protected:
    void Start(const World& world = {}, const Rsm::MtxConfiguration& configuration = Rsm::MtxConfiguration{}) {
        Emulator::LoadScenarioText(host, LibraryScenario(world), "library.json");
        device = DriveTestSupport::OpenDevice(kChangerNode);
        operations = Mtx::CreateConfigurableOperations(configuration);
        changer = Mtx::CreateChanger(device, operations);
    }

    // The CDBs of one operation code sent to the changer, in order.
    std::vector<std::vector<std::uint8_t>> Sent(std::uint8_t opcode) const {
        return DriveTestSupport::CdbsSent(host, kChangerNode, opcode);
    }

    static Common::Error ErrorOf(const std::function<void()>& action) { return DriveTestSupport::ErrorOf(action); }

    std::shared_ptr<Scsi::Device> device;
    std::shared_ptr<Mtx::ConfigurableOperations> operations;
    std::shared_ptr<Mtx::Changer> changer;
};

}  // namespace ChangerTest
