/*
 * Declares the abstract factory for command objects and the accessor for the one process-wide
 * instance. Each creator returns its command through unique_ptr, so the object is freed when the
 * caller drops it. Most creators return a type of their own command family, which gives that
 * family's setters. A few take a parameter: either an allocation length, whose integer width
 * differs by command, or for the generic creator an operation code. The two codes at the end are
 * values of that operation code.
 */
#pragma once
// The process-wide command factory: the only maker of command objects. Each
// creator returns a new command with its CDB filled and its reply buffer
// zeroed; the caller owns it and may execute it any number of times.
#include <cstdint>
#include <memory>

#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/command.h"
#include "enterprise/rsm/scsi/include/erase.h"
#include "enterprise/rsm/scsi/include/exchange_medium.h"
#include "enterprise/rsm/scsi/include/format_medium.h"
#include "enterprise/rsm/scsi/include/initialize_element_status.h"
#include "enterprise/rsm/scsi/include/inquiry.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"
#include "enterprise/rsm/scsi/include/move_medium.h"
#include "enterprise/rsm/scsi/include/read_attributes.h"
#include "enterprise/rsm/scsi/include/read_block_limits.h"
#include "enterprise/rsm/scsi/include/read_element_status.h"
#include "enterprise/rsm/scsi/include/report_dencity_support.h"
#include "enterprise/rsm/scsi/include/request_sense.h"
#include "enterprise/rsm/scsi/include/request_supported_opcodes.h"
#include "enterprise/rsm/scsi/include/start_stop.h"
#include "enterprise/rsm/scsi/include/write_filemarks.h"

namespace Scsi {

// Non-copyable, so the single instance can only be reached by reference and never duplicated.
class CommandsFactory : private Common::NonCopyable {
public:
    // Virtual so that an implementation held through this base type is destroyed whole.
    virtual ~CommandsFactory() = default;
    // Any six-byte command without data.
    virtual std::unique_ptr<Command> CreateGenericCdb6Command(std::uint8_t operationCode) const = 0;
    // Typed as the plain Command interface, so the caller gets only SetImmediate and the
    // CommandBase operations.
    virtual std::unique_ptr<Command> CreateTestUnitReadyCommand() const = 0;
    virtual std::unique_ptr<Command> CreateRewindCommand() const = 0;
    virtual std::unique_ptr<Commands::Erase> CreateEraseCommand() const = 0;
    virtual std::unique_ptr<Commands::Format> CreateFormatCommand() const = 0;
    virtual std::unique_ptr<Commands::ExchangeMedia> CreateExchangeMediaCommand() const = 0;
    virtual std::unique_ptr<Commands::InitializeElementStatus> CreateInitializeElementStatusCommand() const = 0;
    virtual std::unique_ptr<Commands::Inquiry> CreateInquiryCommand() const = 0;
    virtual std::unique_ptr<Commands::InquiryUnitSerialNumber> CreateInquiryUnitSerialNumberCommand() const = 0;
    // The allocation length is a uint8 here, so this reply can ask for at most 255 bytes. The
    // other sized creators take 16 or 32 bits.
    virtual std::unique_ptr<Commands::ModeSense> CreateModeSenseCommand(std::uint8_t allocationLength) const = 0;
    virtual std::unique_ptr<Commands::ModeSenseElementAssignments> CreateModeSenseElementAssignmentsCommand() const = 0;
    virtual std::unique_ptr<Commands::ModeSenseDeviceCapabilities> CreateModeSenseDeviceCapabilitiesCommand() const = 0;
    virtual std::unique_ptr<Commands::ModeSenseDeviceCapabilitiesEx> CreateModeSenseDeviceCapabilitiesExCommand() const = 0;
    virtual std::unique_ptr<Commands::MoveMedium> CreateMoveMediumCommand() const = 0;
    // Takes a 32-bit allocation length, wide enough for any reply size the caller picks.
    virtual std::unique_ptr<Commands::ReadAttributeCodes> CreateReadAttributeCodesCommand(std::uint32_t allocationLength) const = 0;
    virtual std::unique_ptr<Commands::ReadAttributesValues> CreateReadAttributesValuesCommand(std::uint32_t allocationLength) const = 0;
    virtual std::unique_ptr<Commands::ReadBlockLimits> CreateReadBlockLimitsCommand() const = 0;
    virtual std::unique_ptr<Commands::ReadElementStatus> CreateReadElementStatusCommand(std::uint32_t allocationLength) const = 0;
    // A uint16 allocation length caps the reply at 65535 bytes. The medium type variant below has
    // the same cap.
    virtual std::unique_ptr<Commands::ReportDencitySupport> CreateReportDencitySupportCommand(std::uint16_t allocationLength) const = 0;
    virtual std::unique_ptr<Commands::ReportMediumTypeSupport> CreateReportMediumTypeSupportCommand(std::uint16_t allocationLength) const = 0;
    virtual std::unique_ptr<Commands::RequestSense> CreateRequestSenseCommand() const = 0;
    // Three start/stop creators, each returning its own type for SSC, SBC and SMC devices, so the
    // caller picks the one matching the device class.
    virtual std::unique_ptr<Commands::StartStopOnSsc> CreateStartStopOnSscCommand() const = 0;
    virtual std::unique_ptr<Commands::StartStopOnSbc> CreateStartStopOnSbcCommand() const = 0;
    virtual std::unique_ptr<Commands::StartStopOnSmc> CreateStartStopOnSmcCommand() const = 0;
    virtual std::unique_ptr<Commands::WriteFilemarks> CreateWriteFilemarksCommand() const = 0;
    virtual std::unique_ptr<Commands::ReportSupportedOperations> CreateReportSupportedOperationsCommand(std::uint32_t allocationLength) const = 0;
};

// Returns a reference, so callers never own or free the factory; only the commands it makes are
// theirs.
CommandsFactory& GetCommandsFactory();

// Operation codes of the generic six-byte commands.
inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
// Either value fits CreateGenericCdb6Command's operationCode parameter.
inline constexpr std::uint8_t kOpRewind = 0x01;

}  // namespace Scsi
