// The operation set of one device: nineteen configured operations behind one
// object, each built from its own sub-record of the MTX configuration.
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"

#include "enterprise/rsm/mtx/configuration/impl/changer_operations.h"
#include "enterprise/rsm/mtx/configuration/impl/drive_operations.h"
#include "enterprise/rsm/mtx/configuration/impl/get_element_status.h"

namespace Mtx {
namespace {

// Each public method forwards its arguments unchanged to one held operation and returns that
// operation's result. How a device behaves is therefore decided by which operation objects the
// constructor built from the configuration's sub-records.
class ConfigurableOperationsImpl final : public ConfigurableOperations {
public:
    // Built in the order of the bases, erase first and unload from drive last.
    explicit ConfigurableOperationsImpl(const Rsm::MtxConfiguration& configuration)
        : configuration_(configuration),
          erase_(CreateEraseMediaOperation(configuration.erase_media)),
          exchange_(CreateExchangeMediaOperation(configuration.exchange_media)),
          attributes_(CreateGetAttributesValuesOperation(configuration.get_attributes_values)),
          capabilitiesEx_(CreateGetDeviceCapabilitiesExPageOperation(configuration.get_device_capabilities_ex_page)),
          capabilities_(CreateGetDeviceCapabilitiesPageOperation(configuration.get_device_capabilities_page)),
          inquiry_(CreateGetDeviceInquiryDataOperation(configuration.get_device_inquiry_data)),
          serialNumber_(CreateGetDeviceSerialNumberOperation(configuration.get_device_serial_number)),
          deviceType_(CreateGetDeviceTypeOperation(configuration.get_device_type)),
          assignments_(CreateGetElementAssignmentsPageOperation(configuration.get_element_assignments_page)),
          elementStatus_(CreateGetElementStatusOperation(configuration.get_element_status)),
          densities_(CreateGetSupportedDensitiesOperation(configuration.get_supported_densities)),
          writeProtection_(CreateGetWriteProtectionInfoOperation(configuration.get_write_protection_info)),
          inventory_(CreateInventoryOperation(configuration.inventory)),
          load_(CreateLoadMediaToDriveOperation(configuration.load_media_to_drive)),
          move_(CreateMoveMediaOperation(configuration.move_media)),
          rewind_(CreateRewindMediaOperation(configuration.rewind_media)),
          testUnitReady_(CreateTestUnitReadyOperation(configuration.test_unit_ready)),
          unloadFromChanger_(CreateUnloadMediaFromChangerOperation(configuration.unload_media_from_changer)),
          unloadFromDrive_(CreateUnloadMediaFromDriveOperation(configuration.unload_media_from_drive)) {}

    // Returns the stored copy, not the record passed in; the reference is valid only while this
    // object lives.
    const Rsm::MtxConfiguration& GetConfiguration() const override { return configuration_; }

