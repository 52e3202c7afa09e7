// Contents of restored files from Windows backup streams (data records, sparse
// blocks with holes, records read past, damage) and from plain contents chunks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "core/common/message_ids.h"
#include "core/file/backup/restore_streams.h"
#include "core/file/memory_file.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/ioctl.h"
#include "file/chunk_stream_fakes.h"
#include "support/temp_dir.h"

using namespace TestSupport;

namespace {

// One WIN32_STREAM_ID record: id, attributes, data size, name size, name, data.
void AppendRecord(std::vector<unsigned char>& stream, std::uint32_t id, const std::string& data,
                  const std::string& name = "", std::uint64_t declaredSize = ~0ULL) {
    // The header before the name is 20 bytes: id, attributes (always 0 here), an 8-byte size and a
    // 4-byte name length.
    Append32(stream, id);
    Append32(stream, 0);
    // ~0 means "use the real length". Any other value declares a size that disagrees with the
    // bytes appended, as the damaged cases need.
    Append64(stream, declaredSize != ~0ULL ? declaredSize : data.size());
    Append32(stream, static_cast<std::uint32_t>(name.size()));
    stream.insert(stream.end(), name.begin(), name.end());
    stream.insert(stream.end(), data.begin(), data.end());
}

// Record id 9 holds an 8-byte file offset followed by the block's bytes, so its data size is 8 +
// data.size().
void AppendSparse(std::vector<unsigned char>& stream, std::uint64_t offset, const std::string& data) {
    std::vector<unsigned char> body;
    Append64(body, offset);
    AppendRecord(stream, 9, std::string(body.begin(), body.end()) + data);
}

class RestoreStreamsTest : public ::testing::Test {
protected:
    RestoreStreamsTest() : dir(temp.Path()) {}

    // The stream goes in as a single chunk through the directory's restore request. The error is
    // taken out, not just read, so dir starts clean on each call of a loop.
    Common::Error RestoreWindows(const char16_t* name, const std::vector<unsigned char>& stream,
                                 BackupCallback* callback = nullptr) {
        ChunkList reader({Chunk{BackupChunks::kWindowsStream, stream}});
        RestoreRequest request{IoctlCodes::kRestoreEntry, &reader, callback, 0, name};
        dir.IOCTL(&request);
        return dir.TakeLastError();
    }

