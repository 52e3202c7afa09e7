/*
 * Keeps a tape drive's own state and the checks that guard its tape. The non-const DriveState
 * creates the SscState on first use. OnCartridgeThreaded and RequireMedium build a cartridge's
 * TapeMedium lazily from the scenario's contents. Handlers go through RequireMedium or
 * RequireWritableMedium before touching the tape, and through TakeOperationTime to account for how
 * long a motion takes.
 */
#include "ssc_state.h"

#include <algorithm>
#include <stdexcept>

#include "ssc_density_tables.h"

namespace Emulator {
namespace {

constexpr SenseCode kCleaningCartridgeInstalled{0x02, 0x30, 0x03};
constexpr SenseCode kWriteProtected{0x07, 0x27, 0x00};
constexpr SenseCode kWormOverwriteAttempted{0x07, 0x30, 0x0C};

std::shared_ptr<TapeMedium> BuildMedium(const Cartridge& cartridge) {
    TapeMediumProperties properties;
    // A capacity of 0 keeps the TapeMediumProperties default.
    if (cartridge.capacityBytes != 0) properties.capacityBytes = cartridge.capacityBytes;
    properties.inMemory = cartridge.storeInMemory;
    // The early-warning zone is a small part of the tape, as on real media.
    properties.earlyWarningBytes = std::max<std::uint64_t>(properties.capacityBytes / 100, 1);
    auto medium = std::make_shared<TapeMedium>(properties);
    // Runs are appended in scenario order as unwritten objects.
    for (const ContentRun& run : cartridge.contents)
        medium->AppendUnwritten(run.kind == ContentRun::Kind::Blocks ? TapeObjectKind::Block : TapeObjectKind::Filemark,
                                run.count, run.blockBytes);
    return medium;
}

}  // namespace

SscState& DriveState(EmulatedDevice& device) {
    if (!device.State().ssc) device.State().ssc = std::make_shared<SscState>();
    return *device.State().ssc;
}

// This overload cannot create the state, so a device whose tape state was never created is a logic
// error. RegisterSscHandlers creates it first through the non-const overload.
const SscState& DriveState(const EmulatedDevice& device) {
    if (!device.State().ssc) throw std::logic_error("not a tape drive: " + device.Name());
    return *device.State().ssc;
}

// Dereferences the slot's cartridge unchecked, so a cartridge must be present. The medium is built
// only once and kept across unthreading, while the head is reset on every threading.
void OnCartridgeThreaded(EmulatedDevice& device) {
    Cartridge& cartridge = *device.State().medium.cartridge;
    if (!cartridge.medium) cartridge.medium = BuildMedium(cartridge);
    cartridge.medium->MoveTo(0);
    DriveState(device).densityCode = MountedDensity(cartridge).primaryCode;
}

TapeMedium& RequireMedium(CommandContext& context) {
    context.RequireReady();
    Cartridge& cartridge = *context.state.medium.cartridge;
    // Checked before the medium is built, so a cleaning cartridge never gets one.
    if (cartridge.kind == MediumKind::Cleaning) throw SenseError(kCleaningCartridgeInstalled);
    if (!cartridge.medium) cartridge.medium = BuildMedium(cartridge);
    return *cartridge.medium;
}

TapeMedium& RequireWritableMedium(CommandContext& context) {
    TapeMedium& medium = RequireMedium(context);
    const Cartridge& cartridge = *context.state.medium.cartridge;
    if (cartridge.writeProtected) throw SenseError(kWriteProtected);
    // A write-once cartridge accepts writes only at its end of data.
    if (cartridge.kind == MediumKind::Worm && !medium.AtEndOfData()) throw SenseError(kWormOverwriteAttempted);
    return medium;
}

void TakeOperationTime(CommandContext& context, bool immediate, std::uint64_t durationMs,
                       std::optional<SenseCode> polled, SenseCode notReady) {
    // With IMMED the device runs the operation in the background. Otherwise the time is added to
    // the command's duration, so several calls within one command accumulate.
    if (immediate)
        context.device.StartOperation(notReady, durationMs, {}, polled);
    else
        context.durationMs += durationMs;
}

}  // namespace Emulator
