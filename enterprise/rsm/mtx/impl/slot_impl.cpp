// Slots: handles on one element address of a changer. They hold no element
// state; each question reads the element's status from the changer again.
#include <utility>

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/impl/helpers.h"
#include "enterprise/rsm/mtx/impl/unit_site.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "enterprise/rsm/mtx/include/slot.h"

namespace Mtx {
namespace {

// Fixed location values for this file's errors. kLastElementAddress is the largest address a
// 16-bit element field can hold.
constexpr UnitWords kUnit{0x62758012, 0x9FD04B31};
constexpr std::uint32_t kLastElementAddress = 0xFFFF;

// Where each slot kind reports its errors: the constructor's check of its
// arguments and GetMedia on an empty element.
struct SlotSites {
    const char* constructor;
    std::uint32_t constructorLine;
    std::uint32_t emptyLine;
};
// One site set per slot kind. Each concrete class passes its set to ElementHandle, so errors name
// the right kind.
constexpr SlotSites kStorageSites{"SlotImpl", 91, 119};
constexpr SlotSites kDriveSites{"DriveSlotImpl", 176, 201};
constexpr SlotSites kImportSites{"ImportSlotImpl", 271, 296};

// Wraps the status snapshot GetMedia took. Its tag does not follow later changes in the element.
class MediaImpl final : public Media {
public:
    explicit MediaImpl(Scsi::ElementStatus status) : status_(std::move(status)) {}
    std::string GetPrimaryTag() const override { return Common::Trim(status_.PrimaryTag); }

private:
    Scsi::ElementStatus status_;
};

// The part the three slot kinds share; `Interface` is the kind's interface.
template <typename Interface>
class ElementHandle : public Interface {
public:
    // The arguments are checked before any use, so a handle never holds a null device, a null
    // operation set or an out-of-range address. The error names the concrete kind through `sites`.
    ElementHandle(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                  std::shared_ptr<ConfigurableOperations> operations, const SlotSites& sites)
        : device_(std::move(device)), address_(address), operations_(std::move(operations)), sites_(sites) {
        // An address past 16 bits would reach the device cut short, naming
        // another element.
        if (!device_ || !operations_ || address_ > kLastElementAddress)
            throw Common::Error(UnitSite(kUnit, __FILE__, sites_.constructor, sites_.constructorLine),
                                kErrorInvalidArgument, Msg::MtxInvalidArgument);
    }

    // Each call reads the element's status again. IsFull followed by GetMedia may therefore see
    // different states.
    bool IsFull() override { return Status(false).IsFull; }
    std::uint32_t GetMediaType() override { return Status(false).MediaType; }

    std::shared_ptr<Media> GetMedia() override {
        // The status is read once, so the emptiness check and the returned media come from the
        // same reply.
        Scsi::ElementStatus status = Status(false);
        if (!status.IsFull)
            throw Common::Error(UnitSite(kUnit, __FILE__, "GetMedia", sites_.emptyLine), kErrorSlotEmpty,
                                Msg::MtxSlotIsEmpty);
        return std::make_shared<MediaImpl>(std::move(status));
    }

    std::uint32_t GetAddress() const override { return address_; }

protected:
    Scsi::ElementStatus Status(bool dvcId) {
        // The local copy of the shared pointer keeps the device referenced for the length of the
        // read.
        const std::shared_ptr<Scsi::Device> device = device_;
        // dvcId asks for drive identification fields; only DriveSlotImpl passes true.
        return GetElementStatus(*operations_, *device, address_, dvcId);
    }

private:
    std::shared_ptr<Scsi::Device> device_;
    std::uint32_t address_;
    std::shared_ptr<ConfigurableOperations> operations_;
    SlotSites sites_;
};

// The three slot kinds differ only in their interface and their error sites.
class SlotImpl final : public ElementHandle<Slot> {
public:
    SlotImpl(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
             std::shared_ptr<ConfigurableOperations> operations)
        : ElementHandle(std::move(device), address, std::move(operations), kStorageSites) {}
};

class ImportSlotImpl final : public ElementHandle<ImportSlot> {
public:
    ImportSlotImpl(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                   std::shared_ptr<ConfigurableOperations> operations)
        : ElementHandle(std::move(device), address, std::move(operations), kImportSites) {}
};

class DriveSlotImpl final : public ElementHandle<DriveSlot> {
public:
    DriveSlotImpl(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                  std::shared_ptr<ConfigurableOperations> operations)
        : ElementHandle(std::move(device), address, std::move(operations), kDriveSites) {}

    // What the changer says about the drive in this element (DVCID); a changer
    // that does not identify its drives leaves the fields empty.
    DeviceInfo GetDriveInfo() override {
        // Each call reads anew. The revision field of the result is left at its default.
        const Scsi::ElementStatus status = Status(true);
        DeviceInfo info;
        info.Vendor = Common::Trim(status.VendorId);
        info.Product = Common::Trim(status.ProductId);
        info.Serial = Common::Trim(status.SerialNumber);
        return info;
    }
};

}  // namespace

std::unique_ptr<Slot> CreateSlot(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                                 std::shared_ptr<ConfigurableOperations> operations) {
    // Construction may throw kErrorInvalidArgument before any object is returned, and creating a
    // slot sends nothing to the device.
    return std::make_unique<SlotImpl>(std::move(device), address, std::move(operations));
}

std::unique_ptr<DriveSlot> CreateDriveSlot(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                                           std::shared_ptr<ConfigurableOperations> operations) {
    return std::make_unique<DriveSlotImpl>(std::move(device), address, std::move(operations));
}

std::unique_ptr<ImportSlot> CreateImportSlot(std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                                             std::shared_ptr<ConfigurableOperations> operations) {
    return std::make_unique<ImportSlotImpl>(std::move(device), address, std::move(operations));
}

}  // namespace Mtx
