#pragma once
// The process-wide command factory: the only maker of command objects. Each
// creator returns a new command with its CDB filled and its reply buffer
// zeroed; the caller owns it and may execute it any number of times.
#include <cstdint>
#include <memory>

#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/command.h"
#include "enterprise/rsm/scsi/include/inquiry.h"

namespace Scsi {

class CommandsFactory : private Common::NonCopyable {
public:
    virtual ~CommandsFactory() = default;
    // Any six-byte command without data.
    virtual std::unique_ptr<Command> CreateGenericCdb6Command(std::uint8_t operationCode) const = 0;
    virtual std::unique_ptr<Command> CreateTestUnitReadyCommand() const = 0;
    virtual std::unique_ptr<Command> CreateRewindCommand() const = 0;
    virtual std::unique_ptr<Commands::Inquiry> CreateInquiryCommand() const = 0;
    virtual std::unique_ptr<Commands::InquiryUnitSerialNumber> CreateInquiryUnitSerialNumberCommand() const = 0;
};

CommandsFactory& GetCommandsFactory();

// Operation codes of the generic six-byte commands.
inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
inline constexpr std::uint8_t kOpRewind = 0x01;

}  // namespace Scsi
