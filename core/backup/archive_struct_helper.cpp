// Building, checking and reading the volume header and the volume footers. Every
// field is read on its own from the bytes, and every count read from tape is
// checked against the bytes that are really there before anything is allocated:
// a damaged tape yields "The file is corrupted.", never a huge allocation.
#include "core/backup/archive_struct_helper.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/adler32.h"
#include "core/common/little_endian.h"
#include "core/common/message_ids.h"
#include "core/common/random.h"
#include "core/common/safe_assert.h"
#include "core/common/unit_site.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {
namespace {

// The checksum field sits at this offset in every header layout handled here. It is zeroed before
// the Adler-32 is taken, both when computing and when checking.
constexpr std::uint32_t kChecksumOffset = 24;
// The number of random draws allowed before falling back to 1.
constexpr std::uint32_t kRandomAttempts = 64;

// Every error of this unit names a fixed line of its function, whatever line
// the statement sits on here.
constexpr Common::UnitWords kUnit{0x2EC441F2, 0x55ED3522};

// Builds the error site from the fixed unit words and the given function name and line, not from
// where the call actually sits.
constexpr Common::ErrorSite Site(const char* function, std::uint32_t line) {
    return Common::UnitSite(kUnit, __FILE__, function, line);
}

Common::Error Corrupted(const char* function, std::uint32_t line) {
    return MakeFileError(Site(function, line), FileErrors::kCorrupted);
}

// Reads exactly `size` bytes; a failure is taken out of the file and returned.
Common::Error ReadExact(ri_file& file, void* buffer, std::uint32_t size) {
    ::Read(file, buffer, size);
    // An empty error means all size bytes arrived. Otherwise the file's own error is handed back.
    return file.HasFailed() ? file.TakeLastError() : Common::Error();
}

// The acceptance rules, over a header of up to 36 bytes (zero behind its size).
Common::Error CheckHeaderBytes(const unsigned char (&bytes)[kMaximumHeaderSize]) {
    // The magic must be one of the three known values. The volume number at offset 20 and the
    // archive id at offset 8 must both be nonzero.
    const std::uint32_t magic = Common::GetLe32(bytes);
    if (magic != kLegacyHeaderMagicA && magic != kLegacyHeaderMagicB && magic != kVolumeHeaderMagic) {
        return Corrupted("CheckVolumeHeader", 325);
    }
    if (Common::GetLe32(bytes + 20) == 0) return Corrupted("CheckVolumeHeader", 330);
    if (Common::GetLe64(bytes + 8) == 0) return Corrupted("CheckVolumeHeader", 335);
    const std::uint32_t headerSize = Common::GetLe16(bytes + 4);
    // Only new-style headers larger than the minimum carry a checksum. Legacy headers and
    // minimum-size ones pass without it.
    if (magic == kVolumeHeaderMagic && headerSize > kMinimumHeaderSize) {
        if (headerSize > kMaximumHeaderSize) return Corrupted("CheckVolumeHeader", 341);
        // The check works on a copy so that bytes still holds the stored checksum to compare
        // against.
        unsigned char copy[kMaximumHeaderSize];
        std::memcpy(copy, bytes, sizeof copy);
        Common::PutLe32(copy + kChecksumOffset, 0);
        if (CalculateAdler32(copy, headerSize, 1) != Common::GetLe32(bytes + kChecksumOffset)) {
            return Corrupted("CheckVolumeHeader", 349);
        }
    }
    return Common::Error();
}

Common::Error ReadTapeBackupVolumeFooter(ri_file& file, std::uint64_t archiveId, std::uint32_t volumeRandom,
                                         std::uint32_t volumeNumber, VolumeTable& table) {
    unsigned char sizeBytes[2];
    file.SeekEnd(-6);
    if (Common::Error error = ReadExact(file, sizeBytes, 2); !error.IsEmpty()) return error;
    // The header is stored reversed, so its size field reads big-endian here.
    const std::uint32_t headerSize =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(sizeBytes[0] << 8 | sizeBytes[1]), kMaximumHeaderSize);
    // A shorter header would not even cover the fields checked below.
    if (headerSize < kMinimumHeaderSize) return Corrupted("ReadTapeBackupVolumeFooter", 213);

