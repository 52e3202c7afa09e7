// The tape archive writer. On tape every volume is, in fixed blocks of B bytes:
// the 32-byte volume header and the data area, where each Flush appends zero
// bytes, the volume table and the reversed header so that the footer ends on a
// block boundary, then one filemark (counted as B bytes of the data area). A
// volume that fills up ends without footer; the stream goes on behind the next
// volume's header.
#include "core/backup/tape_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/message_ids.h"
#include "core/common/random.h"
#include "core/common/safe_assert.h"
#include "core/common/unit_site.h"
#include "core/include/file/buf_ifile.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {
namespace {

// Every error of this unit names a fixed line of its function, whatever line
// the statement sits on here.
constexpr Common::UnitWords kUnit{0x9A44E7D6, 0xA7A5837E};

// Joins the unit words, this source file's name and the given function and line into the site
// every error of this unit carries.
constexpr Common::ErrorSite Site(const char* function, std::uint32_t line) {
    return Common::UnitSite(kUnit, __FILE__, function, line);
}

// Caller transfer sizes above 1 MiB (0x100000) are refused; 32 is the smallest block size, so the
// first block can hold the 32-byte volume header with stream bytes after it.
constexpr std::uint32_t kMaximumTransferSize = 0x100000;
constexpr std::uint32_t kMinimumBlockSize = 32;

// Subtracting one clears the lowest set bit, so the AND is zero only when a single bit was set:
// 4096 & 4095 = 0, but 48 & 47 = 32.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The whole-block arithmetic below needs a power of two: take the next lower one.
std::uint32_t FloorPowerOfTwo(std::uint32_t value) {
    // The result doubles once for each shift that leaves a nonzero value: 48 gives 24, 12, 6, 3,
    // 1, so five doublings give 32; 10000 gives 8192, and 0 or 1 give 1.
    std::uint32_t result = 1;
    while (value >>= 1) result <<= 1;
    return result;
}

}  // namespace

// Any failure while building lands in the delegate's last error, which CreateTapeArchiveWriter
// checks before handing the writer out.
TapeArchiveWriter::TapeArchiveWriter(std::shared_ptr<TapeDrive> drive,
                                     std::unique_ptr<TapeInteraction> interaction, bool mounted,
                                     const std::uint32_t* blockSizePair)
    : TapeDriveDelegate(std::move(drive)), CallbackHolder(std::move(interaction)), mounted_(mounted) {
    GenerateRandomBytes(&archiveId_, sizeof archiveId_, false);
    // An identifier of 0 marks no archive; the header check refuses it.
    if (archiveId_ == 0) archiveId_ = 1;
    // Volumes are numbered from 1; volume n's finished size ends up at volumeTable_[n - 1].
    PrepareVolumeHeader(1);
    if (blockSizePair != nullptr) {
        callerTransferSize_ = blockSizePair[0];
        callerBlockSize_ = blockSizePair[1];
    }
    // Opens the drive and settles transferSize_, blockSize_ and the cache before the first Write.
    SetupBlockLimits();
}

// The checksum is taken before the conversion to tape byte order; headerBytes_ then starts each
// volume's first block and, reversed, ends each footer.
void TapeArchiveWriter::PrepareVolumeHeader(std::uint32_t volumeNumber) {
    MakeTapeBackupVolumeHeader(header_, archiveId_, volumeNumber, 0);
    ComputeVolumeHeaderChecksum(header_);
    header_ = ToTapeByteOrder(header_);
    EncodeVolumeHeader(header_, headerBytes_);
}

void TapeArchiveWriter::RecordError(const char* function, std::uint32_t line, FileError error) {
    SetLastError(MakeFileError(Site(function, line), error));
}

// The record is shared by all requests, so Reset drops the answer and error of the previous one;
// callers check Interaction() for null first and may overwrite the volume fields afterwards.
TapeInteraction& TapeArchiveWriter::BeginRequest(std::uint32_t request, bool answerExpected) {
    TapeInteraction& record = *Interaction();
    TapeInteraction::Reset(record);
    record.Operation = 1;
    record.Request = request;
    record.AnswerExpected = answerExpected;
    record.VolumeNumber = header_.VolumeNumber;
    record.VolumeRandom = header_.VolumeRandom;
    record.ArchiveId = header_.ArchiveId;
    return record;
}

