// REPORT DENSITY SUPPORT replies, as densities and as medium types: records
// only from whole descriptors inside the reply, or the invalid-reply error;
// strings keep their exact widths; the dumps never fail.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "enterprise/rsm/scsi/include/report_dencity_support.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::span<const std::uint8_t> reply(bytes);
    try {
        const auto densities = Scsi::DecodeDensities(reply);
        FUZZ_CHECK(densities.empty() || 4 + 52 * densities.size() <= size);
        for (const auto& d : densities)
            FUZZ_CHECK(d.AssigningOrganization.size() == 8 && d.DensityName.size() == 8 && d.Description.size() == 20);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(error.chain && error.chain->kind == Scsi::kErrorInvalidDensityReply);
    }
    try {
        const auto types = Scsi::DecodeMediumTypes(reply);
        FUZZ_CHECK(types.empty() || 4 + 56 * types.size() <= size);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(error.chain && error.chain->kind == Scsi::kErrorInvalidDensityReply);
    }
    (void)Scsi::DumpDensityReply(reply, false);
    (void)Scsi::DumpDensityReply(reply, true);
    (void)Scsi::DumpReportDensityCdb(reply);
    return 0;
}
