// REPORT SUPPORTED OPERATION CODES: CDB, decoding of both reply forms, dump.
#include "enterprise/rsm/scsi/include/request_supported_opcodes.h"

#include "core/common/safe_assert.h"
#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

// Builds a MAINTENANCE IN command with the REPORT SUPPORTED OPERATION CODES service action and
// decodes its reply in whichever form the reporting options in CDB byte 2 asked for: a list of all
// commands or one command. DecodeSupportedCommands picks the form from the CDB the command was
// sent with, so the setters must run before execution. Both decoders bound their reads by the
// reply size and stop early rather than throw.
constexpr std::uint8_t kOpMaintenanceIn = 0xA3;
constexpr std::uint8_t kServiceActionReportOpcodes = 0x0C;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kDescriptorBytes = 8;
constexpr std::size_t kTimeoutsBytes = 12;
// Header plus one 8-byte descriptor; a shorter reply gives an empty list.
constexpr std::size_t kMinAllCommandsReply = 12;
// Where the report of a one-command reply without CDB usage data says it comes from.
constexpr const char* kUnitPath = "enterprise/rsm/scsi/impl/commands/request_supported_opcodes";
constexpr int kCdbSizeAssertionLine = 210;

// Of the 12-byte timeouts descriptor only the two 32-bit values at offsets 4 and 8 are read.
void ReadTimeouts(std::span<const std::uint8_t> reply, std::size_t offset, SupportedCommand& command) {
    command.NominalTimeout = Fields::Get32(reply, offset + 4);
    command.RecommendedTimeout = Fields::Get32(reply, offset + 8);
}

std::vector<SupportedCommand> DecodeAllCommands(std::span<const std::uint8_t> reply) {
    std::vector<SupportedCommand> commands;
    if (reply.size() < kMinAllCommandsReply) return commands;
    // 64-bit: a command data length near 2^32 cannot wrap below the buffer.
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(reply.size(), kHeaderBytes + std::uint64_t{Fields::Get32(reply, 0)}));
    std::size_t start = kHeaderBytes;
    // Each descriptor takes 8 bytes, plus 12 when bit 1 of its flag byte says timeouts follow:
    // with a limit of 24, one descriptor at 4 with timeouts uses all bytes up to 24. A descriptor
    // whose timeouts would pass the limit ends the list and is dropped.
    while (start + kDescriptorBytes <= limit) {
        SupportedCommand command;
        command.OperationCode = reply[start];
        const std::uint8_t flags = reply[start + 5];
        // Without bit 0 the service action keeps its default value.
        if (flags & 0x01) command.ServiceAction = GetBigEndian16(reply, start + 2);
        std::size_t next = start + kDescriptorBytes;
        if (flags & 0x02) {
            if (next + kTimeoutsBytes > limit) break;
            ReadTimeouts(reply, next, command);
            next += kTimeoutsBytes;
        }
        commands.push_back(std::move(command));
        start = next;
    }
    return commands;
}

// The operation code and service action come from the CDB, not the reply; the reply supplies only
// CDB usage and timeouts. Once the header fits, exactly one entry is returned.
std::vector<SupportedCommand> DecodeOneCommand(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> reply,
                                               bool withServiceAction) {
    std::vector<SupportedCommand> commands;
    if (reply.size() < kHeaderBytes) return commands;
    SupportedCommand command;
    command.OperationCode = ByteAt(cdb, 3);
    if (withServiceAction) command.ServiceAction = GetBigEndian16(cdb, 4);
    const std::size_t cdbSize = GetBigEndian16(reply, 2);
    // Usage data is taken only when it lies wholly inside the reply; otherwise the entry has empty
    // usage and no timeouts.
    if (kHeaderBytes + cdbSize <= reply.size()) {
        // A zero usage size is reported through SafeAssertFailed under kUnitPath.
        if (cdbSize == 0) SafeAssertFailed("response.CdbSize", kUnitPath, kCdbSizeAssertionLine);
        const auto usage = reply.subspan(kHeaderBytes, cdbSize);
        command.CdbUsage.assign(usage.begin(), usage.end());
        const std::size_t timeouts = kHeaderBytes + cdbSize;
        // Bit 7 of byte 1 marks timeouts after the usage data; they are read only when all 12
        // bytes are present.
        if ((reply[1] & 0x80) && timeouts + kTimeoutsBytes <= reply.size()) ReadTimeouts(reply, timeouts, command);
    }
    commands.push_back(std::move(command));
    return commands;
}

