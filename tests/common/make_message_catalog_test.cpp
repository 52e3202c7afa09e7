// The catalog build tool, run as the build runs it, on sources of our own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/common/little_endian.h"
#include "support/child_process.h"
#include "support/test_paths.h"

using namespace TestSupport;

namespace {

// The catalog has this fixed number of entries, whatever the source holds.
constexpr std::uint32_t kEntryCount = 747;

// A source of `count` texts named T0, T1, ... with the texts "0", "1", ...
std::string SourceOf(std::uint32_t count) {
    std::string source = "# generated for a test\n";
    for (std::uint32_t index = 0; index < count; ++index)
        source += "T" + std::to_string(index) + " \"" + std::to_string(index) + "\"\n";
    return source;
}

struct ToolRun {
    // Writes the source into a temporary directory and runs the built tool on it, which writes the
    // catalog and the ids header beside it.
    explicit ToolRun(const std::string& source) {
        WriteWholeFile(dir.File("texts.txt"), source);
        result = RunProcess({TestPaths::BinaryDir() + "/make_message_catalog", dir.File("texts.txt"),
                             dir.File("catalog.msg"), dir.File("ids.h")},
                            {}, {}, true);
    }
    // The text of entry `index`, read as the program reads it.
    std::u16string Text(const std::string& catalog, std::uint32_t index) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(catalog.data());
        // Each entry's 4-byte slot holds an offset counted from the slot itself; for entry 0 the
        // slot sits at byte 8, so the text starts at 8 plus the value stored there.
        std::uint32_t at = 8 + 4 * index + Common::GetLe32(bytes + 8 + 4 * index);
        std::u16string text;
        // Reads little-endian UTF-16 units up to a zero unit or the end of the catalog, whichever
        // comes first.
        for (; at + 1 < catalog.size() && (bytes[at] | bytes[at + 1]); at += 2)
            text.push_back(static_cast<char16_t>(Common::GetLe16(bytes + at)));
        return text;
    }
    TempDir dir;
    ProcessResult result;
};

TEST(MakeMessageCatalog, SourceMayFillEveryEntryButNoMore) {
    ToolRun full(SourceOf(kEntryCount));
    ASSERT_EQ(full.result.exitCode, 0) << full.result.output;
    const std::string catalog = ReadWholeFile(full.dir.File("catalog.msg"));
    ASSERT_GE(catalog.size(), 8 + 4 * kEntryCount);
    // The first 32-bit word holds the catalog's total size in bytes.
    EXPECT_EQ(Common::GetLe32(reinterpret_cast<const unsigned char*>(catalog.data())), catalog.size());
    EXPECT_EQ(full.Text(catalog, 0), u"0");
    EXPECT_EQ(full.Text(catalog, kEntryCount - 1), u"746");
    // 2992 equals 8 + 4 × 746, the byte position of the last entry's slot as Text computes it.
    EXPECT_NE(ReadWholeFile(full.dir.File("ids.h")).find("T746{2992u}"), std::string::npos);

    ToolRun tooMany(SourceOf(kEntryCount + 1));
    // One text more than the entry count makes the tool fail with exit code 1 and a message rather
    // than drop the extra text.
    EXPECT_EQ(tooMany.result.exitCode, 1);
    EXPECT_NE(tooMany.result.output.find("more texts than catalog entries"), std::string::npos);

    // Fewer texts leave the remaining entries on one empty text.
    ToolRun few(SourceOf(2));
    ASSERT_EQ(few.result.exitCode, 0) << few.result.output;
    const std::string small = ReadWholeFile(few.dir.File("catalog.msg"));
    EXPECT_EQ(few.Text(small, 1), u"1");
    // Entries 2 up to the last one all read as the empty text.
    EXPECT_EQ(few.Text(small, 2), u"");
    EXPECT_EQ(few.Text(small, kEntryCount - 1), u"");
}

}  // namespace
