#pragma once
// Operation code 1Bh in its three layouts: LOAD UNLOAD of a tape drive, the
// changer's START STOP with an element address, and the block device's START
// STOP UNIT with power conditions.
#include <cstdint>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct START_STOP_SSC {
    static constexpr std::uint32_t kSize = 6;
};
struct START_STOP_SMC {
    static constexpr std::uint32_t kSize = 6;
};
struct START_STOP_SBC {
    static constexpr std::uint32_t kSize = 6;
};

namespace Commands {

class StartStopOnSsc : public CommandBase {
public:
    virtual void SetImmediate(std::uint8_t flag) = 0;
    virtual void SetLoad(std::uint8_t flag) = 0;
    virtual void SetReten(std::uint8_t flag) = 0;
    virtual void SetEot(std::uint8_t flag) = 0;
    virtual void SetHold(std::uint8_t flag) = 0;
};

class StartStopOnSmc : public CommandBase {
public:
    virtual void SetElementAddress(std::uint16_t address) = 0;
    virtual void SetImmediate(std::uint8_t flag) = 0;
    virtual void SetLoadEject(std::uint8_t flag) = 0;
    virtual void SetStart(std::uint8_t flag) = 0;
};

class StartStopOnSbc : public CommandBase {
public:
    virtual void SetImmediate(std::uint8_t flag) = 0;
    virtual void SetPowerCondition(std::uint8_t condition) = 0;
    virtual void SetPowerConditionModifier(std::uint8_t modifier) = 0;
    virtual void SetStart(std::uint8_t flag) = 0;
    virtual void SetLoadEject(std::uint8_t flag) = 0;
    virtual void SetNoFlush(std::uint8_t flag) = 0;
};

}  // namespace Commands
}  // namespace Scsi
