// The tape archive reader. Archive offset x lies on volume i with
// S[i] <= x < S[i+1], at byte x - S[i] + D of that tape (D the header's data
// offset), in block (x - S[i] + D) / B.
#include "core/backup/tape_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/message_ids.h"
#include "core/include/file/buf_ifile.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {
namespace {

// Marks the tape position, the cached block or the current volume as not known. Comparisons
// against real block or volume numbers then miss, which forces a fresh seek or a fresh volume
// check.
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
constexpr std::uintptr_t kDirectReadAlignment = 16;

// Zero is excluded explicitly, because 0 & (0 - 1) is 0 and would otherwise pass the bit test.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Every error names a fixed line of its function, whatever line the statement
// sits on here.
constexpr Common::ErrorSite Site(const char* function, std::uint32_t line) {
    return Common::UnitSite(kTapeReaderUnit, __FILE__, function, line);
}

}  // namespace

TapeArchiveReader::TapeArchiveReader(std::shared_ptr<TapeDrive> drive,
                                     std::unique_ptr<TapeInteraction> interaction, const TapeArchiveInfo& info)
    : TapeDriveDelegate(std::move(drive)), CallbackHolder(std::move(interaction)) {
    blockSize_ = info.blockSize;
    archiveId_ = info.firstVolumeHeader.ArchiveId;
    volumeCount_ = info.firstVolumeHeader.VolumeNumber;
    dataOffset_ = info.firstVolumeHeader.DataOffset;
    endPosition_ = info.endPosition;
    maximumRead_ = info.maximumRead;
    sectionBoundaries_ = info.sectionBoundaries;
    // The last volume is taken as the tape in the drive. If the delegate already failed, the
    // fields are still set but nothing touches the drive.
    currentVolume_ = volumeCount_ - 1;
    if (HasFailed()) return;
    if (volumeCount_ == 0 || volumeCount_ != info.volumeTable.size() || blockSize_ == 0) {
        SetLastError(MakeFileError(Site("TapeArchiveReader", 343), FileErrors::kCorrupted));
        return;
    }
    TapeDriveDelegate::Open();
    // Lets PositionTape skip a seek to the block the tape already stands on. A failed call gives
    // 0xFFFFFFFF, which equals kUnknown.
    tapePosition_ = TapeDriveDelegate::GetPosition();
    std::uint32_t minimum = 0, maximum = 0, preferred = 0;
    TapeDriveDelegate::GetBlockLimits(&minimum, &maximum, &preferred);
    if (HasFailed()) return;
    // Whole blocks go through this buffer: a block size from saved media
    // information that the drive cannot deliver would overrun it.
    if (blockSize_ > maximum) {
        SetLastError(MakeFileError(Site("TapeArchiveReader", 352), FileErrors::kCorrupted));
        return;
    }
    try {
        // One block of the drive's maximum size fits here. This is the size DetectBlockSize gets
        // when it reads block 0 of another volume. S[0] is 0.
        blockBuffer_.resize(maximum);
        volumeStarts_.assign(1, 0);
        volumeRandoms_.reserve(volumeCount_);
        volumeStarts_.reserve(std::size_t{volumeCount_} + 1);
    } catch (const std::bad_alloc&) {
        SetLastError(MakeFileError(Site("TapeArchiveReader", 358), FileErrors::kNotEnoughMemory));
        return;
    }
    for (const VolumeTableEntry& entry : info.volumeTable) {
        // Rounds each volume size up to whole blocks: 10000 bytes at 4096-byte blocks gives 2 + 1
        // = 3. A volume of 0 blocks, or of more blocks than a 32-bit block number holds, is
        // refused as corrupt.
        const std::uint64_t blocks = entry.VolumeSize / blockSize_ + (entry.VolumeSize % blockSize_ != 0 ? 1 : 0);
        if (blocks == 0 || blocks > 0xFFFFFFFFu) {
            SetLastError(MakeFileError(Site("TapeArchiveReader", 364), FileErrors::kCorrupted));
            return;
        }
        volumeRandoms_.push_back(entry.VolumeRandom);
        volumeStarts_.push_back(volumeStarts_.back() + entry.VolumeSize);
    }
}

std::uint32_t TapeArchiveReader::FindVolumeIndex(std::uint64_t offset) const {
    // The first i with offset < S[i + 1]; N past the end.
    const auto found = std::upper_bound(volumeStarts_.begin() + 1, volumeStarts_.end(), offset);
    return static_cast<std::uint32_t>(found - (volumeStarts_.begin() + 1));
}