    // Zero-filled so that every byte past headerSize is zero, as CheckHeaderBytes expects.
    unsigned char reversed[kMaximumHeaderSize] = {};
    file.SeekEnd(-static_cast<std::int64_t>(headerSize));
    if (Common::Error error = ReadExact(file, reversed, headerSize); !error.IsEmpty()) return error;
    unsigned char bytes[kMaximumHeaderSize] = {};
    // Reversing the last headerSize bytes of the file restores the header's original byte order.
    std::reverse_copy(reversed, reversed + headerSize, bytes);
    if (Common::Error error = CheckHeaderBytes(bytes); !error.IsEmpty()) return error;
    // The footer must belong to the caller's archive, random word and volume number, or it is
    // taken as corrupted.
    if (Common::GetLe64(bytes + 8) != archiveId || Common::GetLe32(bytes + 16) != volumeRandom || Common::GetLe32(bytes + 20) != volumeNumber) {
        return Corrupted("ReadTapeBackupVolumeFooter", 219);
    }

    // Computed in 64 bits, so a volume count near 2^32 cannot wrap the product.
    const std::uint64_t tableBytes = std::uint64_t{kVolumeTableEntrySize} * volumeNumber;
    const std::uint64_t fileSize = file.SeekEnd(0);
    // The count bound and the file's real size are both checked before anything is allocated. This
    // keeps a damaged count from causing a huge allocation.
    if (volumeNumber > kMaximumVolumes || tableBytes + headerSize > fileSize) {
        return Corrupted("ReadTapeBackupVolumeFooter", 221);
    }
    std::vector<unsigned char> raw;
    // An allocation failure becomes a not-enough-memory error with the table left empty.
    try {
        raw.resize(static_cast<std::size_t>(tableBytes));
        table.resize(volumeNumber);
    } catch (const std::bad_alloc&) {
        table.clear();
        return MakeFileError(Site("ReadTapeBackupVolumeFooter", 224), FileErrors::kNotEnoughMemory);
    }
    // The table lies directly in front of the reversed header at the end of the file.
    file.SeekEnd(-static_cast<std::int64_t>(headerSize + tableBytes));
    if (Common::Error error = ReadExact(file, raw.data(), static_cast<std::uint32_t>(tableBytes));
        !error.IsEmpty()) {
        table.clear();
        return error;
    }
    for (std::uint32_t i = 0; i < volumeNumber; ++i) {
        table[i] = DecodeVolumeTableEntry(raw.data() + std::size_t{kVolumeTableEntrySize} * i);
    }
    return Common::Error();
}

// The older footer: one u64 size per volume, then its magic.
Common::Error ReadBackupVolumeFooter(ri_file& file, std::uint32_t volumeNumber, VolumeTable& table) {
    // The count is bounded before its byte size is used.
    if (volumeNumber > kMaximumVolumes) return Corrupted("ReadBackupVolumeFooter", 153);
    const std::uint64_t sizesBytes = std::uint64_t{8} * volumeNumber;
    // Room for the legacy header in front of the sizes is required.
    if (file.SeekEnd(0) < kLegacyHeaderSize + sizesBytes + 4) return Corrupted("ReadBackupVolumeFooter", 159);
    std::vector<unsigned char> raw;
    try {
        raw.resize(static_cast<std::size_t>(sizesBytes));
        table.resize(volumeNumber);
    } catch (const std::bad_alloc&) {
        table.clear();
        return MakeFileError(Site("ReadBackupVolumeFooter", 171), FileErrors::kNotEnoughMemory);
    }
    // The sizes end just before the trailing 4-byte magic.
    file.SeekEnd(-static_cast<std::int64_t>(4 + sizesBytes));
    if (Common::Error error = ReadExact(file, raw.data(), static_cast<std::uint32_t>(sizesBytes));
        !error.IsEmpty()) {
        table.clear();
        return error;
    }
    // Legacy entries carry no random word, so each gets 0 with the stored size.
    for (std::uint32_t i = 0; i < volumeNumber; ++i) table[i] = {0, Common::GetLe64(raw.data() + std::size_t{8} * i)};
    return Common::Error();
}

}  // namespace

// Writes the fields little-endian at offsets 0 to 31. Each value is cast to its field's width, so
// higher bits are dropped.
void EncodeVolumeHeader(const TapeBackupVolumeHeader& header, unsigned char (&bytes)[kVolumeHeaderSize]) {
    Common::PutLe32(bytes, static_cast<std::uint32_t>(header.Magic));
    Common::PutLe16(bytes + 4, static_cast<std::uint16_t>(header.HeaderSize));
    Common::PutLe16(bytes + 6, static_cast<std::uint16_t>(header.Flags));
    Common::PutLe64(bytes + 8, header.ArchiveId);
    Common::PutLe32(bytes + 16, static_cast<std::uint32_t>(header.VolumeRandom));
    Common::PutLe32(bytes + 20, static_cast<std::uint32_t>(header.VolumeNumber));
    Common::PutLe32(bytes + 24, static_cast<std::uint32_t>(header.Checksum));
    Common::PutLe32(bytes + 28, static_cast<std::uint32_t>(header.DataOffset));
}

