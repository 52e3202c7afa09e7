#pragma once
// Error kinds of the file module that callers test by value. Each kind goes
// with one catalog text (named beside it).
#include "core/common/error.h"

namespace FileErrors {

inline constexpr Common::ErrorKind kReadError = 0x40001;       // FileReadError
inline constexpr Common::ErrorKind kEndOfFile = 0x40002;       // FileEndReached
inline constexpr Common::ErrorKind kWriteError = 0x40003;      // FileWriteError
inline constexpr Common::ErrorKind kDiskFull = 0x40004;        // DiskFull
inline constexpr Common::ErrorKind kSeekError = 0x40005;       // FileSeekError
inline constexpr Common::ErrorKind kNotEnoughMemory = 0x40006; // NotEnoughMemory
inline constexpr Common::ErrorKind kOpenError = 0x40007;       // FileOpenError
inline constexpr Common::ErrorKind kDeleteError = 0x40008;     // FileDeleteError
inline constexpr Common::ErrorKind kRenameError = 0x40009;     // FileRenameError
inline constexpr Common::ErrorKind kCreateError = 0x4000A;     // FileCreateError
inline constexpr Common::ErrorKind kDriveNotReady = 0x4000B;   // DriveNotReady
inline constexpr Common::ErrorKind kReadOnly = 0x4000C;        // FileReadOnly
inline constexpr Common::ErrorKind kCorrupted = 0x4000D;       // FileCorrupted
inline constexpr Common::ErrorKind kNotSupported = 0x4000E;    // OperationNotSupported
inline constexpr Common::ErrorKind kCanceled = 0x4000F;        // Canceled
inline constexpr Common::ErrorKind kDoesNotExist = 0x40011;    // FileDoesNotExist
inline constexpr Common::ErrorKind kNotLastVolume = 0x40012;   // NotLastBackupVolume
inline constexpr Common::ErrorKind kAlreadyExists = 0x40013;   // FileAlreadyExists
inline constexpr Common::ErrorKind kAccessDenied = 0x40014;    // FileAccessDenied
inline constexpr Common::ErrorKind kLockFailed = 0x40017;      // FileLockFailed
inline constexpr Common::ErrorKind kInvalidUsage = 0x4001F;    // InvalidUsage

}  // namespace FileErrors
