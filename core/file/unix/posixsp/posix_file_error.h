#pragma once
// Turning a failed POSIX call of the file layer into a Common::Error: errno picks
// the file kind and catalog text, the local paths involved travel in the head
// record, and the errno itself follows as the head's reason.
#include <cstdint>

#include "core/common/error.h"
#include "core/include/file/file_error_kinds.h"

// The site of an error that a helper raises on behalf of the operation the
// caller sees, so the record names that operation.
#define POSIX_FILE_ERROR_SITE(function)                                                            \
    (::Common::ErrorSite{::Common::LocationBaseOf(__FILE__) + __LINE__, __FILE__, function,       \
                         static_cast<std::uint32_t>(__LINE__)})

// Head records that carry the local (locale-encoded) path of the failing call:
// field "path", or "path1" and "path2" for calls that name two entries.
extern const Common::ErrorRecordType PosixPathRecordType;
extern const Common::ErrorRecordType PosixTwoPathRecordType;

// The file error `error` at `site` with the paths given (path records when
// `path1` is set), without errno record.
Common::Error MakeFilePathError(const Common::ErrorSite& site, FileError error, const char* path1,
                                const char* path2 = nullptr) noexcept;

// Reads errno first. For the errno values that have a file error of their own
// (missing file, access denied, disk full, ...) that error replaces the
// caller's; every other errno keeps `error`. `path1` and `path2` may be null.
// Never fails: without memory the result is the out-of-memory error, still
// with the errno as its reason.
Common::Error MakePosixFileError(const Common::ErrorSite& site, FileError error,
                                 const char* path1 = nullptr, const char* path2 = nullptr) noexcept;
