// Memory running out while an archive on tape is analysed and opened for
// reading, by its footers or from saved media information: every allocation
// of the opening fails in turn, one per attempt, and each attempt either
// opens the archive whole or fails with memory running out. Never with a
// fault of the tape ("This is not the last volume of the backup archive.",
// "The file is corrupted."): that would tell the user to look for another
// tape when the tape is fine. Nor may an error record that cannot be made
// turn memory running out into a tape that is not ours.
#include <gtest/gtest.h>

#include <string.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "backup/emulated_tape.h"
#include "core/backup/tape_reader.h"
#include "core/backup/tape_writer.h"
#include "core/include/file/file_error_kinds.h"
#include "emulator/seam_call.h"
#include "support/failing_allocation.h"

namespace {

// Allocations still to pass before one fails; negative: none fails. Only one
// fails per attempt: memory is back after it, as after a passing peak.
long g_allocationsBeforeFailure = -1;
bool g_failureReached = false;

}  // namespace

// The emulated kernel's allocations are not the program's and never fail.
bool AllocationFailsNow() {
    if (g_allocationsBeforeFailure < 0 || Emulator::SeamCall::Active()) return false;
    if (g_allocationsBeforeFailure-- > 0) return false;
    g_failureReached = true;
    return true;
}

namespace {

// The same for the blocks taken with calloc, which are the error records: one
// that cannot be made turns its error into the shared out-of-memory record,
// memory running out where no operator new is called (a header that fails its
// checks, say). The count is checked first: calloc runs before main, and on
// threads that never touch it.
long g_recordsBeforeFailure = -1;
bool g_recordFailureReached = false;

bool RecordFailsNow() {
    if (g_recordsBeforeFailure < 0 || Emulator::SeamCall::Active()) return false;
    if (g_recordsBeforeFailure-- > 0) return false;
    g_recordFailureReached = true;
    return true;
}

}  // namespace

// Takes the place of the C library's calloc (and of the sanitizer's, which
// gives way to the program's own) for the whole test program. Its blocks are
// malloc's, so free takes them back. The zeroing is explicit_bzero, which no
// compiler folds back into a call of calloc.
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    if (RecordFailsNow()) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    const std::size_t bytes = count * size;
    void* block = std::malloc(bytes != 0 ? bytes : 1);
    if (block != nullptr) explicit_bzero(block, bytes);
    return block;
}

namespace backupmedia {
namespace {

using namespace backupmedia::testing;

// Far more than one opening makes: an attempt still failing here never ends.
constexpr long kMostAttempts = 5000;

class TapeArchiveMemoryTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        SetUpTapeDrive(host);
    }
};

// Two sections in 16 KiB blocks, so that the analysis reads two footers, the
// first of which is not the last.
TapeMediaInfo WriteTwoSections() {
    Common::Error error;
    const std::uint32_t words[2] = {128 * 1024, 16 * 1024};
    const std::unique_ptr<TapeArchiveWriter> writer = CreateTapeArchiveWriter(OpenTapeNode(), nullptr, true, &error, words);
    EXPECT_TRUE(error.IsEmpty()) << Common::FormatErrorUtf8(error);
    if (writer == nullptr) return {};
    for (const std::size_t bytes : {40000u, 70000u}) {
        const std::vector<unsigned char> data = TestBytes(bytes, 7);
        std::uint32_t written = 0;
        writer->Write(data.data(), static_cast<std::uint32_t>(data.size()), &written);
        writer->Flush();
        TapeIoctlRequest padding{WriterIoctl::kTakePadding};
        writer->IOCTL(&padding);
    }
    std::uint32_t media[2] = {};
    TapeIoctlRequest request{WriterIoctl::kGetMediaInfo, reinterpret_cast<std::uintptr_t>(media)};
    writer->IOCTL(&request);
    EXPECT_TRUE(writer->LastError().IsEmpty()) << Common::FormatErrorUtf8(writer->LastError());
    return {media[0], media[1], 0};
}

