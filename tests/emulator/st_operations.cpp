// The tape driver's MTIOCTOP operations, each as the SCSI commands it sends
// and the file and block numbers it keeps.
#include <cerrno>
#include <cstdio>

#include "emulated_bytes.h"
#include "emulated_sense.h"
#include "st_driver.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kSpaceBlocks = 0x00;
constexpr std::uint8_t kSpaceFilemarks = 0x01;
constexpr std::uint8_t kSpaceEndOfData = 0x03;
constexpr std::int32_t kMaxSpaceCount = 0x7FFFFF;
// Kernel values the C library's <sys/mtio.h> does not carry yet.
constexpr short kMtWeofImmediate = 35;
constexpr std::uint32_t kOptionTimeouts = 0x70000000;
constexpr std::uint32_t kOptionCleaning = 0x80000000;
constexpr std::uint32_t kOptionNoWait = 0x2000;
constexpr std::uint32_t kOptionSili = 0x4000;
constexpr std::uint32_t kOptionSysv = 0x1000;
constexpr std::uint32_t kOptionNoWaitFilemarks = 0x8000;
// Boolean options the kernel keeps but this model does not act on.
constexpr std::uint32_t kKeptOptions = MT_ST_READ_AHEAD | MT_ST_DEF_WRITES | MT_ST_CAN_BSR | MT_ST_NO_BLKLIMS |
                                       MT_ST_SCSI2LOGICAL | kOptionSysv | kOptionNoWaitFilemarks;

int Failure(const DriverResult& result) { return result.transportErrno != 0 ? -result.transportErrno : -EIO; }

}  // namespace

int TapeDriver::WriteFilemarks(std::int32_t count, bool immediate) {
    std::uint8_t cdb[6] = {0x10, static_cast<std::uint8_t>(immediate ? 1 : 0), 0, 0, 0, 0};
    PutBigEndian(cdb, 2, 3, static_cast<std::uint32_t>(count));
    const DriverResult result = Run(cdb);
    // Early warning while writing filemarks: they are written all the same.
    const bool written = result.good || (result.sense && result.sense->key == SenseKey::kNoSense && result.sense->endOfMedium);
    direction_ = Direction::Idle;
    if (!written) return Failure(result);
    eof_ = result.good ? Eof::None : Eof::EarlyWarning;
    if (fileNumber_ >= 0) fileNumber_ += count;
    blockNumber_ = 0;
    return 0;
}

void TapeDriver::CrossFilemark(bool forward) {
    std::uint8_t cdb[6] = {0x11, kSpaceFilemarks, 0, 0, 0, 0};
    PutBigEndian(cdb, 2, 3, forward ? 1u : 0xFFFFFFu);
    Run(cdb);
}

// SPACE for one operation. The driver sets the numbers it expects before the
// command; when the command stops early it corrects them from the count left
// undone (the sense data's INFORMATION) and from the mark it stopped at.
int TapeDriver::Space(short operation, std::int32_t count) {
    std::int32_t file = fileNumber_;
    std::int32_t block = blockNumber_;
    std::uint8_t code = kSpaceFilemarks;
    std::int32_t spaced = count;
    switch (operation) {
        case MTFSF:
        case MTFSFM:
            if (file >= 0) file += count;
            block = 0;
            break;
        case MTBSF:
        case MTBSFM:
            spaced = -count;
            if (file >= 0) file -= count;
            block = -1;
            break;
        case MTFSR:
            code = kSpaceBlocks;
            if (block >= 0) block += count;
            break;
        case MTBSR:
            code = kSpaceBlocks;
            spaced = -count;
            if (block >= 0) block -= count;
            break;
        default:  // MTEOM: the file number is kept only when files were spaced over first
            code = kSpaceEndOfData;
            spaced = 0;
            if (fastEom_) file = -1;
            block = -1;
            break;
    }
    std::uint8_t cdb[6] = {0x11, code, 0, 0, 0, 0};
    PutBigEndian(cdb, 2, 3, static_cast<std::uint32_t>(spaced) & 0xFFFFFF);
    const DriverResult result = Run(cdb);
    if (result.good) {
        fileNumber_ = file;
        blockNumber_ = block;
        if (operation == MTFSFM) return Space(MTBSF, 1);
        if (operation == MTBSFM) return Space(MTFSF, 1);
        eof_ = operation == MTEOM ? Eof::EndOfData : operation == MTFSF ? Eof::Filemark : Eof::None;
        return 0;
    }
    const DriverSense sense = result.sense.value_or(DriverSense{});
    const bool backward = operation == MTBSF || operation == MTBSFM || operation == MTBSR;
    if (sense.endOfMedium) {
        if (!backward) eof_ = Eof::EarlyWarning;
        blockNumber_ = 0;
    }
    std::int32_t undone = sense.information.value_or(0);
    // Some drives report the count left going backward as negative.
    if (backward && undone < 0) undone = -undone;
    switch (operation) {
        case MTFSF:
        case MTFSFM:
            fileNumber_ = file >= 0 ? file - undone : file;
            blockNumber_ = -1;
            eof_ = Eof::None;
            break;
        case MTBSF:
        case MTBSFM:
            if (fileNumber_ >= 0) fileNumber_ = file + undone;
            blockNumber_ = 0;
            eof_ = Eof::None;
            break;
        case MTFSR:
            if (sense.filemark) {
                if (fileNumber_ >= 0) ++fileNumber_;
                blockNumber_ = 0;
                eof_ = Eof::Filemark;
            } else {
                blockNumber_ = block >= undone ? block - undone : -1;
                eof_ = Eof::None;
            }
            break;
        case MTBSR:
            if (sense.filemark) {
                // Stopped before the filemark, at the end of the previous file;
                // the driver does not check that the file number was known.
                --fileNumber_;
                blockNumber_ = -1;
            } else if (blockNumber_ >= 0) {
                blockNumber_ = block + undone;
            }
            eof_ = Eof::None;
            break;
        default:
            fileNumber_ = blockNumber_ = -1;
            eof_ = Eof::EndOfData;
            break;
    }
    if (sense.key == SenseKey::kBlankCheck) eof_ = Eof::EndOfData;
    return Failure(result);
}

