#pragma once
// Where the running executable lives: the resource archive is read from it (or
// from the ".dat" file beside it) and the assertion handler names the program
// after it. Also the path joiner the POSIX file layer resolves names with.
#include <string>

#include "core/common/utf16_string.h"

// The absolute, normalised path of the running executable; empty when it
// cannot be found (callers treat empty as "not found").
std::string GetModulePath();

// The same path as UTF-16. Bytes below 0x80 keep their value; bytes 0x80 to
// 0xFF become U+F880 to U+F8FF, the private-use range the file-name encoding
// uses for undecodable bytes, so the text converts back to the same bytes.
String GetModulePathString();

// Appends `path` to `base`, resolving "." and ".." on the text. An absolute
// `path` replaces `base`; ".." never climbs above the root.
void NormalizePath(std::string& base, const char* path);
