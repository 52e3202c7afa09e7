// Memory running out while an archive on tape is analysed and opened for
// reading, by its footers or from saved media information: every allocation
// of the opening fails in turn, one per attempt, and each attempt either
// opens the archive whole or fails with memory running out. Never with a
// fault of the tape ("This is not the last volume of the backup archive.",
// "The file is corrupted."): that would tell the user to look for another
// tape when the tape is fine.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "backup/emulated_tape.h"
#include "core/backup/tape_reader.h"
#include "core/backup/tape_writer.h"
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

}  // namespace
}  // namespace backupmedia
