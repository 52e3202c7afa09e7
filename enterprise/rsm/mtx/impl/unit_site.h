#pragma once
// Error sites of the changer model's source units: each unit has a fixed high
// word and a low base to which the line is added, so a location code names
// the unit and the line whatever the build machine's paths are.
#include <cstdint>

#include "core/common/error.h"

namespace Mtx {

struct UnitWords {
    std::uint32_t high;
    std::uint32_t lowBase;
};

constexpr Common::ErrorSite UnitSite(UnitWords unit, const char* file, const char* function, std::uint32_t line) {
    return Common::ErrorSite{(static_cast<std::uint64_t>(unit.high) << 32) |
                                 static_cast<std::uint32_t>(unit.lowBase + line),
                             file, function, line};
}

}  // namespace Mtx
