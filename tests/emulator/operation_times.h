#pragma once
// How long the emulated devices take for their slow operations, in virtual
// milliseconds. A scenario may set any of them per device by name; these are
// the defaults, of the order real mid-range drives and libraries show.
#include <cstdint>
#include <optional>
#include <string_view>

namespace Emulator {

enum class Operation {
    Move,        // the library's robot carries a cartridge between two elements
    Initialize,  // INITIALIZE ELEMENT STATUS, per element
    Load,        // a drive threads a cartridge and becomes ready
    Unload,      // a drive rewinds and unthreads
    Rewind,      // a drive rewinds from the end of the tape (nearer: MotionMs)
    Locate,      // a drive moves from one end of the tape to the other (nearer: MotionMs)
    Erase,       // a long erase of a whole tape
    Format,      // FORMAT MEDIUM
    Count
};

struct OperationTime {
    Operation operation;
    std::string_view name;  // as a scenario names it
    std::uint32_t defaultMs;
};

// Sorted by `Operation`, one row each.
extern const OperationTime kOperationTimes[static_cast<std::size_t>(Operation::Count)];

std::optional<Operation> OperationNamed(std::string_view name);

// A tape motion over `distanceBytes` of a tape that holds `capacityBytes`
// takes its share of what a motion over the whole tape takes, plus what the
// drive needs to start and stop (a second, or the whole time when that is
// shorter), and never more than the whole.
std::uint64_t MotionMs(std::uint32_t wholeTapeMs, std::uint64_t distanceBytes, std::uint64_t capacityBytes);

}  // namespace Emulator
