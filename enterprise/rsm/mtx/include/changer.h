#pragma once
// Mtx::Changer: a tape library as the tests see it. It lists its elements as
// slots, moves and exchanges cartridges between element addresses,
// re-inventories itself and opens its import/export element for the operator.
// Every failed device command is raised as the error its result carries.
#include <cstdint>
#include <list>
#include <memory>

#include "enterprise/rsm/mtx/include/capabilities.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "enterprise/rsm/mtx/include/slot.h"

namespace Scsi {
class Device;
}

namespace Mtx {

class ConfigurableOperations;

// EjectMedia on a changer whose command list lacks OPEN/CLOSE IMPORT/EXPORT
// ELEMENT: "The changer '{0}' does not support operation '{1}'."
inline constexpr Common::ErrorKind kErrorOperationNotSupported = 0x1FB0009;

class Changer : public Device {
public:
    // The slots of one element kind, in ascending address order, from the
    // element address assignment page; no element status is read.
    virtual void GetSlots(std::list<std::shared_ptr<Slot>>& slots) = 0;
    virtual void GetDriveSlots(std::list<std::shared_ptr<DriveSlot>>& slots) = 0;
    virtual void GetImportSlots(std::list<std::shared_ptr<ImportSlot>>& slots) = 0;
    // By element address (not by position); "The slot cannot be found." when
    // the address lies outside the kind's range.
    virtual std::shared_ptr<Slot> GetSlotByIndex(std::uint32_t address) = 0;
    virtual std::shared_ptr<DriveSlot> GetDriveSlotByIndex(std::uint32_t address) = 0;
    virtual std::shared_ptr<ImportSlot> GetImportSlotByIndex(std::uint32_t address) = 0;
    // INITIALIZE ELEMENT STATUS with bar-code scanning, and without it when the
    // library rejects the first.
    virtual void Inventory() = 0;
    // Addresses above 65535 are refused with "An invalid argument.", never cut
    // to 16 bits.
    virtual void MoveMedia(std::uint32_t sourceAddress, std::uint32_t destinationAddress) = 0;
    // The addresses go to the operation in this order (source, second
    // destination, first destination).
    virtual void ExchangeMedia(std::uint32_t sourceAddress, std::uint32_t secondDestinationAddress,
                               std::uint32_t firstDestinationAddress) = 0;
    // Opens the import/export element so that the operator can take the cartridge.
    virtual void EjectMedia(ImportSlot& slot) = 0;
    // Read once per changer object and then held.
    virtual std::shared_ptr<ChangerCapabilities> GetCapabilities() = 0;
    // Never raises: a failed read gives an object whose IsValid is false.
    virtual std::shared_ptr<ExtendedChangerCapabilities> GetExtendedCapabilities() = 0;
};

// Raises 0x1FB0001 "An invalid argument." when the device or the operation set
// is null; nothing is sent to the device.
std::unique_ptr<Changer> CreateChanger(std::shared_ptr<Scsi::Device> device,
                                       std::shared_ptr<ConfigurableOperations> operations);

}  // namespace Mtx
