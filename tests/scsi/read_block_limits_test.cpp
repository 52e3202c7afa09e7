// READ BLOCK LIMITS: decoding (captured reply and edge cases) and dumps.
#include <gtest/gtest.h>

#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/read_block_limits.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Granularity is two to the power of the low five bits of byte 0, maximum is bytes 1–3 big-endian
// and minimum is bytes 4–5; e.g. 0x0C gives 2^12 = 4096.
TEST(BlockLimitsDecodeTest, Fields) {
    const struct {
        Bytes reply;
        std::uint32_t granularity, minimum, maximum;
    } cases[] = {
        {{0x0C, 0x00, 0x10, 0x00, 0x00, 0x01}, 4096, 1, 4096},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2147483648u, 65535, 16777215},
        {{0, 0, 0, 0, 0, 0}, 1, 0, 0},
        // Library A's drive: 2 MiB maximum, 1-byte minimum.
        {Emulator::ReadHexFixture("library_a/read_block_limits.hex"), 1, 1, 0x200000},
        // Bytes a short reply does not hold read as zero.
        {{0x01, 0x00, 0x10}, 2, 0, 0x1000},
    };
    // In the short row, 0x01 gives 2^1 = 2, and 0x00 0x10 plus a missing byte read as zero gives
    // 0x1000.
    for (const auto& c : cases) {
        const Scsi::BlockLimits limits = Scsi::DecodeBlockLimits(c.reply);
        EXPECT_EQ(limits.Granularity, c.granularity);
        EXPECT_EQ(limits.Minimum, c.minimum);
        EXPECT_EQ(limits.Maximum, c.maximum);
    }
    // The top three bits of byte 0 are dumped as Reserved: 0xFF >> 5 = 0x07.
    EXPECT_EQ(Scsi::DumpBlockLimits(Bytes{0xFF, 0, 0, 0, 0, 0}).find("  Reserved: 0x07\n") != std::string::npos, true);
}

TEST(ReadBlockLimitsCommandTest, BufferAndDumps) {
    auto command = Scsi::GetCommandsFactory().CreateReadBlockLimitsCommand();
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x05, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command->GetDataBuffer().length, 6u);
    // A fresh all-zero buffer still decodes: exponent 0 gives granularity 1.
    EXPECT_EQ(command->GetBlockLimits().Granularity, 1u);
    EXPECT_EQ(command->DumpCdb(), "READ_BLOCK_LIMITS:\n  OperationCode: 0x05\n  Reserved[4]: 0x00 0x00 0x00 0x00 \n"
                                  "  Control: 0x00\n");
    const Bytes reply{0x0C, 0x00, 0x10, 0x00, 0x00, 0x01};
    // The reply is written straight into the command's data buffer, and the next line records all
    // six bytes as received.
    std::copy(reply.begin(), reply.end(), command->GetDataBuffer().bytes.begin());
    command->GetDataBuffer().transferred = 6;
    EXPECT_EQ(command->DumpData(), "BLOCK_LIMITS:\n  Granularity: 0x0C\n  Reserved: 0x00\n  Minimum: 0x0001\n"
                                   "  Maximum: 0x00001000\n");
    // Decoding reads the buffer as it is now: 0x001000 = 4096.
    EXPECT_EQ(command->GetBlockLimits().Maximum, 4096u);
}

}  // namespace
