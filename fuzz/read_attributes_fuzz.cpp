// READ ATTRIBUTE replies: identifier lists and attribute values stay inside
// the reply whatever their lengths say, a cut reply decodes to a prefix of the
// whole one, and the dumps never fail.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "enterprise/rsm/scsi/include/read_attributes.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::span<const std::uint8_t> reply(bytes);

    const auto codes = Scsi::DecodeAttributeCodes(reply);
    FUZZ_CHECK(codes.empty() || 4 + 2 * codes.size() <= size);
    for (std::uint32_t code : codes) FUZZ_CHECK(code <= 0xFFFF);

    const auto attributes = Scsi::DecodeAttributeValues(reply);
    std::size_t used = 4;
    for (const Scsi::MamAttribute& a : attributes) {
        used += 5 + a.Value.size();
        FUZZ_CHECK(a.Identifier <= 0xFFFF && static_cast<std::uint32_t>(a.Format) <= 3);
    }
    FUZZ_CHECK(attributes.empty() || used <= size);
    const std::size_t cut = size == 0 ? 0 : data[size - 1] % (size + 1);
    const auto front = Scsi::DecodeAttributeValues(reply.first(cut));
    FUZZ_CHECK(front.size() <= attributes.size());
    for (std::size_t i = 0; i < front.size(); ++i) FUZZ_CHECK(front[i] == attributes[i]);
    (void)Scsi::DumpAttributeCodes(reply);
    (void)Scsi::DumpAttributeValues(reply);
    (void)Scsi::DumpReadAttributeCdb(reply);
    return 0;
}
