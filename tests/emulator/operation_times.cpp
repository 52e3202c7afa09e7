#include "operation_times.h"

namespace Emulator {

const OperationTime kOperationTimes[static_cast<std::size_t>(Operation::Count)] = {
    {Operation::Move, "move", 6000},     {Operation::Initialize, "initialize", 500},
    {Operation::Load, "load", 15000},    {Operation::Unload, "unload", 12000},
    {Operation::Rewind, "rewind", 30000}, {Operation::Locate, "locate", 20000},
    {Operation::Erase, "erase", 600000}, {Operation::Format, "format", 60000},
};

std::optional<Operation> OperationNamed(std::string_view name) {
    for (const OperationTime& row : kOperationTimes)
        if (row.name == name) return row.operation;
    return std::nullopt;
}

}  // namespace Emulator
