/*
 * Carries out the open-file operations of the POSIX layer on one descriptor. Read and Write loop
 * through TransferAll until the whole request has moved. The seeks go straight to lseek, and the
 * range locks go through DoLockFileHandle and the descriptor registry. Read, Write, Flush,
 * Truncate and the lock calls do nothing once the file holds an error, but the seeks run
 * regardless. The destructor hands the descriptor back to the registry.
 */
#include "core/file/unix/posixsp/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/message_ids.h"
#include "core/common/safe_assert.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/include/file/file_error_kinds.h"
#include "core/linex/descriptor_registry.h"

// The object owns the descriptor from here on; only the destructor releases it.
posix_file::posix_file(int descriptor, bool lockRanges) noexcept
    : descriptor_(descriptor), lockRanges_(lockRanges) {}

posix_file::~posix_file() {
    // The registry drops this descriptor's locks (the whole-file lock of the
    // open among them) and closes or parks it.
    LinuxExClose(descriptor_);
}

namespace {

// Repeats `transfer` (offset, wanted) on the rest of a `size`-byte buffer until
// all of it has moved, the end is reached (0) or the call fails. Interruptions
// by a signal are resumed: they are no failure of the file. Returns the bytes
// moved; `failure` receives the errno of a failure, 0 otherwise.
template <typename Transfer>
std::uint32_t TransferAll(std::uint32_t size, int& failure, Transfer transfer) {
    failure = 0;
    std::uint32_t done = 0;
    // Short transfers are resumed: a read of 100 bytes returning 60 and then 40 yields 100, while
    // 60 and then 0 yields 60 at the end of the file.
    while (done < size) {
        const std::uint32_t wanted = size - done;
        const ssize_t result = transfer(done, wanted);
        if (result < 0) {
            // The same offset is tried again, so no byte is skipped or repeated.
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        if (result == 0) break;
        if (static_cast<std::uint64_t>(result) > wanted) {
            SafeAssertFailed("rr <= Size", __FILE__, __LINE__);
            return size;
        }
        done += static_cast<std::uint32_t>(result);
    }
    return done;
}

}  // namespace

void posix_file::Read(void* buffer, std::uint32_t size, std::uint32_t* count) {
    *count = 0;
    if (HasFailed() || size == 0) return;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int failure = 0;
    *count = TransferAll(size, failure, [&](std::uint32_t offset, std::uint32_t wanted) {
        return ::read(descriptor_, bytes + offset, wanted);
    });
    if (failure != 0) {
        // The saved errno is put back so the error is built from the failing call, not from
        // anything since; the bytes moved before it still go back in the count.
        errno = failure;
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kReadError));
    }
}

void posix_file::Write(const void* buffer, std::uint32_t size, std::uint32_t* count) {
    *count = 0;
    if (HasFailed() || size == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    int failure = 0;
    *count = TransferAll(size, failure, [&](std::uint32_t offset, std::uint32_t wanted) {
        return ::write(descriptor_, bytes + offset, wanted);
    });
    // A full disk or the file-size limit is no failure: the short count tells
    // the caller that no more could be written.
    if (failure != 0 && failure != EFBIG && failure != ENOSPC) {
        errno = failure;
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kWriteError));
    }
}

void posix_file::Flush() {
    if (HasFailed()) return;
    // fsync writes the file's data and metadata to the device before returning.
    if (::fsync(descriptor_) != 0)
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kWriteError));
}

void posix_file::Truncate(std::uint64_t size) {
    if (HasFailed()) return;
    // ftruncate leaves the file position where it was, even past the new end.
    if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0)
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kWriteError));
}

std::uint64_t posix_file::Seek(std::int64_t distance, int origin) {
    const off_t result = ::lseek(descriptor_, static_cast<off_t>(distance), origin);
    // Zero is returned on failure, which is also a valid position, so callers must look at the
    // error.
    if (result == static_cast<off_t>(-1)) {
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kSeekError));
        return 0;
    }
    return static_cast<std::uint64_t>(result);
}

std::uint64_t posix_file::Seek(std::uint64_t position) {
    return Seek(static_cast<std::int64_t>(position), SEEK_SET);
}

std::uint64_t posix_file::SeekRel(std::int64_t distance) { return Seek(distance, SEEK_CUR); }

std::uint64_t posix_file::SeekEnd(std::int64_t distanceFromEnd) {
    const off_t result = ::lseek(descriptor_, static_cast<off_t>(distanceFromEnd), SEEK_END);
    if (result != static_cast<off_t>(-1)) return static_cast<std::uint64_t>(result);
    const int seekErrno = errno;
    // The error is recorded before the fallback, so any failure other than EBADF returns with it
    // held.
    SetLastError(MakePosixFileError(POSIX_FILE_ERROR_SITE("Seek"), FileErrors::kSeekError));
    if (seekErrno != EBADF) return 0;
    // Some descriptors refuse SEEK_END but still know their size.
    struct stat status;
    if (::fstat(descriptor_, &status) != 0) {
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kSeekError));
        return 0;
    }
    // A successful fstat withdraws the seek error before seeking to an absolute position.
    ClearLastError();
    // Unsigned wrap-around gives the sum: a size of 500 and a distance of -100 lead to position
    // 400.
    return Seek(static_cast<std::uint64_t>(status.st_size) + static_cast<std::uint64_t>(distanceFromEnd));
}

void posix_file::LockShared(std::uint64_t offset, std::uint64_t length, bool wait) {
    // Without lockRanges these calls return without doing anything, because the open already holds
    // a whole-file lock.
    if (HasFailed() || !lockRanges_) return;
    SetLastError(DoLockFileHandle(true, descriptor_, false, wait, offset, length));
}

void posix_file::LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait) {
    if (HasFailed() || !lockRanges_) return;
    SetLastError(DoLockFileHandle(true, descriptor_, true, wait, offset, length));
}

void posix_file::Unlock(std::uint64_t offset, std::uint64_t length) {
    if (HasFailed() || !lockRanges_) return;
    SetLastError(DoLockFileHandle(false, descriptor_, false, false, offset, length));
}

Common::Error DoLockFileHandle(bool lock, int descriptor, bool exclusive, bool wait,
                               std::uint64_t offset, std::uint64_t length) {
    struct flock64 record = {};
    // Unlocking ignores `exclusive`; locking picks a write lock for exclusive use and a read lock
    // otherwise.
    record.l_type = !lock ? F_UNLCK : exclusive ? F_WRLCK : F_RDLCK;
    record.l_whence = SEEK_SET;
    record.l_start = static_cast<off64_t>(offset);
    // A length of zero locks from the offset to the end of the file and any growth beyond it.
    record.l_len = static_cast<off64_t>(length);
    // With `wait` the call blocks until the range is free; without it a conflicting lock makes it
    // fail at once.
    if (LinuxExRangeLock(descriptor, wait ? F_SETLKW64 : F_SETLK64, &record) == 0)
        return Common::EmptyError();
    return MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kLockFailed);
}
