// The status-based queries of the POSIX iterators and the self iterator.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/file_name_encoding.h"
#include "core/file/unix/posixsp/posix_dir_iterators.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/file/unix/posixsp/posix_file_identifier.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// What the mode, owner and group queries give when the entry cannot be examined.
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
// The most link text read; the buffer has one extra byte for the terminator.
constexpr std::size_t kLinkTextBytes = 4095;
// st_blocks counts 512-byte units, whatever the file system's block size.
constexpr std::uint64_t kStatBlockBytes = 512;

// Truncates to whole milliseconds: 5 s and 1999999 ns give 5001.
std::int64_t Milliseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + static_cast<std::int64_t>(time.tv_nsec) / 1000000;
}

std::uint32_t EntryTypeOf(mode_t mode) {
    if (S_ISDIR(mode)) return EntryTypes::kDirectory;
    if (S_ISFIFO(mode)) return EntryTypes::kFifo;
    if (S_ISCHR(mode)) return EntryTypes::kCharacterDevice;
    if (S_ISBLK(mode)) return EntryTypes::kBlockDevice;
    if (S_ISLNK(mode)) return EntryTypes::kSymbolicLink;
    if (S_ISSOCK(mode)) return EntryTypes::kSocket;
    // Anything not matched above counts as a regular file.
    return EntryTypes::kRegularFile;
}

}  // namespace

// lstat describes a symbolic link itself, not its target.
void posix_dir::stat_iterator::DoStat(const std::string& localPath) {
    if (::lstat(localPath.c_str(), &status_) != 0) {
        statusValid_ = false;
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kReadError,
                                        localPath.c_str()));
        return;
    }
    ClearLastError();
    statusValid_ = true;
    // For a link, the path is kept for readlink, and the target cache is set to unread (0). In
    // that cache, -1 means unreadable and 1 means cached.
    if (S_ISLNK(status_.st_mode)) {
        entryPath_ = localPath;
        linkState_ = 0;
    }
}

// Every status query goes through StatFile; once a failure is recorded, each query returns its
// fallback value.
bool posix_dir::stat_iterator::Refresh() {
    StatFile();
    return !HasFailed();
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
    const char* nativeName = GetNativeName();
    if (nativeName == nullptr) return nullptr;
    // Fills nameCache_ so the converted name is stored next to the key, which is the native name
    // with its terminator.
    GetName();
    return the_identifier::Create(nameCache_.c_str(), nativeName,
                                  static_cast<std::uint32_t>(std::strlen(nativeName) + 1));
}

const char16_t* posix_dir::stat_iterator::GetName() {
    // Only a non-empty result is kept, so an empty converted name is converted again on each call.
    if (nameCache_.empty()) {
        if (const char* nativeName = GetNativeName()) nameCache_ = FromNativeName(nativeName);
    }
    return nameCache_.c_str();
}

std::uint64_t posix_dir::stat_iterator::GetSize() {
    return Refresh() ? static_cast<std::uint64_t>(status_.st_size) : 0;
}

std::uint64_t posix_dir::stat_iterator::GetAllocatedSize() {
    return Refresh() ? static_cast<std::uint64_t>(status_.st_blocks) * kStatBlockBytes : 0;
}

std::uint32_t posix_dir::stat_iterator::GetType() {
    return Refresh() ? EntryTypeOf(status_.st_mode) : EntryTypes::kRegularFile;
}

std::int64_t posix_dir::stat_iterator::GetModificationTime() {
    return Refresh() ? Milliseconds(status_.st_mtim) : 0;
}

std::int64_t posix_dir::stat_iterator::GetChangeTime() { return Refresh() ? Milliseconds(status_.st_ctim) : 0; }

std::int64_t posix_dir::stat_iterator::GetAccessTime() { return Refresh() ? Milliseconds(status_.st_atim) : 0; }

std::uint32_t posix_dir::stat_iterator::GetUnixMode() {
    return Refresh() ? static_cast<std::uint32_t>(status_.st_mode) : kUnknown;
}

bool posix_dir::stat_iterator::IsHidden() {
    // A name starting with a dot counts as hidden, and so does an entry whose name is unavailable
    // or whose iterator has failed.
    const char* nativeName = HasFailed() ? nullptr : GetNativeName();
    return nativeName == nullptr || nativeName[0] == '.';
}

std::uint32_t posix_dir::stat_iterator::GetUnixOwner() {
    return Refresh() ? static_cast<std::uint32_t>(status_.st_uid) : kUnknown;
}

std::uint32_t posix_dir::stat_iterator::GetUnixGroup() {
    return Refresh() ? static_cast<std::uint32_t>(status_.st_gid) : kUnknown;
}

std::uint32_t posix_dir::stat_iterator::GetLinkCount() {
    // Falls back to 1 link rather than 0.
    return Refresh() ? static_cast<std::uint32_t>(status_.st_nlink) : 1;
}

std::uint32_t posix_dir::stat_iterator::GetDeviceMajor() {
    return Refresh() ? static_cast<std::uint32_t>(major(status_.st_rdev)) : 0;
}

std::uint32_t posix_dir::stat_iterator::GetDeviceMinor() {
    return Refresh() ? static_cast<std::uint32_t>(minor(status_.st_rdev)) : 0;
}

std::uint64_t posix_dir::stat_iterator::GetInode() {
    return Refresh() ? static_cast<std::uint64_t>(status_.st_ino) : 0;
}

const char16_t* posix_dir::stat_iterator::GetSymLinkTarget() {
    if (!Refresh() || !S_ISLNK(status_.st_mode)) return nullptr;
    // The target is read at most once after each stat of a link.
    if (linkState_ == 0) {
        char target[kLinkTextBytes + 1] = {};
        const ssize_t length = ::readlink(entryPath_.c_str(), target, kLinkTextBytes);
        // An empty or failed read is remembered as -1, so later calls return null without
        // retrying.
        if (length <= 0) {
            linkState_ = -1;
        } else {
            target[length] = 0;
            linkTextCache_ = FromNativeName(target);
            linkState_ = 1;
        }
    }
    return linkState_ == 1 ? linkTextCache_.c_str() : nullptr;
}

void posix_dir::self_iterator::Next() {
    if (HasFailed()) return;
    // A self iterator stands for one entry and cannot advance, so each Next records not supported.
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void posix_dir::self_iterator::StatFile() {
    // Reuses the status DoStat took at creation; without a valid one it records not supported
    // rather than calling stat again.
    if (HasFailed() || statusValid_) return;
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

posix_dir::self_iterator* posix_dir::CreateSelfIterator(const std::string& localPath) {
    // The name is the part after the last slash, or the whole path when there is none: "/a/b"
    // gives "b", and "/" gives an empty part, named "/" below.
    const std::size_t lastSeparator = localPath.rfind('/');
    std::string name = lastSeparator == std::string::npos ? localPath : localPath.substr(lastSeparator + 1);
    // The root: push_back rather than assigning "/", which GCC 12 misreads as an overlapping copy.
    if (name.empty()) name.push_back('/');
    auto* entry = new (std::nothrow) self_iterator(std::move(name));
    // DoStat runs once here; if it fails, the failure stays recorded on the returned iterator
    // rather than making creation fail.
    if (entry != nullptr) entry->DoStat(localPath);
    return entry;
}
