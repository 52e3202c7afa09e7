/*
 * Emulates a SCSI device that sends each CDB through a table of 256 handlers keyed by operation
 * code; until a command set registers a code, that code is answered as invalid. Execute logs the
 * command and applies the scenario's fault rules. It then reports a queued unit attention, or a
 * busy operation, as sense, runs the handler with a CommandContext over the device state, and
 * trims the reply to the transfer and allocation limits. Long operations run on the virtual clock:
 * StartOperation stores one and CatchUp finishes it once its end time has passed. MakeDevice
 * builds a device with the command sets its kind needs.
 */
#include "emulated_device.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "emulated_handlers.h"
#include "library.h"
#include "tape_medium.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr std::uint16_t kDriverSense = 0x08;
constexpr std::uint8_t kOpRequestSense = 0x03;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpReportLuns = 0xA0;

void InvalidOperationCode(CommandContext&) { ThrowInvalidOperationCode(); }

}  // namespace

// These three commands are answered even while a unit attention is queued, and unit-attention
// fault rules skip them, so a host can still identify the device and fetch its sense.
bool ExemptFromUnitAttention(std::uint8_t opcode) {
    return opcode == kOpInquiry || opcode == kOpRequestSense || opcode == kOpReportLuns;
}

// This is the time as the running command sees it: the clock plus the duration the handler has
// already added to the context, so later steps of one command see time move on.
std::uint64_t CommandContext::NowMs() const { return device.Clock().NowMs() + durationMs; }

// The length is read big-endian from the CDB bytes the spec names, and bytes past the CDB count as
// zero. Example: offset 3, width 2 with bytes 0x01 0x00 gives 256; a width of 0 gives 0.
std::uint32_t CommandContext::AllocationLength() const {
    const CommandSpec& spec = device.Spec(cdb.empty() ? 0 : cdb[0]);
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < spec.allocationWidth; ++i) {
        const std::size_t at = spec.allocationOffset + i;
        length = length << 8 | (at < cdb.size() ? cdb[at] : 0u);
    }
    return length;
}

// A tape drive needs a cartridge that is present and threaded; every device must also be past its
// becoming-ready window.
void CommandContext::RequireReady() const {
    if (device.Identity().kind == DeviceKind::TapeDrive && (!state.MediumPresent() || !state.medium.threaded))
        ThrowMediumNotPresent();
    if (NowMs() < state.becomingReadyUntilMs) ThrowNotReady(kBecomingReady.asc, kBecomingReady.ascq);
}

EmulatedDevice::EmulatedDevice(std::string name, DeviceIdentity identity, std::shared_ptr<VirtualClock> clock)
    : name_(std::move(name)),
      identity_(std::move(identity)),
      clock_(clock ? std::move(clock) : std::make_shared<VirtualClock>()) {
    // Each code answers as invalid until a command set registers it.
    handlers_.fill(InvalidOperationCode);
}

void EmulatedDevice::Register(std::uint8_t opcode, CommandSpec spec, Handler handler) {
    // Registering a code twice throws, so two command sets cannot both claim one operation code.
    if (registered_[opcode]) throw std::logic_error("operation code registered twice on " + name_);
    registered_[opcode] = true;
    specs_[opcode] = std::move(spec);
    handlers_[opcode] = std::move(handler);
}

void EmulatedDevice::Register(std::uint8_t opcode, Handler handler) {
    // The CDB length follows the group code in the opcode's top three bits. Example: 0x12 is group
    // 0 (6 bytes), 0x34 group 1 (10), 0xA0 group 5 (12), 0x88 group 4 (16). Groups 3, 6 and 7 get
    // length 0, which turns off the NACA check in Execute.
    static constexpr std::uint8_t kGroupCdbLength[8] = {6, 10, 10, 0, 16, 12, 0, 0};
    CommandSpec spec;
    spec.cdbLength = kGroupCdbLength[opcode >> 5];
    Register(opcode, std::move(spec), std::move(handler));
}

// Only the handler changes; the spec set at registration, with its lengths and timeouts, stays.
void EmulatedDevice::Override(std::uint8_t opcode, Handler handler) {
    if (!registered_[opcode]) throw std::logic_error("override of an operation code no command set handles");
    handlers_[opcode] = std::move(handler);
}

// Takes away a registered command so that the device answers it as an invalid operation code; a
// code that was never registered does not throw here.
void EmulatedDevice::Lack(std::uint8_t opcode) {
    registered_[opcode] = false;
    specs_[opcode] = {};
    handlers_[opcode] = InvalidOperationCode;
}

void EmulatedDevice::SetCommandTimeouts(std::uint8_t opcode, std::uint32_t nominalS, std::uint32_t recommendedS) {
    if (!registered_[opcode]) throw std::logic_error("timeouts of an operation code the device does not have");
    specs_[opcode].nominalTimeoutS = nominalS;
    specs_[opcode].recommendedTimeoutS = recommendedS;
}

