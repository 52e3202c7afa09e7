#pragma once
// Extended attributes of one entry, without following symbolic links.
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"

// The attribute names of the entry at `path` in list order; empty when the
// file system cannot list them (that is not reported).
std::vector<std::string> GetXattrNameList(const char* path);

// Reads the value of `name` into `buffer` (null with `size` 0 asks its size)
// and sets `valueSize`. A failure is 0x40001 "Error occurred while reading the
// file." (or the errno's own kind) with the path and the attribute name.
Common::Error GetXattr(const char* path, const char* name, void* buffer, std::uint32_t size,
                       std::uint32_t& valueSize);

// Creates or replaces `name`. A failure is 0x40003 "Error occurred while
// writing to the file." (or the errno's own kind) with the path and the name.
Common::Error SetXattr(const char* path, const char* name, const void* value, std::uint32_t size);
