#pragma once
// Names of the MAM attributes, as a table sorted by identifier.
#include <cstdint>
#include <span>

namespace Scsi {

struct MamAttributeName {
    std::uint32_t identifier;
    const char* name;
};

std::span<const MamAttributeName> MamAttributeNames();
// "unknown" for an identifier the table does not hold.
const char* LookUpMamAttributeName(std::uint32_t identifier);

}  // namespace Scsi