// Mirrors EncodeVolumeHeader, reading the same offsets back.
TapeBackupVolumeHeader DecodeVolumeHeader(const unsigned char* bytes) {
    TapeBackupVolumeHeader header;
    header.Magic = Common::GetLe32(bytes);
    header.HeaderSize = Common::GetLe16(bytes + 4);
    header.Flags = Common::GetLe16(bytes + 6);
    header.ArchiveId = Common::GetLe64(bytes + 8);
    header.VolumeRandom = Common::GetLe32(bytes + 16);
    header.VolumeNumber = Common::GetLe32(bytes + 20);
    header.Checksum = Common::GetLe32(bytes + 24);
    header.DataOffset = Common::GetLe32(bytes + 28);
    return header;
}

// A 4-byte random word at offset 0, then an 8-byte size at offset 4.
void EncodeVolumeTableEntry(const VolumeTableEntry& entry, unsigned char* bytes) {
    Common::PutLe32(bytes, static_cast<std::uint32_t>(entry.VolumeRandom));
    Common::PutLe64(bytes + 4, entry.VolumeSize);
}

VolumeTableEntry DecodeVolumeTableEntry(const unsigned char* bytes) {
    return {Common::GetLe32(bytes), Common::GetLe64(bytes + 4)};
}

// The checksum is left at zero here, so ComputeVolumeHeaderChecksum must run after this and after
// any later field change. DataOffset puts the data behind the header and the caller's extra bytes.
void MakeTapeBackupVolumeHeader(TapeBackupVolumeHeader& header, const std::uint64_t& archiveId,
                                std::uint32_t volumeNumber, std::uint32_t extra) {
    header = TapeBackupVolumeHeader{};
    header.Magic = kVolumeHeaderMagic;
    header.HeaderSize = kVolumeHeaderSize;
    header.ArchiveId = archiveId;
    header.VolumeNumber = volumeNumber;
    header.DataOffset = extra + kVolumeHeaderSize;
    // A zero word marks "no random word" in old footers; a source stuck at zero
    // must not hang the writer.
    for (std::uint32_t attempt = 0; attempt < kRandomAttempts && header.VolumeRandom == 0; ++attempt) {
        GenerateRandomBytes(&header.VolumeRandom, sizeof header.VolumeRandom, false);
    }
    // After 64 zero draws the word is forced to 1, which keeps it distinct from the old-footer
    // zero.
    if (header.VolumeRandom == 0) header.VolumeRandom = 1;
}

// The checksum is zeroed before encoding so the Adler-32, started at 1, covers the same bytes
// CheckHeaderBytes rebuilds. A size above kVolumeHeaderSize is lowered first so the sum stays
// inside the encoded buffer.
std::uint32_t ComputeVolumeHeaderChecksum(TapeBackupVolumeHeader& header) {
    header.Checksum = 0;
    if (header.HeaderSize > kVolumeHeaderSize) header.HeaderSize = kVolumeHeaderSize;
    unsigned char bytes[kVolumeHeaderSize];
    EncodeVolumeHeader(header, bytes);
    header.Checksum = CalculateAdler32(bytes, header.HeaderSize, 1);
    return header.Checksum;
}

Common::Error CheckVolumeHeader(const TapeBackupVolumeHeader& header) {
    // Encoding into a zeroed buffer of the maximum size lets an in-memory header go through
    // exactly the rules a header read from tape does.
    unsigned char bytes[kMaximumHeaderSize] = {};
    unsigned char encoded[kVolumeHeaderSize];
    EncodeVolumeHeader(header, encoded);
    std::memcpy(bytes, encoded, sizeof encoded);
    return CheckHeaderBytes(bytes);
}

