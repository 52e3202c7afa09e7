#pragma once
// The root of the changer model: hands out the host's tape drives and media
// changers, each with the operation settings its configuration entry gives,
// and watches the changers' elements from a thread of its own on request.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/include/enumerator.h"
#include "enterprise/rsm/scsi/include/computer.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/read_element_status.h"

namespace Mtx {

class Drive;
class Changer;
struct DeviceInfo;

// One element whose status differs from the last status the client accepted.
struct SlotChange {
    // All numbers and flags 0 and all texts empty when nothing was accepted yet.
    Scsi::ElementStatus OldStatus;
    // As just read, its five texts trimmed.
    Scsi::ElementStatus NewStatus;
};

// Called on the monitor thread with one changer's changes of one pass, in the
// order the elements were read. Returning true accepts them as the reference
// for later passes; false has the same changes reported again next pass.
using DeviceChangeCallback =
    std::function<bool(const Scsi::DeviceIdentifier& changer, const std::vector<SlotChange>& changes)>;

class Computer : private Common::NonCopyable {
public:
    // Stops the monitor, if one runs, and waits for its thread to end.
    virtual ~Computer() = default;
    // The tape drive nodes are probed at the call; each Value creates a drive.
    virtual std::unique_ptr<Trelvan::Enumerator<std::shared_ptr<Drive>>> GetDrives() = 0;
    // The changer nodes are probed at the call; each Value creates a changer.
    virtual std::unique_ptr<Trelvan::Enumerator<std::shared_ptr<Changer>>> GetChangers() = 0;
    virtual std::shared_ptr<Drive> GetDrive(const Scsi::DeviceIdentifier& identifier) = 0;
    virtual std::shared_ptr<Changer> GetChanger(const Scsi::DeviceIdentifier& identifier) = 0;
    // Starts the changer monitor once; a later call does nothing. An empty
    // callback is refused with "An invalid argument.".
    virtual void MonitorChangers(DeviceChangeCallback callback) = 0;
};

// Opens nothing. A null SCSI computer or configuration is refused with "An
// invalid argument.". The computer and every enumerator it hands out share the
// configuration, which nobody may change while they live.
std::unique_ptr<Computer> CreateComputer(std::shared_ptr<Scsi::Computer> scsiComputer,
                                         std::shared_ptr<const Rsm::DevicesConfiguration> configuration);
// The same over a copy of `configuration`, taken once.
std::unique_ptr<Computer> CreateComputer(std::shared_ptr<Scsi::Computer> scsiComputer,
                                         const Rsm::DevicesConfiguration& configuration);

// "Vendor Product Revision (Serial)", the fields as they stand.
std::string GetDeviceDescription(const DeviceInfo& info);

}  // namespace Mtx
