#pragma once
// One Execute of one command: up to 10 attempts through the device, again at
// once after a unit attention and after 10 seconds while the device becomes
// ready. Cancel may come from another thread and takes effect between steps.
#include <cstdint>
#include <memory>

#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Scsi {

class CommandBase;
class Device;

class CommandRequest : private Common::NonCopyable {
public:
    virtual ~CommandRequest() = default;
    // Throws kind 0x1E30001 when the node cannot be opened, 0x1E30008 (reason
    // 0x1E30002) when SG_IO fails and 0x1E30006 when canceled.
    virtual Result::AutoPtr Process(std::uint32_t timeoutSeconds) = 0;
    virtual void Cancel() = 0;
};

// The device and the command must outlive the request.
std::unique_ptr<CommandRequest> CreateCommandRequest(Device& device, CommandBase& command, std::uint32_t dataDirection);

// Throws the cancel error (kind 0x1E30006) naming the device.
[[noreturn]] void ThrowCanceled(const Device& device);

// Attempts of one request and the wait after a "becoming ready" answer.
inline constexpr int kMaxAttempts = 10;
inline constexpr std::uint32_t kBecomingReadyWaitMs = 10000;
// The raw reply data quoted in a transfer-failure text is cut after this many
// bytes, so one failure cannot flood the console, the log and the report.
inline constexpr std::uint32_t kRawDataQuoteLimitBytes = 3072;

}  // namespace Scsi
