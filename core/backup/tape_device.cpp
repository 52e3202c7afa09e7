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
#include "core/common/unit_site.h"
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

// Every error of this unit names a fixed line of its function, whatever line
// the statement sits on here.
constexpr Common::UnitWords kUnit{0xC41DEFBA, 0x28F4CFBD};

constexpr Common::ErrorSite Site(const char* function, std::uint32_t line) {
    return Common::UnitSite(kUnit, __FILE__, function, line);
}

// What a failing MTIOCTOP records: nothing when the kind is 0.
struct PreparedError {
    Common::ErrorSite site;
    FileError error;
};
constexpr PreparedError kIgnoreFailure{Common::ErrorSite{}, FileError{0, Msg::Success}};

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
                Record(Site("Open", 585), FileErrors::kDriveNotReady, saved);
            } else {
                Record(Site("Open", 589), FileErrors::kOpenError, saved);
            }
            return;
        }
        CallMTIOCTOP(MTSETDRVBUFFER, static_cast<std::uint32_t>(kDriverOptions),
                     {Site("Open", 594), FileErrors::kOpenError});
        // Drives that cannot switch compression off still write correct data.
        CallMTIOCTOP(MTCOMPRESSION, 0, kIgnoreFailure);
        if (HasFailed()) Close();
    }

    void Close() override {
        if (descriptor_ == -1) return;
        (void)Linex::DeviceNode::Close(descriptor_);
        descriptor_ = -1;
    }

    void SetPartition(std::uint32_t partition) override {
        CallMTIOCTOP(MTSETPART, partition, {Site("SetPartition", 625), FileErrors::kSeekError});
    }
    void Rewind() override {
        CallMTIOCTOP(MTREW, 0, {Site("Rewind", 630), FileErrors::kSeekError});
    }
    void SetBlockSize(std::uint32_t size) override {
        CallMTIOCTOP(MTSETBLK, size, {Site("SetBlockSize", 635), FileErrors::kSeekError});
    }
    void SetPosition(std::uint32_t block) override {
        CallMTIOCTOP(MTSEEK, block, {Site("SetPosition", 640), FileErrors::kSeekError});
    }
    void SeekToEndOfData() override {
        CallMTIOCTOP(MTEOM, 0, {Site("SeekToEndOfData", 655), FileErrors::kSeekError});
    }
    void ForwardSkipFileMarks(std::uint32_t count) override {
        CallMTIOCTOP(MTFSF, count, {Site("ForwardSkipFileMarks", 645), FileErrors::kEndOfFile});
    }
    void BackwardSkipFileMarks(std::uint32_t count) override {
        CallMTIOCTOP(MTBSF, count, {Site("BackwardSkipFileMarks", 650), FileErrors::kEndOfFile});
    }
    void FormatPartitions(std::uint32_t count) override {
        CallMTIOCTOP(MTMKPART, count, {Site("FormatPartitions", 660), FileErrors::kWriteError});
    }
    void WriteFileMarks(std::uint32_t count) override;
    void Eject() override { CallMTIOCTOP(MTOFFL, 0, kIgnoreFailure); }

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

    void Record(const Common::ErrorSite& site, FileError kind, int errnoValue) {
        Common::Error error = MakeFileError(site, kind);
        if (errnoValue != 0) Common::AddPosixError(error, errnoValue);
        SetLastError(error);
    }
    void RecordNotOpen(const Common::ErrorSite& site) { Record(site, FileErrors::kOpenError, 0); }
    // A driver setting the driver refused (IssueMTIOCTOP's errno).
    void RecordRefusal(int failure) {
        if (failure > 0) Record(Site("IOCTL", 770), FileErrors::kWriteError, failure);
    }

    // One MTIOCTOP: 0 when it succeeded, its errno when it failed, -1 when it
    // was not issued (the drive had failed already or is not open).
    int IssueMTIOCTOP(short operation, std::uint32_t count);
    void CallMTIOCTOP(short operation, std::uint32_t count, const PreparedError& prepared);
    // MTIOCGET's block size; false when the driver does not answer.
    bool GetDriverBlockSize(std::uint32_t* block);

    int descriptor_ = -1;
    TapeDeviceDescriptor device_;
    bool writeAccess_;
};

int OSTapeDrive::IssueMTIOCTOP(short operation, std::uint32_t count) {
    if (HasFailed()) return -1;
    if (descriptor_ == -1) {
        RecordNotOpen(Site("CallMTIOCTOP", 615));
        return -1;
    }
    mtop request{};
    request.mt_op = operation;
    request.mt_count = static_cast<int>(count);
    return Linex::DeviceNode::TapeOperation(descriptor_, &request) == 0 ? 0 : errno;
}

