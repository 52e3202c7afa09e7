#pragma once
// The world of the tape data tests: one emulated tape drive behind the Linux
// tape driver's node "/dev/st0", loaded with a cartridge of a chosen capacity,
// with the faults a case injects; and a runner that captures what one test
// wrote and the status it recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "emulator/emulator_fixture.h"
#include "emulator/tape_medium.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "hcl/console_redirect.h"

namespace TapeDataTesting {

struct TapeWorld {
    std::uint64_t capacityBytes = 256ull << 20;
    // One 16 KiB block a millisecond, so transfer times are whole milliseconds;
    // positioning takes no time, so speeds are the streaming rate alone.
    std::uint64_t dataRate = 16384000;
    // Milliseconds a rewind takes when it moves the tape.
    std::uint32_t rewindMs = 0;
    bool cartridge = true;
    bool writeProtected = false;
    // JSON array bodies of the scenario's "tapeFaults" and "faults".
    std::string tapeFaults{};
    std::string faults{};
};

// What one device test left: the text it wrote (as the report receives it,
// without colours) and the status recorded for its device.
struct TestOutcome {
    std::string text;
    std::int32_t status = -1;
};

// The lines as they are written, each ended by a new line.
inline std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The text without the lines that give source positions of error sites (file,
// line and location code), which move whenever those sources are edited.
inline std::string WithoutSourcePositions(const std::string& text) {
    std::istringstream in(text);
    std::string result;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("| line: ") || line.starts_with("| file: ")) continue;
        result += line + "\n";
    }
    return result;
}

// The error chain the tape drive reports for a failed call: the file family's
// error of that call and the errno record under it.
inline std::string TapeError(const std::string& head, const std::string& function, const std::string& errnoText,
                             const std::string& code) {
    return Lines({"[ ERROR  ] " + head, "| function: " + function, "| $module: quorvex_tape_hcl_static_lx_1", "|",
                  "| error 0xfff1: " + errnoText, "| function: AddPosixError", "| code: " + code,
                  "| $module: quorvex_tape_hcl_static_lx_1"});
}

// The error line of a test whose body ran out of memory: the one text the
// program prepares for that while memory is free.
inline const std::string kOutOfMemoryLines =
    Lines({"[ ERROR  ] Error 0xfff2: Not enough memory to complete the operation.", "| function: OutOfMemoryErrorText",
           "| $module: quorvex_tape_hcl_static_lx_1"});

class TapeDataTest : public Emulator::EmulatedHostTest {
protected:
    void LoadWorld(const TapeWorld& world) {
        const std::string text =
            R"({"devices": [{"name": "drive0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9",
                 "revision": "0107", "serial": "QX9D000417", "medium": false, "dataRate": )" +
            std::to_string(world.dataRate) + R"(, "durations": {"locate": 0, "rewind": )" +
            std::to_string(world.rewindMs) + R"(}}],
               "cartridges": [)" + Cartridge(world) + R"(],
               "nodes": [{"path": "/dev/st0", "device": "drive0"}],
               "tapeFaults": [)" + world.tapeFaults + R"(],
               "faults": [)" + world.faults + "]}";
        Emulator::LoadScenarioText(host, text, "tape_data_world");
        // Loaded before the test starts: ready, with nothing to report.
        auto drive = host.FindDevice("drive0");
        drive->State().becomingReadyUntilMs = 0;
        drive->State().unitAttentions.clear();
    }

    static std::string Cartridge(const TapeWorld& world) {
        if (!world.cartridge) return {};
        return R"({"barcode": "DATA01", "kind": "data", "capacity": )" + std::to_string(world.capacityBytes) +
               R"(, "writeProtected": )" + (world.writeProtected ? "true" : "false") +
               R"(, "at": {"drive": "drive0"}})";
    }

    // The description the device's results are kept under: unique per test,
    // since the results map lives as long as the process.
    static std::string Description() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name();
    }

    template <typename Test>
    TestOutcome Capture(Test&& test) {
        const std::string description = Description();
        Hcl::TestResults.erase(description);
        ConsoleRedirect redirect;
        test(description.c_str());
        const auto recorded = Hcl::TestResults.find(description);
        return {WithoutSourcePositions(redirect.Report()),
                recorded == Hcl::TestResults.end() ? -1 : recorded->second};
    }

    Emulator::TapeMedium& Tape() { return *host.FindDevice("drive0")->State().medium.cartridge->medium; }

    Hcl::DriveTests Tests() { return Hcl::DriveTests(*computer_); }

    const Scsi::DeviceIdentifier identifier{0, u"/dev/st0"};

private:
    Rsm::DevicesConfiguration configuration_;
    std::unique_ptr<Mtx::Computer> computer_ =
        Mtx::CreateComputer(std::shared_ptr<Scsi::Computer>(Scsi::CreateComputer()), configuration_);
};

}  // namespace TapeDataTesting
