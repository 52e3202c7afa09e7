// REPORT SUPPORTED OPERATION CODES (MAINTENANCE IN, service action 0Ch):
// every command the device's table holds, or one of them with its CDB usage
// data, each with a command timeouts descriptor when RCTD is set.
#include <algorithm>

#include "emulated_bytes.h"
#include "emulated_handlers.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpMaintenanceIn = 0xA3;
constexpr std::uint8_t kReportSupportedOperationCodes = 0x0C;
constexpr std::uint8_t kSupportNone = 0x01;      // not supported
constexpr std::uint8_t kSupportStandard = 0x03;  // supported as the standard says
constexpr std::uint8_t kTimeoutsDescriptorLength = 12;

void AppendTimeouts(std::vector<std::uint8_t>& reply, const CommandSpec& spec) {
    const std::size_t at = reply.size();
    reply.resize(at + kTimeoutsDescriptorLength, 0);
    PutBigEndian(reply, at, 2, kTimeoutsDescriptorLength - 2);
    PutBigEndian(reply, at + 4, 4, spec.nominalTimeoutS);
    PutBigEndian(reply, at + 8, 4, spec.recommendedTimeoutS);
}

void AppendCommand(std::vector<std::uint8_t>& reply, std::uint8_t opcode, const CommandSpec& spec,
                   std::optional<std::uint8_t> serviceAction, bool timeouts) {
    const std::size_t at = reply.size();
    reply.resize(at + 8, 0);
    reply[at] = opcode;
    if (serviceAction) PutBigEndian(reply, at + 2, 2, *serviceAction);
    reply[at + 5] = static_cast<std::uint8_t>((timeouts ? 0x02 : 0) | (serviceAction ? 0x01 : 0));
    PutBigEndian(reply, at + 6, 2, spec.cdbLength);
    if (timeouts) AppendTimeouts(reply, spec);
}

// Which bits of each CDB byte the device looks at, as the command describes
// them; without a description, all of them. Of the control byte, every
// command looks at NACA (to refuse it) and at nothing else.
std::vector<std::uint8_t> CdbUsage(std::uint8_t opcode, const CommandSpec& spec,
                                   std::optional<std::uint8_t> serviceAction) {
    std::vector<std::uint8_t> usage = spec.cdbUsage;
    if (usage.empty()) {
        usage.assign(spec.cdbLength, 0xFF);
        usage[0] = opcode;
    }
    usage.back() = kControlNaca;
    // The service action field holds the service action asked about.
    if (serviceAction) usage[1] = static_cast<std::uint8_t>((usage[1] & 0xE0) | *serviceAction);
    return usage;
}

void AllCommands(CommandContext& context, bool timeouts) {
    std::vector<std::uint8_t> reply(4, 0);
    for (unsigned code = 0; code < 256; ++code) {
        const auto opcode = static_cast<std::uint8_t>(code);
        if (!context.device.Supports(opcode)) continue;
        const CommandSpec& spec = context.device.Spec(opcode);
        if (spec.serviceActions.empty())
            AppendCommand(reply, opcode, spec, std::nullopt, timeouts);
        for (std::uint8_t action : spec.serviceActions) AppendCommand(reply, opcode, spec, action, timeouts);
    }
    PutBigEndian(reply, 0, 4, reply.size() - 4);
    context.reply = std::move(reply);
}

void OneCommand(CommandContext& context, bool timeouts, bool withServiceAction) {
    const std::uint8_t opcode = context.cdb[3];
    const auto requestedAction = static_cast<std::uint16_t>(GetBigEndian(context.cdb, 4, 2));
    const bool supported = context.device.Supports(opcode);
    const CommandSpec& spec = context.device.Spec(opcode);
    // Asking without a service action for a command that has them, or with
    // one for a command that has none, is an error of the request.
    if (supported && spec.serviceActions.empty() == withServiceAction) ThrowInvalidFieldInCdb(2, 0);
    std::optional<std::uint8_t> action;
    bool known = supported;
    if (withServiceAction) {
        action = static_cast<std::uint8_t>(requestedAction & 0x1F);
        known = known && requestedAction <= 0x1F &&
                std::find(spec.serviceActions.begin(), spec.serviceActions.end(), *action) != spec.serviceActions.end();
    }
    std::vector<std::uint8_t> reply(4, 0);
    if (!known) {
        reply[1] = kSupportNone;
        context.reply = std::move(reply);
        return;
    }
    reply[1] = static_cast<std::uint8_t>((timeouts ? 0x80 : 0) | kSupportStandard);
    const std::vector<std::uint8_t> usage = CdbUsage(opcode, spec, action);
    PutBigEndian(reply, 2, 2, usage.size());
    reply.insert(reply.end(), usage.begin(), usage.end());
    if (timeouts) AppendTimeouts(reply, spec);
    context.reply = std::move(reply);
}

void MaintenanceIn(CommandContext& context) {
    if ((context.cdb[1] & 0x1F) != kReportSupportedOperationCodes) ThrowInvalidFieldInCdb(1, 4);
    const bool timeouts = context.cdb[2] & 0x80;
    switch (context.cdb[2] & 0x07) {
        case 0: AllCommands(context, timeouts); break;
        case 1: OneCommand(context, timeouts, false); break;
        case 2: OneCommand(context, timeouts, true); break;
        default: ThrowInvalidFieldInCdb(2, 2);
    }
}

}  // namespace

void RegisterReportSupportedOperationCodes(EmulatedDevice& device) {
    device.Register(kOpMaintenanceIn,
                    {.cdbLength = 12,
                     .allocationOffset = 6,
                     .allocationWidth = 4,
                     .serviceActions = {kReportSupportedOperationCodes},
                     .nominalTimeoutS = 10,
                     .recommendedTimeoutS = 60,
                     .whileBusy = true,
                     .cdbUsage = {kOpMaintenanceIn, 0x1F, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
                    MaintenanceIn);
}

}  // namespace Emulator
