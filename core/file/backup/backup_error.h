#pragma once
// The error of a failed backup of one entry: kind 0x40019 "Error occurred while
// backing up." with the directory's path and the entry's name as the UTF-16
// fields "path" and "name"; the failure itself is its reason.
#include <cstdint>

#include "core/common/error.h"

// The site of an error raised by a helper on behalf of the operation named.
#define BACKUP_ERROR_SITE(function)                                                                \
    (::Common::ErrorSite{::Common::LocationBaseOf(__FILE__) + __LINE__, __FILE__, function,       \
                         static_cast<std::uint32_t>(__LINE__)})

extern const Common::ErrorRecordType BackupErrorRecordType;

inline constexpr Common::ErrorKind kBackupErrorKind = 0x40019;

// `path` and `name` may be null. Without memory for the record the result is
// the out-of-memory error, still with `reason` attached.
Common::Error MakeBackupError(const Common::ErrorSite& site, const Common::Error& reason, const char16_t* path,
                              const char16_t* name) noexcept;
