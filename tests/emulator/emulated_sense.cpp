/*
 * Builds SCSI sense data for the emulated devices. Each Throw helper raises a SenseError carrying
 * a sense key, ASC/ASCQ and, where it applies, a field pointer. BuildSenseBytes lays a caught
 * error out in fixed or descriptor format, adding the information value, a field pointer or
 * progress, and stream bits when they are set.
 */
#include "emulated_sense.h"

namespace Emulator {

SenseError::SenseError(SenseCode code, std::optional<FieldPointer> field, std::optional<std::int64_t> information)
    : std::runtime_error("CHECK CONDITION"), code(code), field(field), information(information) {}

// The pointer marks CDB byte 0, the operation code, with no bit.
void ThrowInvalidOperationCode() { throw SenseError({0x05, 0x20, 0x00}, FieldPointer{true, 0, std::nullopt}); }

void ThrowInvalidFieldInCdb(std::uint16_t byte, std::optional<std::uint8_t> bit) {
    throw SenseError({0x05, 0x24, 0x00}, FieldPointer{true, byte, bit});
}

// Unlike the CDB helpers, inCdb is false, so C/D stays clear and the byte counts into the
// parameter list.
void ThrowInvalidFieldInParameterList(std::uint16_t byte, std::optional<std::uint8_t> bit) {
    throw SenseError({0x05, 0x26, 0x00}, FieldPointer{false, byte, bit});
}

void ThrowNotReady(std::uint8_t asc, std::uint8_t ascq) { throw SenseError({0x02, asc, ascq}); }

void ThrowIllegalRequest(std::uint8_t asc, std::uint8_t ascq) { throw SenseError({0x05, asc, ascq}); }

void ThrowMediumNotPresent() { ThrowNotReady(0x3A, 0x00); }

namespace {

// Sense-key-specific bytes of a field pointer: SKSV, C/D, BPV and bit pointer,
// then the field's byte number.
void PutFieldPointer(std::uint8_t* out, const FieldPointer& field) {
    // Example: inCdb, byte 4, bit 3 gives 0xCB, 0x00, 0x04; without a bit, BPV stays clear and the
    // first byte is 0xC0.
    out[0] = static_cast<std::uint8_t>(0x80 | (field.inCdb ? 0x40 : 0) | (field.bit ? 0x08 | (*field.bit & 0x07) : 0));
    out[1] = static_cast<std::uint8_t>(field.byte >> 8);
    out[2] = static_cast<std::uint8_t>(field.byte);
}

// Progress uses the same three bytes: SKSV set, then the fraction big-endian.
void PutProgress(std::uint8_t* out, std::uint16_t progress) {
    out[0] = 0x80;
    out[1] = static_cast<std::uint8_t>(progress >> 8);
    out[2] = static_cast<std::uint8_t>(progress);
}

std::uint8_t StreamBits(const StreamFlags& flags) {
    return static_cast<std::uint8_t>((flags.filemark ? 0x80 : 0) | (flags.endOfMedium ? 0x40 : 0) |
                                     (flags.incorrectLength ? 0x20 : 0));
}

void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

std::vector<std::uint8_t> BuildSenseBytes(const SenseError& error, SenseFormat format) {
    if (format == SenseFormat::Fixed) {
        std::vector<std::uint8_t> sense(18, 0);
        sense[0] = static_cast<std::uint8_t>(0x70 | (error.information ? 0x80 : 0));
        sense[2] = static_cast<std::uint8_t>((error.code.key & 0x0F) | StreamBits(error.stream));
        // A negative information value keeps only its low 32 bits, so -1 becomes FF FF FF FF.
        if (error.information) PutBigEndian32(&sense[3], static_cast<std::uint32_t>(*error.information));
        // An additional length of 10 makes the 18 bytes in all.
        sense[7] = 10;
        sense[12] = error.code.asc;
        sense[13] = error.code.ascq;
        // A field pointer and progress share bytes 15..17, so a field pointer hides any progress.
        if (error.field)
            PutFieldPointer(&sense[15], *error.field);
        else if (error.progress)
            PutProgress(&sense[15], *error.progress);
        return sense;
    }
    // Descriptor format is an 8-byte header followed by just the descriptors that apply, each
    // appended in turn.
    std::vector<std::uint8_t> sense(8, 0);
    sense[0] = 0x72;
    sense[1] = error.code.key & 0x0F;
    sense[2] = error.code.asc;
    sense[3] = error.code.ascq;
    if (error.information) {
        // The information descriptor is 12 bytes long, with VALID set and the full 64-bit value in
        // bytes 4..11.
        const std::uint8_t descriptor[12] = {0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const std::size_t at = sense.size();
        sense.insert(sense.end(), descriptor, descriptor + 12);
        const auto value = static_cast<std::uint64_t>(*error.information);
        PutBigEndian32(&sense[at + 4], static_cast<std::uint32_t>(value >> 32));
        PutBigEndian32(&sense[at + 8], static_cast<std::uint32_t>(value));
    }
    if (error.field || error.progress) {
        // In the sense-key-specific descriptor, as in fixed format, a field pointer takes the
        // place of progress.
        const std::uint8_t descriptor[8] = {0x02, 0x06, 0, 0, 0, 0, 0, 0};
        const std::size_t at = sense.size();
        sense.insert(sense.end(), descriptor, descriptor + 8);
        if (error.field)
            PutFieldPointer(&sense[at + 4], *error.field);
        else
            PutProgress(&sense[at + 4], *error.progress);
    }
    if (error.stream.Any()) {
        const std::uint8_t descriptor[4] = {0x04, 0x02, 0, StreamBits(error.stream)};
        sense.insert(sense.end(), descriptor, descriptor + 4);
    }
    // The additional length counts everything past the header: information plus a field pointer
    // gives 8 + 12 + 8 = 28 bytes, so byte 7 = 20.
    sense[7] = static_cast<std::uint8_t>(sense.size() - 8);
    return sense;
}

}  // namespace Emulator
