#pragma once
// What the tape data tests must give back to a drive: the tape driver's
// boolean options as its sysfs attribute shows them, the drive's data
// compression, and the block size the driver finds at the next open. Set
// through the emulated driver and drive themselves: every open of the
// program's tape drive would change them.
#include <gtest/gtest.h>
#include <sys/mtio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <span>
#include <string>

#include "core/linex/device_node.h"
#include "device_tests/tape_data_fixture.h"
#include "emulator/ssc_state.h"
#include "emulator/st_driver.h"

namespace TapeDataTesting {

struct DriverState {
    std::uint32_t options = Emulator::kDefaultDriverOptions;
    bool compression = true;
    std::uint32_t blockSize = 0;

    bool operator==(const DriverState&) const = default;
    friend void PrintTo(const DriverState& state, std::ostream* out) {
        char options[16];
        std::snprintf(options, sizeof options, "0x%08x", static_cast<unsigned>(state.options));
        *out << "{options " << options << ", compression " << (state.compression ? "on" : "off") << ", block size "
             << state.blockSize << "}";
    }
};

// The options every open of the program's tape drive leaves.
inline constexpr std::uint32_t kOptionsOfTheOpen = MT_ST_FAST_MTEOM | MT_ST_CAN_PARTITIONS | MT_ST_SCSI2LOGICAL;

inline void SetDriverState(Emulator::EmulatedDevice& drive, const DriverState& state) {
    const mtop booleans{MTSETDRVBUFFER, static_cast<int>(MT_ST_BOOLEANS | state.options)};
    ASSERT_EQ(Emulator::TapeDriverOf(drive).Operation(booleans), 0);
    Emulator::DriveState(drive).compression = state.compression;
    Emulator::DriveState(drive).blockLength = state.blockSize;
}

// The state as the next user of the drive `node` ("st0") finds it; options it
// cannot read are 0xFFFFFFFF.
inline DriverState DriverStateOf(const std::string& node, const Emulator::EmulatedDevice& drive) {
    DriverState state;
    char text[32] = {};
    const std::string attribute = "/sys/class/scsi_tape/" + node + "/options";
    const ssize_t got = Linex::DeviceNode::ReadAttribute(attribute.c_str(), text, sizeof text - 1);
    state.options = got > 0 ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16)) : 0xFFFFFFFF;
    state.compression = Emulator::DriveState(drive).compression;
    state.blockSize = Emulator::DriveState(drive).blockLength;
    return state;
}

// A test run on drive0 ("/dev/st0") in `world`, which ends with `status`
// whatever it did to the drive, and must leave the drive as it was before.
struct KeptStateCase {
    const char* name;
    DriverState before;
    TapeWorld world;
    std::int32_t status;
};

// `load` makes a case's world, `run` runs the test and returns its status.
template <typename Load, typename Run>
void ExpectStateGivenBack(std::span<const KeptStateCase> cases, Emulator::Host& host, Load load, Run run) {
    for (const KeptStateCase& c : cases) {
        load(c.world);
        Emulator::EmulatedDevice& drive = *host.FindDevice("drive0");
        SetDriverState(drive, c.before);
        EXPECT_EQ(run(), c.status) << c.name;
        EXPECT_EQ(DriverStateOf("st0", drive), c.before) << c.name;
    }
}

}  // namespace TapeDataTesting
