#pragma once
// The names the Linux SCSI drivers give their device nodes: the generic
// driver "/dev/sgN", the tape driver "/dev/stN" and its no-rewind twin
// "/dev/nstN", the disk driver "/dev/sdX" (letters). No other name reaches an
// emulated device: neither the program's seam nor the tool adapter would
// answer for it.
#include <optional>
#include <string_view>

namespace Emulator {

enum class NodeDriver { ScsiGeneric, ScsiTape, ScsiTapeNoRewind, ScsiDisk };

struct DeviceNodeName {
    NodeDriver driver = NodeDriver::ScsiGeneric;
    unsigned index = 0;  // N of sgN and (n)stN; 0 for a disk
};

// The tape driver's minor number keeps 7 bits for the drive below the no-rewind bit.
inline constexpr unsigned kMaxTapeNodeIndex = 127;
inline constexpr unsigned kMaxGenericNodeIndex = 255;

// What `path` names, or nothing when no driver names a node so.
std::optional<DeviceNodeName> ParseDeviceNodeName(std::string_view path);

}  // namespace Emulator