// The caller's pair is used only when both values are nonzero and all three checks pass; each
// failed check records its own error, and a refused pair leaves the earlier sizes in place.
void TapeArchiveWriter::SetupBlockLimits() {
    if (callerTransferSize_ != 0 && callerBlockSize_ != 0) {
        bool refused = false;
        // The transfer size must be a power of two of at most 1 MiB.
        if (!IsPowerOfTwo(callerTransferSize_) || callerTransferSize_ > kMaximumTransferSize) {
            RecordError("SetupBlockLimits", 91, FileErrors::kCorrupted);
            refused = true;
        }
        // The block size must be a power of two of at least 32 bytes.
        if (!IsPowerOfTwo(callerBlockSize_) || callerBlockSize_ < kMinimumBlockSize) {
            RecordError("SetupBlockLimits", 95, FileErrors::kCorrupted);
            refused = true;
        }
        // A block has to fit into a single transfer.
        if (callerTransferSize_ < callerBlockSize_) {
            RecordError("SetupBlockLimits", 98, FileErrors::kCorrupted);
            refused = true;
        }
        if (!refused) {
            blockSize_ = callerBlockSize_;
            transferSize_ = callerTransferSize_;
        }
    } else {
        // Zeros mean that the drive's maximum and preferred sizes are taken below.
        blockSize_ = 0;
        transferSize_ = 0;
    }
    TapeDriveDelegate::Open();
    std::uint32_t minimum = 0, maximum = 0, preferred = 0;
    TapeDriveDelegate::GetBlockLimits(&minimum, &maximum, &preferred);
    // On failure the earlier sizes and the cache stay as they were.
    if (HasFailed()) return;
    // Zero, or anything above the drive's maximum, becomes that maximum.
    if (transferSize_ == 0 || transferSize_ > maximum) transferSize_ = maximum;
    blockSize_ = std::min(blockSize_ == 0 ? preferred : blockSize_, transferSize_);
    // Example: no caller pair, maximum 65536 and preferred 10000 give transferSize_ 65536 and
    // blockSize_ min(10000, 65536) = 10000, floored to 8192; a preferred 20 is first raised to 32.
    if (!IsPowerOfTwo(blockSize_)) blockSize_ = FloorPowerOfTwo(std::max(blockSize_, kMinimumBlockSize));
    // The cache only grows, and bytes already in it are copied over, so stream bytes waiting for a
    // tape survive a remount with a larger transfer size.
    if (transferSize_ > cacheCapacity_) {
        std::unique_ptr<unsigned char[]> bigger(new (std::nothrow) unsigned char[transferSize_]);
        if (!bigger) {
            RecordError("SetupBlockLimits", 120, FileErrors::kNotEnoughMemory);
            return;
        }
        if (cacheFill_ != 0) std::memcpy(bigger.get(), cache_.get(), cacheFill_);
        cache_ = std::move(bigger);
        cacheCapacity_ = transferSize_;
    }
}

// A notice that needs no answer; the identity replaces the current volume's fields, and an empty
// one (blank tape) sends all zeros.
void TapeArchiveWriter::ReportTapeAccepted(const TapeIdentity& identity) {
    if (Interaction() == nullptr) return;
    TapeInteraction& record = BeginRequest(InteractionRequest::kTapeAccepted, false);
    record.ArchiveId = identity.archiveId;
    record.VolumeRandom = identity.volumeRandom;
    record.VolumeNumber = identity.volumeNumber;
    record.Invoke();
}

