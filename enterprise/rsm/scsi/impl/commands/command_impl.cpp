// Execute and Cancel, shared by every command family.
#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

Result::AutoPtr ExecuteCommand(CommandBase& command, Device& device, std::uint32_t timeoutSeconds,
                               std::uint32_t dataDirection, std::weak_ptr<CommandRequest>& running,
                               Mutex& runningLock) {
    // The request's only strong owner is this call; Cancel reaches it through
    // the weak reference while it lives and never after.
    std::shared_ptr<CommandRequest> request = CreateCommandRequest(device, command, dataDirection);
    {
        MutexLock hold(runningLock);
        running = request;
    }
    return request->Process(timeoutSeconds);
}

void CancelRunningRequest(std::weak_ptr<CommandRequest>& running, Mutex& runningLock) {
    std::shared_ptr<CommandRequest> request;
    {
        MutexLock hold(runningLock);
        request = running.lock();
    }
    if (request) request->Cancel();
}

}  // namespace Scsi