// Rules are checked in the order they were added, and that order decides which answer, replacement
// and after-effect Execute uses.
void EmulatedDevice::AddFault(FaultRule rule) { faults_.push_back(std::move(rule)); }

// An attention already queued is not queued twice; Execute reports them oldest first, one per
// command.
void EmulatedDevice::RaiseUnitAttention(SenseCode code) {
    if (std::find(state_.unitAttentions.begin(), state_.unitAttentions.end(), code) == state_.unitAttentions.end())
        state_.unitAttentions.push_back(code);
}

// A duration set by the scenario takes the place of the table's default for that operation.
std::uint32_t EmulatedDevice::DurationMs(Operation operation) const {
    const auto index = static_cast<std::size_t>(operation);
    return durations_[index].value_or(kOperationTimes[index].defaultMs);
}

void EmulatedDevice::SetDurationMs(Operation operation, std::uint32_t milliseconds) {
    durations_[static_cast<std::size_t>(operation)] = milliseconds;
}

// This replaces any operation in progress. The immediate CatchUp finishes it at once when
// durationMs is 0, so onDone runs before this returns.
void EmulatedDevice::StartOperation(SenseCode notReady, std::uint64_t durationMs, std::function<void()> onDone,
                                    std::optional<SenseCode> polled) {
    const std::uint64_t now = clock_->NowMs();
    state_.operation = OperationInProgress{notReady, now, now + durationMs, std::move(onDone), polled};
    CatchUp();
}

void EmulatedDevice::CatchUp() {
    if (!state_.operation || clock_->NowMs() < state_.operation->endMs) return;
    // onDone is moved out and the operation cleared before it is called, so onDone can start a new
    // operation without that operation being wiped.
    const std::function<void()> done = std::move(state_.operation->onDone);
    state_.operation.reset();
    if (done) done();
}

std::optional<std::uint16_t> EmulatedDevice::Progress() const {
    if (!state_.operation) return std::nullopt;
    const OperationInProgress& operation = *state_.operation;
    const std::uint64_t total = operation.endMs - operation.startMs;
    const std::uint64_t done = std::min(clock_->NowMs(), operation.endMs) - operation.startMs;
    // Progress is in units of 1/65536, capped at 0xFFFF; a zero-length operation reports 0xFFFF.
    // Example: 30 ms into a 120 ms operation gives 30*65536/120 = 16384.
    return static_cast<std::uint16_t>(total == 0 ? 0xFFFF : std::min<std::uint64_t>(done * 65536 / total, 0xFFFF));
}

void EmulatedDevice::InsertCartridge(std::shared_ptr<Cartridge> cartridge) {
    state_.medium = MediumSlot{std::move(cartridge), autoLoad_};
    // The attention is raised even when the drive does not load on its own; only an auto-loading
    // drive starts the load delay and calls the loaded hook.
    RaiseUnitAttention(kNotReadyToReadyChange);
    if (!autoLoad_) return;
    state_.becomingReadyUntilMs = clock_->NowMs() + DurationMs(Operation::Load);
    if (loadedHook_) loadedHook_(*this);
}

void EmulatedDevice::SetDataRate(std::uint64_t bytesPerSecond) {
    // A rate of zero would divide by zero in TransferMs.
    if (bytesPerSecond == 0) throw std::invalid_argument("a data rate of 0 bytes per second");
    dataRate_ = bytesPerSecond;
    transferCarry_ = 0;
}

// The remainder of each division is carried over, so fractions of a millisecond add up across
// transfers. Example: at 3000 bytes/s, three 1-byte transfers take 0, 0 and 1 ms, since the carry
// goes 1000, 2000, 0.
std::uint64_t EmulatedDevice::TransferMs(std::uint64_t bytes) {
    const std::uint64_t total = transferCarry_ + bytes * 1000;
    transferCarry_ = total % dataRate_;
    return total / dataRate_;
}

bool EmulatedDevice::CartridgeReleasable() const {
    // Only a cartridge that is not threaded and not held by a prevent-removal setting can be taken
    // out.
    return state_.MediumPresent() && !state_.medium.threaded && !state_.preventRemoval;
}

std::shared_ptr<Cartridge> EmulatedDevice::TakeCartridge() {
    if (!state_.MediumPresent()) return nullptr;
    // The hook runs before the slot is cleared, so it still sees the cartridge in the drive.
    if (removedHook_) removedHook_(*this);
    auto cartridge = std::move(state_.medium.cartridge);
    state_.medium = {};
    return cartridge;
}

