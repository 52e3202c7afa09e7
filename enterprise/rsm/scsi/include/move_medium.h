#pragma once
// MOVE MEDIUM: a changer carries a medium from one element to another.
#include <cstdint>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct MOVE_MEDIUM {
    static constexpr std::uint32_t kSize = 12;
};

namespace Commands {

class MoveMedium : public CommandBase {
public:
    virtual void SetSourceElementAddress(std::uint16_t address) = 0;
    virtual void SetDestinationElementAddress(std::uint16_t address) = 0;
    virtual void SetTransportElementAddress(std::uint16_t address) = 0;
};

}  // namespace Commands
}  // namespace Scsi
