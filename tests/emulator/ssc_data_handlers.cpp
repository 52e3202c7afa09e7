// The drive's data path: READ(6), WRITE(6) and WRITE FILEMARKS(6). Block
// bytes go straight between the program's buffers and the tape's store.
#include "ssc_handlers.h"

#include <algorithm>

#include "emulated_bytes.h"
#include "ssc_sense.h"
#include "ssc_state.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpRead6 = 0x08;
constexpr std::uint8_t kOpWrite6 = 0x0A;
constexpr std::uint8_t kOpWriteFilemarks6 = 0x10;
constexpr SenseCode kIncorrectLength{0x00, 0x00, 0x00};
constexpr SenseCode kDataPhaseError{0x0B, 0x4B, 0x00};

struct Transfer {
    bool fixed = false;
    std::uint32_t blocks = 0;      // blocks the command moves
    std::uint32_t blockBytes = 0;  // the fixed block length, or the variable block's length
};

// The FIXED bit and TRANSFER LENGTH of READ(6) and WRITE(6): fixed mode needs
// a block length set, and a variable block must fit the drive's limits.
Transfer CheckTransfer(const CommandContext& context, const SscState& ssc) {
    const bool fixed = context.cdb[1] & 0x01;
    const auto length = static_cast<std::uint32_t>(GetBigEndian(context.cdb, 2, 3));
    if (fixed && ssc.blockLength == 0) ThrowInvalidFieldInCdb(1, 0);
    if (!fixed && length > ssc.maximumBlockLength) ThrowInvalidFieldInCdb(2);
    if (length == 0) return {fixed, 0, 0};
    return fixed ? Transfer{true, length, ssc.blockLength} : Transfer{false, 1, length};
}

// The bytes a command moved to or from the tape take the drive's streaming
// time, also when the command ends early with a CHECK CONDITION.
class TransferTime {
public:
    explicit TransferTime(CommandContext& context) : context_(context) {}
    TransferTime(const TransferTime&) = delete;
    TransferTime& operator=(const TransferTime&) = delete;
    ~TransferTime() { context_.durationMs += context_.device.TransferMs(bytes); }
    std::uint64_t bytes = 0;

private:
    CommandContext& context_;
};

// SSC counts a fixed-mode residue in blocks and a variable one in bytes.
std::int64_t Residue(const Transfer& transfer, std::uint32_t done) {
    return transfer.fixed ? std::int64_t{transfer.blocks} - done : std::int64_t{transfer.blockBytes};
}

void Read6(CommandContext& context) {
    const bool sili = context.cdb[1] & 0x02;
    if (sili && (context.cdb[1] & 0x01)) ThrowInvalidFieldInCdb(1, 1);
    const Transfer transfer = CheckTransfer(context, DriveState(context.device));
    TapeMedium& medium = RequireMedium(context);
    context.directBytes = 0;
    std::size_t delivered = 0;
    TransferTime time(context);
    for (std::uint32_t done = 0; done < transfer.blocks; ++done) {
        const std::uint64_t position = medium.Position();
        const TapeObject* next = medium.NextObject();
        if (next == nullptr) ThrowStreamCondition(kEndOfDataDetected, {}, Residue(transfer, done));
        const TapeObject object = *next;
        medium.MoveTo(position + 1);
        if (object.kind == TapeObjectKind::Filemark)
            ThrowStreamCondition(kFilemarkDetected, {.filemark = true}, Residue(transfer, done));
        if (TakeTapeFault(context.device, TapeFault::Kind::MediumError, position))
            ThrowStreamCondition(kUnrecoveredReadError, {}, Residue(transfer, done));

        std::span<std::uint8_t> room = context.dataIn.subspan(std::min(delivered, context.dataIn.size()));
        room = room.first(std::min<std::size_t>(room.size(), transfer.blockBytes));
        const std::uint32_t copied = medium.ReadBlock(position, room);
        time.bytes += object.length;
        TapeFault changed;
        if (copied > 0 && TakeTapeFault(context.device, TapeFault::Kind::ChangedData, position, &changed)) {
            const std::int64_t at = changed.byte >= 0 ? changed.byte : std::int64_t{object.length} + changed.byte;
            if (at >= 0 && at < std::int64_t{copied}) room[static_cast<std::size_t>(at)] ^= 0xFF;
        }

        if (object.length == transfer.blockBytes) {
            delivered += copied;
            context.directBytes = static_cast<std::uint32_t>(delivered);
            continue;
        }
        if (transfer.fixed)
            // The block of the wrong length is not counted as read.
            ThrowStreamCondition(kIncorrectLength, {.incorrectLength = true}, Residue(transfer, done));
        context.directBytes = copied;
        // SILI forgives a short block, and an overlong one while the block
        // descriptor's block length is 0; the overlong block is cut.
        if (sili && (object.length < transfer.blockBytes || DriveState(context.device).blockLength == 0)) return;
        ThrowStreamCondition(kIncorrectLength, {.incorrectLength = true},
                             std::int64_t{transfer.blockBytes} - std::int64_t{object.length});
    }
}

