// EXCHANGE MEDIUM: CDB setters and dump.
#include "enterprise/rsm/scsi/include/exchange_medium.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

constexpr std::uint8_t kOpExchangeMedium = 0xA6;

// The command is built with a data size of 0, unlike the INQUIRY and MODE SENSE commands, which
// pass their reply size, so only the CDB bytes set below describe the request.
class ExchangeMediaCommand final : public InputCommand<Commands::ExchangeMedia, EXCHANGE_MEDIUM, unsigned char> {
public:
    ExchangeMediaCommand() : InputCommand(0) { SetCdbByte(0, kOpExchangeMedium); }

    // Each element address is a two-byte big-endian pair at its own offset (transport 2, source 4,
    // first destination 6, second destination 8), so the setters can be called in any order; for
    // example, 0x0102 at offset 4 puts 0x01 in byte 4 and 0x02 in byte 5.
    void SetSourceElementAddress(std::uint16_t address) override { Put(4, address); }
    void SetSecondDestinationElementAddress(std::uint16_t address) override { Put(8, address); }
    void SetFirstDestinationElementAddress(std::uint16_t address) override { Put(6, address); }
    void SetTransportElementAddress(std::uint16_t address) override { Put(2, address); }
    // Flip1 (bit 0) and Flip2 (bit 1) share byte 10, so each setter reads the byte back and
    // changes only its own bit. Only the low bit of flip counts: a value of 2 clears the flag.
    void SetFlip1(std::uint8_t flip) override { SetCdbByte(10, Fields::WithBits(CdbByte(10), 0x01, 0, flip & 1)); }
    void SetFlip2(std::uint8_t flip) override { SetCdbByte(10, Fields::WithBits(CdbByte(10), 0x02, 1, flip & 1)); }

    std::string DumpCdb() const override {
        using namespace Dump;
        const auto cdb = BytesInUse(Cdb());
        std::string text = "Operation: EXCHANGE_MEDIUM\n";
        text += HexLine("OperationCode: ", cdb[0]);
        text += HexLine("Reserved1: ", cdb[1] & 0x1F);
        // The LUN is the top three bits of byte 1 and the low five bits are shown as reserved; no
        // setter in this class writes byte 1.
        text += HexLine("LogicalUnitNumber: ", cdb[1] >> 5);
        text += BracketLine("TransportElementAddress[2]: [", cdb.subspan(2, 2));
        text += BracketLine("SourceElementAddress[2]: [", cdb.subspan(4, 2));
        text += BracketLine("Destination1ElementAddress[2]: [", cdb.subspan(6, 2));
        text += BracketLine("Destination2ElementAddress[2]: [", cdb.subspan(8, 2));
        text += HexLine("Flip1: ", cdb[10] & 0x01);
        text += HexLine("Flip2: ", (cdb[10] >> 1) & 0x01);
        // Reserved3 is byte 10 shifted past both flip bits.
        text += HexLine("Reserved3: ", cdb[10] >> 2);
        text += HexLine("Control: ", cdb[11]);
        return text;
    }

private:
    void Put(std::size_t offset, std::uint16_t address) { Fields::PutBigEndian(GetCdbBuffer().bytes, offset, 2, address); }
};

}  // namespace

std::unique_ptr<Commands::ExchangeMedia> Creators::NewExchangeMediaCommand() {
    return std::make_unique<ExchangeMediaCommand>();
}

}  // namespace Scsi
