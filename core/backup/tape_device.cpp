// OSTapeDrive: the tape drive over the Linux SCSI tape driver. Every request is
// one MTIOCTOP, MTIOCGET or MTIOCPOS call or one read/write of the caller's size
// on the tape node, reached only through the device-node seam; nothing is
// buffered here, so the block size on tape is whatever the caller passes.
#include "core/backup/tape_device.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mtio.h>

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"
#include "core/linex/device_node.h"

namespace backupmedia {
namespace {

// Driver options set after every open; every boolean option not named here is
// cleared, so the drive behaves the same whatever the host configured before.
constexpr std::int32_t kDriverOptions =
    MT_ST_BOOLEANS | MT_ST_FAST_MTEOM | MT_ST_CAN_PARTITIONS | MT_ST_SCSI2LOGICAL;
static_assert(kDriverOptions == 0x10000C20);

constexpr std::uint32_t kMinimumBlock = 32;
constexpr std::uint32_t kMaximumBlock = 0x100000;
constexpr std::uint32_t kPreferredBlock = 0x10000;
constexpr std::uint32_t kBlockSizeMask = 0xFFFFFF;  // mt_dsreg: block size bits

// What a failing MTIOCTOP records: nothing when `kind` is 0.
struct PreparedError {
    Common::ErrorSite site;
    Common::ErrorKind kind;
    MessageId message;
};

class OSTapeDrive final : public TapeDrive {
public:
    OSTapeDrive(const TapeDeviceDescriptor* descriptor, bool writeAccess) noexcept
        : writeAccess_(writeAccess) {
        std::memset(&device_, 0, sizeof device_);
        if (descriptor != nullptr) std::memcpy(&device_, descriptor, sizeof device_);
        Terminate();
    }
    ~OSTapeDrive() override { Close(); }

    void Open() override {
        if (HasFailed() || descriptor_ != -1) return;
        descriptor_ = Linex::DeviceNode::Open(device_.path, writeAccess_ ? O_RDWR : O_RDONLY);
        if (descriptor_ == -1) {
            const int saved = errno;
            if (saved == ENOMEDIUM) {
                Record(COMMON_ERROR_SITE, FileErrors::kDriveNotReady, Msg::DriveNotReady, saved);
            } else {
                Record(COMMON_ERROR_SITE, FileErrors::kOpenError, Msg::FileOpenError, saved);
            }
            return;
        }
        CallMTIOCTOP(MTSETDRVBUFFER, static_cast<std::uint32_t>(kDriverOptions),
                     {COMMON_ERROR_SITE, FileErrors::kOpenError, Msg::FileOpenError});
        // Drives that cannot switch compression off still write correct data.
        CallMTIOCTOP(MTCOMPRESSION, 0, {COMMON_ERROR_SITE, 0, Msg::Success});
        if (HasFailed()) Close();
    }

    void Close() override {
        if (descriptor_ == -1) return;
        (void)Linex::DeviceNode::Close(descriptor_);
        descriptor_ = -1;
    }

    void SetPartition(std::uint32_t partition) override {
        CallMTIOCTOP(MTSETPART, partition, {COMMON_ERROR_SITE, FileErrors::kSeekError, Msg::FileSeekError});
    }
    void Rewind() override {
        CallMTIOCTOP(MTREW, 0, {COMMON_ERROR_SITE, FileErrors::kSeekError, Msg::FileSeekError});
    }
    void SetBlockSize(std::uint32_t size) override {
        CallMTIOCTOP(MTSETBLK, size, {COMMON_ERROR_SITE, FileErrors::kSeekError, Msg::FileSeekError});
    }
    void SetPosition(std::uint32_t block) override {
        CallMTIOCTOP(MTSEEK, block, {COMMON_ERROR_SITE, FileErrors::kSeekError, Msg::FileSeekError});
    }
    void SeekToEndOfData() override {
        CallMTIOCTOP(MTEOM, 0, {COMMON_ERROR_SITE, FileErrors::kSeekError, Msg::FileSeekError});
    }
    void ForwardSkipFileMarks(std::uint32_t count) override {
        CallMTIOCTOP(MTFSF, count, {COMMON_ERROR_SITE, FileErrors::kEndOfFile, Msg::FileEndReached});
    }
    void BackwardSkipFileMarks(std::uint32_t count) override {
        CallMTIOCTOP(MTBSF, count, {COMMON_ERROR_SITE, FileErrors::kEndOfFile, Msg::FileEndReached});
    }
    void FormatPartitions(std::uint32_t count) override {
        CallMTIOCTOP(MTMKPART, count, {COMMON_ERROR_SITE, FileErrors::kWriteError, Msg::FileWriteError});
    }
    void WriteFileMarks(std::uint32_t count) override;
    void Eject() override { CallMTIOCTOP(MTOFFL, 0, {COMMON_ERROR_SITE, 0, Msg::Success}); }

