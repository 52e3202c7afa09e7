#pragma once
// Byte counts as the user types and reads them: a number with an optional
// binary suffix k, M, G or T.
#include <cstdint>
#include <string>

#include "core/common/utf16_string.h"

namespace Hcl {

// The one value ParseSize returns for a text that is no size.
inline constexpr std::uint64_t kInvalidSize = ~std::uint64_t{0};

// The largest size accepted: byte counts end up as signed 64-bit file offsets
// and positions, where 2^63 and more would turn negative.
inline constexpr std::uint64_t kMaxSize = (std::uint64_t{1} << 63) - 1;

// Leading white space, an optional "+", then a number in C notation (decimal,
// 0x hexadecimal, leading-0 octal) and at most one suffix as the last character.
// A minus sign, a number that does not fit in 64 bits, or a count (suffix
// applied) above kMaxSize gives kInvalidSize rather than a wrapped or clamped
// count.
std::uint64_t ParseSize(const std::string& text);
std::uint64_t ParseSizeText(const String& text);

// "0", "512", "1k", "1.5k", "5G", "1000M": the largest suffix up to T that keeps
// the number at or above 1, with at most six significant digits.
std::string FormatSize(std::uint64_t size);

}  // namespace Hcl