void Write6(CommandContext& context) {
    const Transfer transfer = CheckTransfer(context, DriveState(context.device));
    TapeMedium& medium = RequireWritableMedium(context);
    if (context.dataOut.size() < std::uint64_t{transfer.blocks} * transfer.blockBytes)
        throw SenseError(kDataPhaseError);
    bool earlyWarning = false;
    TransferTime time(context);
    for (std::uint32_t done = 0; done < transfer.blocks; ++done) {
        const std::uint64_t position = medium.Position();
        if (TakeTapeFault(context.device, TapeFault::Kind::MediumError, position))
            ThrowStreamCondition(kWriteError, {}, Residue(transfer, done));
        const auto block = context.dataOut.subspan(std::size_t{done} * transfer.blockBytes, transfer.blockBytes);
        const TapeMedium::WriteOutcome outcome = medium.WriteBlock(block);
        if (outcome == TapeMedium::WriteOutcome::NoSpace)
            ThrowStreamCondition(kVolumeOverflow, {.endOfMedium = true}, Residue(transfer, done));
        time.bytes += transfer.blockBytes;
        if (outcome == TapeMedium::WriteOutcome::WrittenInEarlyWarning ||
            TakeTapeFault(context.device, TapeFault::Kind::EarlyWarning, position))
            earlyWarning = true;
    }
    // In the early-warning zone every write still succeeds, and says so.
    if (earlyWarning) ThrowStreamCondition(kEndOfPartitionDetected, {.endOfMedium = true}, 0);
}

void WriteFilemarks6(CommandContext& context) {
    if (context.cdb[1] & 0x02) ThrowInvalidFieldInCdb(1, 1);  // setmarks: not supported
    const auto count = static_cast<std::uint32_t>(GetBigEndian(context.cdb, 2, 3));
    // A count of 0 only flushes the buffer, which changes nothing on the tape.
    TapeMedium& medium = count == 0 ? RequireMedium(context) : RequireWritableMedium(context);
    bool earlyWarning = false;
    for (std::uint32_t done = 0; done < count; ++done) {
        const std::uint64_t position = medium.Position();
        const TapeMedium::WriteOutcome outcome = medium.WriteFilemark();
        if (outcome == TapeMedium::WriteOutcome::NoSpace)
            ThrowStreamCondition(kVolumeOverflow, {.endOfMedium = true}, std::int64_t{count} - done);
        if (outcome == TapeMedium::WriteOutcome::WrittenInEarlyWarning ||
            TakeTapeFault(context.device, TapeFault::Kind::EarlyWarning, position))
            earlyWarning = true;
    }
    if (earlyWarning) ThrowStreamCondition(kEndOfPartitionDetected, {.endOfMedium = true}, 0);
}

}  // namespace

void RegisterSscDataHandlers(EmulatedDevice& device) {
    device.Register(kOpRead6, TapeCommand(6, 60, 900, {kOpRead6, 0x03, 0xFF, 0xFF, 0xFF, 0}), Read6);
    device.Register(kOpWrite6, TapeCommand(6, 60, 900, {kOpWrite6, 0x01, 0xFF, 0xFF, 0xFF, 0}), Write6);
    device.Register(kOpWriteFilemarks6, TapeCommand(6, 60, 900, {kOpWriteFilemarks6, 0x02, 0xFF, 0xFF, 0xFF, 0}),
                    WriteFilemarks6);
}

}  // namespace Emulator
