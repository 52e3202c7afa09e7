#include "node_names.h"

#include <sys/sysmacros.h>

#include <charconv>

namespace ToolAdapter {
namespace {

constexpr unsigned kScsiGenericMajor = 21;
constexpr unsigned kScsiTapeMajor = 9;
constexpr unsigned kNoRewindMinorOffset = 128;
// The tape driver's minor number keeps 7 bits for the drive below the no-rewind bit.
constexpr unsigned kMaxTapeIndex = 127;
constexpr unsigned kMaxGenericIndex = 255;

// The decimal index after `prefix`, if that is all the rest of the path holds.
std::optional<unsigned> IndexAfter(std::string_view path, std::string_view prefix, unsigned maximum) {
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size() || index > maximum) return std::nullopt;
    return index;
}

}  // namespace

std::optional<NodeNumber> NumberOfNode(std::string_view path) {
    if (const auto index = IndexAfter(path, "/dev/sg", kMaxGenericIndex))
        return NodeNumber{NodeDriver::ScsiGeneric, makedev(kScsiGenericMajor, *index)};
    if (const auto index = IndexAfter(path, "/dev/st", kMaxTapeIndex))
        return NodeNumber{NodeDriver::ScsiTape, makedev(kScsiTapeMajor, *index)};
    if (const auto index = IndexAfter(path, "/dev/nst", kMaxTapeIndex))
        return NodeNumber{NodeDriver::ScsiTape, makedev(kScsiTapeMajor, *index + kNoRewindMinorOffset)};
    return std::nullopt;
}

}  // namespace ToolAdapter