// Without the fast option the driver spaces over files first, which keeps the
// file number; meeting the end of data there ends the operation, successfully.
int TapeDriver::EndOfMedium() {
    if (!fastEom_) {
        Space(MTFSF, kMaxSpaceCount);
        if (eof_ == Eof::EndOfData) return 0;
    }
    return Space(MTEOM, 0);
}

int TapeDriver::Rewind() {
    const std::uint8_t cdb[6] = {0x01, static_cast<std::uint8_t>(immediate_ ? 1 : 0), 0, 0, 0, 0};
    const DriverResult result = Run(cdb);
    eof_ = Eof::None;
    if (!result.good) {
        fileNumber_ = blockNumber_ = -1;
        return Failure(result);
    }
    fileNumber_ = blockNumber_ = 0;
    partition_ = 0;
    return 0;
}

// LOAD UNLOAD with the driver's immediate option.
DriverResult TapeDriver::StartStop(std::uint8_t flags) {
    const std::uint8_t cdb[6] = {0x1B, static_cast<std::uint8_t>(immediate_ ? 1 : 0), 0, 0, flags, 0};
    return Run(cdb);
}

int TapeDriver::Retension() {
    const DriverResult result = StartStop(0x03);
    eof_ = Eof::None;
    if (!result.good) return Failure(result);
    fileNumber_ = blockNumber_ = 0;
    return 0;
}

// ERASE from the head to the end of the tape; the driver counts the tape as
// rewound to its beginning, where the erase normally starts.
int TapeDriver::Erase(bool longErase) {
    if (writeProtected_) return -EACCES;
    const std::uint8_t cdb[6] = {0x19, static_cast<std::uint8_t>((longErase ? 1 : 0) | (immediate_ ? 2 : 0)), 0, 0, 0, 0};
    const DriverResult result = Run(cdb);
    if (result.sense && result.sense->key == SenseKey::kBlankCheck)
        eof_ = Eof::EndOfData;
    else
        eof_ = Eof::None;
    if (!result.good) return Failure(result);
    fileNumber_ = blockNumber_ = 0;
    return 0;
}

// LOAD, then everything open checks, as for a tape just put in: density, block
// size, limits and write protection come from the drive again. A drive that
// is still not ready is no error.
int TapeDriver::Load() {
    const DriverResult result = StartStop(0x01);
    if (!result.good) {
        fileNumber_ = blockNumber_ = -1;
        return Failure(result);
    }
    rewindOnClose_ = rewindingNode_;
    const int checked = CheckTape(openFlags_);
    return checked > 0 ? 0 : checked;
}

// UNLOAD: the numbers stay as they were; without a tape nothing reads them.
int TapeDriver::Unload() {
    const DriverResult result = StartStop(0x00);
    if (!result.good) {
        fileNumber_ = blockNumber_ = -1;
        return Failure(result);
    }
    rewindOnClose_ = false;
    ready_ = Readiness::NoTape;
    return 0;
}