std::uint64_t TapeArchiveReader::Size() { return volumeStarts_.empty() ? 0 : volumeStarts_.back(); }

// Seeks only move readPosition_; the tape moves on the next Read or AdjustPosition. A negative
// position makes Read return 0 bytes and AdjustPosition clamp it to 0.
std::uint64_t TapeArchiveReader::Seek(std::uint64_t position) {
    readPosition_ = static_cast<std::int64_t>(position);
    return position;
}

std::uint64_t TapeArchiveReader::SeekRel(std::int64_t distance) {
    readPosition_ += distance;
    return static_cast<std::uint64_t>(readPosition_);
}

std::uint64_t TapeArchiveReader::SeekEnd(std::int64_t distanceFromEnd) {
    readPosition_ = static_cast<std::int64_t>(Size()) + distanceFromEnd;
    return static_cast<std::uint64_t>(readPosition_);
}

void TapeArchiveReader::PositionTape(std::uint32_t block) {
    if (tapePosition_ == block) return;
    TapeDriveDelegate::SetPosition(block);
    // After a failed seek the position becomes unknown, so the next call seeks again.
    tapePosition_ = HasFailed() ? kUnknown : block;
}

// Go on clears the failure the request reported, so the caller may retry. Any other answer puts
// the request's error on the reader; a cancel whose record carried no error gets kCanceled, so a
// cancel always leaves the reader failed.
void TapeArchiveReader::ProcessCallbackResult(TapeInteraction& record) {
    if (record.Answer == InteractionAnswer::kGoOn) {
        ClearLastError();
        return;
    }
    SetLastError(record.Error);
    if (record.Answer == InteractionAnswer::kCancel && !HasFailed()) {
        SetLastError(MakeFileError(Site("ProcessCallbackResult", 506), FileErrors::kCanceled));
    }
}

// Returns true only when the user answered go on, which clears the read error shown to them.
// Without an interaction object, or with the volume unknown (kUnknown exceeds any count), it
// returns false and the error stays.
bool TapeArchiveReader::AskReadRetry() {
    TapeInteraction* record = Interaction();
    if (record == nullptr || currentVolume_ >= volumeCount_) return false;
    TapeInteraction::Reset(*record);
    record->Operation = 0;
    record->Request = 1;
    record->Error = LastError();
    record->AnswerExpected = true;
    record->VolumeNumber = currentVolume_ + 1;
    record->VolumeRandom = volumeRandoms_[currentVolume_];
    record->ArchiveId = archiveId_;
    record->Invoke();
    ProcessCallbackResult(*record);
    return !HasFailed();
}

// Asks for the tape of volume index, shown counted from 1, as request 2. The drive is closed first
// and OpenVolume reopens it. Without an interaction object nothing happens and no error is set, so
// OpenVolume then checks whatever tape is loaded.
void TapeArchiveReader::GenerateReadCallback(std::uint32_t index) {
    TapeInteraction* record = Interaction();
    if (record == nullptr) return;
    TapeDriveDelegate::Close();
    TapeInteraction::Reset(*record);
    record->Operation = 0;
    record->Request = 2;
    record->Error = MakeFileError(Site("GenerateReadCallback", 458), FileErrors::kDoesNotExist);
    record->AnswerExpected = true;
    record->VolumeNumber = index + 1;
    record->VolumeRandom = volumeRandoms_[index];
    record->ArchiveId = archiveId_;
    record->Invoke();
    ProcessCallbackResult(*record);
}

