/*
 * Declares one creation function for each SCSI command family, and the process-wide command
 * factory forwards each of its methods to one of them. NewEraseCommand, for example, is defined in
 * erase.cpp next to the command it builds. Each call returns a new command that the caller owns
 * alone. The header includes every family's public interface, so the factory needs only this one
 * include to name all the command types.
 */
#pragma once
// What each command family offers the factory.
#include <cstdint>
#include <memory>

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

namespace Scsi::Creators {

// Takes only the operation code. The factory builds TEST UNIT READY and REWIND from it, and its
// caller can build other 6-byte commands the same way.
std::unique_ptr<Command> NewGenericCdb6Command(std::uint8_t operationCode);
std::unique_ptr<Commands::Inquiry> NewInquiryCommand();
std::unique_ptr<Commands::InquiryUnitSerialNumber> NewInquiryUnitSerialNumberCommand();
std::unique_ptr<Commands::Erase> NewEraseCommand();
std::unique_ptr<Commands::Format> NewFormatCommand();
std::unique_ptr<Commands::ExchangeMedia> NewExchangeMediaCommand();
std::unique_ptr<Commands::InitializeElementStatus> NewInitializeElementStatusCommand();
// The 8-bit allocation length limits the reply to 255 bytes.
std::unique_ptr<Commands::ModeSense> NewModeSenseCommand(std::uint8_t allocationLength);
std::unique_ptr<Commands::ModeSenseElementAssignments> NewModeSenseElementAssignmentsCommand();
std::unique_ptr<Commands::ModeSenseDeviceCapabilities> NewModeSenseDeviceCapabilitiesCommand();
std::unique_ptr<Commands::ModeSenseDeviceCapabilitiesEx> NewModeSenseDeviceCapabilitiesExCommand();
std::unique_ptr<Commands::MoveMedium> NewMoveMediumCommand();
// These take 32-bit allocation lengths; the density and medium type reports take 16 bits.
std::unique_ptr<Commands::ReadAttributeCodes> NewReadAttributeCodesCommand(std::uint32_t allocationLength);
std::unique_ptr<Commands::ReadAttributesValues> NewReadAttributesValuesCommand(std::uint32_t allocationLength);
std::unique_ptr<Commands::ReadBlockLimits> NewReadBlockLimitsCommand();
std::unique_ptr<Commands::ReadElementStatus> NewReadElementStatusCommand(std::uint32_t allocationLength);
std::unique_ptr<Commands::ReportDencitySupport> NewReportDencitySupportCommand(std::uint16_t allocationLength);
std::unique_ptr<Commands::ReportMediumTypeSupport> NewReportMediumTypeSupportCommand(std::uint16_t allocationLength);
std::unique_ptr<Commands::RequestSense> NewRequestSenseCommand();
std::unique_ptr<Commands::StartStopOnSsc> NewStartStopOnSscCommand();
std::unique_ptr<Commands::StartStopOnSbc> NewStartStopOnSbcCommand();
std::unique_ptr<Commands::StartStopOnSmc> NewStartStopOnSmcCommand();
std::unique_ptr<Commands::WriteFilemarks> NewWriteFilemarksCommand();
// The allocation length is given at creation; later lines return commands whose creators take no
// length.
std::unique_ptr<Commands::ReportSupportedOperations> NewReportSupportedOperationsCommand(
    std::uint32_t allocationLength);

}  // namespace Scsi::Creators
