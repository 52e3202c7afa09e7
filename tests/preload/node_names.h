#pragma once
// What the Linux drivers make of a device node's name: the SCSI generic driver
// owns "/dev/sgN" (character major 21, minor N), the SCSI tape driver owns
// "/dev/stN" (major 9, minor N) and its no-rewind twin "/dev/nstN" (minor
// N + 128). Programs look at these numbers through stat to tell the nodes apart.
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace ToolAdapter {

enum class NodeDriver { ScsiGeneric, ScsiTape };

struct NodeNumber {
    NodeDriver driver = NodeDriver::ScsiGeneric;
    dev_t rdev = 0;
};

// The driver and device number of a node name; nothing for other names. The
// adapter answers for every such name, whether or not the scenario has that
// node: a tool under test must never reach a real device.
std::optional<NodeNumber> NumberOfNode(std::string_view path);

}  // namespace ToolAdapter