void TapeArchiveReader::OpenVolume(std::uint32_t index) {
    // Reopens the drive GenerateReadCallback closed; when index is already current, nothing more
    // is done.
    TapeDriveDelegate::Open();
    if (HasFailed() || index == currentVolume_) return;
    // Everything is marked unknown first, so a failure partway leaves no stale volume, position or
    // cached block behind.
    currentVolume_ = tapePosition_ = cachedBlock_ = kUnknown;
    dataOffset_ = 0;
    bool filemark = false;
    // Reads block 0 into blockBuffer_ and leaves the drive in that block size; on success this
    // block becomes cached block 0.
    const std::uint32_t first = TapeDriveDelegate::DetectBlockSize(
        blockBuffer_.data(), static_cast<std::uint32_t>(blockBuffer_.size()), &filemark);
    if (HasFailed()) {
        if (IsBlankTapeError(LastError().Kind())) {
            // A blank or unreadable tape is reported as the volume not existing, with the drive's
            // reasons kept below the new head.
            SetLastError(ReplaceErrorHead(
                LastError(), MakeFileError(Site("OpenVolume", 824), FileErrors::kDoesNotExist)));
        }
        return;
    }
    if (!IsPowerOfTwo(first)) {
        SetLastError(MakeFileError(Site("OpenVolume", 832), FileErrors::kDoesNotExist));
        return;
    }
    blockSize_ = first;
    buf_ifile<char> block(reinterpret_cast<const char*>(blockBuffer_.data()), first);
    TapeBackupVolumeHeader header;
    const Common::Error headerError = ReadVolumeHeader(&block, header, false);
    // The tape must carry this archive, volume number index + 1 and that volume's random value;
    // any mismatch reports the volume as missing.
    if (!headerError.IsEmpty() || header.ArchiveId != archiveId_ || header.VolumeNumber != index + 1 ||
        header.VolumeRandom != volumeRandoms_[index]) {
        SetLastError(MakeFileError(Site("OpenVolume", 847), FileErrors::kDoesNotExist));
        return;
    }
    currentVolume_ = index;
    cachedBlock_ = 0;
    dataOffset_ = header.DataOffset;
    // After a plain block read the tape stands at block 1; a filemark leaves its position unknown.
    tapePosition_ = filemark ? kUnknown : 1;
}

std::uint32_t TapeArchiveReader::ReadDirect(unsigned char* destination, std::uint32_t remaining,
                                            std::uint32_t& block, bool& filemark) {
    // The distance up to the next 16-byte boundary. An address 9 past a multiple of 16 gives (16 -
    // 9) % 16 = 7; an aligned address gives 0. The blocks land there and are moved down
    // afterwards.
    const std::uint32_t shift = static_cast<std::uint32_t>(
        (kDirectReadAlignment - reinterpret_cast<std::uintptr_t>(destination) % kDirectReadAlignment) %
        kDirectReadAlignment);
    std::uint32_t blocks = 1;
    // Reads as many whole blocks as fit in remaining - shift, or as fit in maximumRead_ when that
    // is smaller, but at least 1. With 20000 bytes left, shift 0 and 4096-byte blocks: 4 blocks
    // with no limit, 2 with a limit of 10000.
    if (maximumRead_ == 0 || maximumRead_ > remaining - shift) {
        blocks = (remaining - shift) / blockSize_;
    } else if (maximumRead_ > blockSize_) {
        blocks = maximumRead_ / blockSize_;
    }
    const std::uint32_t got =
        TapeDriveDelegate::Read(destination + shift, blocks * blockSize_, &filemark) / blockSize_;
    // Fewer blocks than asked, with no filemark to explain it, is reported as corrupt data.
    if (!HasFailed() && !filemark && got != blocks) {
        SetLastError(MakeFileError(Site("ReadFromDrive", 610), FileErrors::kCorrupted));
    }
    // Only whole blocks count; dividing by the block size has already dropped any partial block.
    const std::uint32_t bytes = got * blockSize_;
    if (shift != 0 && bytes != 0) std::memmove(destination, destination + shift, bytes);
    block += got;
    tapePosition_ = (filemark || HasFailed()) ? kUnknown : block;
    return bytes;
}

