#pragma once
// What the Linux SCSI generic driver reports about one transfer besides the
// sense bytes. A command that timed out, was aborted or lost its connection,
// or that ended with a non-GOOD status and no sense data, has failed even
// though no sense came back; the status lets the transport say so.
#include <cstdint>
#include <string>

#include "enterprise/rsm/scsi/include/command_buffer.h"

namespace Scsi {

struct TransferStatus {
    std::uint8_t scsiStatus = 0;     // SAM status byte (masked of reserved bits)
    std::uint16_t hostStatus = 0;    // DID_* code of the host adapter driver
    std::uint16_t driverStatus = 0;  // DRIVER_* code and suggestion of the mid level
};

// SAM status codes the transport tells apart.
inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusConditionMet = 0x04;
// Bits 0 and 7 of the status byte are reserved; some adapters leave vendor
// bits there, which must not turn a GOOD completion into a failure.
inline constexpr std::uint8_t kScsiStatusMask = 0x7E;
// Driver status: its low nibble names the condition; DRIVER_SENSE only says
// that sense bytes were written.
inline constexpr std::uint16_t kDriverStatusMask = 0x0F;
inline constexpr std::uint16_t kDriverSense = 0x08;

// True when the transfer failed although the device wrote no sense data
// (`senseReturned` false), or when the host or driver reported an error.
bool IsFailedTransfer(const TransferStatus& status, bool senseReturned);

// One transfer's outcome: the sense data in fixed format, the status and the
// driver's residual count: the bytes of dxfer_len that were not transferred,
// kept within 0 and dxfer_len whatever the driver wrote.
struct TransferResult {
    SENSE_DATA sense;
    TransferStatus status;
    std::uint32_t residual = 0;
};

// The residual as the driver reports it (a signed int), bounded to the
// transfer length: a negative count means nothing was left over.
std::uint32_t BoundedResidual(int driverResidual, std::uint32_t transferLength);

}  // namespace Scsi
