#pragma once
// READ BLOCK LIMITS: the block sizes a tape drive accepts.
#include <cstdint>
#include <span>
#include <string>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct READ_BLOCK_LIMITS {
    static constexpr std::uint32_t kSize = 6;
};
struct BLOCK_LIMITS {
    static constexpr std::uint32_t kSize = 6;
};

struct BlockLimits {
    std::uint32_t Granularity = 1;
    std::uint32_t Minimum = 0;
    std::uint32_t Maximum = 0;
};

BlockLimits DecodeBlockLimits(std::span<const std::uint8_t> reply);
std::string DumpBlockLimits(std::span<const std::uint8_t> reply);

namespace Commands {

class ReadBlockLimits : public CommandBase {
public:
    virtual BlockLimits GetBlockLimits() const = 0;
};

}  // namespace Commands
}  // namespace Scsi
