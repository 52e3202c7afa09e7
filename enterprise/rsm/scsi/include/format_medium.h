#pragma once
// FORMAT MEDIUM: a tape drive formats its medium; no parameter list is sent.
#include <cstdint>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct FORMAT_MEDIUM {
    static constexpr std::uint32_t kSize = 6;
};

namespace Commands {

class Format : public Command {
public:
    virtual void SetFormat(std::uint8_t format) = 0;
};

}  // namespace Commands
}  // namespace Scsi
