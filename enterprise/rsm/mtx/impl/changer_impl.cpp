// The changer: a thin front over the changer's SCSI device and its configured
// operations. It holds three things read once: the element address
// assignment and the two capability pages.
#include <utility>

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/impl/capabilities_impl.h"
#include "enterprise/rsm/mtx/impl/helpers.h"
#include "enterprise/rsm/mtx/impl/unit_site.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"

namespace Mtx {
namespace {

// First argument of every UnitSite built in this file, next to the file, function and line of the
// error.
constexpr UnitWords kUnit{0x9EE8C444, 0xB2CE015A};
// Element addresses in the commands are 16 bits wide; this is the highest one.
constexpr std::uint32_t kLastElementAddress = 0xFFFF;
constexpr std::uint8_t kOpenCloseImportExportElement = 0x1B;
// Response buffer size and timeout for the supported-operations query in
// SupportsOpenCloseImportExport.
constexpr std::uint32_t kSupportedOperationsAllocationLength = 4096;
constexpr std::uint32_t kSupportedOperationsTimeoutSeconds = 300;
constexpr std::uint8_t kReportAllCommands = 0;

// The addresses of one element kind: [start, start + count), in 32 bits.
struct ElementRange {
    std::uint32_t start;
    std::uint32_t count;

    // Checked as a difference from start: with start 10 and count 5, addresses 10 to 14 are in,
    // and 15 is out because 15 - 10 = 5.
    bool Contains(std::uint32_t address) const { return address >= start && address - start < count; }
};

// Never returns, so callers may use it as the last statement of a path that has no value to
// return.
[[noreturn]] void ThrowInvalidArgument(const char* function, std::uint32_t line) {
    throw Common::Error(UnitSite(kUnit, __FILE__, function, line), kErrorInvalidArgument, Msg::MtxInvalidArgument);
}

// Element addresses are 16 bits: a larger value is refused rather than cut.
std::uint16_t ElementAddress(std::uint32_t address, const char* function, std::uint32_t line) {
    // For example, 0x10000 throws instead of becoming address 0.
    if (address > kLastElementAddress) ThrowInvalidArgument(function, line);
    return static_cast<std::uint16_t>(address);
}

// A page whose range runs past the last element address is malformed; walking
// it would wrap around to address 0 and hand out slots of other elements. The
// changer monitor refuses such a range with the same kind and text.
ElementRange CheckedRange(std::uint16_t start, std::uint16_t count) {
    const ElementRange range{start, count};
    // Computed in 32 bits, so start 0xFFFF with count 2 gives 0xFFFF + 2 - 1 = 0x10000 and is
    // refused. Count 0 is skipped because with start 0, start + 0 - 1 would wrap to 4294967295.
    if (range.count != 0 && range.start + range.count - 1 > kLastElementAddress)
        throw Common::Error(UnitSite(kUnit, __FILE__, "GetAssignmentPage", __LINE__),
                            kErrorInvalidArgument,
                            Common::FormatString(GetMessageText(Msg::MtxElementRangeBeyondLimit), range.start,
                                                 range.count));
    return range;
}

class ChangerImpl final : public Changer {
public:
    // Both pointers must be non-null; they stay set until the destructor, so every method
    // dereferences them without checking.
    ChangerImpl(std::shared_ptr<Scsi::Device> device, std::shared_ptr<ConfigurableOperations> operations)
        : device_(std::move(device)), operations_(std::move(operations)) {
        if (!device_ || !operations_) ThrowInvalidArgument("ChangerImpl", 350);
    }

    // Releases the cached pages before the operations and the device, the same order the members'
    // declarations would give.
    ~ChangerImpl() override {
        extendedCapabilities_.reset();
        capabilities_.reset();
        assignments_.reset();
        operations_.reset();
        device_.reset();
    }

    Scsi::DeviceIdentifier GetIdentifier() const override { return device_->GetIdentifier(); }

    // Unlike a drive, a changer that cannot give its serial number fails here.
    DeviceInfo GetDeviceInfo() const override { return ReadConfiguredDeviceInfo(*operations_, *device_, true); }