void EmulatedDevice::SetCartridgeHooks(std::function<void(EmulatedDevice&)> loaded,
                                       std::function<void(EmulatedDevice&)> removed) {
    loadedHook_ = std::move(loaded);
    removedHook_ = std::move(removed);
}

void EmulatedDevice::AddModePage(ModePage page) {
    for (const ModePage& known : modePages_)
        if (known.page == page.page && known.subpage == page.subpage)
            throw std::logic_error("mode page added twice on " + name_);
    modePages_.push_back(std::move(page));
    // Pages are kept sorted by page, then subpage, so they are always listed in order.
    std::sort(modePages_.begin(), modePages_.end(), [](const ModePage& a, const ModePage& b) {
        return a.page != b.page ? a.page < b.page : a.subpage < b.subpage;
    });
}

// With no header callback set, a default header is used.
ModeHeader EmulatedDevice::CurrentModeHeader() const { return modeHeader_ ? modeHeader_(*this) : ModeHeader{}; }

// Turns a SenseError into CHECK CONDITION with sense bytes in the device's format, and sets the
// driver status that says sense is present.
void EmulatedDevice::Complete(CommandOutcome& outcome, const SenseError& error) const {
    outcome.status = kStatusCheckCondition;
    outcome.sense = BuildSenseBytes(error, senseFormat_);
    outcome.driverStatus = kDriverSense;
}

