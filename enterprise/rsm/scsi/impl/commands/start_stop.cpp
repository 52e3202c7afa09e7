// START STOP UNIT in the tape drive, media changer and block device layouts.
#include "enterprise/rsm/scsi/include/start_stop.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

// START STOP UNIT's opcode. Only the constructor writes it, into CDB byte 0. The three layouts
// below differ only in how bytes 1 to 5 are set and shown.
constexpr std::uint8_t kOpStartStop = 0x1B;

// The CDB and the bit setter every layout shares.
template <typename Interface, typename Layout>
class StartStopCommand : public InputCommand<Interface, Layout, unsigned char> {
protected:
    // Only byte 0 is set here. Every other CDB byte stays as the base constructor leaves it until
    // one of the setters below changes it.
    StartStopCommand() : InputCommand<Interface, Layout, unsigned char>(0) { this->SetCdbByte(0, kOpStartStop); }

    // Changes one bit of one CDB byte and leaves the other seven as they are. Only the low bit of
    // flag counts, so SetBit(4, 2, 3) builds mask 0x04 and sets bit 2, while a flag of 2 clears
    // it.
    void SetBit(std::size_t index, int bit, std::uint8_t flag) {
        this->SetCdbByte(index, Fields::WithBits(this->CdbByte(index), static_cast<std::uint8_t>(1u << bit), bit,
                                                 flag & 0x01));
    }
    // The two lines every dump starts with.
    std::string Head() const {
        // The opcode is read back from byte 0 rather than taken from kOpStartStop, so the dump
        // shows what the CDB really holds.
        return "Operation: START_STOP\n" + Dump::HexLine("OperationCode: ", this->CdbByte(0));
    }
};

// Tape drive layout: Immediate is in byte 1, bit 0. Load, Reten, Eot and Hold are in bits 0 to 3
// of byte 4. Each setter touches only its own bit, so calling them in any order gives the same
// CDB.
class StartStopOnSscCommand final : public StartStopCommand<Commands::StartStopOnSsc, START_STOP_SSC> {
public:
    void SetImmediate(std::uint8_t flag) override { SetBit(1, 0, flag); }
    void SetLoad(std::uint8_t flag) override { SetBit(4, 0, flag); }
    void SetReten(std::uint8_t flag) override { SetBit(4, 1, flag); }
    void SetEot(std::uint8_t flag) override { SetBit(4, 2, flag); }
    void SetHold(std::uint8_t flag) override { SetBit(4, 3, flag); }

    std::string DumpCdb() const override {
        using Dump::HexLine;
        // The dump reads up to cdb[5], so it expects the six-byte CDB to be in use.
        const auto cdb = BytesInUse(Cdb());
        std::string text = Head();
        text += HexLine("Immediate: ", cdb[1] & 0x01);
        // Bits 1 to 7 of byte 1 are shown together as one value: a byte of 0x06 gives Immediate 0
        // and Reserved1 3.
        text += HexLine("Reserved1: ", cdb[1] >> 1);
        text += Dump::Line("Reserved2[2]: ", DumpBytes(cdb.subspan(2, 2), " "));
        text += HexLine("Load: ", cdb[4] & 0x01);
        text += HexLine("Reten: ", (cdb[4] >> 1) & 0x01);
        text += HexLine("Eot: ", (cdb[4] >> 2) & 0x01);
        text += HexLine("Hold: ", (cdb[4] >> 3) & 0x01);
        // Worked example: byte 4 = 0x35 gives Load 1, Reten 0, Eot 1, Hold 0 and Reserved3 3.
        text += HexLine("Reserved3: ", cdb[4] >> 4);
        text += HexLine("Control: ", cdb[5]);
        return text;
    }
};

class StartStopOnSmcCommand final : public StartStopCommand<Commands::StartStopOnSmc, START_STOP_SMC> {
public:
    // The element address goes into bytes 2 and 3 with the high byte first: 0x1234 gives byte 2 =
    // 0x12 and byte 3 = 0x34. The dump reads back exactly these two bytes.
    void SetElementAddress(std::uint16_t address) override {
        Fields::PutBigEndian(GetCdbBuffer().bytes, 2, 2, address);
    }
    void SetImmediate(std::uint8_t flag) override { SetBit(1, 0, flag); }
    // In this layout LoadEject is bit 1 and Start is bit 0 of byte 4. They share that byte, but
    // each setter keeps the other's bit.
    void SetLoadEject(std::uint8_t flag) override { SetBit(4, 1, flag); }
    void SetStart(std::uint8_t flag) override { SetBit(4, 0, flag); }

