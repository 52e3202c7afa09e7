/*
 * Each MayCreate method creates the entry in dir at most once and records in kind what was made. A
 * repeat of the same kind then succeeds without touching the directory, while a different kind
 * becomes a corruption error. TakeDirError pulls each directory failure into error and lets the
 * caller name one kind to treat as success. The setters leave their outcome in error, and the
 * destructor reads it to remove a failed entry that is not a folder.
 */
#include "core/file/backup/restore_target.h"

#include "core/common/message_ids.h"
#include "core/common/safe_assert.h"
#include "core/file/backup/backup_error.h"
#include "core/include/file/file_error_kinds.h"
#include "core/include/file/ioctl.h"

namespace RestoreHelpers {

namespace {

// TakeDirError only compares kinds when accepted is not this value, so no error is ever accepted
// by it.
constexpr Common::ErrorKind kAcceptNothing = 0;
// The entry kinds as int32 values, comparable with kind, which can also hold kNothing (-1).
constexpr auto kDirectoryKind = static_cast<std::int32_t>(EntryTypes::kDirectory);
constexpr auto kFileKind = static_cast<std::int32_t>(EntryTypes::kRegularFile);
constexpr auto kLinkKind = static_cast<std::int32_t>(EntryTypes::kSymbolicLink);

}  // namespace

// The open file is closed before its entry is removed.
RestoreTarget::~RestoreTarget() {
    FileTarget.reset();
    // A folder that was created stays: it may hold entries restored into it.
    if (kind != kNothing && kind != kDirectoryKind && !error.IsEmpty()) {
        dir.Remove(name);
        // A failed removal leaves no pending error in the directory for later callers.
        dir.ClearLastError();
    }
}

// Returns false so that each MayCreate method can end with return Mismatch().
bool RestoreTarget::Mismatch() {
    error = MakeFileError(BACKUP_ERROR_SITE("MayCreate"), FileErrors::kCorrupted);
    return false;
}

// Replaces whatever error held before, even when the new outcome is an accepted one.
bool RestoreTarget::TakeDirError(Common::ErrorKind accepted) {
    error = dir.TakeLastError();
    if (error.IsEmpty() || (accepted != kAcceptNothing && error.Kind() == accepted)) {
        error = Common::EmptyError();
        return true;
    }
    return false;
}

bool RestoreTarget::MayCreateDirectory() {
    if (kind == kDirectoryKind) return true;
    if (kind != kNothing) return Mismatch();
    dir.CreateDir(name, nullptr);
    // An existing folder of that name takes the restored entries.
    if (!TakeDirError(FileErrors::kAlreadyExists)) return false;
    kind = kDirectoryKind;
    return true;
}

bool RestoreTarget::MayCreateFile() {
    if (kind == kFileKind) return true;
    if (kind != kNothing) return Mismatch();
    // The created file and the absence of an error must agree. If either is missing, the file is
    // dropped and error is always left non-empty, with kCreateError when the directory reported
    // nothing.
    FileTarget.reset(dir.Create(name, false, nullptr));
    const bool created = TakeDirError(kAcceptNothing);
    SAFE_ASSERT((FileTarget != nullptr) == created);
    if (!created || FileTarget == nullptr) {
        FileTarget.reset();
        if (error.IsEmpty()) error = MakeFileError(BACKUP_ERROR_SITE("MayCreate"), FileErrors::kCreateError);
        return false;
    }
    kind = kFileKind;
    return true;
}

bool RestoreTarget::MayCreateDeviceNode(std::uint32_t type, std::uint32_t mode, std::uint32_t major,
                                        std::uint32_t minor) {
    // The device type itself is stored in kind, so asking again for the same type succeeds.
    if (kind == static_cast<std::int32_t>(type)) return true;
    if (kind != kNothing) return Mismatch();
    dir.CreateDeviceNode(name, type, mode, major, minor);
    if (!TakeDirError(kAcceptNothing)) return false;
    kind = static_cast<std::int32_t>(type);
    return true;
}

bool RestoreTarget::MayCreateSymLink(const char16_t* target) {
    if (kind == kLinkKind) return true;
    if (kind != kNothing) return Mismatch();
    dir.CreateSymLink(name, target);
    if (!TakeDirError(kAcceptNothing)) return false;
    kind = kLinkKind;
    return true;
}

void RestoreTarget::SetDOSAttributes(std::uint32_t bits) {
    dir.SetDOSAttributes(name, bits);
    TakeDirError(FileErrors::kNotSupported);
}

void RestoreTarget::SetUnixOwner(std::uint32_t owner, std::uint32_t group) {
    dir.SetUnixOwner(name, owner, group);
    TakeDirError(FileErrors::kNotSupported);
}

void RestoreTarget::SetUnixPermissions(std::uint32_t mode) {
    dir.SetUnixPermissions(name, mode);
    TakeDirError(FileErrors::kNotSupported);
}

// For example, modified 0, created 5000 and accessed 0 set all three times to 5000. An earlier
// failure in error is kept, because nothing is done.
void RestoreTarget::SetTimes(std::uint64_t modified, std::uint64_t created, std::uint64_t accessed) {
    if (!error.IsEmpty()) return;
    if (modified == 0) modified = created;
    if (accessed == 0) accessed = modified;
    if (FileTarget != nullptr) {
        // Set on the open file, so that closing it cannot move the times again.
        FileTimesRequest request{};
        SetIoctlCode(&request, IoctlCodes::kSetFileTimes);
        request.modificationTime = static_cast<std::int64_t>(modified);
        request.creationTime = static_cast<std::int64_t>(created);
        request.accessTime = static_cast<std::int64_t>(accessed);
        FileTarget->IOCTL(&request);
        // Here a not-supported answer is kept as a failure; only the directory path below accepts
        // it.
        error = FileTarget->TakeLastError();
        return;
    }
    EntryTimesRequest request{};
    SetIoctlCode(&request, IoctlCodes::kSetEntryTimes);
    request.name = name;
    request.modificationTime = static_cast<std::int64_t>(modified);
    request.creationTime = static_cast<std::int64_t>(created);
    request.accessTime = static_cast<std::int64_t>(accessed);
    dir.IOCTL(&request);
    // A symbolic link's times are refused as not supported: no failure.
    TakeDirError(FileErrors::kNotSupported);
}

}  // namespace RestoreHelpers