CommandOutcome EmulatedDevice::Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                                       std::span<const std::uint8_t> dataOut) {
    // Every command is logged, including those to a vanished device and those a fault answers.
    received_.Add(std::vector<std::uint8_t>(cdb.begin(), cdb.end()));
    CommandOutcome outcome;
    // A vanished device answers everything with ENODEV; no fault rule or handler runs, and no rule
    // counts the command.
    if (vanished_) {
        outcome.transportErrno = ENODEV;
        outcome.vanished = true;
        return outcome;
    }
    // An operation whose time has passed is finished before this command looks at the state.
    CatchUp();
    const std::uint8_t opcode = cdb.empty() ? 0 : cdb[0];
    // Handlers read the CDB their command's length says; a shorter one
    // reads as zeros beyond what arrived.
    std::array<std::uint8_t, 16> padded{};
    // Example: a 6-byte command that arrives as 4 bytes has bytes 4 and 5 read as zero, and an
    // empty CDB reads as opcode 0 with six zero bytes.
    if (cdb.size() < specs_[opcode].cdbLength || cdb.empty()) {
        std::copy_n(cdb.begin(), std::min<std::size_t>(cdb.size(), padded.size()), padded.begin());
        cdb = std::span<const std::uint8_t>(padded.data(), std::max<std::size_t>(specs_[opcode].cdbLength, 6));
    }
    const bool exempt = ExemptFromUnitAttention(opcode);

    // Every rule counts every command it selects, so "skip" and "times" read
    // the same whatever other rules do.
    std::size_t transferLimit = dataIn.size();
    const FaultAction* answer = nullptr;
    const FaultAction* replacement = nullptr;
    const FaultAction* afterEffect = nullptr;
    for (FaultRule& rule : faults_) {
        // Unit-attention rules never see exempt commands, so such commands do not count toward
        // their skip or times.
        if (exempt && rule.action.kind == FaultAction::Kind::UnitAttention) continue;
        if (!rule.Take(cdb)) continue;
        const FaultAction& action = rule.action;
        // Every selected rule that modifies the command takes effect: short transfer, delay,
        // replacement, becoming ready and signal. Among the rest, only the first answer and the
        // first after-effect act, though later rules still count the command.
        switch (action.kind) {
            case FaultAction::Kind::ShortTransfer:
                transferLimit = std::min<std::size_t>(transferLimit, action.value);
                break;
            case FaultAction::Kind::Delay: outcome.durationMs += action.value; break;
            case FaultAction::Kind::ReplaceReply:
                if (!replacement) replacement = &action;
                break;
            case FaultAction::Kind::BecomingReady:
                // Later commands meet the not-ready window in RequireReady, not this one, which a
                // handler already past that check would run.
                state_.becomingReadyUntilMs = clock_->NowMs() + action.value;
                break;
            case FaultAction::Kind::Signal:
                // A user's Ctrl-C (or a service manager's SIGTERM) arriving
                // while the device works; what it does to the waiting call is
                // the driver's matter.
                outcome.signals.push_back(static_cast<int>(action.value));
                break;
            default:
                if (action.afterEffect && !afterEffect)
                    afterEffect = &action;
                else if (!action.afterEffect && !answer)
                    answer = &action;
        }
    }
    // A fault answer ends the command at once: no handler runs, no queued attention is used up, no
    // data moves and no replacement is applied.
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
            case FaultAction::Kind::Vanish:
                vanished_ = true;
                outcome.vanished = true;
                outcome.transportErrno = ENODEV;
                break;
            case FaultAction::Kind::UnitAttention: Complete(outcome, SenseError(answer->sense)); break;
            case FaultAction::Kind::Block:
                // A command that never returns, for runs that are interrupted
                // from outside (Ctrl-C on the program's terminal).
                for (;;) pause();
            default: break;
        }
        return outcome;
    }

    // The handler starts with an empty reply, no direct byte count and zero duration.
    CommandContext context{cdb, *this, state_, dataOut, dataIn, {}, std::nullopt, 0};
    try {
        if (!exempt && !state_.unitAttentions.empty()) {
            const SenseCode attention = state_.unitAttentions.front();
            // One queued attention is reported and dropped per command, so the next command gets
            // past it.
            state_.unitAttentions.pop_front();
            throw SenseError(attention);
        }
        // INQUIRY reports NormACA 0: a CDB that asks for ACA with NACA is refused.
        const std::size_t control = specs_[opcode].cdbLength - 1u;
        // The control byte is the last byte of the command's CDB. A set NACA bit is refused as an
        // invalid field, with the pointer at that byte and bit 2.
        if (registered_[opcode] && specs_[opcode].cdbLength != 0 && (cdb[control] & kControlNaca))
            ThrowInvalidFieldInCdb(static_cast<std::uint16_t>(control), 2);
        // A registered command that may not run while busy gets the operation's not-ready sense,
        // with its progress. An unregistered code still falls through to the invalid-code handler.
        if (state_.operation && registered_[opcode] && !specs_[opcode].whileBusy) {
            SenseError busy(state_.operation->notReady);
            busy.progress = Progress();
            throw busy;
        }
        handlers_[opcode](context);
    } catch (const SenseError& error) {
        // Only SenseError becomes sense; any other exception goes on to the caller.
        Complete(outcome, error);
    }
    // The tape's store gathers a command's blocks; between commands the file
    // holds all that was written.
    if (state_.medium.cartridge && state_.medium.cartridge->medium) state_.medium.cartridge->medium->Flush();

    // A replacement reply takes the place of whatever the handler produced, even after sense, and
    // its bytes come from the rule's senseBytes.
    if (replacement) {
        context.reply = replacement->senseBytes;
        context.directBytes.reset();
    }
    std::size_t count = 0;
    if (context.directBytes) {
        // When the handler wrote into dataIn itself, only the byte count is capped; the allocation
        // length is not applied.
        count = std::min<std::size_t>(*context.directBytes, transferLimit);
    } else {
        count = std::min(context.reply.size(), transferLimit);
        // Example: a 96-byte reply to an INQUIRY with allocation length 36 into a 255-byte buffer
        // transfers 36 bytes.
        if (specs_[opcode].allocationWidth != 0) count = std::min<std::size_t>(count, context.AllocationLength());
        std::copy_n(context.reply.begin(), count, dataIn.begin());
    }
    outcome.transferred = static_cast<std::uint32_t>(count);
    outcome.durationMs += context.durationMs;
    // Whatever the handler did to the device stays done, yet the host sees a clean status with no
    // data. The host status changes only for a HostStatus after-effect; the driver status becomes
    // the DriverStatus value or 0.
    if (afterEffect) {
        // The device did the command; the host lost its ending on the way back.
        outcome.status = 0;
        outcome.sense.clear();
        outcome.transferred = 0;
        outcome.hostStatus = afterEffect->kind == FaultAction::Kind::HostStatus
                                 ? static_cast<std::uint16_t>(afterEffect->value)
                                 : outcome.hostStatus;
        outcome.driverStatus = afterEffect->kind == FaultAction::Kind::DriverStatus
                                   ? static_cast<std::uint16_t>(afterEffect->value)
                                   : std::uint16_t{0};
    }
    return outcome;
}

std::shared_ptr<EmulatedDevice> MakeDevice(const std::string& name, const DeviceIdentity& identity,
                                           std::shared_ptr<VirtualClock> clock) {
    auto device = std::make_shared<EmulatedDevice>(name, identity, std::move(clock));
    RegisterSpcHandlers(*device);
    if (identity.kind == DeviceKind::TapeDrive) {
        RegisterSscHandlers(*device);
        // A tape drive starts with an empty default cartridge already in place; the load delay and
        // attention from InsertCartridge are cleared just after.
        device->InsertCartridge(std::make_shared<Cartridge>());
        // A drive that was loaded before the world started is ready and has
        // nothing to report.
        device->State().becomingReadyUntilMs = 0;
        device->State().unitAttentions.clear();
    }
    if (identity.kind == DeviceKind::MediumChanger) {
        RegisterSmcHandlers(*device);
        // A medium changer gets an empty library of its own.
        device->SetLibrary(std::make_shared<Library>());
    }
    return device;
}

}  // namespace Emulator
