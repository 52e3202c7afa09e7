#pragma once
// REQUEST SENSE: the device's pending sense data, as a fixed-format record.
#include <cstdint>
#include <memory>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct REQUEST_SENSE {
    static constexpr std::uint32_t kSize = 6;
};
inline constexpr std::uint32_t kRequestSenseReplyBytes = 252;

namespace Commands {

class RequestSense : public CommandBase {
public:
    virtual void SetUseDescriptors(bool useDescriptors) = 0;
    virtual SENSE_DATA GetSense() const = 0;
};

}  // namespace Commands

// The same command the factory creates, for code that sends REQUEST SENSE itself.
std::unique_ptr<Commands::RequestSense> CreateRequestSense();

}  // namespace Scsi