// MODE SELECT(6) of the header and block descriptor: density, block length
// and the drive's buffer mode, the others left as they are.
int TapeDriver::SetModeBlock(std::optional<std::uint8_t> density, std::optional<std::uint32_t> blockSize,
                             std::optional<std::uint8_t> bufferMode) {
    const std::uint8_t newBuffer = bufferMode.value_or(driveBuffer_);
    const std::uint32_t newBlock = blockSize.value_or(blockSize_);
    std::uint8_t list[12] = {0, 0, static_cast<std::uint8_t>((newBuffer & 0x07) << 4), 8};
    list[4] = density.value_or(density_);
    PutBigEndian(list, 9, 3, newBlock);
    const std::uint8_t cdb[6] = {0x15, 0x10, 0, 0, sizeof list, 0};
    const DriverResult result = Run(cdb, {}, list);
    if (!result.good) return Failure(result);
    blockSize_ = newBlock;
    density_ = list[4];
    driveBuffer_ = newBuffer;
    return 0;
}

// The boolean options of MTSETDRVBUFFER (st.rst): MT_ST_BOOLEANS sets them
// all to the bits given, MT_ST_SETBOOLEANS and MT_ST_CLEARBOOLEANS the bits
// given alone. Options of the other kinds change nothing this model shows.
int TapeDriver::SetOptions(std::uint32_t value) {
    const std::uint32_t kind = value & MT_ST_OPTIONS;
    if (kind == 0) return SetModeBlock(std::nullopt, std::nullopt, static_cast<std::uint8_t>(value & 0x07));
    const std::uint32_t bits = value & ~static_cast<std::uint32_t>(MT_ST_OPTIONS);
    switch (kind) {
        case MT_ST_BOOLEANS: AssignOptions(bits); return 0;
        case MT_ST_SETBOOLEANS: AssignOptions(OptionBits() | bits); return 0;
        case MT_ST_CLEARBOOLEANS: AssignOptions(OptionBits() & ~bits); return 0;
        case MT_ST_WRITE_THRESHOLD:
        case MT_ST_DEF_BLKSIZE:
        case MT_ST_DEF_OPTIONS:
        case kOptionTimeouts:
        case kOptionCleaning: return 0;
        default: return -EIO;
    }
}

const TapeDriver::ActedOnOption TapeDriver::kActedOnOptions[8] = {
    {MT_ST_BUFFER_WRITES, &TapeDriver::bufferWrites_}, {MT_ST_ASYNC_WRITES, &TapeDriver::asyncWrites_},
    {MT_ST_TWO_FM, &TapeDriver::twoFilemarks_},        {MT_ST_FAST_MTEOM, &TapeDriver::fastEom_},
    {MT_ST_AUTO_LOCK, &TapeDriver::autoLock_},         {MT_ST_CAN_PARTITIONS, &TapeDriver::canPartitions_},
    {kOptionNoWait, &TapeDriver::immediate_},          {kOptionSili, &TapeDriver::sili_},
};

std::uint32_t TapeDriver::OptionBits() const {
    std::uint32_t bits = otherOptions_;
    for (const ActedOnOption& option : kActedOnOptions)
        if (this->*option.field) bits |= option.bit;
    return bits;
}

void TapeDriver::AssignOptions(std::uint32_t bits) {
    for (const ActedOnOption& option : kActedOnOptions) this->*option.field = (bits & option.bit) != 0;
    otherOptions_ = bits & kKeptOptions;
}

// The kernel shows every boolean option there but the door lock.
std::optional<std::string> TapeDriver::OptionsAttribute() const {
    if (!optionsAttributeShown_) return std::nullopt;
    if (replacedOptionsAttribute_) return replacedOptionsAttribute_;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x\n", OptionBits() & ~static_cast<std::uint32_t>(MT_ST_AUTO_LOCK));
    return std::string(text);
}

