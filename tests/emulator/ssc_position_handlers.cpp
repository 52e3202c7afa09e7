// Moving the tape and telling where it is: REWIND, SPACE(6), LOCATE(10) and
// (16), READ POSITION.
#include "ssc_handlers.h"

#include <algorithm>

#include "emulated_bytes.h"
#include "ssc_sense.h"
#include "ssc_state.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpRewind = 0x01;
constexpr std::uint8_t kOpSpace6 = 0x11;
constexpr std::uint8_t kOpLocate10 = 0x2B;
constexpr std::uint8_t kOpReadPosition = 0x34;
constexpr std::uint8_t kOpLocate16 = 0x92;

// The time a motion of the head takes, from where it is to `position`.
std::uint64_t MotionTo(const CommandContext& context, const TapeMedium& medium, std::uint64_t position,
                       Operation operation) {
    // Distance is measured in used bytes rather than object counts, so passing large blocks costs
    // more than passing small ones. The target is clamped to ObjectCount, so a locate past end of
    // data is timed only up to the end of data.
    const std::uint64_t from = medium.UsedBytesBefore(medium.Position());
    const std::uint64_t to = medium.UsedBytesBefore(std::min(position, medium.ObjectCount()));
    // The absolute difference makes the cost the same in either direction. That distance, the
    // operation's duration and the tape capacity go to MotionMs.
    return MotionMs(context.device.DurationMs(operation), from > to ? from - to : to - from,
                    medium.Properties().capacityBytes);
}

void Rewind(CommandContext& context) {
    TapeMedium& medium = RequireMedium(context);
    // Computed before the move, so a rewind already at the beginning takes no time and starts no
    // immediate operation.
    const bool moves = !medium.AtBeginning();
    // Must run before MoveTo, because MotionTo reads the current head position.
    const std::uint64_t motionMs = MotionTo(context, medium, 0, Operation::Rewind);
    medium.MoveTo(0);
    if (moves) TakeOperationTime(context, context.cdb[1] & 0x01, motionMs, kRewindInProgress);
}

// SPACE over blocks: a filemark on the way stops the motion, the head past it
// going forward and before it going back.
void SpaceBlocks(TapeMedium& medium, std::int32_t count) {
    // Going forward, each step passes one object. With count 5 and a filemark as the third object
    // (done = 2), the head ends past the filemark and the information field is 5 - 2 = 3, so the
    // filemark counts as not spaced.
    if (count >= 0) {
        for (std::int32_t done = 0; done < count; ++done) {
            const TapeObject* next = medium.NextObject();
            // Thrown before moving, so the head stays at end of data and the information field is
            // the number of blocks not spaced.
            if (next == nullptr) ThrowStreamCondition(kEndOfDataDetected, {}, count - done);
            medium.MoveTo(medium.Position() + 1);
            if (next->kind == TapeObjectKind::Filemark)
                ThrowStreamCondition(kFilemarkDetected, {.filemark = true}, count - done);
        }
        return;
    }
    for (std::int32_t done = 0; done < -count; ++done) {
        // Reaching the beginning reports the end-of-medium bit, with the residue counting the
        // block that could not be passed.
        if (medium.AtBeginning())
            ThrowStreamCondition(kBeginningOfPartitionDetected, {.endOfMedium = true}, -count - done);
        // Read before stepping back, so that after the move the head sits just before the
        // filemark.
        const bool filemark = medium.ObjectAt(medium.Position() - 1).kind == TapeObjectKind::Filemark;
        medium.MoveTo(medium.Position() - 1);
        if (filemark) ThrowStreamCondition(kFilemarkDetected, {.filemark = true}, -count - done);
    }
}

// SPACE over filemarks: forward the head ends past the last one, back before it.
void SpaceFilemarks(TapeMedium& medium, std::int32_t count) {
    // Each unit of count passes objects up to and including the next filemark. Over B B F B F with
    // count 2, the head ends at position 5.
    if (count >= 0) {
        for (std::int32_t done = 0; done < count; ++done) {
            for (;;) {
                const TapeObject* next = medium.NextObject();
                // The residue includes the filemark that was being sought when end of data cut the
                // search short.
                if (next == nullptr) ThrowStreamCondition(kEndOfDataDetected, {}, count - done);
                medium.MoveTo(medium.Position() + 1);
                if (next->kind == TapeObjectKind::Filemark) break;
            }
        }
        return;
    }
    // Going back, each unit steps back until it crosses a filemark, which leaves the head just
    // before that filemark.
    for (std::int32_t done = 0; done < -count; ++done) {
        for (;;) {
            if (medium.AtBeginning())
                ThrowStreamCondition(kBeginningOfPartitionDetected, {.endOfMedium = true}, -count - done);
            const bool filemark = medium.ObjectAt(medium.Position() - 1).kind == TapeObjectKind::Filemark;
            medium.MoveTo(medium.Position() - 1);
            if (filemark) break;
        }
    }
}

void Space6(CommandContext& context) {
    // Code 0 spaces blocks, 1 spaces filemarks and 3 goes to end of data.
    const std::uint8_t code = context.cdb[1] & 0x0F;
    // Blocks, filemarks and end of data; sequential filemarks and setmarks are optional.
    if (code > 1 && code != 3) ThrowInvalidFieldInCdb(1, 3);
    auto count = static_cast<std::int32_t>(GetBigEndian(context.cdb, 2, 3));
    // Sign-extends the 24-bit count: 0xFFFFFE becomes 16777214 - 16777216 = -2.
    if (count & 0x800000) count -= 0x1000000;
    TapeMedium& medium = RequireMedium(context);
    // End of data ignores the count and takes no operation time.
    if (code == 3) {
        medium.MoveTo(medium.ObjectCount());
        return;
    }
    if (code == 0)
        SpaceBlocks(medium, count);
    else
        SpaceFilemarks(medium, count);
}

