// Commands about the medium as a whole and the drive's abilities: TEST UNIT
// READY, ERASE, FORMAT MEDIUM, LOAD UNLOAD, READ BLOCK LIMITS, REPORT DENSITY
// SUPPORT.
#include "ssc_handlers.h"

#include <iterator>

#include "emulated_bytes.h"
#include "ssc_density_tables.h"
#include "ssc_sense.h"
#include "ssc_state.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpFormatMedium = 0x04;
constexpr std::uint8_t kOpReadBlockLimits = 0x05;
constexpr std::uint8_t kOpErase = 0x19;
constexpr std::uint8_t kOpLoadUnload = 0x1B;
constexpr std::uint8_t kOpReportDensitySupport = 0x44;
constexpr SenseCode kFormatInProgress{0x02, 0x04, 0x04};

// A drive is ready only with a tape it can read or write: a cleaning
// cartridge keeps it NOT READY for as long as it is in.
void TestUnitReady(CommandContext& context) { RequireMedium(context); }

void Erase(CommandContext& context) {
    const bool longErase = context.cdb[1] & 0x01;
    TapeMedium& medium = RequireWritableMedium(context);
    medium.EraseFromHead();
    // A short erase only writes an end-of-data mark; a long one runs to the end of the tape.
    if (longErase)
        TakeOperationTime(context, context.cdb[1] & 0x02, context.device.DurationMs(Operation::Erase),
                          kEraseInProgress);
}

void FormatMedium(CommandContext& context) {
    const auto cdb = context.cdb;
    if (cdb[2] & 0x0F) ThrowInvalidFieldInCdb(2, 3);  // partitioning formats: one partition only
    if (GetBigEndian(cdb, 3, 2) != 0) ThrowInvalidFieldInCdb(3);  // no parameter list
    TapeMedium& medium = RequireWritableMedium(context);
    if (!medium.AtBeginning()) throw SenseError(kPositionPastBeginningOfMedium);
    medium.EraseFromHead();
    TakeOperationTime(context, cdb[1] & 0x02, context.device.DurationMs(Operation::Format), std::nullopt,
                      kFormatInProgress);
}

void LoadUnload(CommandContext& context) {
    const bool immediate = context.cdb[1] & 0x01;
    const std::uint8_t flags = context.cdb[4];
    const bool load = flags & 0x01;
    if (load && (flags & 0x04)) ThrowInvalidFieldInCdb(4, 2);  // EOT only when unloading
    MediumSlot& slot = context.state.medium;
    if (!slot.cartridge) ThrowMediumNotPresent();
    if (load) {
        if (!slot.threaded) {
            slot.threaded = true;
            OnCartridgeThreaded(context.device);
            TakeOperationTime(context, immediate, context.device.DurationMs(Operation::Load));
        } else {
            // Loading a threaded tape takes it back to the beginning.
            RequireMedium(context).MoveTo(0);
        }
        return;
    }
    // Unloading rewinds and unthreads; the cartridge waits for the robot.
    if (slot.cartridge->medium) slot.cartridge->medium->MoveTo(0);
    const bool wasThreaded = slot.threaded;
    slot.threaded = false;
    if (wasThreaded) TakeOperationTime(context, immediate, context.device.DurationMs(Operation::Unload));
}

void ReadBlockLimits(CommandContext& context) {
    if (context.cdb[1] & 0x01) ThrowInvalidFieldInCdb(1, 0);  // MLOC: not reported
    context.reply.assign(6, 0);
    PutBigEndian(context.reply, 1, 3, DriveState(context.device).maximumBlockLength);
    PutBigEndian(context.reply, 4, 2, kMinimumBlockLength);
}

void ReportDensitySupport(CommandContext& context) {
    const bool media = context.cdb[1] & 0x01;
    const bool mediumType = context.cdb[1] & 0x02;
    std::vector<const DensityDescriptor*> densities;
    // The drive writes its densities, but nothing on a cleaning cartridge.
    bool writable = true;
    if (media) {
        context.RequireReady();
        const Cartridge& cartridge = *context.state.medium.cartridge;
        writable = cartridge.kind != MediumKind::Cleaning;
        densities.push_back(&MountedDensity(cartridge));
    } else {
        for (const DensityDescriptor& density : kDriveDensities) densities.push_back(&density);
    }
    std::vector<std::uint8_t>& reply = context.reply;
    reply.assign(4, 0);
    for (const DensityDescriptor* density : densities) {
        const bool isDefault = media || density == &kDriveDensities[std::size(kDriveDensities) - 1];
        const std::vector<std::uint8_t> descriptor =
            mediumType ? EncodeMediumTypeDescriptor(*density) : EncodeDensityDescriptor(*density, writable, isDefault);
        reply.insert(reply.end(), descriptor.begin(), descriptor.end());
    }
    PutBigEndian(reply, 0, 2, reply.size() - 2);
}

}  // namespace

void RegisterSscMediumHandlers(EmulatedDevice& device) {
    device.Override(kOpTestUnitReady, TestUnitReady);
    device.Register(kOpFormatMedium, TapeCommand(6, 600, 3600, {kOpFormatMedium, 0x02, 0x0F, 0xFF, 0xFF, 0}),
                    FormatMedium);
    device.Register(kOpReadBlockLimits, TapeCommand(6, 10, 60, {kOpReadBlockLimits, 0x01, 0, 0, 0, 0}),
                    ReadBlockLimits);
    device.Register(kOpErase, TapeCommand(6, 600, 86400, {kOpErase, 0x03, 0, 0, 0, 0}), Erase);
    device.Register(kOpLoadUnload, TapeCommand(6, 300, 900, {kOpLoadUnload, 0x01, 0, 0, 0x05, 0}), LoadUnload);
    CommandSpec reportDensity =
        TapeCommand(10, 10, 60, {kOpReportDensitySupport, 0x03, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0});
    reportDensity.allocationOffset = 7;
    reportDensity.allocationWidth = 2;
    device.Register(kOpReportDensitySupport, reportDensity, ReportDensitySupport);
}

}  // namespace Emulator
