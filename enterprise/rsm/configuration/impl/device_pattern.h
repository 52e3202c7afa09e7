#pragma once
// How identity patterns are compiled, shared by the loader's check and the
// matching, so that a pattern accepted at load time is the one matched later.
#include <regex>

#include "core/common/utf16_string.h"

namespace Rsm {

// ECMAScript syntax, case-insensitive; throws std::regex_error when the
// pattern is refused.
inline std::regex CompileDevicePattern(const String& pattern) {
    return std::regex(Common::ToUtf8(pattern), std::regex::ECMAScript | std::regex::icase);
}

}  // namespace Rsm
