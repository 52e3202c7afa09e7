// The generic six-byte command without data: TEST UNIT READY, REWIND and any
// other operation code.
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi {
namespace {

// One class serves any six-byte operation code: the code passed to the creator goes into byte 0
// and no other byte is set at construction.
class GenericCDB6InputCommand final : public InputCommand<Command, CDB6GENERIC, unsigned char> {
public:
    explicit GenericCDB6InputCommand(std::uint8_t operationCode) : InputCommand(0) { SetCdbByte(0, operationCode); }

    void SetImmediate(bool immediate) override {
        // Masking with 0xFE clears only bit 0 before the new value is ORed in, so the other seven
        // bits of byte 1 survive; for example, 0x20 with immediate true becomes 0x21.
        SetCdbByte(1, static_cast<std::uint8_t>((CdbByte(1) & 0xFE) | (immediate ? 1 : 0)));
    }

    std::string DumpCdb() const override {
        const auto line = [](const char* label, std::uint8_t value) {
            return std::string(label) + HexByteText(value) + "\n";
        };
        // Reads the raw CDB bytes directly at fixed offsets 0 to 5, rather than through BytesInUse
        // as the other dumps do.
        const auto& b = Cdb().bytes;
        std::string text = "Operation: CDB6GENERIC\n";
        text += line("OperationCode: ", b[0]);
        text += line("Immediate: ", b[1] & 0x01);
        text += line("CommandUniqueBits: ", (b[1] >> 1) & 0x0F);
        text += line("LogicalUnitNumber: ", (b[1] >> 5) & 0x07);
        // Bytes 2 through 4 are printed separated by spaces; the end pointer b.data() + 5 is
        // exclusive.
        text += "CommandUniqueBytes[3]: [" + DumpBytes(b.data() + 2, b.data() + 5, " ") + "]\n";
        text += line("Link: ", b[5] & 0x01);
        text += line("Flag: ", (b[5] >> 1) & 0x01);
        // Byte 5 is split into Link (bit 0), Flag (bit 1), Reserved (bits 2 to 5) and VendorUnique
        // (bits 6 and 7).
        text += line("Reserved: ", (b[5] >> 2) & 0x0F);
        text += line("VendorUnique: ", (b[5] >> 6) & 0x03);
        return text;
    }
};

}  // namespace

std::unique_ptr<Command> Creators::NewGenericCdb6Command(std::uint8_t operationCode) {
    return std::make_unique<GenericCDB6InputCommand>(operationCode);
}

}  // namespace Scsi