    TempDir temp;
    posix_dir dir;
};

TEST_F(RestoreStreamsTest, DataRecordIsWrittenInPiecesWithProgress) {
    std::string data(40000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    std::vector<unsigned char> stream;
    AppendRecord(stream, 1, data);
    ScriptedCallback progress;
    ASSERT_TRUE(RestoreWindows(u"data", stream, &progress).IsEmpty());
    EXPECT_EQ(ReadWholeFile(temp.File("data")), data);
    // 40000 bytes arrive as pieces of at most 16384: 16384 + 16384 + 7232.
    EXPECT_EQ(progress.progress, (std::vector<std::uint64_t>{16384, 16384, 7232}));
}

TEST_F(RestoreStreamsTest, SparseBlocksLeaveHolesAndTheLastBlockSetsTheSize) {
    std::vector<unsigned char> stream;
    AppendSparse(stream, 0, std::string(4096, 'a'));
    // Records that are read past: another id, and a data record with a name.
    AppendRecord(stream, 4, "security descriptor");
    AppendRecord(stream, 1, "named data", "alt");
    AppendSparse(stream, 1048576, std::string(4096, 'b'));
    // An empty block at 2 MiB writes nothing but sets the size to 2097152.
    AppendSparse(stream, 2097152, "");
    ASSERT_TRUE(RestoreWindows(u"sparse", stream).IsEmpty());

    const std::string content = ReadWholeFile(temp.File("sparse"));
    ASSERT_EQ(content.size(), 2097152u);
    EXPECT_EQ(content.substr(0, 4096), std::string(4096, 'a'));
    EXPECT_EQ(content.substr(4096, 1048576 - 4096), std::string(1048576 - 4096, '\0'));
    EXPECT_EQ(content.substr(1048576, 4096), std::string(4096, 'b'));
    // The second hole starts at 1048576 + 4096 = 1052672 and runs to the end.
    EXPECT_EQ(content.substr(1052672), std::string(2097152 - 1052672, '\0'));
    struct stat status {};
    ASSERT_EQ(stat(temp.File("sparse").c_str(), &status), 0);
    // The holes were not written (room for the two blocks and the last byte).
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, 1048576u);
}

TEST_F(RestoreStreamsTest, DamagedStreamsAreRefusedAndTheFileRemoved) {
    std::vector<unsigned char> cutHead;
    AppendRecord(cutHead, 1, "x");
    // Seven bytes do not reach the end of the 20-byte header.
    cutHead.resize(7);
    std::vector<unsigned char> dataAfterSparse;
    AppendSparse(dataAfterSparse, 0, "abc");
    AppendRecord(dataAfterSparse, 1, "def");
    std::vector<unsigned char> backwards;
    AppendSparse(backwards, 100, "abc");
    AppendSparse(backwards, 50, "def");
    std::vector<unsigned char> shortSparse;
    // Seven data bytes cannot hold the 8-byte offset that a sparse block begins with.
    AppendRecord(shortSparse, 9, "1234567");
    std::vector<unsigned char> cutData;
    // The header declares 1000 bytes, but only 9 follow.
    AppendRecord(cutData, 1, "only four", "", 1000);
    std::vector<unsigned char> negative;
    // Only the top bit is set, so the size is negative when read as a signed 64-bit value.
    AppendRecord(negative, 1, "", "", 0x8000000000000000ULL);

    struct Case {
        const char* label;
        std::vector<unsigned char> stream;
        Common::ErrorKind kind;
    };
    const Case cases[] = {
        {"record head cut short", cutHead, 0x40002},
        {"data after described data", dataAfterSparse, 0x4000D},
        {"sparse block before the previous one", backwards, 0x4000D},
        {"sparse block shorter than its offset", shortSparse, 0x4000D},
        {"data cut short", cutData, 0x40002},
        {"negative data size", negative, 0x4000D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Common::Error result = RestoreWindows(u"damaged", c.stream);
        EXPECT_EQ(result.Kind(), c.kind) << Common::FormatErrorUtf8(result);
        struct stat status {};
        // After every refusal the file must not exist. lstat also catches a leftover link.
        EXPECT_NE(lstat(temp.File("damaged").c_str(), &status), 0);
    }
}

TEST_F(RestoreStreamsTest, EmptyStreamGivesAnEmptyFile) {
    // An empty stream still creates the file, at zero length.
    ASSERT_TRUE(RestoreWindows(u"empty", {}).IsEmpty());
    EXPECT_EQ(ReadWholeFile(temp.File("empty")), "");
}

TEST(RestorePlainStreamTest, CopiesUpToTheLimitOrTheEnd) {
    const std::string data(30000, 'p');
    // A limit of 10000 stops the copy early; INT64_MAX lets it run to the end at 30000 bytes.
    for (const auto& [limit, expected] : {std::pair<std::int64_t, std::size_t>{10000, 10000},
                                          std::pair<std::int64_t, std::size_t>{INT64_MAX, 30000}}) {
        buf_ifile<char> source(data.data(), static_cast<std::uint32_t>(data.size()));
        std::unique_ptr<Common::MemoryFile> target = Common::CreateMemoryFile();
        ScriptedCallback progress;
        ASSERT_TRUE(RestorePlainStream(source, *target, limit, &progress).IsEmpty());
        EXPECT_EQ(target->Size(), expected);
        std::uint64_t total = 0;
        // The progress pieces add up to exactly the number of bytes copied.
        for (std::uint64_t piece : progress.progress) total += piece;
        EXPECT_EQ(total, expected);
    }
}

}  // namespace
