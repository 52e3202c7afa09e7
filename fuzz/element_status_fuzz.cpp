// READ ELEMENT STATUS replies: the parse stays inside the reply, every field
// keeps its width, a reply cut anywhere decodes to a prefix of the records of
// the whole reply, and the dump never fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "enterprise/rsm/scsi/include/read_element_status.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    // A copy of exactly the reply, so that a read past it is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::span<const std::uint8_t> reply(bytes);

    const auto records = Scsi::DecodeElementStatus(reply);
    // Every descriptor is at least 16 bytes and follows at least 16 header bytes.
    FUZZ_CHECK(records.size() * 16 + (records.empty() ? 0 : 16) <= size);
    for (const Scsi::ElementStatus& r : records) {
        FUZZ_CHECK(r.Type <= 0x0F && r.MediaType <= 7);
        FUZZ_CHECK(r.PrimaryTag.size() <= 36 && r.AlternateTag.size() <= 36);
        FUZZ_CHECK(r.VendorId.size() <= 8 && r.ProductId.size() <= 16 && r.SerialNumber.size() <= 255);
        FUZZ_CHECK(r.Type == Scsi::kElementImportExport ||
                   !(r.IsMediaPlacedByOperator || r.IsExportEnabled || r.IsImportEnabled || r.IsCmc || r.IsOir));
    }
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const auto front = Scsi::DecodeElementStatus(reply.first(cut));
    FUZZ_CHECK(front.size() <= records.size());
    for (std::size_t i = 0; i < front.size(); ++i) FUZZ_CHECK(front[i] == records[i]);
    (void)Scsi::DumpElementStatusReply(reply);
    return 0;
}
