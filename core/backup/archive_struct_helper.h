#pragma once
// The fixed records of the tape archive: the 32-byte volume header at block 0 of
// every volume, the volume table, and the footers that end a volume's data. All
// fields are little-endian on tape; the routines never throw and return an
// empty error on success.
#include <cstdint>
#include <vector>

#include "core/common/error.h"
#include "core/include/file/file.h"

namespace backupmedia {

inline constexpr std::uint32_t kVolumeHeaderMagic = 0xA2B924CE;
inline constexpr std::uint32_t kLegacyHeaderMagicA = 0x8F5C36C6;
inline constexpr std::uint32_t kLegacyHeaderMagicB = 0x44686EB4;
inline constexpr std::uint32_t kLegacyFooterMagic = 0x179631B4;
inline constexpr std::uint32_t kVolumeHeaderSize = 32;
inline constexpr std::uint32_t kMaximumHeaderSize = 36;
inline constexpr std::uint32_t kMinimumHeaderSize = 24;
inline constexpr std::uint32_t kLegacyHeaderSize = 12;
inline constexpr std::uint32_t kVolumeTableEntrySize = 12;
// No archive has more volumes; larger counts in a footer or header are damage.
inline constexpr std::uint32_t kMaximumVolumes = 1000000;

struct TapeBackupVolumeHeader {
    std::uint32_t Magic = 0;
    std::uint16_t HeaderSize = 0;
    std::uint16_t Flags = 0;
    std::uint64_t ArchiveId = 0;
    std::uint32_t VolumeRandom = 0;
    std::uint32_t VolumeNumber = 0;
    std::uint32_t Checksum = 0;
    std::uint32_t DataOffset = 0;
};

struct VolumeTableEntry {
    std::uint32_t VolumeRandom = 0;
    std::uint64_t VolumeSize = 0;
};
using VolumeTable = std::vector<VolumeTableEntry>;

// The on-tape bytes of a header and back.
void EncodeVolumeHeader(const TapeBackupVolumeHeader& header, unsigned char (&bytes)[kVolumeHeaderSize]);
TapeBackupVolumeHeader DecodeVolumeHeader(const unsigned char* bytes);
void EncodeVolumeTableEntry(const VolumeTableEntry& entry, unsigned char* bytes);
VolumeTableEntry DecodeVolumeTableEntry(const unsigned char* bytes);

// A fresh header of `volumeNumber` with a nonzero random word; checksum 0.
void MakeTapeBackupVolumeHeader(TapeBackupVolumeHeader& header, const std::uint64_t& archiveId,
                                std::uint32_t volumeNumber, std::uint32_t extra);
// Stores and returns the Adler-32 of the header (a HeaderSize above 32 becomes 32).
std::uint32_t ComputeVolumeHeaderChecksum(TapeBackupVolumeHeader& header);
// Fields are kept as numbers and encoded little-endian, so there is nothing to swap.
inline TapeBackupVolumeHeader ToTapeByteOrder(const TapeBackupVolumeHeader& header) { return header; }

Common::Error CheckVolumeHeader(const TapeBackupVolumeHeader& header);
// Reads one header (or a legacy one, converted) from the file's position.
Common::Error FromTapeBackupVolumeHeader(ri_file& file, TapeBackupVolumeHeader& header);
Common::Error ReadVolumeHeader(ri_file* file, TapeBackupVolumeHeader& header, bool acceptFlagged);
// The file holds the data of one volume, which must end with a footer of
// `volumeNumber` entries belonging to this archive and volume.
Common::Error ReadVolumeFooter(ri_file* file, const std::uint64_t& archiveId, std::uint32_t volumeRandom,
                               std::uint32_t volumeNumber, VolumeTable& table);

}  // namespace backupmedia
