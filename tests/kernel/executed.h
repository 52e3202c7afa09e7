#pragma once
#include <stdexcept>

#include "core/common/error.h"
#include "enterprise/rsm/scsi/include/command.h"

namespace KernelTest {

// Executes a command as the program does; a failure of the transport leaves
// as an exception GoogleTest shows with the error's text.
inline Scsi::Result::AutoPtr Executed(Scsi::CommandBase& command, Scsi::Device& device,
                                      std::uint32_t timeoutSeconds = 60) {
    try {
        return command.Execute(device, timeoutSeconds);
    } catch (const Common::Error& error) {
        throw std::runtime_error(Common::FormatErrorUtf8(error));
    }
}

}  // namespace KernelTest