    Scsi::Result::AutoPtr EraseMedia(Scsi::Device& device, bool quick) override {
        return erase_->EraseMedia(device, quick);
    }
    Scsi::Result::AutoPtr GetDeviceInquiryData(Scsi::Device& device, Scsi::InquiryData& data) override {
        return inquiry_->GetDeviceInquiryData(device, data);
    }
    // serialNumber is written by the held operation. With the one built by
    // CreateGetDeviceSerialNumberOperation, it is trimmed, and it is left unchanged when the
    // device returns sense data.
    Scsi::Result::AutoPtr GetDeviceSerialNumber(Scsi::Device& device, std::string& serialNumber) override {
        return serialNumber_->GetDeviceSerialNumber(device, serialNumber);
    }
    Scsi::Result::AutoPtr GetElementStatus(Scsi::Device& device, std::uint16_t startingAddress,
                                           std::uint16_t numberOfElements, bool dvcId, bool curData,
                                           std::vector<Scsi::ElementStatus>& elements) override {
        // All five input arguments and the output vector go to the element status operation
        // unchanged; filling elements is that operation's job.
        return elementStatus_->GetElementStatus(device, startingAddress, numberOfElements, dvcId, curData, elements);
    }
    // noBarCode reaches the INITIALIZE ELEMENT STATUS command built by CreateInventoryOperation as
    // is.
    Scsi::Result::AutoPtr Inventory(Scsi::Device& device, bool noBarCode) override {
        return inventory_->Inventory(device, noBarCode);
    }
    Scsi::Result::AutoPtr RewindMedia(Scsi::Device& device) override { return rewind_->RewindMedia(device); }
    Scsi::Result::AutoPtr TestUnitReady(Scsi::Device& device) override {
        return testUnitReady_->TestUnitReady(device);
    }
    Scsi::Result::AutoPtr LoadMediaToDrive(Scsi::Device& device) override { return load_->LoadMediaToDrive(device); }
    Scsi::Result::AutoPtr UnloadMediaFromDrive(Scsi::Device& device) override {
        return unloadFromDrive_->UnloadMediaFromDrive(device);
    }
    // Changer unload addresses an element, while drive unload above takes only the device.
    Scsi::Result::AutoPtr UnloadMediaFromChanger(Scsi::Device& device, std::uint16_t elementAddress) override {
        return unloadFromChanger_->UnloadMediaFromChanger(device, elementAddress);
    }
    Scsi::Result::AutoPtr GetElementAssignmentsPage(Scsi::Device& device,
                                                    Scsi::ElementAddressAssignments& assignments) override {
        return assignments_->GetElementAssignmentsPage(device, assignments);
    }
    Scsi::Result::AutoPtr GetDeviceCapabilitiesPage(Scsi::Device& device,
                                                    Scsi::DeviceCapabilities& capabilities) override {
        return capabilities_->GetDeviceCapabilitiesPage(device, capabilities);
    }
    Scsi::Result::AutoPtr GetDeviceCapabilitiesExPage(Scsi::Device& device,
                                                      Scsi::DeviceCapabilitiesEx& capabilities) override {
        return capabilitiesEx_->GetDeviceCapabilitiesExPage(device, capabilities);
    }
    Scsi::Result::AutoPtr GetAttributesValues(Scsi::Device& device, Scsi::MamAttributesList& attributes) override {
        return attributes_->GetAttributesValues(device, attributes);
    }
    // Uses the operation built from move_media, the one sub-record passed as ImmediateSettings.
    Scsi::Result::AutoPtr MoveMedia(Scsi::Device& device, std::uint16_t source, std::uint16_t destination) override {
        return move_->MoveMedia(device, source, destination);
    }
    Scsi::Result::AutoPtr ExchangeMedia(Scsi::Device& device, std::uint16_t source, std::uint16_t secondDestination,
                                        std::uint16_t firstDestination) override {
        // The destinations are forwarded in the same second-then-first order the interface uses.
        return exchange_->ExchangeMedia(device, source, secondDestination, firstDestination);
    }
    Scsi::Result::AutoPtr GetSupportedDensities(Scsi::Device& device, bool media,
                                                std::vector<Scsi::DensityInfo>& densities) override {
        return densities_->GetSupportedDensities(device, media, densities);
    }
    Scsi::Result::AutoPtr GetWriteProtectionInfo(Scsi::Device& device, bool& writeProtected) override {
        return writeProtection_->GetWriteProtectionInfo(device, writeProtected);
    }
    // This is the only forwarder that returns a plain number instead of a result object, so a
    // failed INQUIRY shows only as the type value the operation chooses.
    std::uint32_t GetDeviceType(Scsi::Device& device) override { return deviceType_->GetDeviceType(device); }

private:
    // Held by value, so the object keeps its own copy of the configuration, and GetConfiguration
    // stays valid whatever happens to the caller's record. It is declared first and so built
    // before any operation, though the operations are built from the constructor argument rather
    // than from this copy.
    Rsm::MtxConfiguration configuration_;
    // Members are initialized in declaration order, which the initializer list follows. A factory
    // that throws stops construction, and the members already built are destroyed.
    std::shared_ptr<EraseMediaOperation> erase_;
    std::shared_ptr<ExchangeMediaOperation> exchange_;
    std::shared_ptr<GetAttributesValuesOperation> attributes_;
    std::shared_ptr<GetDeviceCapabilitiesExPageOperation> capabilitiesEx_;
    std::shared_ptr<GetDeviceCapabilitiesPageOperation> capabilities_;
    std::shared_ptr<GetDeviceInquiryDataOperation> inquiry_;
    std::shared_ptr<GetDeviceSerialNumberOperation> serialNumber_;
    std::shared_ptr<GetDeviceTypeOperation> deviceType_;
    std::shared_ptr<GetElementAssignmentsPageOperation> assignments_;
    std::shared_ptr<GetElementStatusOperation> elementStatus_;
    std::shared_ptr<GetSupportedDensitiesOperation> densities_;
    std::shared_ptr<GetWriteProtectionInfoOperation> writeProtection_;
    std::shared_ptr<InventoryOperation> inventory_;
    std::shared_ptr<LoadMediaToDriveOperation> load_;
    std::shared_ptr<MoveMediaOperation> move_;
    std::shared_ptr<RewindMediaOperation> rewind_;
    std::shared_ptr<TestUnitReadyOperation> testUnitReady_;
    std::shared_ptr<UnloadMediaFromChangerOperation> unloadFromChanger_;
    std::shared_ptr<UnloadMediaFromDriveOperation> unloadFromDrive_;
};

}  // namespace

// Each call builds a new operation set with its own copy of configuration and returns it in shared
// ownership.
std::shared_ptr<ConfigurableOperations> CreateConfigurableOperations(const Rsm::MtxConfiguration& configuration) {
    return std::make_shared<ConfigurableOperationsImpl>(configuration);
}

}  // namespace Mtx