// Reads the 4-byte magic first, then only as many bytes as that layout needs. The header is
// decoded and returned even when the check fails.
Common::Error FromTapeBackupVolumeHeader(ri_file& file, TapeBackupVolumeHeader& header) {
    unsigned char bytes[kMaximumHeaderSize] = {};
    if (Common::Error error = ReadExact(file, bytes, 4); !error.IsEmpty()) return error;
    const std::uint32_t magic = Common::GetLe32(bytes);
    if (magic == kLegacyHeaderMagicA || magic == kLegacyHeaderMagicB) {
        // A legacy header has a 32-bit archive id and volume number after its magic. These are
        // moved into the new layout, with the data starting right after the legacy header.
        unsigned char legacy[8];
        if (Common::Error error = ReadExact(file, legacy, sizeof legacy); !error.IsEmpty()) return error;
        TapeBackupVolumeHeader converted;
        converted.Magic = magic;
        converted.ArchiveId = Common::GetLe32(legacy);
        converted.VolumeNumber = Common::GetLe32(legacy + 4);
        converted.DataOffset = kLegacyHeaderSize;
        unsigned char encoded[kVolumeHeaderSize];
        EncodeVolumeHeader(converted, encoded);
        std::memcpy(bytes, encoded, sizeof encoded);
    } else if (magic == kVolumeHeaderMagic) {
        if (Common::Error error = ReadExact(file, bytes + 4, 2); !error.IsEmpty()) return error;
        const std::uint32_t headerSize = Common::GetLe16(bytes + 4);
        // The size is bounded before it decides how many more bytes are read, so the read stays
        // within bytes.
        if (headerSize < kMinimumHeaderSize || headerSize > kMaximumHeaderSize) {
            return Corrupted("FromTapeBackupVolumeHeader", 131);
        }
        if (Common::Error error = ReadExact(file, bytes + 6, headerSize - 6); !error.IsEmpty()) return error;
        // A zero data offset is taken to mean the data starts right after the header.
        if (Common::GetLe32(bytes + 28) == 0) Common::PutLe32(bytes + 28, static_cast<std::uint32_t>(headerSize));
    }
    // An unknown magic leaves only four bytes set, so this check reports it as corrupted.
    Common::Error result = CheckHeaderBytes(bytes);
    header = DecodeVolumeHeader(bytes);
    return result;
}

Common::Error ReadVolumeHeader(ri_file* file, TapeBackupVolumeHeader& header, bool acceptFlagged) {
    if (file == nullptr) {
        SafeAssertFailed("file != 0", __FILE__, 268);
        return MakeFileError(Site("ReadVolumeHeader", 268), FileErrors::kInvalidUsage);
    }
    Common::Error result = FromTapeBackupVolumeHeader(*file, header);
    // On a lock failure the read waits for a shared lock on the header's range, then seeks back to
    // the start and reads again. A lock the file does not support is ignored, and any error from
    // the unlock is cleared.
    if (result.Kind() == FileErrors::kLockFailed) {
        // Someone holds a byte-range lock on the header: wait for it, then read again.
        file->LockShared(0, kMaximumHeaderSize, true);
        if (file->HasFailed()) {
            Common::Error lockError = file->TakeLastError();
            if (lockError.Kind() != FileErrors::kNotSupported) return lockError;
        }
        file->Seek(0);
        result = FromTapeBackupVolumeHeader(*file, header);
        file->Unlock(0, kMaximumHeaderSize);
        file->ClearLastError();
    }
    if (!result.IsEmpty()) return result;
    // Headers with flag bit 0 set are rejected unless the caller accepts them.
    if (!acceptFlagged && (header.Flags & 1) != 0) return Corrupted("ReadVolumeHeader", 286);
    return Common::Error();
}

Common::Error ReadVolumeFooter(ri_file* file, const std::uint64_t& archiveId, std::uint32_t volumeRandom,
                               std::uint32_t volumeNumber, VolumeTable& table) {
    if (file == nullptr) {
        SafeAssertFailed("file != 0", __FILE__, 293);
        return MakeFileError(Site("ReadVolumeFooter", 293), FileErrors::kInvalidUsage);
    }
    if (volumeNumber == 0) {
        SafeAssertFailed("volumeNumber > 0", __FILE__, 294);
        return MakeFileError(Site("ReadVolumeFooter", 294), FileErrors::kInvalidUsage);
    }
    // The table is emptied first, so every error path returns it empty.
    table.clear();
    unsigned char last[4];
    file->SeekEnd(-4);
    if (Common::Error error = ReadExact(*file, last, sizeof last); !error.IsEmpty()) return error;
    // A legacy footer ends with its own magic in plain little-endian order.
    if (Common::GetLe32(last) == kLegacyFooterMagic) return ReadBackupVolumeFooter(*file, volumeNumber, table);
    // The footer's last four bytes are the header's magic, reversed.
    const std::uint32_t reversedMagic = static_cast<std::uint32_t>(last[0]) << 24 |
                                        static_cast<std::uint32_t>(last[1]) << 16 |
                                        static_cast<std::uint32_t>(last[2]) << 8 | last[3];
    if (reversedMagic == kVolumeHeaderMagic) {
        return ReadTapeBackupVolumeFooter(*file, archiveId, volumeRandom, volumeNumber, table);
    }
    // A tail matching neither footer means this file is not the last volume.
    return MakeFileError(Site("CheckLastVolume", 316), FileErrors::kNotLastVolume);
}

}  // namespace backupmedia
