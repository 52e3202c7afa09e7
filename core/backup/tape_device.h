#pragma once
// backupmedia::TapeDrive: one tape drive seen as a sequential block device, and
// OSTapeDrive, its implementation over the Linux SCSI tape driver. Like every
// object of the file family a drive never throws: a failure is kept in the
// object, and while it holds one every operation returns at once with its
// failure value (0, 0xFFFFFFFF or nothing).
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/file_object.h"
#include "core/include/file/ioctl.h"

namespace backupmedia {

class TapeDrive : public virtual file_object {
public:
    ~TapeDrive() override = default;

    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetPartition(std::uint32_t partition) = 0;
    virtual void Rewind() = 0;
    // 0 selects variable-length blocks.
    virtual void SetBlockSize(std::uint32_t size) = 0;
    // 0xFFFFFFFF on failure.
    virtual std::uint32_t GetPosition() = 0;
    virtual void SetPosition(std::uint32_t block) = 0;
    virtual void SeekToEndOfData() = 0;
    virtual void ForwardSkipFileMarks(std::uint32_t count) = 0;
    virtual void BackwardSkipFileMarks(std::uint32_t count) = 0;
    // One block of at most `size` bytes. A filemark reads as 0 bytes, no error
    // and *filemark true; the end of the data as 0 bytes and 0x40002.
    virtual std::uint32_t Read(void* buffer, std::uint32_t size, bool* filemark) = 0;
    // The block size of the data at the beginning of the tape; leaves the drive
    // in that block size.
    virtual std::uint32_t DetectBlockSize(void* buffer, std::uint32_t size, bool* filemark) = 0;
    virtual void FormatPartitions(std::uint32_t count) = 0;
    // One block; a short count means the end of the medium (0x40004 recorded).
    virtual std::uint32_t Write(const void* buffer, std::uint32_t size) = 0;
    virtual void WriteFileMarks(std::uint32_t count) = 0;
    virtual void Eject() = 0;
    virtual void GetBlockLimits(std::uint32_t* minimum, std::uint32_t* maximum,
                                std::uint32_t* preferred) = 0;
};

// The caller's description of the tape node, carried whole as 400 bytes.
struct TapeDeviceDescriptor {
    std::uint32_t type;     // not read by the drive
    char path[356];         // NUL-terminated, passed to open unchanged
    std::uint8_t flag;      // not read by the drive
    std::uint8_t rest[39];  // carried unchanged
};
static_assert(sizeof(TapeDeviceDescriptor) == 400);

// The control record of the tape drive and the tape archive: a code, one
// pointer-sized parameter word, and the fields of the longer form used by some
// archive codes.
struct TapeIoctlRequest {
    std::uint32_t code = 0;
    std::uintptr_t parameter = 0;
    std::uint32_t size = 0;
    std::uint64_t value = 0;
    std::uint32_t count = 0;
    std::uint8_t flag = 0;
};

namespace TapeIoctl {
inline constexpr std::uint32_t kGetDeviceDescriptor = IoctlCode("GTRI");
inline constexpr std::uint32_t kEject = IoctlCode("EJCT");
inline constexpr std::uint32_t kReopenOnDescriptor = IoctlCode("ROTD");
// The tape driver's current block size (0: variable blocks) into the parameter
// word; left as it was when the drive is not open or the driver does not tell.
// Never records an error.
inline constexpr std::uint32_t kGetDriverBlockSize = IoctlCode("GDBS");
// Every boolean option of the tape driver (MTSETDRVBUFFER, MT_ST_BOOLEANS) as
// the MT_ST_* bits of the parameter word say, and the drive's compression
// (MTCOMPRESSION; the parameter word 0 switches it off). Both are taken only
// by an open drive that holds no error; a closed drive ignores them, and a
// driver that refuses one leaves the file family's write error with its errno.
inline constexpr std::uint32_t kSetDriverOptions = IoctlCode("SDOP");
inline constexpr std::uint32_t kSetCompression = IoctlCode("SCMP");
}  // namespace TapeIoctl

// A closed drive over the node that `descriptor` names; the caller opens it.
std::unique_ptr<TapeDrive> CreateOSTapeDrive(const TapeDeviceDescriptor* descriptor,
                                             bool writeAccess);

// Whether the first errno record of the chain carries EIO.
bool IsEioError(const Common::Error& error) noexcept;

}  // namespace backupmedia
