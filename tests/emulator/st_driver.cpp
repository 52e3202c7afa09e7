#include "st_driver.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "emulated_bytes.h"
#include "emulated_sense.h"
#include "ssc_state.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kStatusCheckCondition = 0x02;
// The driver retries TEST UNIT READY past unit attentions, and waits this
// long for a drive that is becoming ready.
constexpr int kMaxAttentions = 10;
constexpr std::uint32_t kReadyWaitStepMs = 1000;
constexpr std::uint32_t kReadyWaitLimitMs = 120000;
// The driver buffer's least size in fixed-block mode (the module parameter
// buffer_kbs, 32 KiB by default).
constexpr std::size_t kFixedBufferBytes = 32 * 1024;

}  // namespace

DriverSense ParseDriverSense(std::span<const std::uint8_t> sense) {
    DriverSense parsed;
    if (sense.size() < 8) return parsed;
    const std::uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == 0x70 || responseCode == 0x71) {
        parsed.key = sense[2] & 0x0F;
        parsed.filemark = sense[2] & 0x80;
        parsed.endOfMedium = sense[2] & 0x40;
        parsed.incorrectLength = sense[2] & 0x20;
        if (sense[0] & 0x80) parsed.information = static_cast<std::int32_t>(GetBigEndian(sense, 3, 4));
        parsed.asc = sense.size() > 12 ? sense[12] : 0;
        parsed.ascq = sense.size() > 13 ? sense[13] : 0;
        return parsed;
    }
    if (responseCode != 0x72 && responseCode != 0x73) return parsed;
    parsed.key = sense[1] & 0x0F;
    parsed.asc = sense[2];
    parsed.ascq = sense[3];
    const std::size_t end = std::min<std::size_t>(sense.size(), std::size_t{8} + sense[7]);
    for (std::size_t at = 8; at + 2 <= end; at += std::size_t{2} + sense[at + 1]) {
        const std::size_t length = sense[at + 1];
        if (at + 2 + length > end) break;
        if (sense[at] == 0x00 && length >= 10 && (sense[at + 2] & 0x80))
            parsed.information = static_cast<std::int32_t>(GetBigEndian(sense, at + 8, 4));
        if (sense[at] == 0x04 && length >= 2) {
            parsed.filemark = sense[at + 3] & 0x80;
            parsed.endOfMedium = sense[at + 3] & 0x40;
            parsed.incorrectLength = sense[at + 3] & 0x20;
        }
    }
    return parsed;
}

TapeDriver& TapeDriverOf(EmulatedDevice& drive) {
    SscState& state = DriveState(drive);
    if (!state.driver) state.driver = std::make_shared<TapeDriver>(drive);
    return *state.driver;
}

DriverResult TapeDriver::Run(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                             std::span<const std::uint8_t> dataOut) {
    DriverResult result;
    if (!AdapterCarries(std::max(dataIn.size(), dataOut.size()))) {
        result.transportErrno = EBUSY;
        return result;
    }
    const CommandOutcome outcome = drive_.Execute(cdb, dataIn, dataOut);
    drive_.Clock().Advance(outcome.durationMs);
    // The tape driver waits for the drive without interruption: a signal that
    // came meanwhile is the process's once the command is done.
    for (const int signalNumber : outcome.signals) raise(signalNumber);
    if (outcome.transportErrno != 0) {
        result.transportErrno = outcome.transportErrno;
        return result;
    }
    result.transferred = outcome.transferred;
    if (outcome.status == kStatusCheckCondition && !outcome.sense.empty())
        result.sense = ParseDriverSense(outcome.sense);
    result.hostError = outcome.hostStatus != 0 || (outcome.driverStatus & ~0x08) != 0;
    result.good = outcome.status == 0 && !result.hostError;
    return result;
}

int TapeDriver::RequireReady() const {
    if (ready_ == Readiness::Ready) return 0;
    return ready_ == Readiness::NoTape ? -ENOMEDIUM : -EIO;
}

