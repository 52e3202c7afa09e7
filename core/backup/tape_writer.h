#pragma once
// backupmedia::TapeArchiveWriter: a tape drive as an output file. The caller
// writes a byte stream and closes sections of it with Flush; the writer cuts the
// stream into fixed-size blocks, starts every tape (volume) with a volume header,
// ends every Flush with zero bytes, a volume footer and a filemark, and when a
// tape fills up continues on the next one. Questions to the user go to the
// optional interaction object; without one the writer uses the tape in the drive.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/backup/archive_struct_helper.h"
#include "core/backup/tape_drive_delegate.h"
#include "core/include/file/file.h"

namespace backupmedia {

namespace WriterIoctl {
inline constexpr std::uint32_t kEarlierVolumeCheckOff = IoctlCode("SMHD");
inline constexpr std::uint32_t kTakePadding = IoctlCode("WPAD");  // write_padding_ioctl
inline constexpr std::uint32_t kGetVolumeHeader = IoctlCode("GMHD");
inline constexpr std::uint32_t kGetMediaInfo = IoctlCode("GMIO");
inline constexpr std::uint32_t kSetMounted = IoctlCode("SPLT");
}  // namespace WriterIoctl

// Interaction request kinds of the writer and the reader.
namespace InteractionRequest {
inline constexpr std::uint32_t kRetryOrConfirm = 1;
inline constexpr std::uint32_t kMountTape = 2;
inline constexpr std::uint32_t kVolumeFull = 3;
inline constexpr std::uint32_t kTapeAccepted = 5;
inline constexpr std::uint32_t kResuming = 6;
}  // namespace InteractionRequest

class TapeArchiveWriter : public rio_file,
                          private virtual TapeDriveDelegate,
                          private virtual CallbackHolder {
public:
    TapeArchiveWriter(std::shared_ptr<TapeDrive> drive, std::unique_ptr<TapeInteraction> interaction,
                      bool mounted, const std::uint32_t* blockSizePair);
    ~TapeArchiveWriter() override = default;

    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override;
    void Write(const void* buffer, std::uint32_t size, std::uint32_t* count) override;
    void Flush() override;
    void IOCTL(void* request) override;
    std::uint64_t Seek(std::uint64_t position) override;
    std::uint64_t SeekRel(std::int64_t distance) override;
    std::uint64_t SeekEnd(std::int64_t distanceFromEnd) override;
    void Truncate(std::uint64_t size) override;

private:
    // The drive's own transfers stay reachable inside, beside the file interface's.
    using TapeDriveDelegate::Read;
    using TapeDriveDelegate::Write;
    struct TapeIdentity {
        std::uint64_t archiveId = 0;
        std::uint32_t volumeRandom = 0;
        std::uint32_t volumeNumber = 0;
    };

    void SetupBlockLimits();
    void CheckInsertedTape();
    void ReportTapeAccepted(const TapeIdentity& identity);
    void MountTape();
    bool InvokeInteraction();
    std::uint32_t WriteToDrive(const unsigned char* buffer, std::uint32_t length);
    void FlushCache(const Common::Error& pending);
    void StartNextVolume();
    bool AppendToCache(const unsigned char* bytes, std::uint32_t length, const Common::Error& pending);
    void PrepareVolumeHeader(std::uint32_t volumeNumber);
    // Records `error` at the fixed line of `function` in this unit.
    void RecordError(const char* function, std::uint32_t line, FileError error);
    bool RefuseSeek(std::int64_t distance, const char* function, std::uint32_t line);
    // Fills the interaction record for a request of this writer's current volume.
    TapeInteraction& BeginRequest(std::uint32_t request, bool answerExpected);

    std::uint32_t blockSizeInUse_ = 0;
    VolumeTable volumeTable_;
    TapeBackupVolumeHeader header_;
    unsigned char headerBytes_[kVolumeHeaderSize] = {};
    std::uint64_t archiveId_ = 0;
    std::uint32_t cacheCapacity_ = 0;
    std::unique_ptr<unsigned char[]> cache_;
    std::uint32_t cacheFill_ = 0;
    std::uint64_t bytesOnVolume_ = 0;
    std::uint32_t resumePosition_ = 0;
    bool mounted_ = false;
    bool failed_ = false;
    std::uint32_t padding_ = 0;
    bool earlierVolumeCheckOff_ = false;
    std::uint32_t blockSize_ = 0;
    std::uint32_t transferSize_ = 0;
    std::uint32_t callerTransferSize_ = 0;
    std::uint32_t callerBlockSize_ = 0;
    // The first block of a written tape the user chose to write over, and what it held.
    std::vector<unsigned char> overwriteBlock_;
    bool overwriteChosen_ = false;
    TapeIdentity overwriteIdentity_;
    std::vector<unsigned char> workBuffer_;
};

// The drive is opened and its limits read; `blockSizePair` is {transfer size,
// block size} or null. On failure the error goes to `error` and null returns.
std::unique_ptr<TapeArchiveWriter> CreateTapeArchiveWriter(std::shared_ptr<TapeDrive> drive,
                                                           std::unique_ptr<TapeInteraction> interaction,
                                                           bool mounted, Common::Error* error,
                                                           const std::uint32_t* blockSizePair);

}  // namespace backupmedia
