// The control requests of the POSIX directory: entry times, the device numbers
// of the nearest existing folder, the file-system type, and the backup and
// restore of one entry.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/common/message_ids.h"
#include "core/file/unix/posix_backup/posix_backup.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/file/unix/posixsp/posix_ioctl_helpers.h"
#include "core/include/file/file_error_kinds.h"
#include "core/include/file/ioctl.h"
#include "core/linex/fs_names.h"

namespace {

std::string WithSeparator(const std::string& path) { return path == "/" ? path : path + "/"; }

}  // namespace

void posix_dir::IOCTL(void* request) {
    switch (GetIoctlCode(request)) {
        case IoctlCodes::kSetEntryTimes: {
            const auto times = PosixIoctl::Load<EntryTimesRequest>(request);
            // The name is not tested here: a refused name leaves the path empty,
            // and lstat reports that.
            std::string path;
            GetPath(times.name, path);
            struct stat status;
            if (::lstat(path.c_str(), &status) != 0)
                return SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kReadError, path.c_str()));
            // utimes would follow the link and change its target.
            if (S_ISLNK(status.st_mode)) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
            const timeval values[2] = {PosixIoctl::MillisecondsToTimeval(times.accessTime),
                                       PosixIoctl::MillisecondsToTimeval(times.modificationTime)};
            if (::utimes(path.c_str(), values) != 0)
                return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kWriteError));
            return ClearLastError();
        }
        case IoctlCodes::kGetDeviceNumbers:
            return GetDeviceNumbers(request);
        case IoctlCodes::kGetFileSystemType: {
            const std::string path = WithSeparator(path_);
            struct statfs status;
            if (::statfs(path.c_str(), &status) != 0)
                return SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported, path.c_str()));
            auto answer = PosixIoctl::Load<FileSystemTypeRequest>(request);
            const char* name = GetFileSystemName(static_cast<std::int32_t>(status.f_type));
            std::uint32_t unit = 0;
            for (; name[unit] != 0 && unit + 1 < FileSystemTypeRequest::kNameUnits; ++unit)
                answer.name[unit] = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(name[unit])));
            answer.name[unit] = 0;
            return PosixIoctl::Store(request, answer);
        }
        case IoctlCodes::kBackupEntry: {
            const auto backup = PosixIoctl::Load<BackupRequest>(request);
            return SetLastError(PosixBackupEntry(*this, backup.identifier, backup));
        }
        case IoctlCodes::kRestoreEntry: {
            const auto restore = PosixIoctl::Load<RestoreRequest>(request);
            return SetLastError(PosixRestoreEntry(*this, restore.name, restore));
        }
        default:
            return rio_dir::IOCTL(request);
    }
}

void posix_dir::GetDeviceNumbers(void* request) {
    // A folder that does not exist yet will live on the file system of its
    // nearest existing ancestor.
    std::string path = WithSeparator(path_);
    for (;;) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0) {
            auto answer = PosixIoctl::Load<DeviceNumbersRequest>(request);
            answer.major = static_cast<std::uint32_t>(major(status.st_dev));
            answer.minor = static_cast<std::uint32_t>(minor(status.st_dev));
            answer.path = GetFullPath();
            PosixIoctl::Store(request, answer);
            return ClearLastError();
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return SetLastError(MakePosixFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported, path.c_str()));
        if (path.size() < 3) return SetLastError(MakeFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported));
        // Up to the parent of the last component, keeping its separator.
        const std::size_t parentEnd = path.rfind('/', path.size() - 3);
        if (parentEnd == std::string::npos) return SetLastError(MakeFileError(POSIX_FILE_ERROR_SITE("IOCTL"), FileErrors::kNotSupported));
        path.resize(parentEnd + 1);
    }
}