// What the driver does at open and after MTLOAD: TEST UNIT READY until the unit
// attentions are through (a new medium means a new session, positioned at its
// beginning), then READ BLOCK LIMITS and the mode header with its block
// descriptor. A drive that is not ready leaves nothing known of its tape.
int TapeDriver::CheckTape(int flags) {
    const bool wait = (flags & O_NONBLOCK) == 0;
    const std::uint8_t testUnitReady[6] = {0x00, 0, 0, 0, 0, 0};
    bool newSession = !sessionOpen_;
    int attentions = 0;
    std::uint32_t waitedMs = 0;
    ready_ = Readiness::Ready;
    for (;;) {
        const DriverResult result = Run(testUnitReady);
        if (result.transportErrno != 0) return -result.transportErrno;
        if (result.good) break;
        if (result.sense && result.sense->key == SenseKey::kUnitAttention) {
            newSession = true;
            if (attentions++ < kMaxAttentions) continue;
            return -EIO;
        }
        if (!result.sense || result.sense->key != SenseKey::kNotReady) return -EIO;
        if (wait && waitedMs < kReadyWaitLimitMs) {
            drive_.Clock().Advance(kReadyWaitStepMs);
            waitedMs += kReadyWaitStepMs;
            continue;
        }
        ready_ = result.sense->asc == 0x3A ? Readiness::NoTape : Readiness::NotReady;
        density_ = 0;
        writeProtected_ = false;
        blockSize_ = 0;
        fileNumber_ = blockNumber_ = -1;
        partition_ = 0;
        sessionOpen_ = false;
        return 1;
    }
    if (newSession) {
        fileNumber_ = blockNumber_ = 0;
        partition_ = 0;
        eof_ = Eof::None;
        direction_ = Direction::Idle;
    }
    sessionOpen_ = true;

    std::uint8_t limits[6] = {};
    const std::uint8_t readBlockLimits[6] = {0x05, 0, 0, 0, 0, 0};
    const DriverResult limitsResult = Run(readBlockLimits, limits);
    if (limitsResult.good && limitsResult.transferred >= 6) {
        maxBlock_ = static_cast<std::uint32_t>(GetBigEndian(limits, 1, 3));
        minBlock_ = static_cast<std::uint32_t>(GetBigEndian(limits, 4, 2));
    } else {
        minBlock_ = maxBlock_ = 0;  // unknown: lengths go unchecked
    }
    std::uint8_t header[12] = {};
    const std::uint8_t modeSense[6] = {0x1A, 0, 0, 0, sizeof header, 0};
    const DriverResult modeResult = Run(modeSense, header);
    // A drive that no longer answers at all fails the open.
    if (modeResult.transportErrno != 0) return -EIO;
    if (!modeResult.good) {
        // A drive that refuses the header leaves the driver guessing variable
        // blocks on a writable tape.
        blockSize_ = 0;
        writeProtected_ = false;
    } else {
        writeProtected_ = header[2] & 0x80;
        if (header[3] >= 8 && modeResult.transferred >= 12) {
            driveBuffer_ = (header[2] >> 4) & 0x07;
            density_ = header[4];
            blockSize_ = static_cast<std::uint32_t>(GetBigEndian(header, 9, 3));
        }
    }
    const int access = flags & O_ACCMODE;
    // Only an open that waits for the tape refuses writing to a protected one;
    // with O_NONBLOCK the open succeeds and writes fail later.
    if (wait && writeProtected_ && (access == O_WRONLY || access == O_RDWR)) return -EROFS;
    if (autoLock_) {
        const std::uint8_t prevent[6] = {0x1E, 0, 0, 0, 0x01, 0};
        Run(prevent);
    }
    return 0;
}

int TapeDriver::Open(int flags, bool rewindOnClose) {
    if (inUse_) return -EBUSY;
    direction_ = Direction::Idle;
    const int result = CheckTape(flags);
    if (result < 0) return result;
    if (result > 0 && (flags & O_NONBLOCK) == 0) return RequireReady();
    inUse_ = true;
    rewindOnClose_ = rewindingNode_ = rewindOnClose;
    openFlags_ = flags;
    accessMode_ = flags & O_ACCMODE;
    return 0;
}

