// The device tests when memory is gone: a test whose body runs out of memory
// still gets its error line, one failed allocation as that line is made fails
// the test alone, and a console that can no longer write (memory is gone and
// its report text full, so every write throws std::bad_alloc) neither throws
// out of a test's closing line nor keeps a drive's settings from going back.
// Giving them back needs no memory at all; when a line about them cannot be
// made, a line prepared beforehand says so and the test fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device_tests/driver_state.h"
#include "device_tests/tape_data_fixture.h"
#include "emulator/seam_call.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/hcl/driver_state_keeper.h"
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"
#include "support/failing_allocation.h"
#include "support/fresh_process.h"
#include "support/temp_dir.h"

namespace {

// While set, every allocation of this thread fails.
thread_local bool g_noMemory = false;
// Set: the next allocation of this thread fails, and memory is back after it.
thread_local bool g_failNext = false;

}  // namespace

// The emulated kernel's allocations are not the program's and never fail.
bool AllocationFailsNow() {
    if (Emulator::SeamCall::Active()) return false;
    if (g_noMemory) return true;
    if (!g_failNext) return false;
    g_failNext = false;
    return true;
}

namespace {

// Runs memory out until RestoreMemory, and fills the process-wide console's
// report text to the last byte it holds: every later write must grow it, and
// throws.
void UseUpConsole() {
    g_noMemory = true;
    try {
        for (;;) Hcl::Console() << ".";
    } catch (const std::bad_alloc&) {
    }
    ASSERT_THROW(Hcl::Console() << "x", std::bad_alloc) << "the console can still write";
}

void RestoreMemory() { g_noMemory = false; }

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

// One allocation failing as the error line of a test is made: that line
// gives way to the out-of-memory error, and the test fails alone.
TEST(TestFrameWithoutMemoryTest, OneAllocationFailingAsTheErrorLineIsMadeLeavesTheOutOfMemoryLine) {
    const std::string device = "dev " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ConsoleRedirect redirect;
    EXPECT_NO_THROW(Hcl::RunTest(device.c_str(), "Erase", false, [](Hcl::TestScope&) {
        // The error is made where the body throws; its text is formatted by
        // the frame, which needs memory.
        const Common::Error error(COMMON_ERROR_SITE, 0x1E30001, "Drive not ready.");
        g_failNext = true;
        throw error;
    }));
    EXPECT_FALSE(g_failNext) << "nothing was allocated";
    g_failNext = false;
    EXPECT_EQ(TapeDataTesting::WithoutSourcePositions(redirect.Report()),
              "\n[ TEST   ] Erase\n" + TapeDataTesting::kOutOfMemoryLines + "[ FAILED ] \n");
    EXPECT_EQ(Hcl::TestResults.at(device), Hcl::kStatusError);
    EXPECT_EQ(Hcl::CurrentTest, nullptr);
}

// The console failing while a test ends: the closing line is dropped in the
// scope's destructor (throwing there would end the process), and the body's
// out-of-memory error leaves the frame, whose error line could not be written.
TEST(TestFrameWithoutMemoryTest, AConsoleThatCannotWriteNeverThrowsOutOfTheClosingLine) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    ConsoleRedirect redirect;
    bool bodyEnded = false;
    bool left = false;
    try {
        Hcl::RunTest("dev", "Erase", false, [&](Hcl::TestScope&) {
            UseUpConsole();
            bodyEnded = true;
            throw std::bad_alloc();
        });
    } catch (const std::bad_alloc&) {
        left = true;
    }
    RestoreMemory();
    EXPECT_TRUE(left);
    EXPECT_TRUE(bodyEnded);
    EXPECT_EQ(Hcl::CurrentTest, nullptr);
}

class DriverStateKeeperWithoutMemoryTest : public TapeDataTesting::TapeDataTest {
protected:
    // A data test's use of the keeper: the test's drive opens and takes a
    // block size of its own, then `atTheEnd` runs as the body's last step.
    void RunKeptTest(const std::function<void()>& atTheEnd) {
        Hcl::RunTest(Description().c_str(), "Basic operations with tape.", false, [&](Hcl::TestScope&) {
            Hcl::DriverStateKeeper keeper(identifier);
            const std::shared_ptr<backupmedia::TapeDrive> drive = Hcl::OpenTapeDrive(identifier);
            drive->Open();
            keeper.DriveOpened(*drive);
            drive->SetBlockSize(64u << 10);
            drive->Close();
            atTheEnd();
        });
    }

