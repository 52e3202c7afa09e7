#pragma once
// REPORT SUPPORTED OPERATION CODES: which commands a device supports, and the
// timeouts it recommends for them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct REPORT_SUPPORTED_OPERATION_CODES {
    static constexpr std::uint32_t kSize = 12;
};
struct RSOC_ALL_COMMANDS_DATA {
    static constexpr std::uint32_t kSize = 4;
};

inline constexpr std::uint8_t kReportAllCommands = 0;
inline constexpr std::uint8_t kReportOneCommand = 1;
inline constexpr std::uint8_t kReportOneServiceAction = 2;

struct SupportedCommand {
    std::uint8_t OperationCode = 0;
    std::uint32_t ServiceAction = 0;
    std::uint32_t NominalTimeout = 0;
    std::uint32_t RecommendedTimeout = 0;
    std::vector<std::uint8_t> CdbUsage;

    friend bool operator==(const SupportedCommand&, const SupportedCommand&) = default;
};

// Decodes the reply by the reporting options, operation code and service
// action of `cdb`; never reads past either span.
std::vector<SupportedCommand> DecodeSupportedCommands(std::span<const std::uint8_t> cdb,
                                                      std::span<const std::uint8_t> reply);
std::string DumpReportSupportedOperationsCdb(std::span<const std::uint8_t> cdb);

namespace Commands {

class ReportSupportedOperations : public CommandBase {
public:
    virtual void SetRctd(std::uint8_t rctd) = 0;
    virtual void SetReportingOptions(std::uint8_t options) = 0;
    virtual void SetRequestedOperationCode(std::uint8_t operationCode) = 0;
    virtual void SetRequestedServiceAction(std::uint16_t serviceAction) = 0;
    virtual std::vector<SupportedCommand> GetSupportedCommands() const = 0;
};

}  // namespace Commands
}  // namespace Scsi