// Loops until the tape in the drive is accepted or an error or cancel ends it: a blank tape, or
// one the user already agreed to write over, is taken; an earlier volume of this archive is
// refused as full; any other tape makes the interaction ask.
void TapeArchiveWriter::CheckInsertedTape() {
    for (;;) {
        TapeDriveDelegate::Open();
        if (HasFailed()) return;
        SetupBlockLimits();
        if (HasFailed()) return;
        try {
            workBuffer_.resize(transferSize_);
        } catch (const std::bad_alloc&) {
            RecordError("CheckInsertedTape", 290, FileErrors::kNotEnoughMemory);
            return;
        }
        bool filemark = false;
        // n is the length of the first block on the tape, read into workBuffer_.
        const std::uint32_t n = TapeDriveDelegate::DetectBlockSize(workBuffer_.data(), transferSize_, &filemark);
        if (HasFailed()) {
            // Only a blank-tape error means an empty, usable tape; any other error stops the
            // check.
            if (!IsBlankTapeError(LastError().Kind())) return;
            ClearLastError();
            ReportTapeAccepted({});
            return;
        }
        // The tape still holds the exact first block the user agreed to write over on the previous
        // pass.
        if (overwriteChosen_ && overwriteBlock_.size() == n &&
            std::equal(overwriteBlock_.begin(), overwriteBlock_.end(), workBuffer_.begin())) {
            ReportTapeAccepted(overwriteIdentity_);
            return;
        }

        TapeIdentity identity;
        Common::Error refusal;
        TapeBackupVolumeHeader found;
        Common::Error headerError = MakeFileError(Site("CheckInsertedTape", 300), FileErrors::kCorrupted);
        // Only a power-of-two block can hold a volume header; any other keeps the corrupted-data
        // refusal.
        if (IsPowerOfTwo(n)) {
            buf_ifile<char> block(reinterpret_cast<const char*>(workBuffer_.data()), n);
            headerError = ReadVolumeHeader(&block, found, false);
        }
        if (!headerError.IsEmpty()) {
            refusal = MakeFileError(Site("CheckInsertedTape", 300), FileErrors::kCorrupted);
        } else {
            const std::uint32_t number = found.VolumeNumber;
            // Example: while writing volume 3 the table holds volumes 1 and 2; inserting volume 2
            // of this archive with the VolumeRandom recorded for it is refused as full.
            if (!earlierVolumeCheckOff_ && found.ArchiveId == archiveId_ && number != 0 &&
                number < header_.VolumeNumber && number <= volumeTable_.size() &&
                volumeTable_[number - 1].VolumeRandom == found.VolumeRandom) {
                // A volume of this very archive that is already full.
                RecordError("CheckInsertedTape", 308, FileErrors::kDiskFull);
                return;
            }
            // Any other readable header means a used tape; its identity is kept in case the user
            // chooses to write over it.
            refusal = MakeFileError(Site("CheckInsertedTape", 316), FileErrors::kAlreadyExists);
            identity = {found.ArchiveId, found.VolumeRandom, found.VolumeNumber};
        }
        if (Interaction() == nullptr) return;  // written over without a question

        // The drive is closed while the user swaps tapes; the next pass opens it again.
        TapeDriveDelegate::Close();
        TapeInteraction& record = BeginRequest(InteractionRequest::kMountTape, true);
        record.Error = refusal;
        record.Invoke();
        // The interaction may replace the error it was shown.
        SetLastError(record.Error);
        if (record.Answer == InteractionAnswer::kCancel) {
            if (!HasFailed()) RecordError("CheckInsertedTape", 343, FileErrors::kCanceled);
            failed_ = true;
            return;
        }
        ClearLastError();
        // Going on forgets any earlier choice, so the next pass checks the tape afresh; any other
        // answer but cancel marks this very first block as the one to write over.
        if (record.Answer == InteractionAnswer::kGoOn) {
            overwriteChosen_ = false;
            overwriteBlock_.clear();
        } else {
            overwriteChosen_ = true;
            overwriteBlock_.assign(workBuffer_.begin(), workBuffer_.begin() + n);
            overwriteIdentity_ = identity;
        }
    }
}

