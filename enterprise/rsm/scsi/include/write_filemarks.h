#pragma once
// WRITE FILEMARKS: a tape drive writes filemarks at the current position.
#include <cstdint>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct WRITE_FILEMARKS {
    static constexpr std::uint32_t kSize = 6;
};

namespace Commands {

class WriteFilemarks : public CommandBase {
public:
    virtual void SetImmediate(std::uint8_t immediate) = 0;
    // Bits 31-24 of the count do not fit the 24-bit field and are dropped.
    virtual void SetFilemarkCount(std::uint32_t count) = 0;
};

}  // namespace Commands
}  // namespace Scsi
