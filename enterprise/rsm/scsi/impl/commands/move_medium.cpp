// MOVE MEDIUM: CDB setters and dump.
#include "enterprise/rsm/scsi/include/move_medium.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

// Operation code that the constructor writes to CDB byte 0.
constexpr std::uint8_t kOpMoveMedium = 0xA5;

class MoveMediumCommand final : public InputCommand<Commands::MoveMedium, MOVE_MEDIUM, unsigned char> {
public:
    // The reply size is zero; only the CDB is filled.
    MoveMediumCommand() : InputCommand(0) { SetCdbByte(0, kOpMoveMedium); }

    // Each setter writes one big-endian 16-bit address: the transport at bytes 2-3, the source at
    // 4-5 and the destination at 6-7.
    void SetSourceElementAddress(std::uint16_t address) override { Put(4, address); }
    void SetDestinationElementAddress(std::uint16_t address) override { Put(6, address); }
    void SetTransportElementAddress(std::uint16_t address) override { Put(2, address); }

    std::string DumpCdb() const override {
        using namespace Dump;
        // The dump reads bytes 0-11; byte 1 splits into five reserved bits and the LUN, and bit 0
        // of byte 10 is Flip.
        const auto cdb = BytesInUse(Cdb());
        std::string text = "Operation: MOVE_MEDIUM\n";
        text += HexLine("OperationCode: ", cdb[0]);
        text += HexLine("Reserved1: ", cdb[1] & 0x1F);
        text += HexLine("LogicalUnitNumber: ", cdb[1] >> 5);
        text += BracketLine("TransportElementAddress[2]: [", cdb.subspan(2, 2));
        text += BracketLine("SourceElementAddress[2]: [", cdb.subspan(4, 2));
        text += BracketLine("DestinationElementAddress[2]: [", cdb.subspan(6, 2));
        text += BracketLine("Reserved2[2]: [", cdb.subspan(8, 2));
        text += HexLine("Flip: ", cdb[10] & 0x01);
        text += HexLine("Reserved3: ", cdb[10] >> 1);
        text += HexLine("Control: ", cdb[11]);
        return text;
    }

private:
    // Two bytes, most significant first: 0x1234 at offset 4 gives byte 4 = 0x12 and byte 5 = 0x34.
    void Put(std::size_t offset, std::uint16_t address) { Fields::PutBigEndian(GetCdbBuffer().bytes, offset, 2, address); }
};

}  // namespace

std::unique_ptr<Commands::MoveMedium> Creators::NewMoveMediumCommand() { return std::make_unique<MoveMediumCommand>(); }

}  // namespace Scsi
