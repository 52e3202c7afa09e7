#pragma once
// Short lower-case names of file-system types, as `statfs` reports them in
// f_type, for the directory query that tells a path's file-system type.
#include <cstdint>

// The name of the file system with the magic `magic`; the empty text for a
// magic the table does not know. The text is static.
const char* GetFileSystemName(std::int32_t magic);
