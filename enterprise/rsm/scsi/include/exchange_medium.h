#pragma once
// EXCHANGE MEDIUM: a changer moves the source's medium to the first destination
// and the medium that was there to the second, in one command.
#include <cstdint>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct EXCHANGE_MEDIUM {
    static constexpr std::uint32_t kSize = 12;
};

namespace Commands {

class ExchangeMedia : public CommandBase {
public:
    virtual void SetSourceElementAddress(std::uint16_t address) = 0;
    virtual void SetSecondDestinationElementAddress(std::uint16_t address) = 0;
    virtual void SetFirstDestinationElementAddress(std::uint16_t address) = 0;
    virtual void SetTransportElementAddress(std::uint16_t address) = 0;
    virtual void SetFlip1(std::uint8_t flip) = 0;
    virtual void SetFlip2(std::uint8_t flip) = 0;
};

}  // namespace Commands
}  // namespace Scsi
