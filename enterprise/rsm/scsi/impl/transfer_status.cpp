// Judging a transfer by what the SCSI generic driver reports besides sense data.
#include "enterprise/rsm/scsi/include/transfer_status.h"

#include <algorithm>
#include <string>

#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi {

// Checks run from transport to target. Any host status fails, and so does a driver code other than
// 0 or sense. Returned sense means the transfer itself went through and leaves judging it to the
// caller. Otherwise only GOOD and CONDITION MET pass.
bool IsFailedTransfer(const TransferStatus& status, bool senseReturned) {
    if (status.hostStatus != 0) return true;
    const std::uint16_t driverCode = status.driverStatus & kDriverStatusMask;
    if (driverCode != 0 && driverCode != kDriverSense) return true;
    if (senseReturned) return false;
    return status.scsiStatus != kStatusGood && status.scsiStatus != kStatusConditionMet;
}

// Clamps the residual to 0..transferLength. Zero or negative gives 0, and 600 against 512 gives
// 512, so transferLength less the result is never negative.
std::uint32_t BoundedResidual(int driverResidual, std::uint32_t transferLength) {
    if (driverResidual <= 0) return 0;
    return std::min(static_cast<std::uint32_t>(driverResidual), transferLength);
}

// Each of the three codes prints in hex, followed by its name in parentheses only when the table
// knows the code.
std::string DescribeTransferStatus(const TransferStatus& status) {
    const auto named = [](const std::string& digits, const char* name) {
        return name ? digits + " (" + name + ")" : digits;
    };
    std::string text = "SCSI status " + named(HexByteText(status.scsiStatus), GetScsiStatusName(status.scsiStatus));
    text += ", host status " + named(HexWordText(status.hostStatus), GetHostStatusName(status.hostStatus));
    text += ", driver status " + named(HexWordText(status.driverStatus), GetDriverStatusName(status.driverStatus));
    return text;
}

}  // namespace Scsi
