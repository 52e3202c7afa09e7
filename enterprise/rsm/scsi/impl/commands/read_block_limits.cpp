// READ BLOCK LIMITS: decoding of the block limits and dumps.
#include "enterprise/rsm/scsi/include/read_block_limits.h"

#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"

namespace Scsi {
namespace {

// READ BLOCK LIMITS operation code for CDB byte 0; the dump shows a six-byte CDB with reserved
// bytes 1-4 and the control byte 5.
constexpr std::uint8_t kOpReadBlockLimits = 0x05;
using ReadBlockLimitsBase = InputCommand<Commands::ReadBlockLimits, READ_BLOCK_LIMITS, BLOCK_LIMITS>;

class ReadBlockLimitsCommand final : public virtual ReadBlockLimitsBase {
public:
    // The reply buffer has the fixed BLOCK_LIMITS size.
    ReadBlockLimitsCommand() : ReadBlockLimitsBase(BLOCK_LIMITS::kSize) { SetCdbByte(0, kOpReadBlockLimits); }

    BlockLimits GetBlockLimits() const override { return DecodeBlockLimits(ReplyBytes(GetDataBuffer())); }

    std::string DumpCdb() const override {
        const auto cdb = BytesInUse(Cdb());
        std::string text = "READ_BLOCK_LIMITS:\n";
        text += Dump::HexLine("  OperationCode: ", cdb[0]);
        text += Dump::Line("  Reserved[4]: ", DumpBytes(cdb.subspan(1, 4), " "));
        text += Dump::Line("  Control: ", HexByteText(cdb[5]));
        return text;
    }
    std::string DumpData() const override { return DumpBlockLimits(BytesInUse(GetDataBuffer())); }
};

}  // namespace

BlockLimits DecodeBlockLimits(std::span<const std::uint8_t> reply) {
    BlockLimits limits;
    // G has five bits, so the shift stays below 32.
    limits.Granularity = std::uint32_t{1} << (ByteAt(reply, 0) & 0x1F);
    // The maximum is bytes 1-3 and the minimum bytes 4-5, both big-endian.
    limits.Maximum = Fields::Get24(reply, 1);
    limits.Minimum = GetBigEndian16(reply, 4);
    return limits;
}

std::string DumpBlockLimits(std::span<const std::uint8_t> reply) {
    std::string text = "BLOCK_LIMITS:\n";
    // The dump shows G itself rather than 2^G, and lists the minimum before the maximum.
    text += Dump::HexLine("  Granularity: ", ByteAt(reply, 0) & 0x1F);
    text += Dump::HexLine("  Reserved: ", ByteAt(reply, 0) >> 5);
    text += Dump::Line("  Minimum: ", HexWordText(GetBigEndian16(reply, 4)));
    text += Dump::Line("  Maximum: ", Dump::HexDwordText(Fields::Get24(reply, 1)));
    return text;
}

std::unique_ptr<Commands::ReadBlockLimits> Creators::NewReadBlockLimitsCommand() {
    return std::make_unique<ReadBlockLimitsCommand>();
}

}  // namespace Scsi
