// REPORT SUPPORTED OPERATION CODES replies in every reporting option (the
// first input byte): records only from bytes inside the reply, at most one in
// the one-command forms.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "enterprise/rsm/scsi/include/request_supported_opcodes.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) return 0;
    const std::uint8_t options = data[0] & 0x07;
    const std::vector<std::uint8_t> cdb{0xA3, 0x0C, options, 0x19, 0x00, 0x10, 0, 0, 0x10, 0, 0, 0};
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    const std::span<const std::uint8_t> reply(bytes);

    const auto commands = Scsi::DecodeSupportedCommands(cdb, reply);
    if (options == Scsi::kReportAllCommands) {
        FUZZ_CHECK(commands.empty() || 4 + 8 * commands.size() <= reply.size());
        for (const auto& c : commands) FUZZ_CHECK(c.CdbUsage.empty() && c.ServiceAction <= 0xFFFF);
    } else if (options <= Scsi::kReportOneServiceAction) {
        FUZZ_CHECK(commands.size() == (reply.size() >= 4 ? 1u : 0u));
        for (const auto& c : commands) FUZZ_CHECK(c.OperationCode == 0x19 && 4 + c.CdbUsage.size() <= reply.size());
    } else {
        FUZZ_CHECK(commands.empty());
    }
    (void)Scsi::DumpReportSupportedOperationsCdb(reply);
    return 0;
}
