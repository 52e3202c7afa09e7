#pragma once
// Error sites by source unit. A unit is named by the path its error records
// carry, which is the unit's and not that of the file holding the code, so
// codes and names stay put however the sources are split and wherever they
// are built.
#include <cstdint>

#include "core/common/unit_site.h"

namespace Scsi {

struct SourceUnit {
    const char* path;
    std::uint32_t high;
    std::uint32_t lowBase;
};

constexpr Common::ErrorSite UnitSite(const SourceUnit& unit, const char* function, std::uint32_t line) {
    return Common::UnitSite(Common::UnitWords{unit.high, unit.lowBase}, unit.path, function, line);
}

}  // namespace Scsi
