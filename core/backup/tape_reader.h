#pragma once
// backupmedia::TapeArchiveReader: an archive on tape as a random-access input
// file whose bytes are the archive stream, the data areas of all volumes in
// order. Opening analyses the tape in the drive (TapeArchiveInfo); bytes of
// another volume are asked for through the interaction object, or fail without one.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/backup/tape_archive_info.h"
#include "core/backup/tape_drive_delegate.h"
#include "core/include/file/file.h"

namespace backupmedia {

namespace ReaderIoctl {
inline constexpr std::uint32_t kSkipPadding = IoctlCode("SPDG");
inline constexpr std::uint32_t kSkipToNextFilemark = IoctlCode("STNF");
inline constexpr std::uint32_t kToSectionBoundary = IoctlCode("STNB");
inline constexpr std::uint32_t kGetVolumeBounds = IoctlCode("GVBN");
inline constexpr std::uint32_t kGetArchiveId = IoctlCode("GFTM");
inline constexpr std::uint32_t kGetMediaInfo = IoctlCode("GMIO");
}  // namespace ReaderIoctl

class TapeArchiveReader : public ri_file,
                          private virtual TapeDriveDelegate,
                          private virtual CallbackHolder {
public:
    TapeArchiveReader(std::shared_ptr<TapeDrive> drive, std::unique_ptr<TapeInteraction> interaction,
                      const TapeArchiveInfo& info);
    ~TapeArchiveReader() override = default;

    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override;
    std::uint64_t Size() override;
    std::uint64_t Seek(std::uint64_t position) override;
    std::uint64_t SeekRel(std::int64_t distance) override;
    std::uint64_t SeekEnd(std::int64_t distanceFromEnd) override;
    void IOCTL(void* request) override;

private:
    // The drive's own transfers stay reachable inside, beside the file interface's.
    using TapeDriveDelegate::Read;
    std::uint32_t FindVolumeIndex(std::uint64_t offset) const;
    std::uint32_t ReadWithRetry(unsigned char* buffer, std::uint64_t offset, std::uint32_t length);
    bool AskReadRetry();
    std::uint32_t ReadFromDrive(unsigned char* buffer, std::uint64_t offset, std::uint32_t length);
    std::uint32_t ReadDirect(unsigned char* destination, std::uint32_t remaining, std::uint32_t& block,
                             bool& filemark);
    void OpenVolume(std::uint32_t index);
    void GenerateReadCallback(std::uint32_t index);
    void ProcessCallbackResult(TapeInteraction& record);
    void AdjustPosition();
    void PositionTape(std::uint32_t block);
    void SkipPadding();
    void SkipToNextFilemark();
    void MoveToSectionBoundary(const TapeIoctlRequest& request);

    std::uint32_t blockSize_ = 0;
    std::uint64_t archiveId_ = 0;
    std::int64_t readPosition_ = 0;
    std::uint32_t volumeCount_ = 0;
    std::vector<std::uint64_t> volumeStarts_;  // S[0] ... S[N]
    std::vector<std::uint32_t> volumeRandoms_;
    std::uint32_t currentVolume_ = 0;
    std::uint32_t dataOffset_ = 0;
    std::uint32_t tapePosition_ = 0xFFFFFFFF;
    std::uint32_t cachedBlock_ = 0xFFFFFFFF;
    std::vector<unsigned char> blockBuffer_;
    std::uint32_t endPosition_ = 0;
    std::uint32_t maximumRead_ = 0;
    std::vector<std::uint64_t> sectionBoundaries_;
};

// Analyses the tape (or takes `mediaInfo` when given) and opens the archive on
// it. On failure the error goes to `error` and null returns.
std::unique_ptr<TapeArchiveReader> OpenTapeArchiveReader(std::shared_ptr<TapeDrive> drive,
                                                         std::unique_ptr<TapeInteraction> interaction,
                                                         Common::Error* error, const TapeMediaInfo* mediaInfo);

}  // namespace backupmedia
