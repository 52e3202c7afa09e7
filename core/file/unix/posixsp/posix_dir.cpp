// posix_dir: naming entries, opening files and directories, special folders and
// the relation between two directories.
#include "core/file/unix/posixsp/posix_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/common/message_ids.h"
#include "core/common/module_path.h"
#include "core/file/unix/posixsp/file_name_encoding.h"
#include "core/file/unix/posixsp/posix_dir_iterator.h"
#include "core/file/unix/posixsp/posix_dir_iterators.h"
#include "core/file/unix/posixsp/posix_file_identifier.h"
#include "core/file/unix/posixsp/posix_file.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// Permission bits Create uses when no access record is given: owner may read and write, everyone
// else may only read.
constexpr mode_t kDefaultFileMode = 0644;
constexpr std::size_t kWorkingDirectoryBytes = 4096;

// Fixed system locations for special ids that do not come from the environment. Any other id gives
// null, which OpenSpecialDir reports as not supported.
const char* SpecialDirPath(std::int32_t id) {
    switch (id) {
        case SpecialDirs::kApplicationData: return "/var/lib";
        case SpecialDirs::kTemporary: return "/tmp";
        case SpecialDirs::kLogs: return "/var/log";
        default: return nullptr;
    }
}

}  // namespace

posix_dir* OpenCurrentDir() {
    // Read once: the program never changes its working directory, and the first
    // call happens on the main thread before any other thread exists.
    static const std::string workingDirectory = [] {
        char buffer[kWorkingDirectoryBytes] = {};
        // If getcwd fails, for instance because the path needs more than the buffer holds, the
        // working directory is taken as the root.
        return std::string(::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/");
    }();
    // The caller owns the new directory. Allocation failure gives null, and no error is recorded
    // here.
    return new (std::nothrow) posix_dir(workingDirectory);
}

posix_dir::posix_dir(std::string localPath) : path_(std::move(localPath)) {}

// Passing null lets go of any watch this directory still holds before the object goes away.
posix_dir::~posix_dir() { EnableNotification(nullptr); }

// Joins a UTF-16 entry name to this directory's path through NormalizePath. A null or empty name
// yields the directory's own path after normalization.
bool posix_dir::GetPath(const char16_t* name, std::string& localPath) {
    localPath.clear();
    const std::string nativeName = ToNativeName(name);
    // An empty conversion of a non-empty name means the name cannot be written in the locale's
    // encoding, so nothing is joined.
    if (nativeName.empty() && name != nullptr && name[0] != 0) {
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError));
        return false;
    }
    localPath = path_;
    NormalizePath(localPath, nativeName.c_str());
    ClearLastError();
    return true;
}

bool posix_dir::GetPath(iterator* entry, std::string& localPath) {
    localPath.clear();
    // Only this layer's stat iterators carry a native name. Any other kind, or one that has
    // failed, gives null, which JoinNativeName reports as an open error.
    auto* ours = dynamic_cast<stat_iterator*>(entry);
    return JoinNativeName(ours != nullptr && !ours->HasFailed() ? ours->GetNativeName() : nullptr, localPath);
}

// Shared by the iterator and identifier forms. The native name is already in system bytes, so it
// goes to NormalizePath without conversion.
bool posix_dir::JoinNativeName(const char* nativeName, std::string& localPath) {
    if (nativeName == nullptr) {
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError));
        return false;
    }
    localPath = path_;
    NormalizePath(localPath, nativeName);
    ClearLastError();
    return true;
}

namespace {

// The native name an identifier of ours carries, or null.
const char* IdentifierKey(const file_identifier* entry) {
    const auto* ours = dynamic_cast<const the_identifier*>(entry);
    return ours != nullptr ? ours->Key() : nullptr;
}

}  // namespace

bool posix_dir::GetPath(const file_identifier* entry, std::string& localPath) {
    localPath.clear();
    return JoinNativeName(IdentifierKey(entry), localPath);
}

template <typename Entry>
posix_file* posix_dir::OpenEntry(Entry entry, int flags, bool lockRanges) {
    std::string localPath;
    if (!GetPath(entry, localPath)) return nullptr;
    return Open(localPath, flags, lockRanges, 0);
}

template <typename Entry>
posix_dir* posix_dir::OpenEntryDir(Entry entry) {
    std::string localPath;
    if (!GetPath(entry, localPath)) return nullptr;
    // The joined path moves into the new directory, which the caller owns. Allocation failure is
    // reported as out of memory.
    auto* directory = new (std::nothrow) posix_dir(std::move(localPath));
    if (directory == nullptr)
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory));
    return directory;
}

