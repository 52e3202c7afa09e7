/*
 * Gives each slow operation a default virtual duration and a scenario name, looks an operation up
 * by that name, and scales a tape motion's time to the distance it covers.
 */
#include "operation_times.h"

#include <algorithm>

namespace Emulator {

const OperationTime kOperationTimes[static_cast<std::size_t>(Operation::Count)] = {
    {Operation::Move, "move", 6000},     {Operation::Initialize, "initialize", 500},
    {Operation::Load, "load", 15000},    {Operation::Unload, "unload", 12000},
    {Operation::Rewind, "rewind", 30000}, {Operation::Locate, "locate", 20000},
    {Operation::Erase, "erase", 600000}, {Operation::Format, "format", 60000},
};

std::uint64_t MotionMs(std::uint32_t wholeTapeMs, std::uint64_t distanceBytes, std::uint64_t capacityBytes) {
    constexpr std::uint32_t kStartStopMs = 1000;
    // A zero capacity would divide by zero, so it costs the whole time, as does a motion over the
    // whole tape or more.
    if (capacityBytes == 0 || distanceBytes >= capacityBytes) return wholeTapeMs;
    const auto share = static_cast<std::uint64_t>(static_cast<long double>(wholeTapeMs) * distanceBytes / capacityBytes);
    // For example, 20000 ms for the whole tape and 25 of 100 bytes: a share of 5000 plus 1000
    // start-stop gives 6000, capped at 20000.
    return std::min<std::uint64_t>(wholeTapeMs, std::min(wholeTapeMs, kStartStopMs) + share);
}

std::optional<Operation> OperationNamed(std::string_view name) {
    for (const OperationTime& row : kOperationTimes)
        if (row.name == name) return row.operation;
    return std::nullopt;
}

}  // namespace Emulator
