/*
 * Forwards each drive operation of a delegate to the one shared drive and moves the error the
 * drive recorded into the delegate. Forward is the single path: it returns the given failure value
 * without touching the drive while the delegate holds an error, and otherwise runs the call and
 * takes the drive's error, empty on success. Operations without a result go through it by
 * returning an empty struct. The file also holds the error-kind tests, the splicing of error
 * chains and the reset of the interaction record.
 */
#include "core/backup/tape_drive_delegate.h"

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {

// A drive that has already failed hands its error over here, so the delegate starts out failed and
// the drive starts out clean.
TapeDriveDelegate::TapeDriveDelegate(std::shared_ptr<TapeDrive> drive) : drive_(std::move(drive)) {
    if (!drive_) {
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kInvalidUsage));
        return;
    }
    if (drive_->HasFailed()) SetLastError(drive_->TakeLastError());
}

template <typename Result, typename Operation>
Result TapeDriveDelegate::Forward(Result failure, Operation operation) {
    if (HasFailed()) return failure;
    Result result = operation(*drive_);
    // The error is taken even after a success. A drive error is thus never left on the shared
    // drive for a later call, and the delegate's own error is replaced, becoming empty when the
    // drive succeeded.
    SetLastError(drive_->TakeLastError());
    return result;
}

namespace {
// Lets operations without a result go through the same forwarding path.
struct NoResult {};
}  // namespace

#define FORWARD_VOID(call)                                  \
    Forward(NoResult{}, [&](TapeDrive& drive) {             \
        drive.call;                                         \
        return NoResult{};                                  \
    })

void TapeDriveDelegate::Open() { FORWARD_VOID(Open()); }
// Close bypasses Forward: it reaches the drive even while the delegate holds a failure, and it
// does not move the drive's error into the delegate.
void TapeDriveDelegate::Close() {
    if (drive_) drive_->Close();
}
void TapeDriveDelegate::SetPartition(std::uint32_t partition) { FORWARD_VOID(SetPartition(partition)); }
void TapeDriveDelegate::Rewind() { FORWARD_VOID(Rewind()); }
void TapeDriveDelegate::SetBlockSize(std::uint32_t size) { FORWARD_VOID(SetBlockSize(size)); }
void TapeDriveDelegate::SetPosition(std::uint32_t block) { FORWARD_VOID(SetPosition(block)); }
void TapeDriveDelegate::SeekToEndOfData() { FORWARD_VOID(SeekToEndOfData()); }
void TapeDriveDelegate::ForwardSkipFileMarks(std::uint32_t count) { FORWARD_VOID(ForwardSkipFileMarks(count)); }
void TapeDriveDelegate::BackwardSkipFileMarks(std::uint32_t count) {
    FORWARD_VOID(BackwardSkipFileMarks(count));
}
void TapeDriveDelegate::FormatPartitions(std::uint32_t count) { FORWARD_VOID(FormatPartitions(count)); }
void TapeDriveDelegate::WriteFileMarks(std::uint32_t count) { FORWARD_VOID(WriteFileMarks(count)); }
void TapeDriveDelegate::Eject() { FORWARD_VOID(Eject()); }
void TapeDriveDelegate::GetBlockLimits(std::uint32_t* minimum, std::uint32_t* maximum,
                                       std::uint32_t* preferred) {
    FORWARD_VOID(GetBlockLimits(minimum, maximum, preferred));
}
void TapeDriveDelegate::IOCTL(void* request) { FORWARD_VOID(IOCTL(request)); }

#undef FORWARD_VOID

std::uint32_t TapeDriveDelegate::GetPosition() {
    return Forward(std::uint32_t{0xFFFFFFFF}, [](TapeDrive& drive) { return drive.GetPosition(); });
}

std::uint32_t TapeDriveDelegate::Read(void* buffer, std::uint32_t size, bool* filemark) {
    // The flag is cleared before Forward, so a caller sees false also when Forward skips the drive
    // because the delegate has already failed.
    if (filemark != nullptr) *filemark = false;
    return Forward(std::uint32_t{0}, [&](TapeDrive& drive) { return drive.Read(buffer, size, filemark); });
}

std::uint32_t TapeDriveDelegate::DetectBlockSize(void* buffer, std::uint32_t size, bool* filemark) {
    if (filemark != nullptr) *filemark = false;
    return Forward(std::uint32_t{0},
                   [&](TapeDrive& drive) { return drive.DetectBlockSize(buffer, size, filemark); });
}

std::uint32_t TapeDriveDelegate::Write(const void* buffer, std::uint32_t size) {
    return Forward(std::uint32_t{0}, [&](TapeDrive& drive) { return drive.Write(buffer, size); });
}

bool IsBlankTapeError(Common::ErrorKind kind) noexcept {
    return kind == FileErrors::kReadError || kind == FileErrors::kEndOfFile || kind == FileErrors::kSeekError;
}

bool IsOutOfMemoryError(Common::ErrorKind kind) noexcept {
    return kind == FileErrors::kNotEnoughMemory || kind == Common::kOutOfMemoryKind;
}

// Only the records after previous's head are kept: for a chain A, B, C the result is head, then B,
// then C. A previous without a chain, or with a single record, yields head unchanged.
Common::Error ReplaceErrorHead(const Common::Error& previous, Common::Error head) noexcept {
    if (previous.chain != nullptr && previous.chain->next != nullptr) {
        head.SetReason(Common::Error::Adopt(Common::AddRecordReference(previous.chain->next)));
    }
    return head;
}

// Restores the member defaults (reading, request 1, no answer expected, empty error), so nothing
// from an earlier request carries into the next one.
void TapeInteraction::Reset(TapeInteraction& interaction) {
    interaction.Operation = 0;
    interaction.Request = 1;
    interaction.Error = Common::EmptyError();
    interaction.AnswerExpected = false;
    interaction.Answer = 0;
    interaction.VolumeNumber = 0;
    interaction.VolumeRandom = 0;
    interaction.ArchiveId = 0;
}

}  // namespace backupmedia
