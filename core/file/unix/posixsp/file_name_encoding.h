#pragma once
// File names between the file layer's UTF-16 and the bytes the system wants,
// in the encoding of the process's locale.
//
// Names on disk survive the round trip even when their bytes are not valid in
// that encoding: a byte b (0x80..0xFF) that cannot be decoded becomes the
// private-use unit U+F800 | b (U+F880..U+F8FF), and such a unit turns back into
// the byte b on the way to the system.
#include <string>

#include "core/common/utf16_string.h"

// The zero-terminated `name` in the locale's encoding; empty when any part of it
// cannot be represented there (or holds a lone surrogate). Callers treat an empty
// result of a non-empty name as an unusable name.
std::string ToNativeName(const char16_t* name);

// The zero-terminated locale-encoded `name` as UTF-16. Undecodable bytes become
// escape units; only a failure of the converter itself gives an empty text.
String FromNativeName(const char* name);
