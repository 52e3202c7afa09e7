#pragma once
// The errors of the file layer: each kind, which callers test by value, with
// the one catalog text it carries. File errors are raised only through
// MakeFileError, so a kind never travels with another kind's text.
#include "core/common/error.h"
#include "core/common/message_ids.h"

struct FileError {
    Common::ErrorKind kind;
    MessageId message;

    // Callers compare an error's kind with a file error directly.
    constexpr operator Common::ErrorKind() const noexcept { return kind; }
};

namespace FileErrors {

inline constexpr FileError kReadError{0x40001, Msg::FileReadError};
inline constexpr FileError kEndOfFile{0x40002, Msg::FileEndReached};
inline constexpr FileError kWriteError{0x40003, Msg::FileWriteError};
inline constexpr FileError kDiskFull{0x40004, Msg::DiskFull};
inline constexpr FileError kSeekError{0x40005, Msg::FileSeekError};
inline constexpr FileError kNotEnoughMemory{0x40006, Msg::NotEnoughMemory};
inline constexpr FileError kOpenError{0x40007, Msg::FileOpenError};
inline constexpr FileError kDeleteError{0x40008, Msg::FileDeleteError};
inline constexpr FileError kRenameError{0x40009, Msg::FileRenameError};
inline constexpr FileError kCreateError{0x4000A, Msg::FileCreateError};
inline constexpr FileError kDriveNotReady{0x4000B, Msg::DriveNotReady};
inline constexpr FileError kReadOnly{0x4000C, Msg::FileReadOnly};
inline constexpr FileError kCorrupted{0x4000D, Msg::FileCorrupted};
inline constexpr FileError kNotSupported{0x4000E, Msg::OperationNotSupported};
inline constexpr FileError kCanceled{0x4000F, Msg::Canceled};
inline constexpr FileError kDoesNotExist{0x40011, Msg::FileDoesNotExist};
inline constexpr FileError kNotLastVolume{0x40012, Msg::NotLastBackupVolume};
inline constexpr FileError kAlreadyExists{0x40013, Msg::FileAlreadyExists};
inline constexpr FileError kAccessDenied{0x40014, Msg::FileAccessDenied};
inline constexpr FileError kLockFailed{0x40017, Msg::FileLockFailed};
inline constexpr FileError kInvalidUsage{0x4001F, Msg::InvalidUsage};
inline constexpr FileError kSecurityError{0x40023, Msg::FileSecurityError};

}  // namespace FileErrors

// The file error `error` raised at `site`, with its catalog text.
inline Common::Error MakeFileError(const Common::ErrorSite& site, FileError error) noexcept {
    return Common::Error(site, error.kind, error.message);
}