// The data compression mode page, read, its DCE bit changed, written back.
int TapeDriver::SetCompression(bool on) {
    std::uint8_t page[4 + 16] = {};
    const std::uint8_t sense[6] = {0x1A, 0x08, 0x0F, 0, sizeof page, 0};
    const DriverResult read = Run(sense, page);
    if (!read.good || read.transferred < sizeof page) return Failure(read);
    if (!(page[4 + 2] & 0x40)) return -EIO;  // DCC: the drive cannot compress
    page[0] = 0;                             // the mode data length is reserved in MODE SELECT
    page[3] = 0;                             // no block descriptor
    page[4] &= 0x3F;                         // PS is reserved too
    page[4 + 2] = static_cast<std::uint8_t>(on ? page[4 + 2] | 0x80 : page[4 + 2] & ~0x80);
    const std::uint8_t select[6] = {0x15, 0x10, 0, 0, sizeof page, 0};
    const DriverResult written = Run(select, {}, page);
    return written.good ? 0 : Failure(written);
}

int TapeDriver::Locate(std::uint32_t block, std::optional<std::uint8_t> partition) {
    std::uint8_t cdb[10] = {0x2B, static_cast<std::uint8_t>((immediate_ ? 1 : 0) | (partition ? 2 : 0))};
    PutBigEndian(cdb, 3, 4, block);
    cdb[8] = partition.value_or(0);
    const DriverResult result = Run(cdb);
    eof_ = Eof::None;
    fileNumber_ = blockNumber_ = -1;
    if (!result.good) return Failure(result);
    if (partition) partition_ = *partition;
    if (block == 0) fileNumber_ = blockNumber_ = 0;
    return 0;
}

int TapeDriver::Operation(const mtop& operation) {
    const std::int32_t count = operation.mt_count;
    const short op = operation.mt_op;
    // Operations that need no tape: driver options, loading one.
    if (op == MTSETDRVBUFFER) {
        const auto value = static_cast<std::uint32_t>(count);
        if ((value & MT_ST_OPTIONS) == 0)
            if (const int notReady = RequireReady()) return notReady;
        return SetOptions(value);
    }
    if (op == MTLOAD) return Load();
    if (const int notReady = RequireReady()) return notReady;
    // Moving away from where data was being written ends the file first.
    if (direction_ == Direction::Writing &&
        (op == MTREW || op == MTOFFL || op == MTSEEK || op == MTBSF || op == MTBSFM)) {
        if (const int failed = WriteFilemarks(1, false)) return failed;
    }
    // After any operation close writes no filemark of its own.
    if (op != MTNOP) direction_ = Direction::Idle;
    if (count < 0 && op != MTMKPART && op != MTSEEK) return -EINVAL;
    switch (op) {
        case MTNOP: return 0;
        case MTREW: return Rewind();
        case MTOFFL:
        case MTUNLOAD: return Unload();
        case MTRETEN: return Retension();
        case MTWEOF:
        case kMtWeofImmediate:
            if (writeProtected_) return -EACCES;
            return WriteFilemarks(count, op == kMtWeofImmediate);
        case MTFSF:
        case MTBSF:
        case MTFSFM:
        case MTBSFM:
        case MTFSR:
        case MTBSR: return Space(op, count);
        case MTEOM: return EndOfMedium();
        case MTERASE: return Erase(count != 0);
        case MTSEEK: return Locate(static_cast<std::uint32_t>(count), std::nullopt);
        case MTSETBLK:
            if (count != 0 && maxBlock_ != 0 &&
                (static_cast<std::uint32_t>(count) < minBlock_ || static_cast<std::uint32_t>(count) > maxBlock_))
                return -EINVAL;
            return SetModeBlock(std::nullopt, static_cast<std::uint32_t>(count), std::nullopt);
        case MTSETDENSITY:
            if (count > 0xFF) return -EINVAL;
            return SetModeBlock(static_cast<std::uint8_t>(count), std::nullopt, std::nullopt);
        case MTCOMPRESSION: return SetCompression(count != 0);
        case MTSETPART:
            if (!canPartitions_ || count > 3) return -EINVAL;
            return Locate(0, static_cast<std::uint8_t>(count));
        case MTMKPART: {
            if (!canPartitions_) return -EINVAL;
            // The medium partition page comes first; a drive without it cannot partition.
            std::uint8_t page[4 + 16] = {};
            const std::uint8_t sense[6] = {0x1A, 0x08, 0x11, 0, sizeof page, 0};
            const DriverResult result = Run(sense, page);
            if (!result.good) return Failure(result);
            return -EIO;
        }
        case MTLOCK:
        case MTUNLOCK: {
            const std::uint8_t cdb[6] = {0x1E, 0, 0, 0, static_cast<std::uint8_t>(op == MTLOCK ? 1 : 0), 0};
            const DriverResult result = Run(cdb);
            return result.good ? 0 : Failure(result);
        }
        default: return -ENOSYS;
    }
}

}  // namespace Emulator
