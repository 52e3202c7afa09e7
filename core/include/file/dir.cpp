// Default bodies of the directory interfaces: what a directory answers for an
// operation its implementation does not offer.
#include "core/include/file/dir.h"

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

// Records kNotSupported as the directory's outcome, replacing any earlier error, and returns null.
i_dir* i_dir::OpenSpecialDir(std::int32_t) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

// The base call is made only for the error it records; null is returned typed for this level. The
// ri_dir and rio_dir versions do the same.
si_dir* si_dir::OpenSpecialDir(std::int32_t id) {
    i_dir::OpenSpecialDir(id);
    return nullptr;
}

ri_dir* ri_dir::OpenSpecialDir(std::int32_t id) {
    i_dir::OpenSpecialDir(id);
    return nullptr;
}

rio_dir* rio_dir::OpenSpecialDir(std::int32_t id) {
    i_dir::OpenSpecialDir(id);
    return nullptr;
}

// Opens "." through this directory's own OpenDir, so the result and any recorded failure are those
// of that lookup.
rio_dir* rio_dir::OpenSelf() { return OpenDir(u"."); }

// Each iterator default records kNotSupported and hands out no iterator.
i_dir::iterator* i_dir::GetIterator() {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

i_dir::iterator* i_dir::GetIterator(const char16_t*) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

i_dir::iterator* i_dir::GetIterator(const file_identifier*) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

i_dir::iterator* i_dir::GetSelfIterator() {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    return nullptr;
}

// The outputs are zeroed before the error is set, so a caller reading them without checking sees 0
// sizes.
void i_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
    *total = 0;
    *free = 0;
    *available = 0;
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void i_dir::GetVolumeLabel(char16_t* buffer, std::uint32_t bufferUnits) {
    // The terminator is written only when the buffer has room; a zero-unit buffer is left
    // untouched.
    if (bufferUnits != 0) buffer[0] = u'\0';
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void i_dir::IOCTL(void*) { SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported)); }

void i_dir::EnableNotification(DirectoryWatcher*) { SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported)); }

// The default follows no links: it returns a new object for this directory and a clone of `entry`,
// both owned by the caller.
std::pair<i_dir*, file_identifier*> i_dir::ResolveSymLinks(const file_identifier* entry) {
    i_dir* directory = OpenDir(u".");
    // If OpenDir recorded a failure or `entry` is null, whatever OpenDir returned goes back with a
    // null identifier.
    if (HasFailed() || entry == nullptr) return {directory, nullptr};
    file_identifier* copy = entry->Clone();
    if (copy != nullptr) return {directory, copy};
    // When the clone fails, the directory just opened is deleted, so the caller gets nothing to
    // free.
    delete directory;
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory));
    return {nullptr, nullptr};
}

// The o_dir defaults below likewise only record kNotSupported and change nothing.
void o_dir::CreateHardLink(const char16_t*, const char16_t*) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void o_dir::CreateSymLink(const char16_t*, const char16_t*) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void o_dir::SetAccessRights(const char16_t*, const access_record*) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void o_dir::SetDOSAttributes(const char16_t*, std::uint32_t) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void o_dir::SetUnixPermissions(const char16_t*, std::uint32_t) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void o_dir::SetUnixOwner(const char16_t*, std::uint32_t, std::uint32_t) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void o_dir::CreateDeviceNode(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t) {
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

void o_dir::IOCTL(void*) { SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported)); }