std::uint32_t TapeArchiveReader::ReadFromDrive(unsigned char* buffer, std::uint64_t offset, std::uint32_t length) {
    // Offset 5000 on a volume starting at 0, with data offset 512 and 4096-byte blocks, gives
    // start 5512 and first block 1.
    const std::uint64_t start = offset - volumeStarts_[currentVolume_] + dataOffset_;
    const std::uint64_t size = blockSize_;
    const std::uint32_t firstBlock = static_cast<std::uint32_t>(start / size);
    std::uint32_t lastBlock = static_cast<std::uint32_t>((start + length - 1) / size);
    std::uint32_t tail = 0;
    // The cached last block is copied first and cut off the range, because the loop may overwrite
    // blockBuffer_ before reaching it. Start 5512 with length 7000 ends at byte 12511, in block 3,
    // so tail = 12511 % 4096 + 1 = 224.
    if (cachedBlock_ == lastBlock && firstBlock != lastBlock) {
        tail = static_cast<std::uint32_t>((start + length - 1) % size) + 1;
        std::memcpy(buffer + length - tail, blockBuffer_.data(), tail);
        length -= tail;
        --lastBlock;
    }
    std::uint32_t placed = 0;
    bool filemark = false;
    for (std::uint32_t block = firstBlock; block <= lastBlock && !HasFailed() && !filemark;) {
        const std::uint32_t within = static_cast<std::uint32_t>((start + placed) % size);
        const std::uint32_t remaining = length - placed;
        if (block == cachedBlock_) {
            const std::uint32_t taken = std::min<std::uint32_t>(blockSize_ - within, remaining);
            std::memcpy(buffer + placed, blockBuffer_.data() + within, taken);
            placed += taken;
            ++block;
            continue;
        }
        PositionTape(block);
        if (HasFailed()) break;
        const std::uint32_t shift = static_cast<std::uint32_t>(
            (kDirectReadAlignment - reinterpret_cast<std::uintptr_t>(buffer + placed) % kDirectReadAlignment) %
            kDirectReadAlignment);
        // A direct read needs to start at a block boundary and have room for one whole block after
        // aligning. Otherwise one block is read into blockBuffer_, and the next pass copies it
        // through the cached branch, since block is not advanced.
        if (within == 0 && std::uint64_t{shift} + blockSize_ <= remaining) {
            placed += ReadDirect(buffer + placed, remaining, block, filemark);
            continue;
        }
        const std::uint32_t got = TapeDriveDelegate::Read(blockBuffer_.data(), blockSize_, &filemark);
        if (HasFailed()) {
            tapePosition_ = cachedBlock_ = kUnknown;
            break;
        }
        if (got == blockSize_) {
            cachedBlock_ = filemark ? kUnknown : block;
            tapePosition_ = filemark ? kUnknown : block + 1;
            continue;
        }
        tapePosition_ = cachedBlock_ = kUnknown;
        if (!filemark) SetLastError(MakeFileError(Site("ReadFromDrive", 583), FileErrors::kCorrupted));
        break;
    }
    // The cached tail counts only when everything before it arrived; otherwise the count stops at
    // the gap.
    return placed == length ? placed + tail : placed;
}

std::uint32_t TapeArchiveReader::ReadWithRetry(unsigned char* buffer, std::uint64_t offset, std::uint32_t length) {
    std::uint32_t done = 0;
    for (;;) {
        done += ReadFromDrive(buffer + done, offset + done, length - done);
        // Continues from the first byte not yet placed. It retries only on EIO and only while the
        // user answers go on; a complete read or any other failure returns at once.
        if (!HasFailed() || done == length || !IsEioError(LastError()) || !AskReadRetry()) return done;
    }
}

void TapeArchiveReader::Read(void* buffer, std::uint32_t size, std::uint32_t* count) {
    if (count == nullptr) return;
    *count = 0;
    // count always receives the bytes placed, also when the read stops on a failure. A read at or
    // past the end sets no error.
    if (HasFailed() || size == 0 || readPosition_ < 0) return;
    if (buffer == nullptr) {
        SetLastError(MakeFileError(Site("Read", 520), FileErrors::kInvalidUsage));
        return;
    }
    const std::uint64_t position = static_cast<std::uint64_t>(readPosition_);
    if (position >= Size()) return;
    const std::uint32_t wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, Size() - position));
    const std::uint32_t first = FindVolumeIndex(position);
    const std::uint32_t last = FindVolumeIndex(position + wanted - 1);
    auto* bytes = static_cast<unsigned char*>(buffer);

    // The tape in the drive is read before another one is asked for. Its part
    // counts only when it came in full; otherwise it is read again in its turn.
    bool currentDone = false;
    // The loop changes currentVolume_ as it asks for tapes, so the volume read ahead is kept here.
    const std::uint32_t readFirst = currentVolume_;
    // Applies only when the request starts on an earlier volume and reaches the loaded one. For
    // volumes 0 to 2 with tape 1 loaded: volume 1's part is read now, then 0 is asked for and
    // read, 1 is skipped, and 2 is asked for.
    if (currentVolume_ != kUnknown && first < currentVolume_ && currentVolume_ <= last) {
        const std::uint64_t from = std::max(position, volumeStarts_[currentVolume_]);
        const std::uint64_t to = std::min(position + wanted, volumeStarts_[currentVolume_ + 1]);
        const auto length = static_cast<std::uint32_t>(to - from);
        const std::uint32_t got = ReadWithRetry(bytes + (from - position), from, length);
        if (HasFailed()) return;
        currentDone = got == length;
    }
    std::uint32_t offset = 0;
    for (std::uint32_t i = first; i <= last; ++i) {
        const std::uint32_t length = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(wanted - offset, volumeStarts_[i + 1] - (position + offset)));
        if (i == readFirst && currentDone) {
            *count += length;
            readPosition_ += length;
            offset += length;
            continue;
        }
        // Asks until the right tape opens. A cancel ends the read; without an interaction object a
        // wrong tape ends it at once instead of looping.
        while (i != currentVolume_) {
            GenerateReadCallback(i);
            if (HasFailed()) return;
            OpenVolume(i);
            if (!HasFailed()) break;
            if (Interaction() == nullptr) return;
        }
        const std::uint32_t got = ReadWithRetry(bytes + offset, position + offset, length);
        *count += got;
        readPosition_ += got;
        // A short volume stops the whole read, so later volumes are never placed after a gap.
        if (HasFailed() || got < length) return;
        offset += length;
    }
}

