// REQUEST SENSE: CDB, the reply as fixed-format sense data, dumps.
#include "enterprise/rsm/scsi/include/request_sense.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

// Builds a REQUEST SENSE command with a fixed allocation length, sets the descriptor-format bit on
// request, and returns the reply converted to fixed-format sense data. GetSense and DumpData share
// that conversion, so the dump always shows the fixed form.
constexpr std::uint8_t kOpRequestSense = 0x03;

class RequestSenseCommand final : public InputCommand<Commands::RequestSense, REQUEST_SENSE, SENSE_DATA> {
public:
    RequestSenseCommand() : InputCommand(kRequestSenseReplyBytes) {
        SetCdbByte(0, kOpRequestSense);
        // The allocation length has only one CDB byte, so kRequestSenseReplyBytes is narrowed to 8
        // bits here.
        SetCdbByte(4, static_cast<std::uint8_t>(kRequestSenseReplyBytes));
    }

    void SetUseDescriptors(bool useDescriptors) override {
        // Only bit 0 of CDB byte 1 changes.
        SetCdbByte(1, Fields::WithBits(CdbByte(1), 0x01, 0, useDescriptors));
    }
    // Only the sense bytes the device sent: a short reply leaves no room for
    // bytes of an earlier one to pass for its own.
    SENSE_DATA GetSense() const override {
        const auto received = ReplyBytes(GetDataBuffer());
        CommandBuffer sense;
        sense.bytes.assign(received.begin(), received.end());
        // The length equals the count received, so ConvertToFixedSense sees exactly those bytes.
        sense.length = static_cast<std::uint32_t>(received.size());
        return ConvertToFixedSense(sense);
    }

    std::string DumpCdb() const override {
        using namespace Dump;
        const auto cdb = BytesInUse(Cdb());
        std::string text = "Operation: REQUEST_SENSE\n";
        text += HexLine("OperationCode: ", cdb[0]);
        text += HexLine("UseDescriptors: ", cdb[1] & 0x01);
        text += HexLine("Reserved1: ", cdb[1] >> 1);
        text += BracketLine("Reserved2[2]: [", cdb.subspan(2, 2));
        text += HexLine("AllocationLength: ", cdb[4]);
        text += HexLine("Control: ", cdb[5]);
        return text;
    }
    std::string DumpData() const override { return DumpSenseData(GetSense()); }
};

}  // namespace

// The Creators method forwards here, so both ways return the same kind of command.
std::unique_ptr<Commands::RequestSense> CreateRequestSense() { return std::make_unique<RequestSenseCommand>(); }

std::unique_ptr<Commands::RequestSense> Creators::NewRequestSenseCommand() { return CreateRequestSense(); }

}  // namespace Scsi