// Asks for a tape (expecting an answer only when the caller did not say one is already mounted),
// checks it, then settles the block size; blockSizeInUse_ stays 0 unless all of that succeeds,
// which later calls take as no tape being ready.
void TapeArchiveWriter::MountTape() {
    if (Interaction() != nullptr) {
        TapeDriveDelegate::Close();
        TapeInteraction& record = BeginRequest(InteractionRequest::kMountTape, !mounted_);
        record.Error = LastError();
        record.Invoke();
        SetLastError(record.Error);
        if (record.Answer == InteractionAnswer::kCancel && !HasFailed()) {
            RecordError("MountTape", 378, FileErrors::kCanceled);
        }
    }
    // Only the first mount can skip the answer; every later one asks.
    mounted_ = false;
    if (HasFailed()) {
        failed_ = true;
        return;
    }
    SetupBlockLimits();
    CheckInsertedTape();
    if (HasFailed()) return;

    // The block size is tried as computed, then halved down to 32, then doubled from twice the
    // computed size up to the cache capacity. Example: 8192 refused tries 8192, 4096, ..., 32,
    // then 16384, 32768, and so on.
    std::uint32_t size = blockSize_;
    TapeDriveDelegate::SetBlockSize(size);
    if (HasFailed() && blockSize_ > 31) {
        for (size = blockSize_; size > 31 && HasFailed(); size >>= 1) {
            ClearLastError();
            TapeDriveDelegate::SetBlockSize(size);
            if (!HasFailed()) break;
        }
    }
    if (HasFailed()) {
        // size != 0 ends the loop if doubling wraps to zero.
        for (size = blockSize_ * 2; size != 0 && size <= cacheCapacity_; size *= 2) {
            ClearLastError();
            TapeDriveDelegate::SetBlockSize(size);
            if (!HasFailed()) break;
        }
    }
    if (HasFailed()) return;
    // Writing starts from the beginning of the tape.
    TapeDriveDelegate::Rewind();
    if (HasFailed()) return;
    blockSizeInUse_ = size;
}

// Returns true only when the user chooses to go on, with the error cleared for a retry; otherwise
// the answered error stays, and a cancel without one becomes kCanceled.
bool TapeArchiveWriter::InvokeInteraction() {
    if (Interaction() == nullptr) return false;
    TapeInteraction& record = BeginRequest(InteractionRequest::kRetryOrConfirm, true);
    record.Error = LastError();
    record.Invoke();
    if (record.Answer == InteractionAnswer::kGoOn) {
        ClearLastError();
        return true;
    }
    SetLastError(record.Error);
    if (record.Answer == InteractionAnswer::kCancel && !HasFailed()) {
        RecordError("InvokeInteraction", 560, FileErrors::kCanceled);
    }
    return false;
}

// Returns the bytes written even when it fails; after the user asks for a retry following an I/O
// error, the tape is moved to the block that should follow the bytes already written.
std::uint32_t TapeArchiveWriter::WriteToDrive(const unsigned char* buffer, std::uint32_t length) {
    if (HasFailed()) return 0;
    std::uint32_t written = 0;
    for (;;) {
        written += TapeDriveDelegate::Write(buffer + written, length - written);
        if (!HasFailed()) return written;
        if (!IsEioError(LastError()) || !InvokeInteraction()) return written;
        const std::uint32_t position = TapeDriveDelegate::GetPosition();
        if (HasFailed()) return written;
        // On the first block the header is inside the buffer, so the base is 0; later, the stream
        // bytes on the volume plus the header. Example: block 4096, bytesOnVolume_ 4064, written
        // 8192 gives (8192 + 4096) / 4096 = block 3.
        const std::uint64_t base = bytesOnVolume_ == 0 ? 0 : bytesOnVolume_ + kVolumeHeaderSize;
        const std::uint64_t expected = (written + base) / blockSizeInUse_;
        if (position != expected) {
            TapeDriveDelegate::SetPosition(static_cast<std::uint32_t>(expected));
            if (HasFailed()) return written;
        }
    }
}

