// DriveImpl: a tape drive as a thin front over its SCSI device and its
// configured operations; it keeps no state between calls.
#include <memory>
#include <utility>
#include <vector>

#include "core/common/message_ids.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "enterprise/rsm/mtx/impl/helpers.h"
#include "enterprise/rsm/mtx/impl/unit_site.h"
#include "logging/include/tracer.h"

namespace Mtx {
namespace {

// Unit words for UnitSite, which combines them with the file, function and line to build the error
// site of this unit.
constexpr UnitWords kDriveUnit{0xB0E5B5A6, 0xE93531FF};
// A fixed line number recorded in the constructor's error site; it is passed explicitly rather
// than taken from __LINE__.
constexpr std::uint32_t kConstructorLine = 105;

// TestUnitReady traces a failed result only when this channel is enabled at this level.
constexpr const char* kScsiTraceChannel = "tape_scsi";
constexpr int kScsiTraceLevel = 4;

class DriveImpl final : public Drive {
public:
    DriveImpl(std::shared_ptr<Scsi::Device> device, std::shared_ptr<ConfigurableOperations> operations)
        : device_(std::move(device)), operations_(std::move(operations)) {
        // A null device or operation set is refused here, so every method below may dereference
        // both members without checks.
        if (!device_ || !operations_)
            throw Common::Error(UnitSite(kDriveUnit, __FILE__, "DriveImpl", kConstructorLine),
                                kErrorInvalidArgument, Msg::MtxInvalidArgument);
    }

    Scsi::DeviceIdentifier GetIdentifier() const override { return device_->GetIdentifier(); }

    // A drive whose serial number page cannot be read still names itself.
    DeviceInfo GetDeviceInfo() const override {
        // The local copy holds its own reference to the device for the whole call, and each method
        // below does the same.
        const std::shared_ptr<Scsi::Device> device = device_;
        return ReadConfiguredDeviceInfo(*operations_, *device, false);
    }

    bool TestUnitReady() override {
        const std::shared_ptr<Scsi::Device> device = device_;
        const Scsi::Result::AutoPtr result = operations_->TestUnitReady(*device);
        // Any result without sense counts as ready; with sense the answer is false, and the sense
        // is traced only if the tape channel allows it.
        if (!result->HasSense()) return true;
        if (::IsTraceEnabled(kScsiTraceChannel, kScsiTraceLevel)) Scsi::TraceError(*result);
        return false;
    }

    std::unique_ptr<MediaAttributes> GetMediaAttributes() override {
        const std::shared_ptr<Scsi::Device> device = device_;
        return CreateMediaAttributes(*device, operations_);
    }

    // Every density the drive supports, not only those of a loaded medium.
    CartridgeInfo GetCartridgeInfo() override {
        const std::shared_ptr<Scsi::Device> device = device_;
        std::vector<Scsi::DensityInfo> densities;
        // The operation fills the list, and the list is turned into cartridge information only
        // after RaiseOnSense has checked the result.
        RaiseOnSense(*operations_->GetSupportedDensities(*device, false, densities));
        return Mtx::GetCartridgeInfo(densities);
    }

    void LoadMedia() override {
        const std::shared_ptr<Scsi::Device> device = device_;
        RaiseOnSense(*operations_->LoadMediaToDrive(*device));
    }

    void UnloadMedia() override {
        const std::shared_ptr<Scsi::Device> device = device_;
        RaiseOnSense(*operations_->UnloadMediaFromDrive(*device));
    }

    // The rewinds around the erase only help it along: their failures are
    // traced, and the erase decides the outcome.
    void EraseMedia(bool quick) override {
        const std::shared_ptr<Scsi::Device> device = device_;
        // The rewind runs first so the erase starts from the beginning of the medium; an erase
        // failure skips the closing rewind.
        if (const Scsi::Result::AutoPtr result = operations_->RewindMedia(*device); result->HasSense())
            Scsi::TraceError(*result);
        RaiseOnSense(*operations_->EraseMedia(*device, quick));
        if (const Scsi::Result::AutoPtr result = operations_->RewindMedia(*device); result->HasSense())
            Scsi::TraceError(*result);
    }

    void Rewind() override {
        const std::shared_ptr<Scsi::Device> device = device_;
        RaiseOnSense(*operations_->RewindMedia(*device));
    }

private:
    std::shared_ptr<Scsi::Device> device_;
    std::shared_ptr<ConfigurableOperations> operations_;
};

}  // namespace

std::unique_ptr<Drive> CreateDrive(std::shared_ptr<Scsi::Device> device,
                                   std::shared_ptr<ConfigurableOperations> operations) {
    // Hands back sole ownership; CreateDriveByIdentifier turns it into a shared pointer.
    return std::make_unique<DriveImpl>(std::move(device), std::move(operations));
}

}  // namespace Mtx
