#include "emulated_device.h"

#include <algorithm>
#include <stdexcept>

#include "emulated_handlers.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr std::uint16_t kDriverSense = 0x08;

void InvalidOperationCode(CommandContext&) { ThrowInvalidOperationCode(); }

}  // namespace

EmulatedDevice::EmulatedDevice(std::string name, DeviceIdentity identity)
    : name_(std::move(name)), identity_(std::move(identity)) {
    handlers_.fill(InvalidOperationCode);
}

void EmulatedDevice::Register(std::uint8_t opcode, Handler handler) {
    if (registered_[opcode]) throw std::logic_error("operation code registered twice on " + name_);
    registered_[opcode] = true;
    handlers_[opcode] = std::move(handler);
}

void EmulatedDevice::Override(std::uint8_t opcode, Handler handler) {
    if (!registered_[opcode]) throw std::logic_error("override of an operation code no command set handles");
    handlers_[opcode] = std::move(handler);
}

void EmulatedDevice::AddFault(FaultRule rule) { faults_.push_back(std::move(rule)); }

CommandOutcome EmulatedDevice::Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn) {
    received_.emplace_back(cdb.begin(), cdb.end());
    CommandOutcome outcome;
    const std::uint8_t opcode = cdb.empty() ? 0 : cdb[0];
    std::size_t transferLimit = dataIn.size();

    // Every rule counts every command it matches, so "skip" and "times" read
    // the same whatever other rules do; the first rule that answers wins.
    const FaultAction* answer = nullptr;
    for (FaultRule& rule : faults_) {
        if (!rule.Take(opcode)) continue;
        if (rule.action.kind == FaultAction::Kind::ShortTransfer)
            transferLimit = std::min<std::size_t>(transferLimit, rule.action.value);
        else if (!answer)
            answer = &rule.action;
    }
    if (answer) {
        switch (answer->kind) {
            case FaultAction::Kind::Sense:
                outcome.status = kStatusCheckCondition;
                outcome.sense = answer->senseBytes;
                outcome.driverStatus = kDriverSense;
                break;
            case FaultAction::Kind::Status: outcome.status = static_cast<std::uint8_t>(answer->value); break;
            case FaultAction::Kind::HostStatus: outcome.hostStatus = static_cast<std::uint16_t>(answer->value); break;
            case FaultAction::Kind::DriverStatus:
                outcome.driverStatus = static_cast<std::uint16_t>(answer->value);
                break;
            case FaultAction::Kind::TransportErrno: outcome.transportErrno = static_cast<int>(answer->value); break;
            case FaultAction::Kind::ShortTransfer: break;
        }
        return outcome;
    }

    CommandContext context{cdb, *this, state_, {}};
    try {
        handlers_[opcode](context);
    } catch (const SenseError& error) {
        outcome.status = kStatusCheckCondition;
        outcome.sense = BuildSenseBytes(error, senseFormat_);
        outcome.driverStatus = kDriverSense;
        return outcome;
    }
    const std::size_t count = std::min(context.reply.size(), transferLimit);
    std::copy_n(context.reply.begin(), count, dataIn.begin());
    outcome.transferred = static_cast<std::uint32_t>(count);
    return outcome;
}

std::shared_ptr<EmulatedDevice> MakeDevice(const std::string& name, const DeviceIdentity& identity) {
    auto device = std::make_shared<EmulatedDevice>(name, identity);
    RegisterSpcHandlers(*device);
    if (identity.kind == DeviceKind::TapeDrive) RegisterSscHandlers(*device);
    return device;
}

}  // namespace Emulator
