/*
 * Wraps the extended-attribute calls that act on a link itself, not its target. The name list
 * becomes strings and failures become the file layer's errors.
 */
#include "core/file/unix/posix_backup/posix_xattr.h"

#include <sys/xattr.h>

#include <cstring>

#include "core/common/message_ids.h"
#include "core/file/unix/posixsp/posix_file_error.h"
#include "core/include/file/file_error_kinds.h"

std::vector<std::string> GetXattrNameList(const char* path) {
    std::vector<std::string> names;
    // A null buffer with size 0 only asks how many bytes the list needs. Zero or an error leaves
    // the result empty.
    const ssize_t listSize = ::llistxattr(path, nullptr, 0);
    if (listSize <= 0) return names;
    std::vector<char> list(static_cast<std::size_t>(listSize));
    // A list that changed between the two calls is not listed at all.
    if (::llistxattr(path, list.data(), list.size()) != listSize) return names;
    for (std::size_t at = 0; at < list.size();) {
        // Names lie back to back, each ending in a zero byte, so "a\0bc\0" yields "a" then "bc".
        // strnlen keeps an unterminated last name inside the buffer.
        const std::size_t length = ::strnlen(list.data() + at, list.size() - at);
        names.emplace_back(list.data() + at, length);
        at += length + 1;
    }
    return names;
}

Common::Error GetXattr(const char* path, const char* name, void* buffer, std::uint32_t size,
                       std::uint32_t& valueSize) {
    valueSize = 0;
    const ssize_t result = ::lgetxattr(path, name, buffer, size);
    if (result < 0)
        return MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kReadError, path, name);
    valueSize = static_cast<std::uint32_t>(result);
    return Common::EmptyError();
}

Common::Error SetXattr(const char* path, const char* name, const void* value, std::uint32_t size) {
    // Flags 0 creates the attribute or replaces an existing one.
    if (::lsetxattr(path, name, value, size, 0) != 0)
        return MakePosixFileError(COMMON_ERROR_SITE, FileErrors::kWriteError, path, name);
    return Common::EmptyError();
}
