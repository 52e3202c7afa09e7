// Whole runs of the per-device dispatch over the library's two drives and the
// standalone drive: whatever the tests did to the drives, and whether they
// passed or failed, every drive ends the run with the tape driver's options,
// its compression and its block size as they were before it.
#include <gtest/gtest.h>

#include <string>

#include "device_tests/driver_state.h"
#include "device_tests/scenario_matrix.h"

namespace ChangerTestsSupport::Matrix {
namespace {

using TapeDataTesting::DriverState;
using TapeDataTesting::DriverStateOf;
using TapeDataTesting::SetDriverState;

class DriverStateRunTest : public MatrixFixture {};

TEST_F(DriverStateRunTest, EveryDriveEndsTheRunAsItBeganIt) {
    struct Drive {
        const char* device;
        const char* node;
        DriverState before;
    };
    // Each drive different, so that a state given to the wrong drive shows.
    const Drive drives[] = {
        {"drive0", "st0", {}},
        {"drive1", "st1", {.options = Emulator::kDefaultDriverOptions | MT_ST_TWO_FM, .compression = false}},
        {"drive2", "st2", {.options = MT_ST_BUFFER_WRITES | MT_ST_SCSI2LOGICAL, .blockSize = 64u << 10}},
    };
    struct RunCase {
        const char* name;
        World world;
        std::size_t failed;  // tests that end with "[ FAILED ] "
    };
    const RunCase cases[] = {
        {"every test passes", {}, 0},
        // drive0's first data test fails writing, drive2's second reading.
        {"tests fail midway",
         StandaloneWith(R"({"device": "drive2", "cdb": "08 01", "skip": 30, "times": 0,
                            "sense": {"key": 3, "asc": "0x11", "ascq": 0}})",
                        R"({"device": "drive0", "kind": "mediumError", "block": 100})"),
         2},
    };
    const Plans plans{.mounts = {500, 501}, .standalone = true, .dataSize = 1u << 20};
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.world.Json());
        for (const Drive& drive : drives) SetDriverState(*host.FindDevice(drive.device), drive.before);
        const std::string report = Capture([&] {
            for (const Hcl::DeviceTestSettings& plan : PlansOf(plans)) changerTests->RunDeviceTests(plan);
        });
        std::size_t dataTests = 0;
        std::size_t failed = 0;
        for (const std::string& line : Lines(report)) {
            if (line == "[ TEST   ] Basic operations with tape." || line == "[ TEST   ] Reading/writing.") ++dataTests;
            if (line == kFailed) ++failed;
        }
        EXPECT_EQ(dataTests, 6u) << report;
        EXPECT_EQ(failed, c.failed) << report;
        for (const Drive& drive : drives) {
            EXPECT_EQ(DriverStateOf(drive.node, *host.FindDevice(drive.device)), drive.before) << drive.device;
        }
    }
}

}  // namespace
}  // namespace ChangerTestsSupport::Matrix