// Reading, writing and both differ only in the access flag: O_RDONLY, O_WRONLY or O_RDWR.
ri_file* posix_dir::OpenI(const char16_t* name, bool lockRanges) { return OpenEntry(name, O_RDONLY, lockRanges); }
ri_file* posix_dir::OpenI(iterator* entry, bool lockRanges) { return OpenEntry(entry, O_RDONLY, lockRanges); }
ri_file* posix_dir::OpenI(const file_identifier* entry, bool lockRanges) {
    return OpenEntry(entry, O_RDONLY, lockRanges);
}

ro_file* posix_dir::OpenO(const char16_t* name, bool lockRanges) { return OpenEntry(name, O_WRONLY, lockRanges); }
ro_file* posix_dir::OpenO(iterator* entry, bool lockRanges) { return OpenEntry(entry, O_WRONLY, lockRanges); }
ro_file* posix_dir::OpenO(const file_identifier* entry, bool lockRanges) {
    return OpenEntry(entry, O_WRONLY, lockRanges);
}

rio_file* posix_dir::OpenIO(const char16_t* name, bool lockRanges) { return OpenEntry(name, O_RDWR, lockRanges); }
rio_file* posix_dir::OpenIO(iterator* entry, bool lockRanges) { return OpenEntry(entry, O_RDWR, lockRanges); }
rio_file* posix_dir::OpenIO(const file_identifier* entry, bool lockRanges) {
    return OpenEntry(entry, O_RDWR, lockRanges);
}

rio_file* posix_dir::Create(const char16_t* name, bool lockRanges, const access_record* attributes) {
    std::string localPath;
    posix_file* file = nullptr;
    if (GetPath(name, localPath)) {
        // Permissions come from the caller's access record when given. O_CREAT with O_TRUNC makes
        // a new file or empties an existing one.
        const mode_t mode = attributes != nullptr ? static_cast<mode_t>(attributes->unixPermissions) : kDefaultFileMode;
        file = Open(localPath, O_RDWR | O_CREAT | O_TRUNC, lockRanges, mode);
    }
    // A failure the errno mapping could not name more precisely (a directory of
    // that name, say) is reported as a failed creation.
    if (LastError().Kind() == FileErrors::kOpenError) {
        // The earlier error is kept as the reason. This also covers a name GetPath refused, since
        // that records an open error too.
        Common::Error error = MakeFileError(COMMON_ERROR_SITE, FileErrors::kCreateError);
        error.SetReason(LastError());
        SetLastError(error);
    }
    return file;
}

posix_dir* posix_dir::OpenDir(const char16_t* name) { return OpenEntryDir(name); }
posix_dir* posix_dir::OpenDir(iterator* entry) { return OpenEntryDir(entry); }
posix_dir* posix_dir::OpenDir(const file_identifier* entry) { return OpenEntryDir(entry); }

// Opens the part of `path` up to its last slash and, on success, advances `path` to the final
// component. For u"a/b/c" the folder u"a/b/" is opened and `path` then points at u"c"; for u"/x"
// the folder is u"/".
posix_dir* posix_dir::OpenContainingDir(const char16_t** path) {
    const char16_t* text = *path;
    const char16_t* lastSeparator = nullptr;
    for (const char16_t* unit = text; *unit != 0; ++unit)
        if (*unit == u'/') lastSeparator = unit;
    // Without a slash the entry lies in this directory, opened as "." joined to its path, and
    // `path` stays unchanged.
    if (lastSeparator == nullptr) return OpenDir(u".");
    const String folder(text, lastSeparator + 1);
    posix_dir* directory = OpenDir(folder.c_str());
    // On failure `path` is left untouched.
    if (directory != nullptr) *path = lastSeparator + 1;
    return directory;
}

posix_dir* posix_dir::OpenSpecialDir(std::int32_t id) {
    std::string localPath;
    // Both home ids read HOME, which must be set and start with a slash. A missing or relative
    // value fails as an open error.
    if (id == SpecialDirs::kHome || id == SpecialDirs::kHomeAlias) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError));
            return nullptr;
        }
        localPath = home;
    } else if (const char* folder = SpecialDirPath(id)) {
        localPath = folder;
    } else {
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
        return nullptr;
    }
    auto* directory = new (std::nothrow) posix_dir(std::move(localPath));
    if (directory == nullptr)
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory));
    return directory;
}