// Writes whole blocks from the cache: the first block of a volume is the header plus stream bytes,
// later blocks come straight from the cache; a full tape moves the unwritten rest to the next
// volume.
void TapeArchiveWriter::FlushCache(const Common::Error& pending) {
    std::uint32_t done = 0;
    if (bytesOnVolume_ == 0) {
        // The error that made the previous round stop is shown to the user when a tape is asked
        // for.
        SetLastError(pending);
        if (blockSizeInUse_ == 0) MountTape();
        // The first block needs blockSizeInUse_ - 32 stream bytes, 4064 for a 4096-byte block;
        // with fewer, nothing is written yet.
        if (cacheFill_ < blockSizeInUse_ - kVolumeHeaderSize) return;
        try {
            workBuffer_.resize(blockSizeInUse_);
        } catch (const std::bad_alloc&) {
            RecordError("FlushCache", 460, FileErrors::kNotEnoughMemory);
            return;
        }
        std::memcpy(workBuffer_.data(), headerBytes_, kVolumeHeaderSize);
        std::memcpy(workBuffer_.data() + kVolumeHeaderSize, cache_.get(), blockSizeInUse_ - kVolumeHeaderSize);
        const std::uint32_t w = WriteToDrive(workBuffer_.data(), blockSizeInUse_);
        // At most the header reached the tape, so no stream byte is on this volume.
        if (w <= kVolumeHeaderSize) {
            if (HasFailed()) {
                blockSizeInUse_ = 0;
                return;
            }
            RecordError("FlushCache", 512, FileErrors::kWriteError);
        } else {
            // Only stream bytes are counted, never the header.
            done = w - kVolumeHeaderSize;
            if (!HasFailed() && Interaction() != nullptr) {
                TapeInteraction& record = BeginRequest(InteractionRequest::kRetryOrConfirm, true);
                record.VolumeNumber = 0xFFFFFFFF;
                record.VolumeRandom = 0;
                record.ArchiveId = 0;
                record.Invoke();
                SetLastError(record.Error);
                if (record.Answer == InteractionAnswer::kCancel && !HasFailed()) {
                    RecordError("FlushCache", 476, FileErrors::kCanceled);
                }
            }
        }
    } else {
        if (cacheFill_ < blockSizeInUse_) return;
        // Set after a Flush: the tape is moved back to the position behind the filemark before
        // more data goes on.
        if (resumePosition_ != 0) {
            TapeDriveDelegate::SetPosition(resumePosition_);
            if (HasFailed()) {
                // Retrying the same positioning would fail the same way.
                failed_ = true;
                return;
            }
            resumePosition_ = 0;
            if (Interaction() != nullptr) BeginRequest(InteractionRequest::kResuming, false).Invoke();
        }
        // Only whole blocks are written: 10000 cached bytes with 4096-byte blocks write 8192 and
        // keep 1808.
        done = WriteToDrive(cache_.get(), cacheFill_ / blockSizeInUse_ * blockSizeInUse_);
        if (done == 0 && !HasFailed()) {
            RecordError("FlushCache", 512, FileErrors::kWriteError);
        }
    }

    // A full tape is not fatal: what reached it is counted below and the rest moves to the next
    // volume.
    if (HasFailed() && LastError().Kind() != FileErrors::kDiskFull) {
        // A failure on a volume's first block does not give up the writer; the error stays in the
        // last error.
        if (bytesOnVolume_ > 0) failed_ = true;
        return;
    }
    bytesOnVolume_ += done;
    cacheFill_ -= done;
    // The unwritten rest moves to the front of the cache; the ranges may overlap.
    if (cacheFill_ != 0) std::memmove(cache_.get(), cache_.get() + done, cacheFill_);
    // Only a full tape gets here with an error.
    if (HasFailed()) {
        StartNextVolume();
        ClearLastError();
    }
}

// Records the full volume as {its VolumeRandom, stream bytes on it} and resets the counters, so
// the next FlushCache mounts a tape and writes the following volume's header first.
void TapeArchiveWriter::StartNextVolume() {
    volumeTable_.push_back({header_.VolumeRandom, bytesOnVolume_});
    blockSizeInUse_ = 0;
    bytesOnVolume_ = 0;
    // A position on the full tape means nothing on the next one.
    resumePosition_ = 0;
    if (Interaction() != nullptr) {
        TapeInteraction& record = BeginRequest(InteractionRequest::kVolumeFull, false);
        record.Invoke();
        if (record.Answer == InteractionAnswer::kCancel) failed_ = true;
    }
    PrepareVolumeHeader(header_.VolumeNumber + 1);
}

