#pragma once
// backupmedia::TapeArchiveInfo: the analysis of the tape in the drive before an
// archive is read back. Block 0 gives the volume header (block size, archive,
// volume); the last volume footer on the tape gives the volume table, hence the
// length of every volume. Saved media information can stand in for the scan.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/backup/archive_struct_helper.h"
#include "core/backup/tape_drive_delegate.h"
#include "core/common/unit_site.h"

namespace backupmedia {

// What the writer's "GMIO" reports, plus the largest direct read (0: no limit).
struct TapeMediaInfo {
    std::uint32_t EndPosition = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t MaximumRead = 0;
};

// Kind of the error that names a tape whose block 0 is no volume header of ours.
inline constexpr Common::ErrorKind kForeignTapeKind = 0x2870002;

// The analysis and the reader report their errors as one unit.
inline constexpr Common::UnitWords kTapeReaderUnit{0x2C28140F, 0xEE5BA586};

class TapeArchiveInfo : public TapeDriveDelegate {
public:
    // Opens the drive.
    explicit TapeArchiveInfo(std::shared_ptr<TapeDrive> drive);
    ~TapeArchiveInfo() override = default;

    void AnalyzeTape();
    void RestoreMediaInfo(const TapeMediaInfo& info);

    // Points where a derived class may look at what the analysis read; they
    // change nothing here. The first sees block 0 once its header was read
    // (position 0) and every accepted footer; the second sees every accepted
    // footer just before the first does. A footer comes with the tape position
    // it ends at and the blocks that hold it.
    virtual void ArchiveBlocksRead(std::uint32_t position, const unsigned char* bytes, std::uint32_t length) {
        (void)position, (void)bytes, (void)length;
    }
    virtual void FooterAccepted(std::uint32_t position, const unsigned char* bytes, std::uint32_t length) {
        (void)position, (void)bytes, (void)length;
    }

    TapeBackupVolumeHeader firstVolumeHeader;
    std::uint32_t blockSize = 0;
    std::uint32_t maximumRead = 0xFFFFFFFF;
    std::uint32_t endPosition = 0;
    VolumeTable volumeTable;
    // Archive offsets: the start of the analysed volume, then the stream length
    // each accepted footer describes, in tape order.
    std::vector<std::uint64_t> sectionBoundaries;

private:
    std::uint32_t ReadFooterData(std::uint32_t position, std::uint32_t count);
    bool ParseFooterBlock(std::uint32_t length, std::uint32_t position);
    void ReadHeaderFromBlock(std::uint32_t length);
    // The blocks that hold a footer's volume table and reversed header.
    std::uint32_t FooterBlocks() const;

    std::vector<unsigned char> buffer_;
};

}  // namespace backupmedia