// Closing after writes ends the file with a filemark (two with the two-filemark
// option, the head then back between them, the file number counting one); the
// rewinding node then rewinds. A filemark read but not yet reported in
// fixed-block mode is stepped back over, so that the next open reads it.
int TapeDriver::Release() {
    int result = 0;
    if (ready_ == Readiness::Ready && direction_ == Direction::Writing) {
        std::uint8_t cdb[6] = {0x10, 0, 0, 0, static_cast<std::uint8_t>(twoFilemarks_ ? 2 : 1), 0};
        const DriverResult written = Run(cdb);
        const bool atEarlyWarning = written.sense && written.sense->key == SenseKey::kNoSense &&
                                    written.sense->endOfMedium && written.sense->information.value_or(0) == 0;
        if (written.good || atEarlyWarning) {
            if (fileNumber_ >= 0) ++fileNumber_;
            blockNumber_ = 0;
            if (twoFilemarks_) CrossFilemark(false);
            eof_ = Eof::Filemark;
        } else {
            result = written.transportErrno != 0 ? -written.transportErrno : -EIO;
        }
    } else if (ready_ == Readiness::Ready && !rewindOnClose_ && eof_ == Eof::FilemarkPending) {
        CrossFilemark(false);
        eof_ = Eof::None;
    }
    direction_ = Direction::Idle;
    bufferBytes_ = 0;
    if (ready_ == Readiness::Ready && rewindOnClose_) {
        const int rewound = Rewind();
        if (result == 0) result = rewound;
    }
    if (autoLock_ && ready_ == Readiness::Ready) {
        const std::uint8_t allow[6] = {0x1E, 0, 0, 0, 0x00, 0};
        Run(allow);
    }
    inUse_ = false;
    return result;
}

int TapeDriver::CheckReadWrite(std::size_t count) const {
    if (const int notReady = RequireReady()) return notReady;
    // In variable-block mode one call is one block, within the drive's limits.
    if (count != 0 && blockSize_ == 0 && maxBlock_ > 0 && (count < minBlock_ || count > maxBlock_)) return -EINVAL;
    return 0;
}

// The driver transfers straight between the program's memory and the drive
// when the adapter can map the whole request (its default, try_direct_io):
// one command. Otherwise the data goes through the driver's own buffer, at
// least 32 KiB and at least one block, kept until close: a variable block
// still goes whole, a write of fixed blocks as many whole blocks at a time as
// that size holds, a read of fixed blocks as many as the buffer, as it has
// grown, holds. With direct transfer tried, nothing is held back in the
// buffer from one call to the next, so every call leaves with its data sent.
std::size_t TapeDriver::CommandBytes(std::size_t count, bool reading) {
    if (AdapterCarries(count)) return count;
    const std::size_t wanted = blockSize_ == 0 ? count : std::max<std::size_t>(kFixedBufferBytes, blockSize_);
    bufferBytes_ = std::max(bufferBytes_, wanted);
    if (blockSize_ == 0) return count;
    return std::min(count, (reading ? bufferBytes_ : wanted) / blockSize_ * blockSize_);
}

// A request the adapter cannot take fails with EBUSY and leaves the numbers
// alone: nothing went to the drive. A failure after some commands went
// through reports the bytes they wrote.
ssize_t TapeDriver::Write(std::span<const std::uint8_t> buffer) {
    if (accessMode_ == O_RDONLY) return -EBADF;
    if (const int refused = CheckReadWrite(buffer.size())) return refused;
    if (buffer.empty()) return 0;
    if (blockSize_ != 0 && buffer.size() % blockSize_ != 0) return -EINVAL;
    if (writeProtected_) return -EACCES;
    // Past early warning one write is refused, the next (a trailer) is let
    // through, and after that nothing.
    if (eof_ == Eof::EarlyWarning) {
        eof_ = Eof::TrailerAllowed;
        return -ENOSPC;
    }
    if (eof_ == Eof::EndOfMedium) return -ENOSPC;
    const bool trailer = eof_ == Eof::TrailerAllowed;
    direction_ = Direction::Writing;
    const std::size_t commandBytes = CommandBytes(buffer.size(), false);
    std::size_t done = 0;
    bool earlyWarning = false;
    while (done < buffer.size()) {
        const auto chunk = buffer.subspan(done, std::min(commandBytes, buffer.size() - done));
        if (!AdapterCarries(chunk.size())) return -EBUSY;
        const auto blocks = static_cast<std::uint32_t>(blockSize_ != 0 ? chunk.size() / blockSize_ : 1);
        const auto length = blockSize_ != 0 ? blocks : static_cast<std::uint32_t>(chunk.size());
        std::uint8_t write6[6] = {0x0A, static_cast<std::uint8_t>(blockSize_ != 0 ? 1 : 0), 0, 0, 0, 0};
        PutBigEndian(write6, 2, 3, length);
        const DriverResult result = Run(write6, {}, chunk);
        const bool warned = result.sense && result.sense->endOfMedium && result.sense->key == SenseKey::kNoSense;
        if (result.good || warned) {
            // At early warning the fixed blocks still to go are written too.
            if (blockNumber_ >= 0) blockNumber_ += static_cast<std::int32_t>(blocks);
            done += chunk.size();
            earlyWarning = earlyWarning || warned;
            continue;
        }
        if (result.sense && result.sense->key == SenseKey::kVolumeOverflow) {
            // The physical end: in fixed-block mode the blocks before it were written.
            eof_ = Eof::EndOfMedium;
            const std::int32_t residue = result.sense->information.value_or(static_cast<std::int32_t>(blocks));
            const std::uint32_t written = blockSize_ != 0 ? blocks - static_cast<std::uint32_t>(residue) : 0;
            if (blockNumber_ >= 0) blockNumber_ += static_cast<std::int32_t>(written);
            done += std::size_t{written} * blockSize_;
            return done == 0 ? -ENOSPC : static_cast<ssize_t>(done);
        }
        // Whatever else went wrong, the driver no longer knows where the tape is.
        blockNumber_ = -1;
        if (done != 0) return static_cast<ssize_t>(done);
        return result.transportErrno != 0 ? -result.transportErrno : -EIO;
    }
    if (earlyWarning || trailer)
        eof_ = trailer ? Eof::EndOfMedium : Eof::EarlyWarning;
    else
        eof_ = Eof::None;
    return static_cast<ssize_t>(done);
}