// *count is the number of bytes taken into the cache, not the number already on tape; the cache is
// flushed each time it fills.
void TapeArchiveWriter::Write(const void* buffer, std::uint32_t size, std::uint32_t* count) {
    if (count == nullptr) return;
    *count = 0;
    // A writer that gave up takes no more bytes: they would be counted as
    // written and never reach the tape.
    if (HasFailed() || failed_) return;
    if (buffer == nullptr && size != 0) {
        RecordError("Write", 162, FileErrors::kInvalidUsage);
        return;
    }
    if (!cache_) {
        RecordError("Write", 164, FileErrors::kCorrupted);
        return;
    }
    // After a Flush the padding must be taken through IOCTL(kTakePadding) before further data.
    if (padding_ != 0) {
        SafeAssertFailed("!\"You should call IOCTL(write_padding_ioctl) between Flush and Write calls.\"", __FILE__,
                         170);
        RecordError("Write", 171, FileErrors::kNotSupported);
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    Common::Error pending;
    for (;;) {
        if (cacheFill_ < cacheCapacity_) {
            const std::uint32_t remaining = size - *count;
            if (remaining == 0) return;
            const std::uint32_t taken = std::min(remaining, cacheCapacity_ - cacheFill_);
            std::memcpy(cache_.get() + cacheFill_, bytes + *count, taken);
            *count += taken;
            cacheFill_ += taken;
            // A cache that is not yet full waits for more bytes or a Flush.
            if (cacheFill_ < cacheCapacity_) return;
        }
        const std::uint64_t onVolumeBefore = bytesOnVolume_;
        const std::uint32_t volumeBefore = header_.VolumeNumber;
        FlushCache(pending);
        if (failed_) return;
        // blockSizeInUse_ != 0 leaves out rounds that only waited for a tape.
        if (!HasFailed() && cacheFill_ == cacheCapacity_ && bytesOnVolume_ == onVolumeBefore &&
            header_.VolumeNumber == volumeBefore && blockSizeInUse_ != 0) {
            // Nothing moved and nothing failed: trying again would spin for ever.
            RecordError("Write", 200, FileErrors::kWriteError);
            failed_ = true;
            return;
        }
        // The error of this round is carried into the next FlushCache and cleared so the loop can
        // go on.
        pending = LastError();
        ClearLastError();
    }
}

// Like Write's loop, but a null `bytes` appends zeros; returns false on failure or when no stream
// byte is left on the current volume after a flush, as after a volume change, so Flush has to
// build the footer again.
bool TapeArchiveWriter::AppendToCache(const unsigned char* bytes, std::uint32_t length,
                                      const Common::Error& pending) {
    std::uint32_t offset = 0;
    for (;;) {
        if (HasFailed()) return false;
        if (cacheFill_ < cacheCapacity_) {
            if (offset == length) return true;
            const std::uint32_t taken = std::min(length - offset, cacheCapacity_ - cacheFill_);
            if (bytes != nullptr) {
                std::memcpy(cache_.get() + cacheFill_, bytes + offset, taken);
            } else {
                std::memset(cache_.get() + cacheFill_, 0, taken);
            }
            offset += taken;
            cacheFill_ += taken;
            if (cacheFill_ < cacheCapacity_) return true;
        }
        FlushCache(pending);
        if (bytesOnVolume_ == 0 || failed_) return false;
    }
}

// Ends a section: zero bytes, the table entry of every earlier volume, this volume's entry and the
// reversed header, then a filemark; a tape that fills up during this is followed by a new footer
// on the next volume.
void TapeArchiveWriter::Flush() {
    if (HasFailed() || failed_ || !cache_) return;
    std::uint64_t total = 0;
    for (;;) {
        // The padding depends on the block size of the tape that takes the
        // footer, so a volume started by a full tape is mounted first.
        if (blockSizeInUse_ == 0) {
            MountTape();
            if (HasFailed() || failed_) {
                failed_ = true;
                return;
            }
        }
        const Common::Error pending = LastError();
        ClearLastError();
        const std::uint32_t volume = header_.VolumeNumber;
        total = std::uint64_t{cacheFill_} + bytesOnVolume_;
        const std::uint64_t block = blockSizeInUse_;
        // used counts one table entry per volume up to this one, the stream bytes, and the header
        // at the start and the reversed header at the end; the zeros make it a multiple of the
        // block size. Example: used 5000 with 4096-byte blocks gives 4096 - 904 = 3192 zeros; used
        // 8192 gives 0.
        const std::uint64_t used = std::uint64_t{kVolumeTableEntrySize} * volume + total + 2 * kVolumeHeaderSize;
        const std::uint32_t zeros = static_cast<std::uint32_t>((block - used % block) % block);
        const std::uint64_t onVolumeBefore = bytesOnVolume_;

        bool appended = AppendToCache(nullptr, zeros, pending);
        for (std::size_t i = 0; appended && i < volumeTable_.size(); ++i) {
            unsigned char entry[kVolumeTableEntrySize];
            EncodeVolumeTableEntry(volumeTable_[i], entry);
            appended = AppendToCache(entry, sizeof entry, pending);
        }
        if (appended) {
            unsigned char entry[kVolumeTableEntrySize];
            EncodeVolumeTableEntry({header_.VolumeRandom, total}, entry);
            appended = AppendToCache(entry, sizeof entry, pending);
        }
        if (appended) {
            unsigned char reversed[kVolumeHeaderSize];
            std::reverse_copy(headerBytes_, headerBytes_ + kVolumeHeaderSize, reversed);
            appended = AppendToCache(reversed, sizeof reversed, pending);
        }
        if (appended) {
            while (cacheFill_ != 0 && !HasFailed() && !failed_) {
                const std::uint32_t fillBefore = cacheFill_;
                FlushCache(pending);
                // A new volume was started, so the footer has to be built again.
                if (bytesOnVolume_ == 0) break;
                if (cacheFill_ == fillBefore && !HasFailed()) {
                    RecordError("Flush", 700, FileErrors::kWriteError);
                    failed_ = true;
                }
            }
        }
        // The whole footer reached the tape.
        if (cacheFill_ == 0 && !HasFailed() && !failed_) break;

        if (header_.VolumeNumber != volume) {
            // The medium ended while the footer was written: every stream byte
            // that reached volume v is counted there, the rest goes on.
            VolumeTableEntry& finished = volumeTable_[volume - 1];
            // The recorded size also counts the footer bytes written; past the stream it is cut
            // back to total and nothing is carried on. Otherwise, with total 10000 and 8000 bytes
            // on the full volume, the cache keeps its first 2000 bytes for the next one.
            if (finished.VolumeSize > total) {
                finished.VolumeSize = total;
                cacheFill_ = 0;
            } else {
                cacheFill_ = static_cast<std::uint32_t>(total - finished.VolumeSize);
            }
        } else if (bytesOnVolume_ == onVolumeBefore || bytesOnVolume_ == 0) {
            // Nothing of the footer is counted: drop it and keep the stream bytes.
            cacheFill_ = static_cast<std::uint32_t>(total - bytesOnVolume_);
        } else {
            // Part of the footer is on this volume and the write failed.
            cacheFill_ = static_cast<std::uint32_t>(total > bytesOnVolume_ ? total - bytesOnVolume_ : 0);
            failed_ = true;
        }
        if (failed_) return;
    }
    if (failed_) return;
    // A full tape at the filemark counts the whole section on this volume and starts the next one,
    // which then needs no padding.
    TapeDriveDelegate::WriteFileMarks(1);
    if (HasFailed() && LastError().Kind() == FileErrors::kDiskFull) {
        padding_ = 0;
        bytesOnVolume_ = total;
        StartNextVolume();
        ClearLastError();
        return;
    }
    if (HasFailed()) {
        failed_ = true;
        return;
    }
    // The filemark counts as one block, so padding_ is zeros, table, reversed header and B: a
    // 3200-byte footer with 4096-byte blocks gives 7296.
    bytesOnVolume_ += blockSizeInUse_;
    padding_ = static_cast<std::uint32_t>(bytesOnVolume_ - total);
    // FlushCache moves the tape back here before it writes the next section.
    resumePosition_ = TapeDriveDelegate::GetPosition();
}

void TapeArchiveWriter::IOCTL(void* request) {
    if (request == nullptr) {
        // A null request goes to the base file object.
        file_object::IOCTL(request);
        return;
    }
    auto* record = static_cast<TapeIoctlRequest*>(request);
    switch (GetIoctlCode(request)) {
    case WriterIoctl::kEarlierVolumeCheckOff:
        earlierVolumeCheckOff_ = true;
        return;
    // The padding is handed out once and then cleared, which lets Write take data again.
    case WriterIoctl::kTakePadding:
        if (HasFailed()) return;
        record->value = padding_;
        record->count = 1;
        record->flag = 0;
        padding_ = 0;
        return;
    case WriterIoctl::kGetVolumeHeader: {
        // At most the header size is copied, and the size actually copied is written back into the
        // request.
        record->size = std::min<std::uint32_t>(record->size, kVolumeHeaderSize);
        if (record->parameter != 0) std::memcpy(reinterpret_cast<void*>(record->parameter), headerBytes_, record->size);
        return;
    }
    case WriterIoctl::kGetMediaInfo: {
        if (record->parameter == 0) return;
        // Two words: the tape position after the last filemark and the block size in use.
        const std::uint32_t words[2] = {resumePosition_, blockSizeInUse_};
        std::memcpy(reinterpret_cast<void*>(record->parameter), words, sizeof words);
        return;
    }
    // Only the low byte of the parameter counts.
    case WriterIoctl::kSetMounted:
        mounted_ = static_cast<std::uint8_t>(record->parameter) != 0;
        return;
    default:
        TapeDriveDelegate::IOCTL(request);
    }
}

// Writing only; an earlier error is kept rather than replaced.
void TapeArchiveWriter::Read(void*, std::uint32_t, std::uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (HasFailed()) return;
    RecordError("Read", 806, FileErrors::kNotSupported);
}

// A zero distance is allowed as a no-op; returns true when the move was refused. Every seek
// reports position 0.
bool TapeArchiveWriter::RefuseSeek(std::int64_t distance, const char* function, std::uint32_t line) {
    if (HasFailed() || distance == 0) return false;
    RecordError(function, line, FileErrors::kNotSupported);
    return true;
}

std::uint64_t TapeArchiveWriter::Seek(std::uint64_t position) {
    // Only Seek(0) passes.
    RefuseSeek(position == 0 ? 0 : 1, "Seek", 812);
    return 0;
}

std::uint64_t TapeArchiveWriter::SeekRel(std::int64_t distance) {
    RefuseSeek(distance, "SeekRel", 819);
    return 0;
}

std::uint64_t TapeArchiveWriter::SeekEnd(std::int64_t distanceFromEnd) {
    RefuseSeek(distanceFromEnd, "SeekEnd", 826);
    return 0;
}

// Truncation is refused, but an earlier error is kept.
void TapeArchiveWriter::Truncate(std::uint64_t) {
    if (HasFailed()) return;
    RecordError("Truncate", 833, FileErrors::kNotSupported);
}

// Allocation failure while building is caught here; an error recorded by the constructor is taken
// out of the writer and null is returned.
std::unique_ptr<TapeArchiveWriter> CreateTapeArchiveWriter(std::shared_ptr<TapeDrive> drive,
                                                           std::unique_ptr<TapeInteraction> interaction,
                                                           bool mounted, Common::Error* error,
                                                           const std::uint32_t* blockSizePair) {
    std::unique_ptr<TapeArchiveWriter> writer;
    try {
        writer = std::make_unique<TapeArchiveWriter>(std::move(drive), std::move(interaction), mounted,
                                                     blockSizePair);
    } catch (const std::bad_alloc&) {
        if (error != nullptr) {
            *error = MakeFileError(Site("CreateTapeArchiveWriter", 60), FileErrors::kNotEnoughMemory);
        }
        return nullptr;
    }
    if (writer->HasFailed()) {
        if (error != nullptr) *error = writer->TakeLastError();
        return nullptr;
    }
    return writer;
}

}  // namespace backupmedia
