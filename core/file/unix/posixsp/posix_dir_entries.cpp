// posix_dir: operations on named entries (remove, rename, create, permissions,
// links, device nodes) and the size of the file system. Each is one system call
// on the entry's path; a name that cannot be converted never reaches the system.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/common/message_ids.h"
#include "core/common/safe_assert.h"
#include "core/file/unix/posixsp/file_name_encoding.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// The mode of CreateDir when no attributes are given: owner read, write and search, group and
// others read and search, before mkdir applies the process umask.
constexpr mode_t kDefaultDirectoryMode = 0755;

// Turns a failed system call into a file error naming the path involved; the second path is passed
// only by the two-path operations (rename and links).
Common::Error Failed(const Common::ErrorSite& site, FileError failure, const std::string& path1,
                     const std::string* path2 = nullptr) {
    return MakePosixFileError(site, failure, path1.c_str(), path2 != nullptr ? path2->c_str() : nullptr);
}

// Maps an entry type to the file-type bits mknod needs; any type not listed here, within the range
// CreateDeviceNode accepts, yields S_IFREG, which makes a plain file.
mode_t FileTypeBits(std::uint32_t type) {
    switch (type) {
        case EntryTypes::kCharacterDevice: return S_IFCHR;
        case EntryTypes::kBlockDevice: return S_IFBLK;
        case EntryTypes::kFifo: return S_IFIFO;
        case EntryTypes::kSocket: return S_IFSOCK;
        default: return S_IFREG;
    }
}

}  // namespace

// unlink removes files and links only, so a folder fails here and needs RemoveDir. A name that
// cannot be converted is recorded without a path, because none exists to name.
void posix_dir::Remove(const char16_t* name) {
    std::string path;
    if (!GetPath(name, path)) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kDeleteError));
    if (::unlink(path.c_str()) != 0) return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kDeleteError, path));
    // Clearing on success makes the error show only this call's outcome, so an earlier failure
    // does not linger.
    ClearLastError();
}

// Both names are resolved in this folder before anything happens, so a refused name keeps rename
// from running; rename replaces an existing target.
void posix_dir::Rename(const char16_t* name, const char16_t* newName) {
    std::string oldPath;
    std::string newPath;
    if (!GetPath(name, oldPath) || !GetPath(newName, newPath))
        return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kRenameError));
    if (::rename(oldPath.c_str(), newPath.c_str()) != 0)
        return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kRenameError, oldPath, &newPath));
    ClearLastError();
}

void posix_dir::CreateDir(const char16_t* name, const access_record* attributes) {
    std::string path;
    if (!GetPath(name, path)) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCreateError));
    // Only the permission bits of the attributes are used; mkdir still masks them with the umask.
    const mode_t mode = attributes != nullptr ? static_cast<mode_t>(attributes->unixPermissions) : kDefaultDirectoryMode;
    if (::mkdir(path.c_str(), mode) != 0) return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kCreateError, path));
    ClearLastError();
}

// rmdir succeeds only on an empty folder.
void posix_dir::RemoveDir(const char16_t* name) {
    std::string path;
    if (!GetPath(name, path)) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kDeleteError));
    if (::rmdir(path.c_str()) != 0) return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kDeleteError, path));
    ClearLastError();
}

void posix_dir::SetAccessRights(const char16_t* name, const access_record* access) {
    if (access == nullptr) {
        // A caller fault: reported, and refused instead of read through.
        SafeAssertFailed("Access", __FILE__, __LINE__);
        return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kInvalidUsage));
    }
    // The outcome, including a refused name or a symbolic link, is the one SetUnixPermissions
    // records.
    SetUnixPermissions(name, access->unixPermissions);
}

void posix_dir::SetUnixOwner(const char16_t* name, std::uint32_t owner, std::uint32_t group) {
    std::string path;
    // A refused name is recorded as an open error, while a failing lchown is recorded as access
    // denied.
    if (!GetPath(name, path)) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError));
    // lchown: a symbolic link itself is changed, never its target.
    if (::lchown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0)
        return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kAccessDenied, path));
    ClearLastError();
}

void posix_dir::SetUnixPermissions(const char16_t* name, std::uint32_t mode) {
    std::string path;
    if (!GetPath(name, path)) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError));
    struct stat status;
    // lstat rather than stat, so the check below sees the link itself; a missing entry is recorded
    // as a read error.
    if (::lstat(path.c_str(), &status) != 0) return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kReadError, path));
    // chmod would follow the link and change its target.
    if (S_ISLNK(status.st_mode))
        return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kAccessDenied, path));
    ClearLastError();
}

void posix_dir::CreateDeviceNode(const char16_t* name, std::uint32_t type, std::uint32_t mode, std::uint32_t major,
                                 std::uint32_t minor) {
    std::string path;
    // The type is checked before any system call; any id above kSocket is refused.
    if (!GetPath(name, path) || type > EntryTypes::kSocket)
        return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCreateError));
    // The caller's file-type bits are cleared and replaced: a mode of 0100644 with type kFifo
    // becomes 0644 | S_IFIFO, so the type argument alone picks the kind of node.
    const mode_t nodeMode = (static_cast<mode_t>(mode) & ~static_cast<mode_t>(S_IFMT)) | FileTypeBits(type);
    // makedev packs major and minor into one device number.
    if (::mknod(path.c_str(), nodeMode, makedev(major, minor)) != 0)
        return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kCreateError, path));
    ClearLastError();
}

void posix_dir::CreateHardLink(const char16_t* name, const char16_t* target) {
    std::string linkPath;
    std::string targetPath;
    if (!GetPath(name, linkPath) || !GetPath(target, targetPath))
        return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCreateError));
    // link takes the existing entry first and the new name second, the reverse of this method's
    // parameters.
    if (::link(targetPath.c_str(), linkPath.c_str()) != 0)
        return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kCreateError, linkPath, &targetPath));
    ClearLastError();
}

void posix_dir::CreateSymLink(const char16_t* name, const char16_t* target) {
    std::string linkPath;
    if (!GetPath(name, linkPath)) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCreateError));
    // The target is stored as given: relative to the link, not to this directory.
    const std::string targetText = ToNativeName(target);
    // An empty native text is refused before symlink is called.
    if (targetText.empty()) return SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCreateError));
    if (::symlink(targetText.c_str(), linkPath.c_str()) != 0)
        return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kCreateError, linkPath, &targetText));
    ClearLastError();
}

// All three outputs are zeroed first, so a failure leaves zeros rather than the caller's old
// values.
void posix_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
    *total = 0;
    *free = 0;
    *available = 0;
    struct statfs status;
    if (::statfs(path_.c_str(), &status) != 0)
        return SetLastError(Failed(COMMON_ERROR_SITE, FileErrors::kReadError, path_));
    // A block size of zero is refused, because every size below is computed from it.
    if (status.f_bsize == 0)
        return SetLastError(MakeFilePathError(COMMON_ERROR_SITE, FileErrors::kReadError,
                                              path_.c_str()));
    // The sizes are block counts times block size: with 4096-byte blocks and 1000 blocks, total is
    // 4096000. Available leaves out the blocks that only privileged users may use, so it can be
    // below free.
    const auto blockBytes = static_cast<std::uint64_t>(status.f_bsize);
    *total = blockBytes * static_cast<std::uint64_t>(status.f_blocks);
    *free = blockBytes * static_cast<std::uint64_t>(status.f_bfree);
    *available = blockBytes * static_cast<std::uint64_t>(status.f_bavail);
    ClearLastError();
}
