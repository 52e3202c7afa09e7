/*
 * Builds and drives the listing iterator of the POSIX directory. CreatePosixDirIterator gives the
 * folder path a trailing separator and moves the new iterator onto its first entry. Next pulls
 * entries from readdir and drops the per-entry caches of the base class. GetType answers from the
 * directory entry when it can, and StatFile runs lstat on the joined path. Once an error is held,
 * Next and StatFile return at once, and GetType leaves the answer to the base class.
 */
#include "core/file/unix/posixsp/posix_dir_iterator.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// True only for exactly "." and "..": names such as "...", ".x" or "..a" are real entries and are
// listed.
bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Entry kinds that readdir can tell without a system call; 0xFFFFFFFF: ask lstat.
std::uint32_t TypeFromDirent(unsigned char type) {
    switch (type) {
        case DT_FIFO: return EntryTypes::kFifo;
        case DT_CHR: return EntryTypes::kCharacterDevice;
        case DT_DIR: return EntryTypes::kDirectory;
        case DT_BLK: return EntryTypes::kBlockDevice;
        case DT_REG: return EntryTypes::kRegularFile;
        case DT_LNK: return EntryTypes::kSymbolicLink;
        case DT_SOCK: return EntryTypes::kSocket;
        default: return 0xFFFFFFFF;
    }
}

}  // namespace

// Takes over `stream` only when the allocation succeeds; on null the caller must still close it.
posix_dir_iterator* CreatePosixDirIterator(const std::string& localPath, DIR* stream) {
    std::string directoryPath = localPath;
    // The separator is not doubled at the root: "/" joins with "a" to give "/a", while "/home"
    // becomes "/home/" and gives "/home/a".
    if (directoryPath != "/") directoryPath += '/';
    auto* entries = new (std::nothrow) posix_dir_iterator(std::move(directoryPath), stream);
    // The first entry is read here, so the caller starts on an entry; an empty folder holds the
    // end-of-file error at once.
    if (entries != nullptr) entries->Next();
    return entries;
}

posix_dir_iterator::posix_dir_iterator(std::string directoryPath, DIR* stream) noexcept
    : directoryPath_(std::move(directoryPath)), stream_(stream) {}

posix_dir_iterator::~posix_dir_iterator() { ::closedir(stream_); }

void posix_dir_iterator::Next() {
    if (HasFailed()) return;
    // Each cache belongs to the previous entry and is reset, so no name, link text or status
    // carries over to the next entry.
    nameCache_.clear();
    linkTextCache_.clear();
    statusValid_ = false;
    entryPath_.clear();
    linkState_ = 0;
    for (;;) {
        // errno tells a failing readdir from the regular end.
        errno = 0;
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) break;
        if (IsDotEntry(entry->d_name)) continue;
        // The dirent stays valid only until the next readdir or closedir on this stream, so it is
        // read only while the iterator stands on it.
        current_ = entry;
        return;
    }
    // A null current entry makes GetNativeName answer null after the end.
    current_ = nullptr;
    SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kEndOfFile,
                                    directoryPath_.c_str()));
}

std::uint32_t posix_dir_iterator::GetType() {
    // d_type is used only while no status record is valid; after StatFile the lstat record
    // answers, and DT_UNKNOWN also falls through to it.
    if (!HasFailed() && current_ != nullptr && !statusValid_) {
        const std::uint32_t type = TypeFromDirent(current_->d_type);
        if (type != 0xFFFFFFFF) return type;
    }
    return stat_iterator::GetType();
}

const char* posix_dir_iterator::GetNativeName() { return current_ != nullptr ? current_->d_name : nullptr; }

void posix_dir_iterator::StatFile() {
    if (HasFailed()) return;
    if (current_ == nullptr) {
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kReadError));
        return;
    }
    // The path is joined anew on each call, so every call pays one lstat.
    DoStat(directoryPath_ + current_->d_name);
}