    std::string DumpCdb() const override {
        using Dump::HexLine;
        const auto cdb = BytesInUse(Cdb());
        std::string text = Head();
        text += HexLine("Immediate: ", cdb[1] & 0x01);
        text += HexLine("Reserved1: ", (cdb[1] >> 1) & 0x0F);
        // No setter writes bits 1 to 7 of byte 1. The dump splits them into four reserved bits and
        // a three-bit logical unit number.
        text += HexLine("LogicalUnitNumber: ", cdb[1] >> 5);
        text += Dump::Line("ElementAddress[2]: ", DumpBytes(cdb.subspan(2, 2), " "));
        text += HexLine("Start: ", cdb[4] & 0x01);
        text += HexLine("LoadEject: ", (cdb[4] >> 1) & 0x01);
        text += HexLine("Reserved3: ", cdb[4] >> 2);
        text += HexLine("Control: ", cdb[5]);
        return text;
    }
};

class StartStopOnSbcCommand final : public StartStopCommand<Commands::StartStopOnSbc, START_STOP_SBC> {
public:
    void SetImmediate(std::uint8_t flag) override { SetBit(1, 0, flag); }
    // Only the low nibble of condition is kept, and it lands in bits 4 to 7 of byte 4. A condition
    // of 0x13 therefore stores 3 there, and Start, LoadEject and NoFlush in bits 0 to 2 stay
    // untouched.
    void SetPowerCondition(std::uint8_t condition) override {
        SetCdbByte(4, Fields::WithBits(CdbByte(4), 0xF0, 4, condition & 0x0F));
    }
    void SetPowerConditionModifier(std::uint8_t modifier) override {
        // The modifier takes the low nibble of byte 3 and the upper nibble stays as it was. A
        // modifier of 0x1F stores 0xF.
        SetCdbByte(3, Fields::WithBits(CdbByte(3), 0x0F, 0, modifier & 0x0F));
    }
    void SetStart(std::uint8_t flag) override { SetBit(4, 0, flag); }
    void SetLoadEject(std::uint8_t flag) override { SetBit(4, 1, flag); }
    void SetNoFlush(std::uint8_t flag) override { SetBit(4, 2, flag); }

    std::string DumpCdb() const override {
        using Dump::HexLine;
        const auto cdb = BytesInUse(Cdb());
        std::string text = Head();
        text += HexLine("Immed: ", cdb[1] & 0x01);
        text += HexLine("Reserved1: ", cdb[1] >> 1);
        text += HexLine("Reserved2: ", cdb[2]);
        text += HexLine("PowerConditionModifier: ", cdb[3] & 0x0F);
        text += HexLine("Reserved3: ", cdb[3] >> 4);
        text += HexLine("Start: ", cdb[4] & 0x01);
        text += HexLine("LoadEject: ", (cdb[4] >> 1) & 0x01);
        text += HexLine("NoFlush: ", (cdb[4] >> 2) & 0x01);
        // Bit 3 of byte 4 sits between NoFlush and PowerCondition and is shown on its own, so the
        // upper nibble can be read whole.
        text += HexLine("Reserved4: ", (cdb[4] >> 3) & 0x01);
        text += HexLine("PowerCondition: ", cdb[4] >> 4);
        text += HexLine("Control: ", cdb[5]);
        return text;
    }
};

}  // namespace

// Each factory returns a fresh concrete layout behind its interface, and the caller owns it.
std::unique_ptr<Commands::StartStopOnSsc> Creators::NewStartStopOnSscCommand() {
    return std::make_unique<StartStopOnSscCommand>();
}
std::unique_ptr<Commands::StartStopOnSbc> Creators::NewStartStopOnSbcCommand() {
    return std::make_unique<StartStopOnSbcCommand>();
}
std::unique_ptr<Commands::StartStopOnSmc> Creators::NewStartStopOnSmcCommand() {
    return std::make_unique<StartStopOnSmcCommand>();
}

}  // namespace Scsi
