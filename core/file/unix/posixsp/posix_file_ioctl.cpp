// The control requests of the POSIX file: inode flags, times, freeing ranges,
// raw control calls, append mode and the physical sector of the position.
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_file.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/file/unix/posixsp/posix_ioctl_helpers.h"
#include "core/include/file/file_error_kinds.h"
#include "core/include/file/ioctl.h"

namespace {

// Size in bytes of the sectors that GetPhysicalSector reports in.
constexpr std::uint64_t kSectorBytes = 512;
// Sector value meaning the position lies in a hole with no block behind it, which FIBMAP reports
// as block 0.
constexpr std::uint64_t kHoleSector = std::numeric_limits<std::uint64_t>::max();

// Most requests below report their failure as a write error, the flag read included, unless errno
// maps to a more specific kind.
Common::Error WriteFailure(const Common::ErrorSite& site) {
    return MakePosixFileError(site, FileErrors::kWriteError);
}

}  // namespace

void posix_file::IOCTL(void* request) {
    // A failure recorded earlier makes every request do nothing.
    if (HasFailed()) return;
    switch (GetIoctlCode(request)) {
        case IoctlCodes::kGetInodeFlags: {
            // The request is copied in whole, so its other fields survive when it is stored back.
            auto flags = PosixIoctl::Load<InodeFlagsRequest>(request);
            int value = 0;
            if (::ioctl(descriptor_, FS_IOC_GETFLAGS, &value) != 0) {
                SetLastError(WriteFailure(COMMON_ERROR_SITE));
                return;
            }
            flags.flags = static_cast<std::uint32_t>(value);
            PosixIoctl::Store(request, flags);
            return;
        }
        case IoctlCodes::kSetInodeFlags: {
            int value = static_cast<int>(PosixIoctl::Load<InodeFlagsRequest>(request).flags);
            if (::ioctl(descriptor_, FS_IOC_SETFLAGS, &value) != 0)
                SetLastError(WriteFailure(COMMON_ERROR_SITE));
            return;
        }
        case IoctlCodes::kSetFileTimes: {
            const auto times = PosixIoctl::Load<FileTimesRequest>(request);
            // futimes takes the access time first, then the modification time.
            const timeval values[2] = {PosixIoctl::MillisecondsToTimeval(times.accessTime),
                                       PosixIoctl::MillisecondsToTimeval(times.modificationTime)};
            if (::futimes(descriptor_, values) != 0) SetLastError(WriteFailure(COMMON_ERROR_SITE));
            return;
        }
        case IoctlCodes::kFreeRange: {
            const auto range = PosixIoctl::Load<FreeRangeRequest>(request);
            int result;
            do {
                // Punching with KEEP_SIZE frees the blocks of the range but leaves the file length
                // as it was; the call is repeated while a signal interrupts it.
                result = ::fallocate(descriptor_, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE,
                                     static_cast<off_t>(range.offset), static_cast<off_t>(range.length));
            } while (result != 0 && errno == EINTR);
            if (result != 0) SetLastError(WriteFailure(COMMON_ERROR_SITE));
            return;
        }
        case IoctlCodes::kRawControl: {
            // The caller reads the outcome from the request; the object stays as it is.
            auto control = PosixIoctl::Load<RawControlRequest>(request);
            control.result = ::ioctl(descriptor_, static_cast<unsigned long>(control.command),
                                     static_cast<unsigned long>(control.argument));
            // errorNumber is written only on failure; on success it keeps whatever the caller put
            // there.
            if (control.result != 0) control.errorNumber = errno;
            PosixIoctl::Store(request, control);
            return;
        }
        case IoctlCodes::kSetAppendMode: {
            const int flags = ::fcntl(descriptor_, F_GETFL);
            // The current status flags are read first, so adding O_APPEND keeps them. Unlike
            // WriteFailure, this error's kind is not remapped by errno.
            if (flags == -1 || ::fcntl(descriptor_, F_SETFL, flags | O_APPEND) == -1) {
                const int savedErrno = errno;
                Common::Error error(COMMON_ERROR_SITE, FileErrors::kWriteError);
                Common::AddPosixError(error, savedErrno);
                SetLastError(error);
            }
            return;
        }
        case IoctlCodes::kGetPhysicalSector:
            GetPhysicalSector(request);
            return;
        default:
            // Codes not handled here go to the base class.
            rio_file::IOCTL(request);
            return;
    }
}

void posix_file::GetPhysicalSector(void* request) {
    // Copied in first; sector, sectorsLeft and both reserved fields are filled below.
    auto answer = PosixIoctl::Load<PhysicalSectorRequest>(request);
    int blockBytes = 0;
    if (::ioctl(descriptor_, FIGETBSZ, &blockBytes) != 0) {
        SetLastError(MakePosixFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported));
        return;
    }
    // A 4096-byte block gives 8 sectors; a non-positive size or one below 512 gives 0.
    const std::uint64_t sectorsPerBlock = blockBytes > 0 ? static_cast<std::uint64_t>(blockBytes) / kSectorBytes : 0;
    if (sectorsPerBlock == 0) {
        // Blocks smaller than a sector cannot be expressed in sectors.
        SetLastError(MakeFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported));
        return;
    }
    // Reads the current position without moving it.
    const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
    if (position == static_cast<off_t>(-1)) {
        SetLastError(MakePosixFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported));
        return;
    }
    // Example: position 10000 with 4096-byte blocks is sector 19, logical block 2, and sector 3
    // within that block.
    const std::uint64_t sectorIndex = static_cast<std::uint64_t>(position) / kSectorBytes;
    const std::uint64_t logicalBlock = sectorIndex / sectorsPerBlock;
    const std::uint64_t sectorInBlock = sectorIndex % sectorsPerBlock;
    // FIBMAP speaks in int block numbers; a block beyond that is out of its reach.
    if (logicalBlock > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        SetLastError(MakeFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported));
        return;
    }
    int block = static_cast<int>(logicalBlock);
    if (::ioctl(descriptor_, FIBMAP, &block) != 0) {
        SetLastError(MakePosixFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported));
        return;
    }
    // Block 0 means nothing is mapped. Otherwise the block is scaled to sectors and the offset
    // inside it added: physical block 100 in the example gives sector 803, with 5 sectors left in
    // the block.
    answer.sector = block == 0 ? kHoleSector
                               : static_cast<std::uint64_t>(static_cast<unsigned int>(block)) * sectorsPerBlock +
                                     sectorInBlock;
    answer.sectorsLeft = static_cast<std::uint32_t>(sectorsPerBlock - sectorInBlock);
    answer.reservedWord = 0;
    answer.reservedByte = 0;
    PosixIoctl::Store(request, answer);
}