// Asks for and opens the volume holding the read position, then seeks to the block of the byte
// just before it. An on-tape offset of 8192 with 4096-byte blocks gives block 1, not block 2;
// offset 0 gives block 0.
void TapeArchiveReader::AdjustPosition() {
    if (HasFailed()) return;
    if (readPosition_ < 0) {
        readPosition_ = 0;
        return;
    }
    const std::uint64_t position = static_cast<std::uint64_t>(readPosition_);
    if (position >= Size()) {
        SetLastError(MakeFileError(Site("AdjustPosition", 666), FileErrors::kEndOfFile));
        return;
    }
    const std::uint32_t index = FindVolumeIndex(position);
    if (index != currentVolume_) {
        GenerateReadCallback(index);
        if (HasFailed()) return;
        OpenVolume(index);
        if (HasFailed()) return;
    }
    const std::uint64_t onTape = position - volumeStarts_[index] + dataOffset_;
    PositionTape(static_cast<std::uint32_t>((onTape == 0 ? 0 : onTape - 1) / blockSize_));
}

void TapeArchiveReader::SkipPadding() {
    AdjustPosition();
    if (HasFailed()) return;
    // At the first section boundary there is nothing to skip. Otherwise the read position becomes
    // the archive offset of the block behind the next filemark, S[i] - D + block × B: S 0, D 512,
    // B 4096 and block 3 give 11776.
    if (!sectionBoundaries_.empty() && static_cast<std::uint64_t>(readPosition_) == sectionBoundaries_.front()) {
        return;
    }
    TapeDriveDelegate::ForwardSkipFileMarks(1);
    if (HasFailed()) return;
    const std::uint32_t position = TapeDriveDelegate::GetPosition();
    if (HasFailed()) return;
    tapePosition_ = position;
    readPosition_ = static_cast<std::int64_t>(volumeStarts_[currentVolume_] - dataOffset_ +
                                              std::uint64_t{position} * blockSize_);
}

void TapeArchiveReader::SkipToNextFilemark() {
    AdjustPosition();
    if (HasFailed()) return;
    const std::uint32_t index = FindVolumeIndex(static_cast<std::uint64_t>(readPosition_));
    TapeDriveDelegate::ForwardSkipFileMarks(1);
    // A failed skip or query returns 0xFFFFFFFF, which leaves tapePosition_ unknown.
    const std::uint32_t position = TapeDriveDelegate::GetPosition();
    tapePosition_ = position;
    if (HasFailed()) {
        // End of file while skipping means no filemark followed on this volume. The error is
        // dropped and the position moves to the next volume's start; otherwise it goes behind the
        // filemark, capped at the volume's end.
        if (LastError().Kind() != FileErrors::kEndOfFile) return;
        ClearLastError();
        readPosition_ = static_cast<std::int64_t>(volumeStarts_[index + 1]);
        return;
    }
    const std::uint64_t behind = volumeStarts_[index] + std::uint64_t{position} * blockSize_ - dataOffset_;
    readPosition_ = static_cast<std::int64_t>(std::min(behind, volumeStarts_[index + 1]));
}

