/*
 * Sorts a device path into the Linux SCSI driver that would name it and the node's index.
 * IndexAfter checks one numbered prefix. ParseDeviceNodeName tries the generic, tape and no-rewind
 * tape prefixes, then the lettered disk names, and gives nothing for any other path.
 */
#include "device_node_name.h"

#include <charconv>

namespace Emulator {
namespace device_node_name {

// The decimal index after `prefix`, if that is all the rest of the path holds
// (no leading zero: the drivers never make "/dev/st01").
std::optional<unsigned> IndexAfter(std::string_view path, std::string_view prefix, unsigned maximum) {
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = path.substr(prefix.size());
    // "/dev/st" with no digits and "/dev/st07" are refused here, while "/dev/st0" goes on.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars must use up every digit, so "/dev/st3x" is refused, and the maximum bounds the
    // index: "/dev/st128" fails the tape limit of 127.
    if (error != std::errc() || end != digits.data() + digits.size() || index > maximum) return std::nullopt;
    return index;
}

}  // namespace device_node_name

using device_node_name::IndexAfter;

std::optional<DeviceNodeName> ParseDeviceNodeName(std::string_view path) {
    if (const auto index = IndexAfter(path, "/dev/sg", kMaxGenericNodeIndex))
        return DeviceNodeName{NodeDriver::ScsiGeneric, *index};
    if (const auto index = IndexAfter(path, "/dev/st", kMaxTapeNodeIndex))
        return DeviceNodeName{NodeDriver::ScsiTape, *index};
    if (const auto index = IndexAfter(path, "/dev/nst", kMaxTapeNodeIndex))
        return DeviceNodeName{NodeDriver::ScsiTapeNoRewind, *index};
    constexpr std::string_view kDisk = "/dev/sd";
    // At least one letter and nothing but lowercase letters must follow "/dev/sd", so "/dev/sdb"
    // matches but "/dev/sdb1" does not; the index is always 0.
    if (path.starts_with(kDisk) && path.size() > kDisk.size() &&
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyz", kDisk.size()) == std::string_view::npos)
        return DeviceNodeName{NodeDriver::ScsiDisk, 0};
    return std::nullopt;
}

}  // namespace Emulator