// A read is one READ of a whole variable block, or READs of fixed blocks (see
// CommandBytes) until the count is read or a filemark stops them. The end of
// data reads as nothing only right after a filemark; anywhere else it is an
// error, and once the driver has met it every further read fails without
// asking the drive, until the tape moves. An error in a later READ of fixed
// blocks fails the whole read.
ssize_t TapeDriver::Read(std::span<std::uint8_t> buffer) {
    if (accessMode_ == O_WRONLY) return -EBADF;
    if (const int refused = CheckReadWrite(buffer.size())) return refused;
    if (buffer.empty()) return 0;
    if (blockSize_ != 0 && buffer.size() % blockSize_ != 0) return -EINVAL;
    direction_ = Direction::Reading;
    if (eof_ == Eof::EndOfData) return -EIO;
    // A filemark found behind data in fixed-block mode reads as its own 0.
    if (eof_ == Eof::FilemarkPending) {
        eof_ = Eof::Filemark;
        if (fileNumber_ >= 0) ++fileNumber_;
        blockNumber_ = 0;
        return 0;
    }
    const bool fixed = blockSize_ != 0;
    const std::size_t commandBytes = CommandBytes(buffer.size(), true);
    std::size_t total = 0;
    do {
        const auto chunk = buffer.subspan(total, std::min(commandBytes, buffer.size() - total));
        if (!AdapterCarries(chunk.size())) return -EBUSY;
        const auto blocks = static_cast<std::uint32_t>(fixed ? chunk.size() / blockSize_ : 1);
        const auto length = fixed ? blocks : static_cast<std::uint32_t>(chunk.size());
        std::uint8_t read6[6] = {0x08, static_cast<std::uint8_t>(fixed ? 1 : (sili_ ? 2 : 0)), 0, 0, 0, 0};
        PutBigEndian(read6, 2, 3, length);
        const DriverResult result = Run(read6, chunk);
        // The driver counts a variable block as read whatever came of the
        // command, unless the sense data says otherwise below.
        const auto countRead = [&](std::uint32_t fixedBlocks) {
            if (blockNumber_ >= 0) blockNumber_ += static_cast<std::int32_t>(fixed ? fixedBlocks : 1);
        };
        if (result.good) {
            countRead(blocks);
            total += result.transferred;
            if (result.transferred < chunk.size()) break;
            continue;
        }
        if (!result.sense) {
            countRead(0);
            return result.transportErrno != 0 ? -result.transportErrno : -EIO;
        }
        const DriverSense& sense = *result.sense;
        const bool blankCheck = sense.key == SenseKey::kBlankCheck;
        const bool incorrectLength = sense.incorrectLength && !blankCheck;
        if (!sense.filemark && !incorrectLength) {
            // An error, or the end of data: the position is lost.
            blockNumber_ = -1;
            if (eof_ == Eof::Filemark && blankCheck) {
                // Behind blocks of this read, the end reads as 0 next time.
                if (total == 0) eof_ = Eof::EndOfData;
                return static_cast<ssize_t>(total);
            }
            return -EIO;
        }
        const std::int32_t residue = sense.information.value_or(0);
        if (incorrectLength) {
            if (fixed) return -EIO;
            countRead(0);
            // A block longer than the read is an error; a shorter one is all there is.
            if (residue < 0) return -ENOMEM;
            total = length - static_cast<std::uint32_t>(residue);
            break;
        }
        // A filemark: in fixed-block mode the blocks before it come first.
        const std::uint32_t blocksRead = fixed ? blocks - static_cast<std::uint32_t>(residue) : 0;
        if (fixed) countRead(blocksRead);
        total += std::size_t{blocksRead} * blockSize_;
        if (total > 0) {
            eof_ = Eof::FilemarkPending;
            return static_cast<ssize_t>(total);
        }
        eof_ = Eof::Filemark;
        if (fileNumber_ >= 0) ++fileNumber_;
        blockNumber_ = 0;
        return 0;
    } while (fixed && total < buffer.size());
    if (eof_ == Eof::Filemark) eof_ = Eof::None;
    return static_cast<ssize_t>(total);
}