void OSTapeDrive::CallMTIOCTOP(short operation, std::uint32_t count, const PreparedError& prepared) {
    const int failure = IssueMTIOCTOP(operation, count);
    if (failure <= 0 || prepared.error.kind == 0) return;
    Record(prepared.site, prepared.error, failure);
}

void OSTapeDrive::WriteFileMarks(std::uint32_t count) {
    const int failure = IssueMTIOCTOP(MTWEOF, count);
    if (failure <= 0) return;
    // Only the driver's ENOSPC is the end of the medium; any other failure lost
    // the filemark and must not be mistaken for a full tape.
    Record(Site("WriteFileMarks", 665), failure == ENOSPC ? FileErrors::kDiskFull : FileErrors::kWriteError,
           failure);
}

std::uint32_t OSTapeDrive::GetPosition() {
    if (HasFailed()) return 0xFFFFFFFF;
    if (descriptor_ == -1) {
        RecordNotOpen(Site("GetPosition", 674));
        return 0xFFFFFFFF;
    }
    mtpos position{};
    if (Linex::DeviceNode::TapeGetPosition(descriptor_, &position) != 0) {
        Record(Site("GetPosition", 680), FileErrors::kSeekError, errno);
        return 0xFFFFFFFF;
    }
    return static_cast<std::uint32_t>(position.mt_blkno);
}

std::uint32_t OSTapeDrive::Read(void* buffer, std::uint32_t size, bool* filemark) {
    if (filemark != nullptr) *filemark = false;
    if (HasFailed()) return 0;
    if (descriptor_ == -1) {
        RecordNotOpen(Site("Read", 693));
        return 0;
    }
    const ssize_t got = Linex::DeviceNode::Read(descriptor_, buffer, size);
    if (got < 0) {
        Record(Site("Read", 699), FileErrors::kReadError, errno);
        return 0;
    }
    if (got > 0) return static_cast<std::uint32_t>(got);
    mtget status{};
    if (Linex::DeviceNode::TapeGetStatus(descriptor_, &status) != 0) {
        Record(Site("Read", 706), FileErrors::kReadError, errno);
        return 0;
    }
    const unsigned long general = static_cast<unsigned long>(status.mt_gstat);
    if ((general & (GMT_EOT(~0UL) | GMT_EOD(~0UL))) != 0) {
        Record(Site("Read", 708), FileErrors::kEndOfFile, 0);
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
                // The same end-of-file record a read that meets end of data keeps.
                Record(Site("Read", 708), FileErrors::kEndOfFile, 0);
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
        RecordNotOpen(Site("Write", 720));
        return 0;
    }
    const ssize_t put = Linex::DeviceNode::Write(descriptor_, buffer, size);
    if (put < 0) {
        const int saved = errno;
        if (saved == ENOSPC) {
            Record(Site("Write", 727), FileErrors::kDiskFull, 0);
        } else {
            Record(Site("Write", 729), FileErrors::kWriteError, saved);
        }
        return 0;
    }
    if (static_cast<std::uint32_t>(put) == size) return size;
    // A short write: the medium ended after the bytes that did reach it.
    Record(Site("Write", 733), FileErrors::kDiskFull, 0);
    return static_cast<std::uint32_t>(put);
}

bool OSTapeDrive::GetDriverBlockSize(std::uint32_t* block) {
    mtget status{};
    if (Linex::DeviceNode::TapeGetStatus(descriptor_, &status) != 0) return false;
    *block = static_cast<std::uint32_t>(static_cast<unsigned long>(status.mt_dsreg) & kBlockSizeMask);
    return true;
}

void OSTapeDrive::GetBlockLimits(std::uint32_t* minimum, std::uint32_t* maximum,
                                 std::uint32_t* preferred) {
    if (HasFailed() || minimum == nullptr || maximum == nullptr || preferred == nullptr) return;
    *minimum = kMinimumBlock;
    *maximum = kMaximumBlock;
    *preferred = kPreferredBlock;
    std::uint32_t block = 0;
    if (!GetDriverBlockSize(&block) || block == 0) return;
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
    case TapeIoctl::kGetDriverBlockSize: {
        std::uint32_t block = 0;
        if (descriptor_ != -1 && GetDriverBlockSize(&block)) record->parameter = block;
        return;
    }
    case TapeIoctl::kSetDriverOptions:
        if (descriptor_ != -1) {
            const auto options = static_cast<std::uint32_t>(record->parameter) & ~std::uint32_t{MT_ST_OPTIONS};
            RecordRefusal(IssueMTIOCTOP(MTSETDRVBUFFER, MT_ST_BOOLEANS | options));
        }
        return;
    case TapeIoctl::kSetCompression:
        if (descriptor_ != -1) RecordRefusal(IssueMTIOCTOP(MTCOMPRESSION, record->parameter != 0 ? 1 : 0));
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
