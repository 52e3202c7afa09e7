// WRITE FILEMARKS: CDB setters and dump.
#include "enterprise/rsm/scsi/include/write_filemarks.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

// WRITE FILEMARKS' opcode, which the constructor writes into byte 0.
constexpr std::uint8_t kOpWriteFilemarks = 0x10;

class WriteFilemarksCommand final : public InputCommand<Commands::WriteFilemarks, WRITE_FILEMARKS, unsigned char> {
public:
    WriteFilemarksCommand() : InputCommand(0) { SetCdbByte(0, kOpWriteFilemarks); }

    void SetImmediate(std::uint8_t immediate) override {
        // Only bit 0 of immediate is used. The other seven bits of byte 1 keep their values.
        SetCdbByte(1, Fields::WithBits(CdbByte(1), 0x01, 0, immediate & 1));
    }
    // The count goes into bytes 2 to 4 with the high byte first: 0x000102 gives bytes 00 01 02.
    void SetFilemarkCount(std::uint32_t count) override { Fields::PutBigEndian(GetCdbBuffer().bytes, 2, 3, count); }

    std::string DumpCdb() const override {
        using namespace Dump;
        const auto cdb = BytesInUse(Cdb());
        std::string text = "Operation: WRITE_FILEMARKS\n";
        text += HexLine("OperationCode: ", cdb[0]);
        text += Line("Immediate: ", BoolText(cdb[1] & 0x01));
        // Get24 reads bytes 2 to 4 back as one number, so the dump mirrors SetFilemarkCount.
        text += Line("FilemarkCount: ", HexDwordText(Fields::Get24(cdb, 2)));
        text += HexLine("Control: ", cdb[5]);
        return text;
    }
};

}  // namespace

std::unique_ptr<Commands::WriteFilemarks> Creators::NewWriteFilemarksCommand() {
    return std::make_unique<WriteFilemarksCommand>();
}

}  // namespace Scsi