int TapeDriver::GetStatus(mtget& status) const {
    status = {};
    status.mt_type = MT_ISSCSI2;
    status.mt_resid = partition_;
    status.mt_dsreg = static_cast<long>(((blockSize_ << MT_ST_BLKSIZE_SHIFT) & MT_ST_BLKSIZE_MASK) |
                                        ((static_cast<unsigned long>(density_) << MT_ST_DENSITY_SHIFT) &
                                         static_cast<unsigned long>(MT_ST_DENSITY_MASK)));
    status.mt_fileno = fileNumber_;
    status.mt_blkno = blockNumber_;
    unsigned long general = 0;
    if (writeProtected_) general |= GMT_WR_PROT(~0ul);
    if (blockNumber_ == 0) general |= fileNumber_ == 0 ? GMT_BOT(~0ul) : GMT_EOF(~0ul);
    if (eof_ == Eof::EarlyWarning || eof_ == Eof::TrailerAllowed || eof_ == Eof::EndOfMedium)
        general |= GMT_EOT(~0ul);
    else if (eof_ == Eof::EndOfData)
        general |= GMT_EOD(~0ul);
    if (ready_ == Readiness::Ready) general |= GMT_ONLINE(~0ul);
    if (ready_ == Readiness::NoTape) general |= GMT_DR_OPEN(~0ul);
    // Immediate report: the driver's own write-behind, or the drive's buffer.
    if (asyncWrites_ || (bufferWrites_ && blockSize_ != 0) || driveBuffer_ != 0) general |= GMT_IM_REP_EN(~0ul);
    status.mt_gstat = static_cast<long>(general);
    return 0;
}

// READ POSITION, short form with the drive's block address, as the driver asks
// it. At the beginning of the first partition the numbers are known again.
int TapeDriver::GetPosition(mtpos& position) {
    if (ready_ != Readiness::Ready) return -EIO;
    std::uint8_t reply[20] = {};
    const std::uint8_t readPosition[10] = {0x34, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    const DriverResult result = Run(readPosition, reply);
    if (result.transportErrno != 0) return -result.transportErrno;
    // A position the drive cannot express in the short form is not a position.
    if (!result.good || result.transferred < 20 || (reply[0] & 0x04)) return -EIO;
    position.mt_blkno = static_cast<long>(GetBigEndian(reply, 4, 4));
    if ((reply[0] & 0x80) && reply[1] == 0) fileNumber_ = blockNumber_ = 0;
    return 0;
}

TapeDriver::Session TapeDriver::SavedSession() const {
    Session session;
    session.open = sessionOpen_;
    session.fileNumber = fileNumber_;
    session.blockNumber = blockNumber_;
    session.partition = partition_;
    session.eof = static_cast<std::uint8_t>(eof_);
    session.options = OptionBits() ^ kDefaultDriverOptions;
    return session;
}

void TapeDriver::RestoreSession(const Session& session) {
    sessionOpen_ = session.open;
    fileNumber_ = session.fileNumber;
    blockNumber_ = session.blockNumber;
    partition_ = session.partition;
    eof_ = session.eof <= static_cast<std::uint8_t>(Eof::EndOfData) ? static_cast<Eof>(session.eof) : Eof::None;
    AssignOptions(session.options ^ kDefaultDriverOptions);
}

}  // namespace Emulator
