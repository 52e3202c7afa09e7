#pragma once
// Error sites by source unit. A unit is named by the path its error records
// carry, which is the unit's and not that of the file holding the code, and a
// site's location code is the unit's fixed high word with the unit's low base
// plus the line: codes and names stay put however the sources are split and
// wherever they are built.
#include <cstdint>

#include "core/common/error.h"

namespace Scsi {

struct SourceUnit {
    const char* path;
    std::uint32_t high;
    std::uint32_t lowBase;
};

constexpr Common::ErrorSite UnitSite(const SourceUnit& unit, const char* function, std::uint32_t line) {
    return Common::ErrorSite{(static_cast<std::uint64_t>(unit.high) << 32) |
                                 static_cast<std::uint32_t>(unit.lowBase + line),
                             unit.path, function, line};
}

}  // namespace Scsi