    std::uint32_t GetPosition() override;
    std::uint32_t Read(void* buffer, std::uint32_t size, bool* filemark) override;
    std::uint32_t DetectBlockSize(void* buffer, std::uint32_t size, bool* filemark) override;
    std::uint32_t Write(const void* buffer, std::uint32_t size) override;
    void GetBlockLimits(std::uint32_t* minimum, std::uint32_t* maximum,
                        std::uint32_t* preferred) override;
    void IOCTL(void* request) override;

private:
    // The path is handed to open as a C string: it must end inside the record.
    void Terminate() noexcept { device_.path[sizeof device_.path - 1] = '\0'; }

    void Record(const Common::ErrorSite& site, Common::ErrorKind kind, MessageId message,
                int errnoValue) {
        Common::Error error(site, kind, message);
        if (errnoValue != 0) Common::AddPosixError(error, errnoValue);
        SetLastError(error);
    }
    void RecordNotOpen(const Common::ErrorSite& site) {
        Record(site, FileErrors::kOpenError, Msg::FileOpenError, 0);
    }

    void CallMTIOCTOP(short operation, std::uint32_t count, const PreparedError& prepared);

    int descriptor_ = -1;
    TapeDeviceDescriptor device_;
    bool writeAccess_;
};

void OSTapeDrive::CallMTIOCTOP(short operation, std::uint32_t count, const PreparedError& prepared) {
    if (HasFailed()) return;
    if (descriptor_ == -1) {
        RecordNotOpen(COMMON_ERROR_SITE);
        return;
    }
    mtop request{};
    request.mt_op = operation;
    request.mt_count = static_cast<int>(count);
    if (Linex::DeviceNode::TapeOperation(descriptor_, &request) == 0) return;
    const int saved = errno;
    if (prepared.kind == 0) return;
    Record(prepared.site, prepared.kind, prepared.message, saved);
}

void OSTapeDrive::WriteFileMarks(std::uint32_t count) {
    if (HasFailed()) return;
    if (descriptor_ == -1) {
        RecordNotOpen(COMMON_ERROR_SITE);
        return;
    }
    mtop request{};
    request.mt_op = MTWEOF;
    request.mt_count = static_cast<int>(count);
    if (Linex::DeviceNode::TapeOperation(descriptor_, &request) == 0) return;
    const int saved = errno;
    // Only the driver's ENOSPC is the end of the medium; any other failure lost
    // the filemark and must not be mistaken for a full tape.
    if (saved == ENOSPC) {
        Record(COMMON_ERROR_SITE, FileErrors::kDiskFull, Msg::DiskFull, saved);
    } else {
        Record(COMMON_ERROR_SITE, FileErrors::kWriteError, Msg::FileWriteError, saved);
    }
}

std::uint32_t OSTapeDrive::GetPosition() {
    if (HasFailed()) return 0xFFFFFFFF;
    if (descriptor_ == -1) {
        RecordNotOpen(COMMON_ERROR_SITE);
        return 0xFFFFFFFF;
    }
    mtpos position{};
    if (Linex::DeviceNode::TapeGetPosition(descriptor_, &position) != 0) {
        Record(COMMON_ERROR_SITE, FileErrors::kSeekError, Msg::FileSeekError, errno);
        return 0xFFFFFFFF;
    }
    return static_cast<std::uint32_t>(position.mt_blkno);
}

std::uint32_t OSTapeDrive::Read(void* buffer, std::uint32_t size, bool* filemark) {
    if (filemark != nullptr) *filemark = false;
    if (HasFailed()) return 0;
    if (descriptor_ == -1) {
        RecordNotOpen(COMMON_ERROR_SITE);
        return 0;
    }
    const ssize_t got = Linex::DeviceNode::Read(descriptor_, buffer, size);
    if (got < 0) {
        Record(COMMON_ERROR_SITE, FileErrors::kReadError, Msg::FileReadError, errno);
        return 0;
    }
    if (got > 0) return static_cast<std::uint32_t>(got);
    mtget status{};
    if (Linex::DeviceNode::TapeGetStatus(descriptor_, &status) != 0) {
        Record(COMMON_ERROR_SITE, FileErrors::kReadError, Msg::FileReadError, errno);
        return 0;
    }
    const unsigned long general = static_cast<unsigned long>(status.mt_gstat);
    if ((general & (GMT_EOT(~0UL) | GMT_EOD(~0UL))) != 0) {
        Record(COMMON_ERROR_SITE, FileErrors::kEndOfFile, Msg::FileEndReached, 0);
        return 0;
    }
    if (filemark != nullptr) *filemark = true;
    return 0;
}

std::uint32_t OSTapeDrive::DetectBlockSize(void* buffer, std::uint32_t size, bool* filemark) {
    if (HasFailed()) return 0;
    SetBlockSize(0);
    Rewind();
    std::uint32_t got = Read(buffer, size, filemark);
    if (HasFailed()) {
        if (LastError().Kind() == FileErrors::kEndOfFile) return 0;
        // The variable-length read failed: try fixed blocks of size, size/2, ... 1.
        for (std::uint32_t tried = size; tried != 0; tried >>= 1) {
            ClearLastError();
            SetBlockSize(tried);
            Rewind();
            got = Read(buffer, tried, filemark);
            if (!HasFailed()) break;
        }
        // The tape driver answers a read at the end of data with EIO unless a
        // filemark came just before: when no block size read anything and the
        // head has not left the beginning, the tape holds no data.
        if (HasFailed() && IsEioError(LastError())) {
            const Common::Error readError = TakeLastError();
            const std::uint32_t position = GetPosition();
            ClearLastError();
            if (position == 0) {
                Record(COMMON_ERROR_SITE, FileErrors::kEndOfFile, Msg::FileEndReached, 0);
                return 0;
            }
            SetLastError(readError);
        }
    }
    SetBlockSize(got);
    return HasFailed() ? 0 : got;
}

std::uint32_t OSTapeDrive::Write(const void* buffer, std::uint32_t size) {
    if (HasFailed()) return 0;
    if (descriptor_ == -1) {
        RecordNotOpen(COMMON_ERROR_SITE);
        return 0;
    }
    const ssize_t put = Linex::DeviceNode::Write(descriptor_, buffer, size);
    if (put < 0) {
        const int saved = errno;
        if (saved == ENOSPC) {
            Record(COMMON_ERROR_SITE, FileErrors::kDiskFull, Msg::DiskFull, 0);
        } else {
            Record(COMMON_ERROR_SITE, FileErrors::kWriteError, Msg::FileWriteError, saved);
        }
        return 0;
    }
    if (static_cast<std::uint32_t>(put) == size) return size;
    // A short write: the medium ended after the bytes that did reach it.
    Record(COMMON_ERROR_SITE, FileErrors::kDiskFull, Msg::DiskFull, 0);
    return static_cast<std::uint32_t>(put);
}

void OSTapeDrive::GetBlockLimits(std::uint32_t* minimum, std::uint32_t* maximum,
                                 std::uint32_t* preferred) {
    if (HasFailed() || minimum == nullptr || maximum == nullptr || preferred == nullptr) return;
    *minimum = kMinimumBlock;
    *maximum = kMaximumBlock;
    *preferred = kPreferredBlock;
    mtget status{};
    if (Linex::DeviceNode::TapeGetStatus(descriptor_, &status) != 0) return;
    const std::uint32_t block =
        static_cast<std::uint32_t>(static_cast<unsigned long>(status.mt_dsreg) & kBlockSizeMask);
    if (block == 0) return;
    *preferred = block > kMaximumBlock ? kMaximumBlock : block < kPreferredBlock ? kPreferredBlock : block;
}

void OSTapeDrive::IOCTL(void* request) {
    if (request == nullptr) {
        file_object::IOCTL(request);
        return;
    }
    auto* record = static_cast<TapeIoctlRequest*>(request);
    switch (GetIoctlCode(request)) {
    case TapeIoctl::kGetDeviceDescriptor:
        record->parameter = reinterpret_cast<std::uintptr_t>(&device_);
        return;
    case TapeIoctl::kEject:
        Eject();
        return;
    case TapeIoctl::kReopenOnDescriptor:
        if (record->parameter == 0) return;
        Close();
        std::memcpy(&device_, reinterpret_cast<const void*>(record->parameter), sizeof device_);
        Terminate();
        Open();
        return;
    default:
        file_object::IOCTL(request);
    }
}

}  // namespace

std::unique_ptr<TapeDrive> CreateOSTapeDrive(const TapeDeviceDescriptor* descriptor, bool writeAccess) {
    return std::make_unique<OSTapeDrive>(descriptor, writeAccess);
}

bool IsEioError(const Common::Error& error) noexcept {
    for (const Common::ErrorRecord* record = error.chain; record != nullptr; record = record->next) {
        if (record->kind != Common::kPosixErrorKind) continue;
        return record->type->GetNumberField(record, "code") == EIO;
    }
    return false;
}

}  // namespace backupmedia
