// Sense conversion and Scsi::Result. The input is a transfer status (SCSI status
// byte, 16-bit host and driver status, little-endian) and then the sense bytes.
// The conversion must take key, ASC and ASCQ from where each format keeps them
// and read nothing beyond the bytes that came back however long the claimed
// length; a result must fail exactly when it carries sense or a failed
// transfer, and its error must format.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common/error.h"
#include "enterprise/rsm/scsi/include/result.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::size_t kStatusBytes = 5;

void CheckKey(const Scsi::SENSE_DATA& fixed, const std::vector<std::uint8_t>& in) {
    const std::uint8_t responseCode = in.empty() ? 0 : in[0] & 0x7F;
    if ((responseCode == 0x72 || responseCode == 0x73) && in.size() >= 4) {
        FUZZ_CHECK(fixed.SenseKey() == (in[1] & 0x0F) && fixed.Asc() == in[2] && fixed.Ascq() == in[3]);
    } else if ((responseCode == 0x70 || responseCode == 0x71) && in.size() >= 14) {
        FUZZ_CHECK(fixed.SenseKey() == (in[2] & 0x0F) && fixed.Asc() == in[12] && fixed.Ascq() == in[13]);
    }
}

void CheckResult(const Scsi::ResultImpl& result, bool failed) {
    FUZZ_CHECK(result.HasSense() == failed);
    FUZZ_CHECK(result.GetError().IsEmpty() == !failed);
    if (failed) FUZZ_CHECK(!Common::FormatError(result.GetError()).empty());
    const float progress = result.GetProgress();
    FUZZ_CHECK(progress >= 0.0f && progress < 100.0f);
    (void)result.IsImportExportElementAccessed();
    (void)result.IsInvalidFieldInCdb();
    (void)result.IsUnitAttention();
    (void)result.IsBecomingReady();
    (void)result.IsRewindInProgress();
    (void)result.IsOperatingInSequentialMode();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kStatusBytes || size - kStatusBytes > 255) return 0;
    Scsi::TransferStatus status;
    status.scsiStatus = data[0];
    status.hostStatus = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    status.driverStatus = static_cast<std::uint16_t>(data[3] | data[4] << 8);

    Scsi::CommandBuffer sense;
    sense.bytes.assign(data + kStatusBytes, data + size);
    sense.length = static_cast<std::uint32_t>(sense.bytes.size());
    const Scsi::SENSE_DATA fixed = Scsi::ConvertToFixedSense(sense);
    CheckKey(fixed, sense.bytes);
    // A length claiming more than came back changes nothing.
    Scsi::CommandBuffer claimed = sense;
    claimed.length = UINT32_MAX;
    FUZZ_CHECK(Scsi::ConvertToFixedSense(claimed).bytes == fixed.bytes);

    CheckResult(Scsi::ResultImpl(COMMON_ERROR_SITE, fixed, u"The command failed."), fixed.ResponseCode() != 0);
    const bool failedTransfer = Scsi::IsFailedTransfer(status, sense.length != 0);
    if (failedTransfer) CheckResult(Scsi::ResultImpl(COMMON_ERROR_SITE, status, u"The command failed."), true);
    return 0;
}
