#pragma once
// Error sites of source units whose location codes are fixed: each unit has a
// fixed high word and a low base to which the site's line is added, so a
// location code names the unit and the line whatever the build machine's paths
// are and wherever the site's statement sits in the file.
#include <cstdint>

#include "core/common/error.h"

namespace Common {

struct UnitWords {
    std::uint32_t high;
    std::uint32_t lowBase;
};

constexpr ErrorSite UnitSite(UnitWords unit, const char* file, const char* function, std::uint32_t line) {
    return ErrorSite{(static_cast<std::uint64_t>(unit.high) << 32) | static_cast<std::uint32_t>(unit.lowBase + line),
                     file, function, line};
}

}  // namespace Common