TEST_F(TapeArchiveMemoryTest, EveryAllocationOfTheOpeningFailingIsReportedAsMemoryRunningOut) {
    const TapeMediaInfo saved = WriteTwoSections();
    std::uint64_t size = 0;
    {
        Common::Error error;
        const std::unique_ptr<TapeArchiveReader> reader =
            OpenTapeArchiveReader(OpenTapeNode(kNoRewindNode, false), nullptr, &error, nullptr);
        ASSERT_NE(reader, nullptr) << Common::FormatErrorUtf8(error);
        size = reader->Size();
        ASSERT_GT(size, 110000u);
    }
    struct Way {
        const char* name;
        const TapeMediaInfo* info;
    };
    for (const Way way : {Way{"analysing the tape", nullptr}, Way{"from saved media information", &saved}}) {
        SCOPED_TRACE(way.name);
        long attempts = 0;
        for (long failing = 0; failing < kMostAttempts; ++failing) {
            const std::shared_ptr<TapeDrive> drive = OpenTapeNode(kNoRewindNode, false);
            Common::Error error;
            g_failureReached = false;
            g_allocationsBeforeFailure = failing;
            std::unique_ptr<TapeArchiveReader> reader = OpenTapeArchiveReader(drive, nullptr, &error, way.info);
            g_allocationsBeforeFailure = -1;
            if (!g_failureReached) {
                ASSERT_NE(reader, nullptr) << Common::FormatErrorUtf8(error);
                EXPECT_EQ(reader->Size(), size);
                break;
            }
            ++attempts;
            if (reader == nullptr) {
                EXPECT_TRUE(IsOutOfMemoryError(error.Kind()))
                    << "allocation " << failing << ": " << Common::FormatErrorUtf8(error);
            } else {
                EXPECT_EQ(reader->Size(), size) << "allocation " << failing;
            }
        }
        // The buffers of the analysis, the footers' tables and the reader's
        // own: far fewer would mean that the failures stopped being counted.
        EXPECT_GE(attempts, 5);
        EXPECT_LT(attempts, kMostAttempts);
    }
}

// Checked by kind, not through the analysis' own test of it.
bool IsMemoryRunningOut(const Common::Error& error) {
    return error.Kind() == Common::kOutOfMemoryKind || error.Kind() == FileErrors::kNotEnoughMemory;
}

struct Opening {
    std::unique_ptr<TapeArchiveReader> reader;
    Common::Error error;
    bool failureReached = false;
};

// Opens the archive on the tape with the error record `failing` of the
// opening failing (counted from 0); negative: none fails.
Opening OpenWithRecordFailing(long failing, const TapeMediaInfo* info) {
    const std::shared_ptr<TapeDrive> drive = OpenTapeNode(kNoRewindNode, false);
    Opening opening;
    g_recordFailureReached = false;
    g_recordsBeforeFailure = failing;
    opening.reader = OpenTapeArchiveReader(drive, nullptr, &opening.error, info);
    g_recordsBeforeFailure = -1;
    opening.failureReached = g_recordFailureReached;
    return opening;
}

// A volume header that fails its checks is another program's archive, unless
// the error saying so could not be made: then memory ran out, and the tape may
// well be ours. Block 0 is read by the analysis, the copy of the header that
// ends the last footer from saved media information.
TEST_F(TapeArchiveMemoryTest, AHeaderErrorThatCannotBeMadeIsMemoryRunningOutNotAnotherProgramsArchive) {
    const TapeMediaInfo saved = WriteTwoSections();
    const TapeImage written = ReadTapeImage();
    ASSERT_GE(written.size(), 3u);
    ASSERT_TRUE(written.front().has_value());
    ASSERT_TRUE(written[written.size() - 2].has_value());
    struct Way {
        const char* name;
        const TapeMediaInfo* info;
        std::size_t block;  // holding the header's first byte
        bool reversed;      // the header's first byte is the block's last
    };
    const Way ways[] = {
        {"analysing the tape", nullptr, 0, false},
        {"from saved media information", &saved, written.size() - 2, true},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TapeImage image = written;
        std::vector<unsigned char>& block = *image[way.block];
        (way.reversed ? block.back() : block.front()) ^= 0x10;  // the magic
        WriteTapeImage(image);
        const Opening foreign = OpenWithRecordFailing(-1, way.info);
        ASSERT_EQ(foreign.reader, nullptr);
        ASSERT_EQ(foreign.error.Kind(), kForeignTapeKind) << Common::FormatErrorUtf8(foreign.error);

        long attempts = 0;
        for (long failing = 0; failing < kMostAttempts; ++failing) {
            const Opening opening = OpenWithRecordFailing(failing, way.info);
            EXPECT_EQ(opening.reader, nullptr) << "record " << failing;
            if (!opening.failureReached) {
                EXPECT_EQ(opening.error.Kind(), kForeignTapeKind) << Common::FormatErrorUtf8(opening.error);
                break;
            }
            ++attempts;
            EXPECT_TRUE(IsMemoryRunningOut(opening.error))
                << "record " << failing << ": " << Common::FormatErrorUtf8(opening.error);
        }
        // The header's own error, and the one that names the tape foreign.
        EXPECT_GE(attempts, 2);
        EXPECT_LT(attempts, kMostAttempts);
    }
}

}  // namespace
}  // namespace backupmedia
