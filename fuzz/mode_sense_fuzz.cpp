// MODE SENSE replies: the header, the three changer pages and the data dump
// for every selected page. Finding or converting a page either gives a record
// or throws the invalid-reply error; nothing reads past the reply.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "enterprise/rsm/scsi/include/mode_sense.h"
#include "fuzz/fuzz_check.h"

namespace {

template <typename Convert>
void TryPage(std::span<const std::uint8_t> reply, std::size_t pageBytes, Convert convert) {
    const Common::ErrorSite site{0, __FILE__, "GetPage", 0};
    try {
        const auto page = Scsi::FindModePage(reply, pageBytes, site);
        FUZZ_CHECK(page.size() == pageBytes && page.data() + pageBytes <= reply.data() + reply.size());
        convert(page);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(error.chain && error.chain->kind == Scsi::kErrorInvalidModeSenseReply);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 255) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::span<const std::uint8_t> reply(bytes);

    const Scsi::ModeParameterHeader header = Scsi::DecodeModeParameterHeader(reply);
    FUZZ_CHECK(header.Speed <= 15 && header.BufferedMode <= 7);
    TryPage(reply, Scsi::kElementPageBytes, [](auto page) { (void)Scsi::ConvertToElementAssignments(page); });
    TryPage(reply, Scsi::kCapabilitiesPageBytes, [](auto page) {
        const Scsi::DeviceCapabilities c = Scsi::ConvertToDeviceCapabilities(page);
        FUZZ_CHECK(c.TransportToRa <= 3 && c.DriveToWa <= 3);
    });
    TryPage(reply, Scsi::kCapabilitiesExPageBytes, [](auto page) { (void)Scsi::ConvertToDeviceCapabilitiesEx(page); });
    for (std::uint32_t page : {0u, Scsi::kPageElementAddressAssignment, Scsi::kPageDeviceCapabilities,
                               Scsi::kPageDeviceCapabilitiesEx})
        (void)Scsi::DumpModeSenseData(reply, page);
    (void)Scsi::DumpModeSenseCdb(reply);
    return 0;
}