    // Each call builds new slot objects from the assignment page; nothing about the slots is kept
    // here.
    void GetSlots(std::list<std::shared_ptr<Slot>>& slots) override {
        FillSlots(slots, &ChangerImpl::StorageRange, CreateSlot);
    }
    void GetDriveSlots(std::list<std::shared_ptr<DriveSlot>>& slots) override {
        FillSlots(slots, &ChangerImpl::DataTransferRange, CreateDriveSlot);
    }
    void GetImportSlots(std::list<std::shared_ptr<ImportSlot>>& slots) override {
        FillSlots(slots, &ChangerImpl::ImportExportRange, CreateImportSlot);
    }

    // Throws when the address is outside the storage range rather than returning null.
    std::shared_ptr<Slot> GetSlotByIndex(std::uint32_t address) override {
        return SlotAt(StorageRange(), address, CreateSlot, "GetSlotByIndex", 432);
    }
    std::shared_ptr<DriveSlot> GetDriveSlotByIndex(std::uint32_t address) override {
        return SlotAt(DataTransferRange(), address, CreateDriveSlot, "GetDriveSlotByIndex", 446);
    }
    std::shared_ptr<ImportSlot> GetImportSlotByIndex(std::uint32_t address) override {
        return SlotAt(ImportExportRange(), address, CreateImportSlot, "GetImportSlotByIndex", 460);
    }

    // Some libraries cannot scan bar codes during the inventory; they get a
    // second chance without, and only that attempt's failure counts.
    void Inventory() override {
        // The first attempt's result is checked only for sense; if that call throws, its error
        // leaves at once and no second attempt is made.
        if (!operations_->Inventory(*device_, false)->HasSense()) return;
        RaiseOnSense(*operations_->Inventory(*device_, true));
    }

    void MoveMedia(std::uint32_t sourceAddress, std::uint32_t destinationAddress) override {
        // All addresses are checked before any command is sent, so a bad destination sends nothing
        // even when the source is good.
        const std::uint16_t source = ElementAddress(sourceAddress, "MoveMedia", __LINE__);
        const std::uint16_t destination = ElementAddress(destinationAddress, "MoveMedia", __LINE__);
        RaiseOnSense(*operations_->MoveMedia(*device_, source, destination));
    }

    void ExchangeMedia(std::uint32_t sourceAddress, std::uint32_t secondDestinationAddress,
                       std::uint32_t firstDestinationAddress) override {
        const std::uint16_t source = ElementAddress(sourceAddress, "ExchangeMedia", __LINE__);
        const std::uint16_t second = ElementAddress(secondDestinationAddress, "ExchangeMedia", __LINE__);
        const std::uint16_t first = ElementAddress(firstDestinationAddress, "ExchangeMedia", __LINE__);
        // The two destinations go to the operation in the order this method receives them, second
        // before first.
        RaiseOnSense(*operations_->ExchangeMedia(*device_, source, second, first));
    }

    void EjectMedia(ImportSlot& slot) override {
        // The command check runs on every call; its result is not cached the way the capability
        // pages are.
        if (!SupportsOpenCloseImportExport())
            throw Common::Error(
                UnitSite(kUnit, __FILE__, "EjectMedia", 535), kErrorOperationNotSupported,
                Common::FormatString(GetMessageText(Msg::MtxChangerOperationNotSupported),
                                     Common::FromUtf8(GetDeviceDescription(GetDeviceInfo())),
                                     String(GetMessageText(Msg::MtxEjectingMedia))));
        const std::shared_ptr<ExtendedChangerCapabilities> extended = GetExtendedCapabilities();
        // Nothing is sent when the subpage was read and the element either needs no manual opening
        // or is opened by a move; an invalid subpage always leads to the unload command.
        if (extended->IsValid() && (!extended->RequiredManualOpeningClosedImport() || extended->MoveOpensImport()))
            return;
        // Only the slot's address is used, checked to 16 bits like the move addresses.
        const std::uint16_t address = ElementAddress(slot.GetAddress(), "EjectMedia", __LINE__);
        const Scsi::Result::AutoPtr result = operations_->UnloadMediaFromChanger(*device_, address);
        // The library reports the opened element as accessed: that is success.
        if (result->HasSense() && !result->IsImportExportElementAccessed()) throw result->GetError();
    }

    std::shared_ptr<ChangerCapabilities> GetCapabilities() override {
        // A read that throws leaves capabilities_ empty, so the next call reads the page again.
        if (!capabilities_) capabilities_ = ReadChangerCapabilities(*operations_, *device_);
        return capabilities_;
    }

