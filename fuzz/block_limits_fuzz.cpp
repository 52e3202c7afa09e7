// READ BLOCK LIMITS replies of any length: the granularity is a power of two
// from the five-bit exponent, the limits fit their fields.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "enterprise/rsm/scsi/include/read_block_limits.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const Scsi::BlockLimits limits = Scsi::DecodeBlockLimits(bytes);
    FUZZ_CHECK(limits.Granularity != 0 && (limits.Granularity & (limits.Granularity - 1)) == 0);
    FUZZ_CHECK(limits.Maximum <= 0xFFFFFF && limits.Minimum <= 0xFFFF);
    (void)Scsi::DumpBlockLimits(bytes);
    return 0;
}
