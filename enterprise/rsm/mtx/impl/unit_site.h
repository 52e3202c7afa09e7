#pragma once
// Error sites of the changer model's source units: each unit has a fixed high
// word and a low base to which the line is added, so a location code names
// the unit and the line whatever the build machine's paths are.
#include <cstdint>

#include "enterprise/rsm/scsi/impl/unit_site.h"

namespace Mtx {

struct UnitWords {
    std::uint32_t high;
    std::uint32_t lowBase;
};

constexpr Common::ErrorSite UnitSite(UnitWords unit, const char* file, const char* function, std::uint32_t line) {
    return Scsi::UnitSite(Scsi::SourceUnit{file, unit.high, unit.lowBase}, function, line);
}

}  // namespace Mtx
