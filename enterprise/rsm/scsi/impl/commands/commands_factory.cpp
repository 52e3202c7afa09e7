// The process-wide command factory.
#include "enterprise/rsm/scsi/include/commands_factory.h"

#include "enterprise/rsm/scsi/impl/commands/creators.h"

namespace Scsi {
namespace {

// Holds no fields; each Create method forwards to the matching Creators function, and the command
// family's own code decides what is built.
class CommandsFactoryImpl final : public CommandsFactory {
public:
    std::unique_ptr<Command> CreateGenericCdb6Command(std::uint8_t operationCode) const override {
        return Creators::NewGenericCdb6Command(operationCode);
    }
    // TEST UNIT READY and REWIND have no family of their own: each is a generic 6-byte command
    // carrying only its operation code.
    std::unique_ptr<Command> CreateTestUnitReadyCommand() const override {
        return Creators::NewGenericCdb6Command(kOpTestUnitReady);
    }
    std::unique_ptr<Command> CreateRewindCommand() const override { return Creators::NewGenericCdb6Command(kOpRewind); }
    std::unique_ptr<Commands::Erase> CreateEraseCommand() const override { return Creators::NewEraseCommand(); }
    std::unique_ptr<Commands::Format> CreateFormatCommand() const override { return Creators::NewFormatCommand(); }
    std::unique_ptr<Commands::ExchangeMedia> CreateExchangeMediaCommand() const override { return Creators::NewExchangeMediaCommand(); }
    std::unique_ptr<Commands::InitializeElementStatus> CreateInitializeElementStatusCommand() const override { return Creators::NewInitializeElementStatusCommand(); }
    std::unique_ptr<Commands::Inquiry> CreateInquiryCommand() const override { return Creators::NewInquiryCommand(); }
    std::unique_ptr<Commands::InquiryUnitSerialNumber> CreateInquiryUnitSerialNumberCommand() const override {
        return Creators::NewInquiryUnitSerialNumberCommand();
    }
    // The allocation length is passed on unchanged, so its type caps the request: 8 bits here
    // allows at most 255 bytes.
    std::unique_ptr<Commands::ModeSense> CreateModeSenseCommand(std::uint8_t allocationLength) const override { return Creators::NewModeSenseCommand(allocationLength); }
    std::unique_ptr<Commands::ModeSenseElementAssignments> CreateModeSenseElementAssignmentsCommand() const override { return Creators::NewModeSenseElementAssignmentsCommand(); }
    std::unique_ptr<Commands::ModeSenseDeviceCapabilities> CreateModeSenseDeviceCapabilitiesCommand() const override { return Creators::NewModeSenseDeviceCapabilitiesCommand(); }
    std::unique_ptr<Commands::ModeSenseDeviceCapabilitiesEx> CreateModeSenseDeviceCapabilitiesExCommand() const override { return Creators::NewModeSenseDeviceCapabilitiesExCommand(); }
    std::unique_ptr<Commands::MoveMedium> CreateMoveMediumCommand() const override { return Creators::NewMoveMediumCommand(); }
    // These take 32-bit allocation lengths, as do the element status and supported operations
    // commands.
    std::unique_ptr<Commands::ReadAttributeCodes> CreateReadAttributeCodesCommand(std::uint32_t allocationLength) const override { return Creators::NewReadAttributeCodesCommand(allocationLength); }
    std::unique_ptr<Commands::ReadAttributesValues> CreateReadAttributesValuesCommand(std::uint32_t allocationLength) const override { return Creators::NewReadAttributesValuesCommand(allocationLength); }
    std::unique_ptr<Commands::ReadBlockLimits> CreateReadBlockLimitsCommand() const override { return Creators::NewReadBlockLimitsCommand(); }
    std::unique_ptr<Commands::ReadElementStatus> CreateReadElementStatusCommand(std::uint32_t allocationLength) const override { return Creators::NewReadElementStatusCommand(allocationLength); }
    // A 16-bit allocation length here and in the medium type variant allows at most 65535 bytes.
    std::unique_ptr<Commands::ReportDencitySupport> CreateReportDencitySupportCommand(std::uint16_t allocationLength) const override { return Creators::NewReportDencitySupportCommand(allocationLength); }
    std::unique_ptr<Commands::ReportMediumTypeSupport> CreateReportMediumTypeSupportCommand(std::uint16_t allocationLength) const override { return Creators::NewReportMediumTypeSupportCommand(allocationLength); }
    std::unique_ptr<Commands::RequestSense> CreateRequestSenseCommand() const override { return Creators::NewRequestSenseCommand(); }
    // One START STOP command per command set: SSC for streaming devices, SBC for block devices and
    // SMC for media changers.
    std::unique_ptr<Commands::StartStopOnSsc> CreateStartStopOnSscCommand() const override { return Creators::NewStartStopOnSscCommand(); }
    std::unique_ptr<Commands::StartStopOnSbc> CreateStartStopOnSbcCommand() const override { return Creators::NewStartStopOnSbcCommand(); }
    std::unique_ptr<Commands::StartStopOnSmc> CreateStartStopOnSmcCommand() const override { return Creators::NewStartStopOnSmcCommand(); }
    std::unique_ptr<Commands::WriteFilemarks> CreateWriteFilemarksCommand() const override { return Creators::NewWriteFilemarksCommand(); }
    std::unique_ptr<Commands::ReportSupportedOperations> CreateReportSupportedOperationsCommand(std::uint32_t allocationLength) const override { return Creators::NewReportSupportedOperationsCommand(allocationLength); }
};

// constinit makes this object constant-initialized, so it exists before any dynamic initializer
// runs. GetCommandsFactory can therefore be called from other static initializers without
// depending on initialization order.
constinit CommandsFactoryImpl factory;

}  // namespace

// Every caller gets the same object; its methods are const and it has no fields to change.
CommandsFactory& GetCommandsFactory() { return factory; }

}  // namespace Scsi
