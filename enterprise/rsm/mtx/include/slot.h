#pragma once
// Slots of a changer: light handles on one element address. They keep no
// element state; every question reads that element's status from the changer
// again, so two questions send two READ ELEMENT STATUS commands.
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "enterprise/rsm/mtx/include/device_info.h"
#include "enterprise/rsm/mtx/include/media.h"

namespace Scsi {
class Device;
}

namespace Mtx {

class ConfigurableOperations;

// GetMedia on an element that holds no cartridge: "The slot is empty."
inline constexpr Common::ErrorKind kErrorSlotEmpty = 0x1FB0004;

// Medium type codes of the element status (the 3-bit MEDIUM TYPE field).
inline constexpr std::uint32_t kMediumTypeUnspecified = 0;
inline constexpr std::uint32_t kMediumTypeData = 1;
inline constexpr std::uint32_t kMediumTypeCleaning = 2;
inline constexpr std::uint32_t kMediumTypeDiagnostic = 3;
inline constexpr std::uint32_t kMediumTypeWorm = 4;
inline constexpr std::uint32_t kMediumTypeMicrocode = 5;

class Container : private Common::NonCopyable {
public:
    virtual ~Container() = default;
    // The element's full flag, read now without drive identification.
    virtual bool IsFull() = 0;
    // The element's medium type code (kMediumType*), read now.
    virtual std::uint32_t GetMediaType() = 0;
    // A snapshot of the element's status, read now; "The slot is empty." when
    // the element holds no cartridge.
    virtual std::shared_ptr<Media> GetMedia() = 0;
    // The element address; sends nothing.
    virtual std::uint32_t GetAddress() const = 0;
};

// A storage element.
class Slot : public Container {};

// An import/export element.
class ImportSlot : public Container {};

// A data transfer element.
class DriveSlot : public Container {
public:
    // The identity of the drive in this element as the changer reports it with
    // drive identification (vendor, product, serial; revision stays empty).
    // A changer that reports no identification yields empty fields.
    virtual DeviceInfo GetDriveInfo() = 0;
};

// Each raises 0x1FB0001 "An invalid argument." when the device or the operation
// set is null or the address does not fit an element address (16 bits);
// nothing is sent to the device.
std::unique_ptr<Slot> CreateSlot(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                                 std::shared_ptr<ConfigurableOperations> operations);
std::unique_ptr<DriveSlot> CreateDriveSlot(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                                           std::shared_ptr<ConfigurableOperations> operations);
std::unique_ptr<ImportSlot> CreateImportSlot(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                                             std::shared_ptr<ConfigurableOperations> operations);

}  // namespace Mtx
