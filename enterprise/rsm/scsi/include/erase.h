#pragma once
// ERASE, and the synchronous erase that polls REQUEST SENSE until the drive
// no longer reports an erase in progress.
#include <cstdint>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct ERASE {
    static constexpr std::uint32_t kSize = 6;
};

// A synchronous erase still running when its timeout has passed.
inline constexpr Common::ErrorKind kErrorEraseTimedOut = 0x1E30021;
// A poll that the drive answered without sense data: nothing says whether the
// erase has finished, let alone how.
inline constexpr Common::ErrorKind kErrorEraseWithoutSense = 0x1E30022;
inline constexpr std::uint32_t kDefaultErasePollingIntervalMs = 1000;
// Timeout of each REQUEST SENSE poll.
inline constexpr std::uint32_t kErasePollTimeoutSeconds = 300;

namespace Commands {

class Erase : public CommandBase {
public:
    virtual void SetLong(std::uint8_t flag) = 0;
    virtual void SetImmediate(std::uint8_t flag) = 0;
    virtual void SetMethod(std::uint8_t method) = 0;
    virtual void SetVcm(std::uint8_t flag) = 0;
    virtual void SetSmd(std::uint8_t flag) = 0;
    virtual void SetSynchronous(bool synchronous) = 0;
    virtual void SetPollingInterval(std::uint32_t milliseconds) = 0;
};

}  // namespace Commands
}  // namespace Scsi
