#pragma once
// Numbers of the configuration files: decimal, or hexadecimal with a "0x"
// prefix or a trailing h or H; blanks are ignored; an empty text is 0.
#include <concepts>
#include <cstdint>
#include <limits>

#include "core/common/error.h"
#include "core/common/text_helpers.h"
#include "core/common/utf16_string.h"

namespace Rsm {

// Raises kind 0xFFFFFFFF "Invalid number format" for a text that is not a
// number or whose value does not fit `Target`: a value is never cut to its low
// bits (a timeout of 4294967301 seconds must not become 5 seconds).
template <std::unsigned_integral Target>
Target ConvertNumber(const String& text) {
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    // The parser reads up to the first zero unit; a value written with "&#0;"
    // must not pass as the digits in front of it.
    if (text.find(u'\0') != String::npos || !Common::ParseNumber(value, text.c_str(), 10) ||
        value > std::numeric_limits<Target>::max()) {
        throw Common::Error(COMMON_ERROR_SITE, Common::kConfigurationNumberKind,
                            "Invalid number format");
    }
    return static_cast<Target>(value);
}

// A flag is written as an 8-bit number; any value but 0 is true.
inline bool ConvertFlag(const String& text) { return ConvertNumber<std::uint8_t>(text) != 0; }

}  // namespace Rsm