void TapeArchiveReader::MoveToSectionBoundary(const TapeIoctlRequest& request) {
    if (sectionBoundaries_.empty()) {
        SetLastError(MakeFileError(Site("IOCTL", 747), FileErrors::kEndOfFile));
        return;
    }
    // A non-zero low byte of the parameter word jumps to the first listed boundary. Zero picks the
    // first listed boundary beyond the read position, and end of file when none is left.
    if (static_cast<std::uint8_t>(request.parameter) != 0) {
        readPosition_ = static_cast<std::int64_t>(sectionBoundaries_.front());
        return;
    }
    for (const std::uint64_t boundary : sectionBoundaries_) {
        if (static_cast<std::int64_t>(boundary) > readPosition_) {
            readPosition_ = static_cast<std::int64_t>(boundary);
            return;
        }
    }
    SetLastError(MakeFileError(Site("IOCTL", 763), FileErrors::kEndOfFile));
}

void TapeArchiveReader::IOCTL(void* request) {
    if (request == nullptr) {
        file_object::IOCTL(request);
        return;
    }
    auto* record = static_cast<TapeIoctlRequest*>(request);
    const std::uint32_t code = GetIoctlCode(request);
    // Media info is answered even by a failed reader; every other code does nothing once the
    // reader has failed.
    if (code != ReaderIoctl::kGetMediaInfo && HasFailed()) return;
    switch (code) {
    case ReaderIoctl::kSkipPadding:
        SkipPadding();
        return;
    case ReaderIoctl::kSkipToNextFilemark:
        SkipToNextFilemark();
        return;
    case ReaderIoctl::kToSectionBoundary:
        MoveToSectionBoundary(*record);
        return;
    case ReaderIoctl::kGetVolumeBounds: {
        if (readPosition_ < 0 || static_cast<std::uint64_t>(readPosition_) >= Size()) {
            SetLastError(MakeFileError(Site("IOCTL", 704), FileErrors::kEndOfFile));
            return;
        }
        const std::uint32_t index = FindVolumeIndex(static_cast<std::uint64_t>(readPosition_));
        const std::uint64_t start = volumeStarts_[index];
        // The 64-bit volume start is split: the low 32 bits go into the parameter word and the
        // high 32 bits into size. value receives the volume's length in bytes.
        record->parameter = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(start));
        record->size = static_cast<std::uint32_t>(start >> 32);
        record->value = volumeStarts_[index + 1] - start;
        return;
    }
    case ReaderIoctl::kGetArchiveId:
        record->parameter = 0;
        record->size = 0;
        record->value = archiveId_;
        return;
    case ReaderIoctl::kGetMediaInfo: {
        if (record->parameter == 0) return;
        // Two 32-bit words, end position and then block size, go to the address held in the
        // parameter word; an address of 0 asks for nothing.
        const std::uint32_t words[2] = {endPosition_, blockSize_};
        std::memcpy(reinterpret_cast<void*>(record->parameter), words, sizeof words);
        return;
    }
    default:
        TapeDriveDelegate::IOCTL(request);
    }
}

std::unique_ptr<TapeArchiveReader> OpenTapeArchiveReader(std::shared_ptr<TapeDrive> drive,
                                                         std::unique_ptr<TapeInteraction> interaction,
                                                         Common::Error* error, const TapeMediaInfo* mediaInfo) {
    try {
        TapeArchiveInfo info(drive);
        // Saved media information replaces analysing the tape. On any failure the error goes to
        // *error when one is given and null is returned; an allocation failure anywhere in the
        // build is reported as not enough memory.
        if (mediaInfo != nullptr) {
            info.RestoreMediaInfo(*mediaInfo);
        } else {
            info.AnalyzeTape();
        }
        if (info.HasFailed()) {
            if (error != nullptr) *error = info.TakeLastError();
            return nullptr;
        }
        auto reader = std::make_unique<TapeArchiveReader>(std::move(drive), std::move(interaction), info);
        if (reader->HasFailed()) {
            if (error != nullptr) *error = reader->TakeLastError();
            return nullptr;
        }
        return reader;
    } catch (const std::bad_alloc&) {
        if (error != nullptr) {
            *error = MakeFileError(Site("OpenTapeArchiveReader", 880), FileErrors::kNotEnoughMemory);
        }
        return nullptr;
    }
}

}  // namespace backupmedia
