// The common opener of the POSIX directory: every file of the POSIX layer is
// opened here.
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <new>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/file/unix/posixsp/posix_file.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/include/file/file_error_kinds.h"
#include "core/linex/descriptor_registry.h"

namespace {

std::atomic<bool> g_fileSizeSignalIgnored{false};

// From the first writable open on, a write beyond the file-size limit fails with
// EFBIG (a short count) instead of ending the process.
void IgnoreFileSizeSignal() {
    if (g_fileSizeSignalIgnored.load(std::memory_order_relaxed)) return;
    ::signal(SIGXFSZ, SIG_IGN);
    g_fileSizeSignalIgnored.store(true, std::memory_order_relaxed);
}

}  // namespace

posix_file* posix_dir::Open(const std::string& localPath, int flags, bool lockRanges, mode_t mode) {
    // Truncating before the whole-file lock is held would destroy the content of
    // a file that another opener has locked; it is done once the lock is ours.
    const bool truncateLater = !lockRanges && (flags & O_TRUNC) != 0;
    if (truncateLater) flags &= ~O_TRUNC;
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    if (writable) IgnoreFileSizeSignal();

    const int descriptor = GetDescriptor(localPath.c_str(), flags, mode);
    if (descriptor == -1) {
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kOpenError,
                                        localPath.c_str()));
        return nullptr;
    }
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) == -1) {
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kOpenError,
                                        localPath.c_str()));
        LinuxExClose(descriptor);
        return nullptr;
    }
    if (!lockRanges) {
        const Common::Error lockError = DoLockFileHandle(true, descriptor, writable, false, 0, 0);
        if (!lockError.IsEmpty()) {
            Common::Error error = MakeFileError(COMMON_ERROR_SITE, FileErrors::kAccessDenied);
            error.SetReason(lockError);
            SetLastError(error);
            LinuxExClose(descriptor);
            return nullptr;
        }
    }

    auto* file = new (std::nothrow) posix_file(descriptor, lockRanges);
    if (file == nullptr) {
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory));
        LinuxExClose(descriptor);
        return nullptr;
    }
    if (truncateLater) {
        file->Truncate(0);
        if (file->HasFailed()) {
            Common::Error error = MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kOpenError,
                                                     localPath.c_str());
            error.SetReason(file->TakeLastError());
            SetLastError(error);
            delete file;
            return nullptr;
        }
    }
    ClearLastError();
    return file;
}