    std::shared_ptr<ExtendedChangerCapabilities> GetExtendedCapabilities() override {
        // ReadExtendedChangerCapabilities returns an object even after a failed read, so an
        // invalid result is cached too and never re-read.
        if (!extendedCapabilities_) extendedCapabilities_ = ReadExtendedChangerCapabilities(*operations_, *device_);
        return extendedCapabilities_;
    }

private:
    // Read once per changer object: the page goes into a local and is moved into assignments_ only
    // after RaiseOnSense returns, so a failed read caches nothing.
    const Scsi::ElementAddressAssignments& GetAssignmentPage() {
        if (!assignments_) {
            auto page = std::make_unique<Scsi::ElementAddressAssignments>();
            RaiseOnSense(*operations_->GetElementAssignmentsPage(*device_, *page));
            assignments_ = std::move(page);
        }
        return *assignments_;
    }

    ElementRange StorageRange() {
        const auto& page = GetAssignmentPage();
        // The range is re-checked from the cached page on every call, so a malformed page throws
        // on each use, not only the first.
        return CheckedRange(page.StorageStart, page.NumStorage);
    }
    ElementRange DataTransferRange() {
        const auto& page = GetAssignmentPage();
        return CheckedRange(page.DataTransferStart, page.NumDataTransfer);
    }
    ElementRange ImportExportRange() {
        const auto& page = GetAssignmentPage();
        return CheckedRange(page.ImportExportStart, page.NumImportExport);
    }

    template <typename SlotType>
    using SlotFactory = std::unique_ptr<SlotType> (*)(std::shared_ptr<Scsi::Device>, std::uint32_t,
                                                      std::shared_ptr<ConfigurableOperations>);

    // The list is emptied first, so a failed page read leaves it empty.
    template <typename SlotType>
    void FillSlots(std::list<std::shared_ptr<SlotType>>& slots, ElementRange (ChangerImpl::*kindRange)(),
                   SlotFactory<SlotType> create) {
        slots.clear();
        const ElementRange range = (this->*kindRange)();
        // Start 0x1000 with count 3 yields 0x1000, 0x1001 and 0x1002; count 0 yields none.
        // CheckedRange keeps every address at or below 0xFFFF.
        for (std::uint32_t address = range.start; address - range.start < range.count; ++address)
            slots.push_back(create(device_, address, operations_));
    }

    template <typename SlotType>
    std::shared_ptr<SlotType> SlotAt(ElementRange range, std::uint32_t address, SlotFactory<SlotType> create,
                                     const char* function, std::uint32_t line) {
        // The error carries the caller's function name and line, not this helper's.
        if (!range.Contains(address))
            throw Common::Error(UnitSite(kUnit, __FILE__, function, line), kErrorSlotNotFound, Msg::MtxSlotNotFound);
        return create(device_, address, operations_);
    }

    // A changer that cannot list its commands is taken to have the one asked for.
    bool SupportsOpenCloseImportExport() {
        auto command = Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(
            kSupportedOperationsAllocationLength);
        command->SetReportingOptions(kReportAllCommands);
        command->SetRequestedOperationCode(kOpenCloseImportExportElement);
        if (command->Execute(*device_, kSupportedOperationsTimeoutSeconds)->HasSense()) return true;
        // Any entry with the requested operation code counts; a list without it, including an
        // empty one, gives false.
        for (const Scsi::SupportedCommand& supported : command->GetSupportedCommands())
            if (supported.OperationCode == kOpenCloseImportExportElement) return true;
        return false;
    }

    std::shared_ptr<Scsi::Device> device_;
    std::shared_ptr<ConfigurableOperations> operations_;
    // Caches: the assignment page is owned here alone, while the capability objects are shared
    // with callers and may outlive the changer.
    std::unique_ptr<Scsi::ElementAddressAssignments> assignments_;
    std::shared_ptr<ChangerCapabilities> capabilities_;
    std::shared_ptr<ExtendedChangerCapabilities> extendedCapabilities_;
};

}  // namespace

std::unique_ptr<Changer> CreateChanger(std::shared_ptr<Scsi::Device> device,
                                       std::shared_ptr<ConfigurableOperations> operations) {
    // A null device or operations pointer throws from the constructor, so no changer is returned.
    return std::make_unique<ChangerImpl>(std::move(device), std::move(operations));
}

}  // namespace Mtx
