// INITIALIZE ELEMENT STATUS: CDB setters and dump.
#include "enterprise/rsm/scsi/include/initialize_element_status.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

constexpr std::uint8_t kOpInitializeElementStatus = 0x07;

class InitializeElementStatusCommand final
    : public InputCommand<Commands::InitializeElementStatus, INIT_ELEMENT_STATUS, unsigned char> {
public:
    // Only the operation code is set at construction; no data is transferred.
    InitializeElementStatusCommand() : InputCommand(0) { SetCdbByte(0, kOpInitializeElementStatus); }

    // NoBarCode is the top bit of byte 5 (mask 0x80, shift 7), and the other seven bits are kept.
    void SetNoBarCode(bool noBarCode) override { SetCdbByte(5, Fields::WithBits(CdbByte(5), 0x80, 7, noBarCode)); }
    void SetLogicalUnitNumber(std::uint8_t lun) override {
        // The LUN is cut to three bits before it lands in bits 5 to 7 of byte 1; for example, lun
        // 9 becomes 1 and sets 0x20.
        SetCdbByte(1, Fields::WithBits(CdbByte(1), 0xE0, 5, lun & 0x07));
    }

    std::string DumpCdb() const override {
        using namespace Dump;
        const auto cdb = BytesInUse(Cdb());
        std::string text = "Operation: INIT_ELEMENT_STATUS\n";
        text += HexLine("OperationCode: ", cdb[0]);
        text += HexLine("Reserved1: ", cdb[1] & 0x1F);
        text += HexLine("LogicalUnitNubmer: ", cdb[1] >> 5);
        text += BracketLine("Reserved2[3]: [", cdb.subspan(2, 3));
        // Byte 5 is shown as two fields: the low seven bits as Reserved3 and the top bit as
        // NoBarCode.
        text += HexLine("Reserved3: ", cdb[5] & 0x7F);
        text += HexLine("NoBarCode: ", cdb[5] >> 7);
        return text;
    }
};

}  // namespace

std::unique_ptr<Commands::InitializeElementStatus> Creators::NewInitializeElementStatusCommand() {
    return std::make_unique<InitializeElementStatusCommand>();
}

}  // namespace Scsi