// partitionByte is the CDB byte named in the invalid-field error: 8 for LOCATE(10) and 3 for
// LOCATE(16).
void LocateTo(CommandContext& context, bool immediate, std::uint8_t partition, std::uint64_t position,
              std::uint16_t partitionByte) {
    if (partition != 0) ThrowInvalidFieldInCdb(partitionByte);  // one partition per tape
    TapeMedium& medium = RequireMedium(context);
    // A locate to the current position takes no time and starts no immediate operation.
    const bool moves = medium.Position() != position;
    const std::uint64_t motionMs = MotionTo(context, medium, position, Operation::Locate);
    medium.MoveTo(position);
    // The motion time is recorded before the end-of-data check below.
    if (moves) TakeOperationTime(context, immediate, motionMs, kLocateInProgress);
    // Past the end of data the head stops there.
    if (position > medium.ObjectCount()) ThrowStreamCondition(kEndOfDataDetected, {}, 0);
}

void Locate10(CommandContext& context) {
    const auto cdb = context.cdb;
    const bool changePartition = cdb[1] & 0x02;
    // The partition field is read only when the CP bit is set; otherwise 0 is passed, which
    // LocateTo accepts.
    LocateTo(context, cdb[1] & 0x01, changePartition ? cdb[8] : 0, GetBigEndian(cdb, 3, 4), 8);
}

void Locate16(CommandContext& context) {
    const auto cdb = context.cdb;
    // Bits 3-5 of byte 1 must be zero.
    if ((cdb[1] >> 3) & 0x07) ThrowInvalidFieldInCdb(1, 5);  // only logical object identifiers
    const bool changePartition = cdb[1] & 0x02;
    LocateTo(context, cdb[1] & 0x01, changePartition ? cdb[3] : 0, GetBigEndian(cdb, 4, 8), 3);
}

// Bit 7 reports the beginning of the medium and bit 6 the early-warning zone.
std::uint8_t PositionFlags(const TapeMedium& medium) {
    return static_cast<std::uint8_t>((medium.AtBeginning() ? 0x80 : 0) | (medium.InEarlyWarningZone() ? 0x40 : 0));
}

void ReadPosition(CommandContext& context) {
    // Forms 0 and 1 use the short 20-byte reply, 6 the long form and 8 the extended form.
    const std::uint8_t serviceAction = context.cdb[1] & 0x1F;
    if (serviceAction != 0x00 && serviceAction != 0x01 && serviceAction != 0x06 && serviceAction != 0x08)
        ThrowInvalidFieldInCdb(1, 4);
    const TapeMedium& medium = RequireMedium(context);
    const std::uint64_t position = medium.Position();
    std::vector<std::uint8_t>& reply = context.reply;
    // The long form puts the object number in bytes 8-15 and the count of filemarks before it in
    // bytes 16-23.
    if (serviceAction == 0x06) {
        reply.assign(32, 0);
        reply[0] = PositionFlags(medium);
        PutBigEndian(reply, 8, 8, position);
        PutBigEndian(reply, 16, 8, medium.FilemarksBefore(position));
    } else if (serviceAction == 0x08) {
        reply.assign(32, 0);
        reply[0] = PositionFlags(medium);
        // Counts the bytes after this 4-byte header: 32 - 4 = 28.
        PutBigEndian(reply, 2, 2, 32 - 4);
        PutBigEndian(reply, 8, 8, position);
        PutBigEndian(reply, 16, 8, position);
    } else {
        // The short form: nothing waits in the buffer, so the first and the
        // last object locations are both the head's.
        reply.assign(20, 0);
        // A position that needs more than 32 bits, such as 0x100000000, sets flag 0x02 and leaves
        // both location fields at zero.
        const bool tooFar = position > 0xFFFFFFFFu;
        reply[0] = static_cast<std::uint8_t>(PositionFlags(medium) | (tooFar ? 0x02 : 0));
        if (!tooFar) {
            PutBigEndian(reply, 4, 4, position);
            PutBigEndian(reply, 8, 4, position);
        }
        return;  // 20 bytes whatever the allocation length field says
    }
    // Only the long and extended forms are trimmed: an allocation length of 16 returns just their
    // first 16 bytes.
    const auto allocationLength = static_cast<std::size_t>(GetBigEndian(context.cdb, 7, 2));
    if (reply.size() > allocationLength) reply.resize(allocationLength);
}

}  // namespace

void RegisterSscPositionHandlers(EmulatedDevice& device) {
    device.Register(kOpRewind, TapeCommand(6, 60, 600, {kOpRewind, 0x01, 0, 0, 0, 0}), Rewind);
    device.Register(kOpSpace6, TapeCommand(6, 60, 3600, {kOpSpace6, 0x0F, 0xFF, 0xFF, 0xFF, 0}), Space6);
    device.Register(kOpLocate10, TapeCommand(10, 60, 3600, {kOpLocate10, 0x03, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0}),
                    Locate10);
    device.Register(kOpLocate16, TapeCommand(16, 60, 3600,
                                {kOpLocate16, 0x3B, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
                    Locate16);
    CommandSpec readPosition = TapeCommand(10, 10, 60, {kOpReadPosition, 0x1F, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0});
    // Lists the four forms that ReadPosition accepts; ReadPosition checks them again itself.
    readPosition.serviceActions = {0x00, 0x01, 0x06, 0x08};
    device.Register(kOpReadPosition, readPosition, ReadPosition);
}

}  // namespace Emulator
