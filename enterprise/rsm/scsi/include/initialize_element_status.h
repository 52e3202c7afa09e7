#pragma once
// INITIALIZE ELEMENT STATUS: a changer takes a new inventory of its elements.
#include <cstdint>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct INIT_ELEMENT_STATUS {
    static constexpr std::uint32_t kSize = 6;
};

namespace Commands {

class InitializeElementStatus : public CommandBase {
public:
    virtual void SetNoBarCode(bool noBarCode) = 0;
    virtual void SetLogicalUnitNumber(std::uint8_t lun) = 0;
};

}  // namespace Commands
}  // namespace Scsi