class ReportSupportedOperationsImpl final
    : public InputCommand<Commands::ReportSupportedOperations, REPORT_SUPPORTED_OPERATION_CODES,
                          RSOC_ALL_COMMANDS_DATA> {
public:
    explicit ReportSupportedOperationsImpl(std::uint32_t allocationLength) : InputCommand(allocationLength) {
        SetCdbByte(0, kOpMaintenanceIn);
        SetCdbByte(1, kServiceActionReportOpcodes);
        // The 32-bit allocation length fills CDB bytes 6-9 big-endian and matches the buffer size.
        Fields::PutBigEndian(GetCdbBuffer().bytes, 6, 4, allocationLength);
    }

    // RCTD is bit 7 and the reporting options bits 0-2 of the same byte; each setter masks its own
    // bits, so they can be called in any order.
    void SetRctd(std::uint8_t rctd) override { SetCdbByte(2, Fields::WithBits(CdbByte(2), 0x80, 7, rctd & 1)); }
    void SetReportingOptions(std::uint8_t options) override {
        SetCdbByte(2, Fields::WithBits(CdbByte(2), 0x07, 0, options & 0x07));
    }
    void SetRequestedOperationCode(std::uint8_t operationCode) override { SetCdbByte(3, operationCode); }
    void SetRequestedServiceAction(std::uint16_t serviceAction) override {
        Fields::PutBigEndian(GetCdbBuffer().bytes, 4, 2, serviceAction);
    }
    std::vector<SupportedCommand> GetSupportedCommands() const override {
        return DecodeSupportedCommands(BytesInUse(Cdb()), ReplyBytes(GetDataBuffer()));
    }
    std::string DumpCdb() const override { return DumpReportSupportedOperationsCdb(BytesInUse(Cdb())); }
};

}  // namespace

std::vector<SupportedCommand> DecodeSupportedCommands(std::span<const std::uint8_t> cdb,
                                                      std::span<const std::uint8_t> reply) {
    // Any reporting option other than the three known ones gives an empty vector.
    switch (ByteAt(cdb, 2) & 0x07) {
        case kReportAllCommands: return DecodeAllCommands(reply);
        case kReportOneCommand: return DecodeOneCommand(cdb, reply, false);
        case kReportOneServiceAction: return DecodeOneCommand(cdb, reply, true);
        default: return {};
    }
}

// Fields follow the CDB layout the setters write: service action in byte 1, options and RCTD in
// byte 2, allocation length in bytes 6-9.
std::string DumpReportSupportedOperationsCdb(std::span<const std::uint8_t> cdb) {
    using namespace Dump;
    std::string text = "Operation: SCSIOP_MAINTENANCE_IN\n";
    text += HexLine("OperationCode: ", ByteAt(cdb, 0));
    text += HexLine("ServiceAction: ", ByteAt(cdb, 1) & 0x1F);
    text += HexLine("Reserved: ", ByteAt(cdb, 1) >> 5);
    text += HexLine("ReportingOptions: ", ByteAt(cdb, 2) & 0x07);
    text += HexLine("Reserved1: ", (ByteAt(cdb, 2) >> 3) & 0x0F);
    text += HexLine("RCTD: ", ByteAt(cdb, 2) >> 7);
    text += HexLine("RequestedOperationCode: ", ByteAt(cdb, 3));
    text += BracketLine("RequestedServiceAction[2]: [", Slice(cdb, 4, 2));
    text += BracketLine("AllocationLength[4]: [", Slice(cdb, 6, 4));
    text += HexLine("Reserved2: ", ByteAt(cdb, 10));
    text += HexLine("Control: ", ByteAt(cdb, 11));
    return text;
}

std::unique_ptr<Commands::ReportSupportedOperations> Creators::NewReportSupportedOperationsCommand(
    std::uint32_t allocationLength) {
    return std::make_unique<ReportSupportedOperationsImpl>(allocationLength);
}

}  // namespace Scsi
