// The analysis of a tape written by the archive writer. Counts read from tape
// (block sizes, volume numbers, volume sizes) are checked before they size a
// buffer or a loop, so a damaged tape is refused and never allocates gigabytes.
#include "core/backup/tape_archive_info.h"

#include <algorithm>
#include <new>

#include "core/common/message_ids.h"
#include "core/include/file/buf_ifile.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {
namespace {

bool IsPowerOfTwoOrZero(std::uint32_t value) { return (value & (value - 1)) == 0; }

// Every error names a fixed line of its function, whatever line the statement
// sits on here, and the reader's source file: the analysis and the reader are
// one unit to whoever reads an error, however the code is split into files.
constexpr const char* kTapeReaderSource = "core/backup/tape_reader.cpp";

constexpr Common::ErrorSite Site(const char* function, std::uint32_t line) {
    return Common::UnitSite(kTapeReaderUnit, kTapeReaderSource, function, line);
}

// One direct read is bounded by the 32-bit size of a drive read.
constexpr std::uint64_t kMaximumFooterBytes = 0xFFFFFFFFu;

}  // namespace

TapeArchiveInfo::TapeArchiveInfo(std::shared_ptr<TapeDrive> drive) : TapeDriveDelegate(std::move(drive)) {
    Open();
}

std::uint32_t TapeArchiveInfo::FooterBlocks() const {
    const std::uint64_t size = blockSize;
    const std::uint64_t bytes = size + firstVolumeHeader.HeaderSize - 1 +
                                std::uint64_t{kVolumeTableEntrySize} * firstVolumeHeader.VolumeNumber;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, bytes / size));
}

void TapeArchiveInfo::ReadHeaderFromBlock(std::uint32_t length) {
    buf_ifile<char> block(reinterpret_cast<const char*>(buffer_.data()), length);
    Common::Error failure = ReadVolumeHeader(&block, firstVolumeHeader, false);
    // A volume number beyond any real archive would size the footer scan.
    if (failure.IsEmpty() && firstVolumeHeader.VolumeNumber > kMaximumVolumes) {
        failure = MakeFileError(Site("AnalyzeTape", 184), FileErrors::kCorrupted);
    }
    if (failure.IsEmpty()) return;
    if (IsOutOfMemoryError(failure.Kind())) {
        SetLastError(failure);
        return;
    }
    Common::Error error(Site("AnalyzeTape", 185), kForeignTapeKind,
                        "The tape contains data written with a third-party software.");
    error.SetReason(failure);
    SetLastError(error);
}

std::uint32_t TapeArchiveInfo::ReadFooterData(std::uint32_t position, std::uint32_t count) {
    if (position == 0 || position - 1 < count) {
        SetLastError(MakeFileError(Site("ReadFooterData", 126), FileErrors::kCorrupted));
        return 0;
    }
    const std::uint64_t bytes = std::uint64_t{count} * blockSize;
    if (bytes > kMaximumFooterBytes) {
        SetLastError(MakeFileError(Site("ReadFooterData", 128), FileErrors::kCorrupted));
        return 0;
    }
    try {
        buffer_.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        SetLastError(MakeFileError(Site("ReadFooterData", 133), FileErrors::kNotEnoughMemory));
        return 0;
    }
    SetPosition(position - count - 1);
    bool filemark = false;
    return Read(buffer_.data(), static_cast<std::uint32_t>(bytes), &filemark);
}

bool TapeArchiveInfo::ParseFooterBlock(std::uint32_t length, std::uint32_t position) {
    const std::uint32_t volume = firstVolumeHeader.VolumeNumber;
    const std::uint64_t headerSize = firstVolumeHeader.HeaderSize;
    buf_ifile<char> footer(reinterpret_cast<const char*>(buffer_.data()), length);
    VolumeTable table;
    const Common::Error failure =
        ReadVolumeFooter(&footer, firstVolumeHeader.ArchiveId, firstVolumeHeader.VolumeRandom, volume, table);
    if (!failure.IsEmpty()) {
        // A footer that cannot be read is no footer of this volume; one that
        // could not be read for want of memory may well be, and ends the
        // analysis with that.
        if (IsOutOfMemoryError(failure.Kind())) SetLastError(failure);
        return false;
    }
    const std::uint64_t size = blockSize;
    const std::uint64_t written = table[volume - 1].VolumeSize;
    // Sizes near 2^64 would wrap the block arithmetic below.
    if (written > (std::uint64_t{1} << 62)) return false;
    const std::uint64_t blocks =
        (written + std::uint64_t{kVolumeTableEntrySize} * volume + 2 * headerSize - 1 + size) / size;
    if (blocks != std::uint64_t{position} - 1) return false;

    volumeTable = table;
    std::uint64_t total = 0;
    for (const VolumeTableEntry& entry : table) {
        const std::uint64_t entryBlocks = entry.VolumeSize / size + (entry.VolumeSize % size != 0 ? 1 : 0);
        if (entryBlocks < 1 || entryBlocks > 0xFFFFFFFFu) return false;
        total += entry.VolumeSize;  // at most 10^6 entries of < 2^32 blocks of < 2^32 bytes
    }
    if (sectionBoundaries.empty()) sectionBoundaries.push_back(total - written);
    sectionBoundaries.push_back(total);
    FooterAccepted(position, buffer_.data(), length);
    ArchiveBlocksRead(position, buffer_.data(), length);
    return true;
}