    // The kept test with the drive refusing its compression as the settings go
    // back, and `atTheEnd` arming one allocation to fail: the allocation must
    // have failed, and the other settings be back all the same.
    TapeDataTesting::TestOutcome RunFailingAsTheSettingsGoBack(const std::function<void()>& atTheEnd) {
        LoadWorld({.faults = kCompressionRefused});
        Emulator::EmulatedDevice& device = *host.FindDevice("drive0");
        TapeDataTesting::SetDriverState(device, {});
        const TapeDataTesting::TestOutcome outcome = Capture([&](const char*) { RunKeptTest(atTheEnd); });
        EXPECT_FALSE(g_failNext) << "nothing was allocated";
        g_failNext = false;
        EXPECT_EQ(TapeDataTesting::DriverStateOf("st0", device), (TapeDataTesting::DriverState{.compression = false}));
        return outcome;
    }

    // MODE SELECT(6) with the data compression page: the test's open, the
    // give-back's open, then the give-back itself, refused.
    static constexpr const char* kCompressionRefused =
        R"({"device": "drive0", "cdb": "15 10 00 00 14", "skip": 2, "sense": {"key": 5, "asc": "0x26", "ascq": 0}})";
};

// With memory gone for good the drive takes its settings back all the same,
// but for the compression it refuses; the line that says so cannot be
// written, nor can any other, and the test's out-of-memory error leaves the
// frame.
TEST_F(DriverStateKeeperWithoutMemoryTest, GivingBackNeedsNoMemoryAndALineThatCannotBeMadeKeepsNothingBack) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    LoadWorld({.faults = kCompressionRefused});
    Emulator::EmulatedDevice& device = *host.FindDevice("drive0");
    TapeDataTesting::SetDriverState(device, {});
    ConsoleRedirect redirect;
    bool left = false;
    try {
        RunKeptTest(UseUpConsole);
    } catch (const std::bad_alloc&) {
        left = true;
    }
    RestoreMemory();
    EXPECT_TRUE(left);
    EXPECT_EQ(TapeDataTesting::DriverStateOf("st0", device), (TapeDataTesting::DriverState{.compression = false}));
}

// One allocation failing as the drive gets its settings back, which the drive
// refuses for its compression: the line that names that setting cannot be
// made, the line prepared with the keeper says that the settings may not all
// be back, the other settings go back all the same, and the test fails on
// memory running out.
TEST_F(DriverStateKeeperWithoutMemoryTest, OneAllocationFailingAsTheSettingsGoBackIsTheTestsError) {
    const TapeDataTesting::TestOutcome outcome = RunFailingAsTheSettingsGoBack([] { g_failNext = true; });
    EXPECT_EQ(outcome.text,
              "\n[ TEST   ] Basic operations with tape.\n"
              "[ INFO   ] The driver settings of /dev/st0 cannot all be given back (not enough memory); the drive may "
              "keep the test's options, its compression off or the test's block size.\n" +
                  TapeDataTesting::kOutOfMemoryLines + "[ FAILED ] \n");
    EXPECT_EQ(outcome.status, Hcl::kStatusError);
}

// The body leaving by an error of its own while the settings going back run
// out of memory: the keeper, destroyed as that error unwinds the body, must
// not throw as well (that would end the whole run in std::terminate), and the
// body's error is the one the test reports. A fresh process, so that a run
// ended that way fails this test alone.
TEST_F(DriverStateKeeperWithoutMemoryTest, MemoryRunningOutAsTheSettingsGoBackLeavesTheBodysErrorToTheFrame) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    const TapeDataTesting::TestOutcome outcome = RunFailingAsTheSettingsGoBack([] {
        const Common::Error error(COMMON_ERROR_SITE, 0x1E30001, "Drive not ready.");
        g_failNext = true;
        throw error;
    });
    EXPECT_EQ(outcome.text,
              "\n[ TEST   ] Basic operations with tape.\n"
              "[ INFO   ] The driver settings of /dev/st0 cannot all be given back (not enough memory); the drive may "
              "keep the test's options, its compression off or the test's block size.\n"
              "[ ERROR  ] Error 0x1e30001: Drive not ready.\n"
              "| function: operator()\n"
              "| $module: quorvex_tape_hcl_static_lx_1\n"
              "[ FAILED ] \n");
    EXPECT_EQ(outcome.status, Hcl::kStatusError);
}

}  // namespace
