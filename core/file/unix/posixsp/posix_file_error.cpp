/*
 * Builds the head error records of the POSIX file layer. MakePosixFileError saves errno and lets a
 * table of errno values override the caller's file kind. It then hands the result to
 * MakeFilePathError, which packs the catalog text and one or two paths into a single block through
 * BuildPathRecord. The two record types give those paths back to readers through field getters
 * that turn each stored field into a pointer with PathField. The errno is attached last, as the
 * head's reason.
 */
#include "core/file/unix/posixsp/posix_file_error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// Head record with one path. `path` follows the PathField encoding: 0 for none, an offset below
// the record size, or an address.
struct PosixPathRecord {
    Common::ErrorRecord header;
    std::uintptr_t path;
};

// Layout for calls that name two entries; both fields use the same encoding as the one-path
// record.
struct PosixTwoPathRecord {
    Common::ErrorRecord header;
    std::uintptr_t path1;
    std::uintptr_t path2;
};

struct ErrnoMapping {
    int errnoValue;
    FileError error;
};

// The errno values that say more than the failing operation's own kind does.
constexpr ErrnoMapping kErrnoMappings[] = {
    {EPERM, FileErrors::kAccessDenied},
    {EACCES, FileErrors::kAccessDenied},
    {ETXTBSY, FileErrors::kAccessDenied},
    {ENOENT, FileErrors::kDoesNotExist},
    {ENOMEM, FileErrors::kNotEnoughMemory},
    {EBUSY, FileErrors::kDriveNotReady},
    {ENODEV, FileErrors::kDriveNotReady},
    {ENOMEDIUM, FileErrors::kDriveNotReady},
    {EEXIST, FileErrors::kAlreadyExists},
    {ENOSPC, FileErrors::kDiskFull},
    {EROFS, FileErrors::kReadOnly},
    {EOPNOTSUPP, FileErrors::kNotSupported},
};

// A path field holds an offset inside the record or the address of a string
// outside it, like the header's text word.
const char* PathField(const Common::ErrorRecord* record, std::uintptr_t field) {
    // A zero field stands for an absent path and reads back as null.
    if (field == 0) return nullptr;
    // A value smaller than the record's size is read as an offset from the record's start. For
    // example, if the fields end at byte 40 and a copied 10-unit text takes 22 bytes, a copied
    // path sits at offset 62 and is returned as the record address plus 62.
    if (field < record->size) return reinterpret_cast<const char*>(record) + field;
    return reinterpret_cast<const char*>(field);
}

// Field lookup of PosixPathRecordType: it serves "path" itself and leaves every other name,
// "$module" included, to the common getter.
const char* GetPathField(const Common::ErrorRecord* record, const char* name) {
    if (std::strcmp(name, "path") == 0)
        return PathField(record, reinterpret_cast<const PosixPathRecord*>(record)->path);
    return Common::GetModuleField(record, name);
}

const char* GetTwoPathField(const Common::ErrorRecord* record, const char* name) {
    const auto* paths = reinterpret_cast<const PosixTwoPathRecord*>(record);
    if (std::strcmp(name, "path1") == 0) return PathField(record, paths->path1);
    if (std::strcmp(name, "path2") == 0) return PathField(record, paths->path2);
    return Common::GetModuleField(record, name);
}

// The comma-separated field names each record type advertises; "$module" is answered by
// Common::GetModuleField.
const char* GetPathFieldNames(const Common::ErrorRecord*) { return "path,$module"; }
const char* GetTwoPathFieldNames(const Common::ErrorRecord*) { return "path1,path2,$module"; }