void TapeArchiveInfo::AnalyzeTape() {
    if (HasFailed()) return;
    std::uint32_t minimum = 0, maximum = 0, preferred = 0;
    GetBlockLimits(&minimum, &maximum, &preferred);
    if (HasFailed()) return;
    try {
        buffer_.assign(maximum, 0);
    } catch (const std::bad_alloc&) {
        SetLastError(MakeFileError(Site("AnalyzeTape", 160), FileErrors::kNotEnoughMemory));
        return;
    }
    bool filemark = false;
    const std::uint32_t first = DetectBlockSize(buffer_.data(), maximum, &filemark);
    blockSize = first;
    if (HasFailed()) {
        if (IsBlankTapeError(LastError().Kind())) {
            SetLastError(ReplaceErrorHead(
                LastError(), MakeFileError(Site("AnalyzeTape", 169), FileErrors::kDoesNotExist)));
        }
        return;
    }
    if (!IsPowerOfTwoOrZero(first)) {
        SetLastError(MakeFileError(Site("AnalyzeTape", 177), FileErrors::kCorrupted));
        return;
    }
    ReadHeaderFromBlock(first);
    if (HasFailed()) return;
    ArchiveBlocksRead(0, buffer_.data(), first);

    const std::uint32_t footerBlocks = FooterBlocks();
    std::uint32_t position = 0;
    bool last = false;
    bool found = false;
    while (!HasFailed() && !last) {
        SetPosition(position);
        ForwardSkipFileMarks(1);
        if (HasFailed() && LastError().Kind() == FileErrors::kEndOfFile) {
            ClearLastError();
            last = true;
        }
        std::uint32_t next = GetPosition();
        if (HasFailed()) break;
        // A drive that reports no movement is at the end of the data; one that
        // reports moving backwards would make the scan go round for ever.
        if (next < position) break;
        if (next == position) {
            ClearLastError();
            last = true;
        }
        if (last) ++next;  // the end of the data stands in for a filemark
        if (next - position <= footerBlocks) {
            position = next;
            continue;
        }
        const std::uint32_t got = ReadFooterData(next, footerBlocks);
        if (HasFailed() || got < std::uint64_t{footerBlocks} * blockSize) {
            position = next;
            continue;
        }
        ClearLastError();
        if (ParseFooterBlock(got, next)) {
            found = true;
            endPosition = last ? next - 1 : next;
        }
        position = next;
    }
    // The footers not read for want of memory may include the last one.
    if (HasFailed() && IsOutOfMemoryError(LastError().Kind())) return;
    if (found) {
        ClearLastError();
    } else {
        SetLastError(MakeFileError(Site("AnalyzeTape", 241), FileErrors::kNotLastVolume));
    }
}

void TapeArchiveInfo::RestoreMediaInfo(const TapeMediaInfo& info) {
    if (HasFailed()) return;
    if (!IsPowerOfTwoOrZero(info.BlockSize)) {
        SetLastError(MakeFileError(Site("RestoreMediaInfo", 251), FileErrors::kInvalidUsage));
        return;
    }
    blockSize = info.BlockSize;
    endPosition = info.EndPosition;
    maximumRead = info.MaximumRead;
    if (info.EndPosition <= 1) {
        SetLastError(MakeFileError(Site("RestoreMediaInfo", 262), FileErrors::kCorrupted));
        return;
    }
    SetBlockSize(info.BlockSize);
    if (HasFailed()) return;
    std::uint32_t got = ReadFooterData(info.EndPosition, 1);
    if (HasFailed()) return;
    if (got < info.BlockSize || got == 0) {
        SetLastError(MakeFileError(Site("RestoreMediaInfo", 281), FileErrors::kCorrupted));
        return;
    }
    // The footer ends with the header reversed: reversed, the block starts with it.
    std::reverse(buffer_.begin(), buffer_.begin() + got);
    ReadHeaderFromBlock(got);
    if (HasFailed()) return;
    const std::uint32_t footerBlocks = FooterBlocks();
    if (footerBlocks > 1) {
        got = ReadFooterData(info.EndPosition, footerBlocks);
        if (got < std::uint64_t{footerBlocks} * info.BlockSize) {
            if (!HasFailed()) {
                SetLastError(MakeFileError(Site("RestoreMediaInfo", 301), FileErrors::kCorrupted));
            }
            return;
        }
    } else {
        std::reverse(buffer_.begin(), buffer_.begin() + got);
    }
    if (ParseFooterBlock(got, info.EndPosition) || HasFailed()) return;
    SetLastError(MakeFileError(Site("RestoreMediaInfo", 315), FileErrors::kCorrupted));
}

}  // namespace backupmedia
