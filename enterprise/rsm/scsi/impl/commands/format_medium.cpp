// FORMAT MEDIUM: CDB setters and dump.
#include "enterprise/rsm/scsi/include/format_medium.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

constexpr std::uint8_t kOpFormatMedium = 0x04;

class FormatCommand final : public InputCommand<Commands::Format, FORMAT_MEDIUM, unsigned char> {
public:
    // The six-byte CDB carries no data, so the data size is 0; byte 0 is the only byte set at
    // construction.
    FormatCommand() : InputCommand(0) { SetCdbByte(0, kOpFormatMedium); }

    // Immediate is bit 0 of byte 1; the rest of the byte is kept and dumped as Reserved1.
    void SetImmediate(bool immediate) override { SetCdbByte(1, Fields::WithBits(CdbByte(1), 0x01, 0, immediate)); }
    // The format goes in the low four bits of byte 2 (mask 0x0F); the dump reads it back from
    // there and shows the upper four bits as Reserved2.
    void SetFormat(std::uint8_t format) override { SetCdbByte(2, Fields::WithBits(CdbByte(2), 0x0F, 0, format)); }

    std::string DumpCdb() const override {
        using namespace Dump;
        const auto cdb = BytesInUse(Cdb());
        std::string text = "Operation: FORMAT MEDIUM\n";
        text += HexLine("OperationCode: ", cdb[0]);
        text += HexLine("Immediate: ", cdb[1] & 0x01);
        text += HexLine("Reserved1: ", cdb[1] >> 1);
        text += HexLine("Format: ", cdb[2] & 0x0F);
        text += HexLine("Reserved2: ", cdb[2] >> 4);
        // Bytes 3 and 4 are reserved, and byte 5 is the Control byte that ends the six-byte CDB.
        text += BracketLine("Reserved3[2]: [", cdb.subspan(3, 2));
        text += HexLine("Control: ", cdb[5]);
        return text;
    }
};

}  // namespace

std::unique_ptr<Commands::Format> Creators::NewFormatCommand() { return std::make_unique<FormatCommand>(); }

}  // namespace Scsi
