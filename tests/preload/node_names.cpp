/*
 * Maps a parsed device node name to the driver and device number the Linux driver would give it,
 * so that stat on an emulated node reports the same major and minor numbers a real one would.
 */
#include "node_names.h"

#include <sys/sysmacros.h>

#include "device_node_name.h"

namespace ToolAdapter {
namespace {

constexpr unsigned kScsiGenericMajor = 21;
constexpr unsigned kScsiTapeMajor = 9;
constexpr unsigned kNoRewindMinorOffset = 128;

}  // namespace

std::optional<NodeNumber> NumberOfNode(std::string_view path) {
    const auto name = Emulator::ParseDeviceNodeName(path);
    if (!name) return std::nullopt;
    switch (name->driver) {
        case Emulator::NodeDriver::ScsiGeneric:
            return NodeNumber{NodeDriver::ScsiGeneric, makedev(kScsiGenericMajor, name->index)};
        case Emulator::NodeDriver::ScsiTape: return NodeNumber{NodeDriver::ScsiTape, makedev(kScsiTapeMajor, name->index)};
        case Emulator::NodeDriver::ScsiTapeNoRewind:
            // A no-rewind name of index 2 gives minor 2 + 128 = 130 under the tape major, so it
            // shares the tape driver with the rewinding node of index 2 but has its own number.
            return NodeNumber{NodeDriver::ScsiTape, makedev(kScsiTapeMajor, name->index + kNoRewindMinorOffset)};
        case Emulator::NodeDriver::ScsiDisk:
            // Tools reach tapes and changers only; disks are the program's own scan.
            return std::nullopt;
    }
    // Reached only for a driver value outside the listed cases.
    return std::nullopt;
}

}  // namespace ToolAdapter
