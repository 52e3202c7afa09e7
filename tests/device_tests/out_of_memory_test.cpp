// The device tests when memory is gone: a test whose body runs out of memory
// still gets its error line, and a console that can no longer write (its
// report text cannot grow, so every write throws std::bad_alloc) neither
// throws out of a test's closing line nor keeps a drive's settings from going
// back. A console that cannot write stays so for the life of its process, so
// each such case runs alone in a fresh process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device_tests/driver_state.h"
#include "device_tests/tape_data_fixture.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/hcl/driver_state_keeper.h"
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"
#include "support/failing_allocation.h"
#include "support/fresh_process.h"
#include "support/temp_dir.h"

namespace {

// While set, every allocation of this thread fails.
thread_local bool g_noMemory = false;

}  // namespace

bool AllocationFailsNow() { return g_noMemory; }

namespace {

// Leaves the process-wide console unable to write: its report text is handed
// more than it can take without growing while no allocation can be made.
// Whatever the text holds, its spare room is less than its size (it grows by
// doubling), so a write longer than the text must grow it.
void BreakConsole() {
    const std::string more(Hcl::Console().GetReportText().size() + 4096, '.');
    g_noMemory = true;
    try {
        Hcl::Console() << more;
    } catch (const std::bad_alloc&) {
    }
    g_noMemory = false;
    ASSERT_THROW(Hcl::Console() << "x", std::bad_alloc) << "the console can still write";
}

struct Aligned {
    alignas(64) unsigned char bytes[64];
};

TEST(FailingAllocationTest, AlignedAllocationsFailAsTheOthersDo) {
    // An aligned block is one (and freed by its own form).
    const std::unique_ptr<Aligned> block = std::make_unique<Aligned>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % alignof(Aligned), 0u);
    const std::unique_ptr<Aligned[]> blocks = std::make_unique<Aligned[]>(3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.get()) % alignof(Aligned), 0u);

    // Called by name: a new-expression whose block is never used may be left out.
    constexpr std::align_val_t alignment{alignof(Aligned)};
    bool single = false, array = false, vector = false;
    g_noMemory = true;
    try {
        ::operator delete(::operator new(sizeof(Aligned), alignment), alignment);
    } catch (const std::bad_alloc&) {
        single = true;
    }
    try {
        ::operator delete[](::operator new[](2 * sizeof(Aligned), alignment), alignment);
    } catch (const std::bad_alloc&) {
        array = true;
    }
    try {
        std::vector<Aligned> many(4);
    } catch (const std::bad_alloc&) {
        vector = true;
    }
    g_noMemory = false;
    EXPECT_TRUE(single);
    EXPECT_TRUE(array);
    EXPECT_TRUE(vector);
}

// Memory running out in a test's body: the error line's text was made before,
// so it is written with no memory at all. When the report text still has room
// for it the test fails and the run goes on; when not, the console can write
// no more and the exception leaves the frame for the run's own out-of-memory
// error. Either way the log shows the line.
TEST(TestFrameWithoutMemoryTest, TheOutOfMemoryLineNeedsNoMemoryOfItsOwn) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    TestSupport::TempDir dir;
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    // A log file takes its writes without memory, as the program's does.
    Hcl::Console().StartLog();
    ConsoleRedirect redirect;
    bool left = false;
    try {
        Hcl::RunTest("dev", "Erase", false, [](Hcl::TestScope&) {
            g_noMemory = true;
            throw std::bad_alloc();
        });
    } catch (const std::bad_alloc&) {
        left = true;
    }
    g_noMemory = false;
    const std::string log = TestSupport::ReadWholeFile(Hcl::kLogFileName);
    ASSERT_EQ(::chdir(before), 0);

    const std::string shown = TapeDataTesting::WithoutSourcePositions(log);
    EXPECT_NE(shown.find("[ TEST   ] Erase\n" + TapeDataTesting::kOutOfMemoryLines), std::string::npos) << log;
    if (!left) {
        EXPECT_TRUE(shown.ends_with(TapeDataTesting::kOutOfMemoryLines + "[ FAILED ] \n")) << log;
        EXPECT_EQ(Hcl::TestResults.at("dev"), Hcl::kStatusError);
    }
    EXPECT_EQ(Hcl::CurrentTest, nullptr);
}

// The console failing while a test ends: the closing line is dropped in the
// scope's destructor (throwing there would end the process), and the body's
// out-of-memory error leaves the frame, whose error line could not be written.
TEST(TestFrameWithoutMemoryTest, AConsoleThatCannotWriteNeverThrowsOutOfTheClosingLine) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    ConsoleRedirect redirect;
    bool bodyEnded = false;
    EXPECT_THROW(Hcl::RunTest("dev", "Erase", false,
                              [&](Hcl::TestScope&) {
                                  BreakConsole();
                                  bodyEnded = true;
                                  throw std::bad_alloc();
                              }),
                 std::bad_alloc);
    EXPECT_TRUE(bodyEnded);
    EXPECT_EQ(Hcl::CurrentTest, nullptr);
}

class DriverStateKeeperWithoutConsoleTest : public TapeDataTesting::TapeDataTest {};

// The drive refuses its compression back, and the line that says so cannot be
// written: the block size after it still goes back.
TEST_F(DriverStateKeeperWithoutConsoleTest, ALineThatCannotBeWrittenNeverKeepsTheNextSettingFromGoingBack) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    // MODE SELECT(6) with the data compression page: the test's open, the
    // give-back's open, then the give-back itself, refused.
    LoadWorld({.faults = R"({"device": "drive0", "cdb": "15 10 00 00 14", "skip": 2,
                             "sense": {"key": 5, "asc": "0x26", "ascq": 0}})"});
    Emulator::EmulatedDevice& device = *host.FindDevice("drive0");
    const TapeDataTesting::DriverState before;
    TapeDataTesting::SetDriverState(device, before);
    ConsoleRedirect redirect;
    Hcl::RunTest(Description().c_str(), "Basic operations with tape.", false, [&](Hcl::TestScope&) {
        Hcl::DriverStateKeeper keeper(identifier);
        const std::shared_ptr<backupmedia::TapeDrive> drive = Hcl::OpenTapeDrive(identifier);
        drive->Open();
        keeper.DriveOpened(*drive);
        drive->SetBlockSize(64u << 10);
        drive->Close();
        BreakConsole();
    });
    EXPECT_EQ(TapeDataTesting::DriverStateOf("st0", device), (TapeDataTesting::DriverState{.compression = false}));
}

}  // namespace