const char16_t* posix_dir::GetFullPath() {
    // The UTF-16 form is built once and cached. Every path but the root gets a trailing slash, so
    // "/home/u" becomes u"/home/u/" while "/" stays u"/".
    if (fullPath_.empty()) {
        fullPath_ = FromNativeName(path_.c_str());
        // An empty conversion is tried again on the next call.
        if (!fullPath_.empty() && path_ != "/") fullPath_ += u'/';
    }
    return fullPath_.c_str();
}

// Compares the byte paths only, so two objects with equal path strings are kSame. Different
// spellings of one folder are not matched.
std::int32_t posix_dir::GetRelation(i_dir* other) {
    if (other == nullptr) return DirRelations::kUnrelated;
    if (other == this) return DirRelations::kSame;
    const auto* theirs = dynamic_cast<const posix_dir*>(other);
    if (theirs == nullptr) return DirRelations::kUnrelated;
    const std::string& otherPath = theirs->path_;
    // With `path_` "/a": "/a/b" gives kContains; "/ab" is unrelated because neither byte around
    // the cut is a slash; "/a" gives kSame. The root "/" contains every longer path starting with
    // a slash, since its last byte is one.
    const std::size_t length = path_.size();
    if (length > otherPath.size()) return DirRelations::kUnrelated;
    // A containing path must end at a separator of the other one.
    if (length < otherPath.size() && length != 0 && otherPath[length - 1] != '/' && otherPath[length] != '/')
        return DirRelations::kUnrelated;
    if (otherPath.compare(0, length, path_) != 0) return DirRelations::kUnrelated;
    return length < otherPath.size() ? DirRelations::kContains : DirRelations::kSame;
}

std::int32_t posix_dir::CompareIdentifiers(const file_identifier* first, const file_identifier* second) {
    // Identifiers name entries by their native names only.
    const char* firstName = IdentifierKey(first);
    const char* secondName = IdentifierKey(second);
    // When either identifier is not this layer's, only the very same non-null object compares
    // equal (0). Everything else gives 1, which carries no order.
    if (firstName == nullptr || secondName == nullptr) return first != nullptr && first == second ? 0 : 1;
    // strcmp orders the raw native bytes: negative, zero or positive.
    return std::strcmp(firstName, secondName);
}

// Takes ownership of a freshly made iterator. Null means allocation failed. An iterator that
// records an error has that error copied to this directory and is then deleted.
posix_dir::iterator* posix_dir::AdoptSelfIterator(self_iterator* entry, const Common::ErrorSite& site) {
    if (entry == nullptr) {
        SetLastError(MakeFileError(site, FileErrors::kNotEnoughMemory));
        return nullptr;
    }
    SetLastError(entry->LastError());
    if (HasFailed()) {
        delete entry;
        return nullptr;
    }
    return entry;
}

posix_dir::iterator* posix_dir::GetIterator() {
    DIR* stream = ::opendir(path_.c_str());
    if (stream == nullptr) {
        SetLastError(MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kOpenError, path_.c_str()));
        return nullptr;
    }
    // On success the DIR stream belongs to the iterator. It is closed here only when the iterator
    // cannot be made.
    posix_dir_iterator* entries = CreatePosixDirIterator(path_, stream);
    if (entries == nullptr) {
        ::closedir(stream);
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory));
        return nullptr;
    }
    // Handed out even when it already failed: an empty folder gives an iterator
    // that holds the end of the entries.
    ClearLastError();
    return entries;
}

posix_dir::iterator* posix_dir::GetIterator(const char16_t* name) {
    std::string localPath;
    if (!GetPath(name, localPath)) {
        // The caller asked for an iterator: the refusal names that operation.
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError));
        return nullptr;
    }
    return AdoptSelfIterator(CreateSelfIterator(localPath), COMMON_ERROR_SITE);
}

posix_dir::iterator* posix_dir::GetIterator(const file_identifier* entry) {
    // The key is joined as it stands: it is a name read from this folder.
    const char* nativeName = IdentifierKey(entry);
    if (nativeName == nullptr) {
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError));
        return nullptr;
    }
    // The root already ends in a slash, so only other paths get one added: "/" with "x" gives
    // "/x", and "/a" gives "/a/x".
    std::string localPath = path_;
    if (localPath != "/") localPath += '/';
    localPath += nativeName;
    return AdoptSelfIterator(CreateSelfIterator(localPath), COMMON_ERROR_SITE);
}

// Like the named forms, but for this directory's own path.
posix_dir::iterator* posix_dir::GetSelfIterator() {
    return AdoptSelfIterator(CreateSelfIterator(path_), COMMON_ERROR_SITE);
}