// One block: header, path fields, the inline UTF-16 text, then the path bytes.
// Texts and paths inside the loaded catalog are referenced instead of copied.
Common::ErrorRecord* BuildPathRecord(const Common::ErrorSite& site, Common::ErrorKind kind,
                                     const char16_t* text, const char* const* paths,
                                     std::size_t pathCount) {
    // Exactly two paths select the two-path layout; any other count uses the one-path layout and
    // stores only the first path.
    const bool twoPaths = pathCount == 2;
    const std::uint64_t fieldsEnd = twoPaths ? sizeof(PosixTwoPathRecord) : sizeof(PosixPathRecord);
    // Catalog text is referenced by address; any other text is copied into the block.
    const bool copyText = text != nullptr && !Common::IsInActiveCatalog(text);
    std::uint64_t size = fieldsEnd;
    // Copied text takes its units plus the terminator, so 12 units make 26 bytes.
    if (copyText) size += (static_cast<std::uint64_t>(std::char_traits<char16_t>::length(text)) + 1) * sizeof(char16_t);
    for (std::size_t i = 0; i < pathCount; ++i)
        if (!Common::IsInActiveCatalog(paths[i])) size += std::strlen(paths[i]) + 1;
    // The record keeps its size in 32 bits, so a larger total builds no record, and
    // MakeFilePathError falls back to the out-of-memory error.
    if (size > std::numeric_limits<std::uint32_t>::max()) return nullptr;

    Common::ErrorRecord* record = Common::AllocateErrorRecord(
        static_cast<std::size_t>(size), kind, twoPaths ? &PosixTwoPathRecordType : &PosixPathRecordType,
        site);
    if (record == nullptr) return nullptr;
    // PathField compares offsets against this size, so it must hold the full block, text and paths
    // included.
    record->size = static_cast<std::uint32_t>(size);

    auto* bytes = reinterpret_cast<unsigned char*>(record);
    // Copied data follows the fixed fields in the order text, path1, path2, matching the size
    // summed above.
    std::uint64_t offset = fieldsEnd;
    if (copyText) {
        const std::size_t textBytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
        std::memcpy(bytes + offset, text, textBytes);
        record->text = static_cast<std::uintptr_t>(offset);
        offset += textBytes;
    } else if (text != nullptr) {
        record->text = reinterpret_cast<std::uintptr_t>(text);
    }

    // The paths are collected first, so that one layout switch below writes them into the right
    // record type.
    std::uintptr_t pathFields[2] = {0, 0};
    for (std::size_t i = 0; i < pathCount; ++i) {
        if (Common::IsInActiveCatalog(paths[i])) {
            pathFields[i] = reinterpret_cast<std::uintptr_t>(paths[i]);
            continue;
        }
        const std::size_t pathBytes = std::strlen(paths[i]) + 1;
        std::memcpy(bytes + offset, paths[i], pathBytes);
        pathFields[i] = static_cast<std::uintptr_t>(offset);
        offset += pathBytes;
    }
    if (twoPaths) {
        auto* fields = reinterpret_cast<PosixTwoPathRecord*>(record);
        fields->path1 = pathFields[0];
        fields->path2 = pathFields[1];
    } else {
        reinterpret_cast<PosixPathRecord*>(record)->path = pathFields[0];
    }
    return record;
}

}  // namespace

// The two types differ only in the field getter and the name list; destroy, clone and text come
// from the common helpers.
const Common::ErrorRecordType PosixPathRecordType = {
    Common::DestroyErrorRecord,   Common::CloneErrorRecord, Common::GetUtf16RecordText,
    Common::DefaultGetNumberField, GetPathField,            Common::DefaultGetWideField,
    GetPathFieldNames,
};

const Common::ErrorRecordType PosixTwoPathRecordType = {
    Common::DestroyErrorRecord,   Common::CloneErrorRecord, Common::GetUtf16RecordText,
    Common::DefaultGetNumberField, GetTwoPathField,         Common::DefaultGetWideField,
    GetTwoPathFieldNames,
};

Common::Error MakeFilePathError(const Common::ErrorSite& site, FileError error, const char* path1,
                                const char* path2) noexcept {
    // Without a first path there is no path record at all, and a lone path2 is dropped.
    if (path1 == nullptr) return MakeFileError(site, error);
    const char* paths[2] = {path1, path2};
    Common::ErrorRecord* record =
        BuildPathRecord(site, error.kind, GetMessageText(error.message), paths, path2 ? 2 : 1);
    // A failed build, an oversized one included, yields the error from GetOutOfMemoryError
    // instead.
    return Common::Error::Adopt(record ? record : Common::GetOutOfMemoryError());
}

Common::Error MakePosixFileError(const Common::ErrorSite& site, FileError error, const char* path1,
                                 const char* path2) noexcept {
    // errno is saved before anything else, because the calls below may change it.
    const int savedErrno = errno;

    // The first matching row wins. An errno absent from the table leaves `error` as the caller
    // gave it, so EIO keeps kReadError, for example.
    for (const ErrnoMapping& mapping : kErrnoMappings) {
        if (mapping.errnoValue != savedErrno) continue;
        // A lock conflict may come back as EACCES; it stays a lock failure so
        // that callers can tell it from a refused open.
        const bool keepLockKind =
            error == FileErrors::kLockFailed && mapping.error == FileErrors::kAccessDenied;
        if (!keepLockKind) error = mapping.error;
        break;
    }

    Common::Error result = MakeFilePathError(site, error, path1, path2);
    // The errno is added even when building the path record failed, so the out-of-memory result
    // still carries it.
    Common::AddPosixError(result, savedErrno);
    return result;
}
