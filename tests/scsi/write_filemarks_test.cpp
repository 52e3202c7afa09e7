// WRITE FILEMARKS: CDB setters and dump.
#include <gtest/gtest.h>

#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/write_filemarks.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The count is written big-endian into CDB bytes 2 to 4 and only its low 24 bits are kept, so
// 0x1000000 gives zeros and dumps as 0x00000000.
TEST(WriteFilemarksCommandTest, CountAndImmediate) {
    const struct {
        std::uint32_t count;
        std::uint8_t immediate;
        Bytes cdb;
        const char* countText;
        const char* immediateText;
    } cases[] = {
        {0, 0, {0x10, 0, 0, 0, 0, 0}, "0x00000000", "false"},
        {1, 3, {0x10, 1, 0, 0, 1, 0}, "0x00000001", "true"},
        {0xFFFFFF, 2, {0x10, 0, 0xFF, 0xFF, 0xFF, 0}, "0x00FFFFFF", "false"},
        {0x1000000, 1, {0x10, 1, 0, 0, 0, 0}, "0x00000000", "true"},
    };
    for (const auto& c : cases) {
        auto command = Scsi::GetCommandsFactory().CreateWriteFilemarksCommand();
        command->SetFilemarkCount(c.count);
        // Only the low bit of the immediate argument reaches bit 0 of byte 1, so 3 sets it and 2
        // leaves it clear.
        command->SetImmediate(c.immediate);
        EXPECT_EQ(command->GetCdbBuffer().bytes, c.cdb);
        EXPECT_EQ(command->DumpCdb(), std::string("Operation: WRITE_FILEMARKS\nOperationCode: 0x10\nImmediate: ") +
                                          c.immediateText + "\nFilemarkCount: " + c.countText + "\nControl: 0x00\n");
    }
}

}  // namespace
