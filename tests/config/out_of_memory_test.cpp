// Memory running out while the configuration is loaded or looked up ends in a
// Common::Error that the program's entry point writes to the log, never in an
// exception it does not catch. Every allocation of a load and of a lookup is
// made to fail in turn.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "config/config_test_support.h"
#include "core/common/message_catalog.h"
#include "core/include/file/file.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/linear_engine_memory.h"
#include "enterprise/rsm/configuration/impl/utils.h"
#include "support/failing_allocation.h"
#include "support/fresh_process.h"

namespace {

// Allocations of this thread still to pass before one fails; negative: none fails.
thread_local long allocationsBeforeFailure = -1;

class FailingAllocation {
public:
    explicit FailingAllocation(long passing) : passing_(passing) { allocationsBeforeFailure = passing; }
    ~FailingAllocation() { allocationsBeforeFailure = -1; }
    // Whether the failure is still to come, so the code under test made fewer
    // allocations than `passing`.
    bool Unused() const { return allocationsBeforeFailure >= 0; }
    // The allocations made since, while the failure is still to come.
    long Made() const { return passing_ - allocationsBeforeFailure; }

private:
    const long passing_;
};

}  // namespace

// The allocation to fail is counted on this thread only.
bool AllocationFailsNow() {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -2;
        return true;
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    return false;
}

namespace {

// Patterns of both engines: the drive's vendor needs the backtracking matcher.
const std::string kDocument =
    "<vord_devices version='1'><library serial='L1' vendor='QUANTUM' product='Scalar.*'><drive index='1' serial='D1'/>"
    "</library><drive serial='QX(L|D)\\d+' vendor='(?=I)IBM'><mtx_configuration><move_media>"
    "<timeout value='120'/></move_media></mtx_configuration></drive></vord_devices>";

// More than a load or a lookup of the document makes.
constexpr long kMostAllocations = 10000;

// The error a failed allocation must end in.
void ExpectOutOfMemory(const Common::Error& error) {
    const auto chain = ConfigTest::Chain(error);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0], (ConfigTest::ErrorLink{Common::kOutOfMemoryKind, "Not enough memory to complete the operation."}));
}

// Runs `work` with its first allocation failing, then its second, and so on
// until it completes without reaching the failure; `prepare` runs before each
// try, with every allocation passing. A try that reached the failure must end
// in the error: no failed allocation is passed over, also not one inside the
// linear-time engine, which its reserve lets end its work whole.
void FailEachAllocationInTurn(const std::function<void()>& work, const std::function<void()>& prepare = [] {}) {
    // Texts the errors look up are loaded once per process, before any failure.
    ASSERT_NE(GetMessageText(Msg::NotEnoughMemory), nullptr);
    bool completed = false;
    for (long passing = 0; !completed; ++passing) {
        ASSERT_LT(passing, kMostAllocations);
        SCOPED_TRACE("allocations passing: " + std::to_string(passing));
        prepare();
        try {
            FailingAllocation failure(passing);
            work();
            completed = failure.Unused();
            if (!completed) ADD_FAILURE() << "completed, although an allocation failed";
        } catch (const Common::Error& error) {
            ExpectOutOfMemory(error);
        } catch (const std::bad_alloc&) {
            FAIL() << "std::bad_alloc left the configuration";
        }
    }
}

TEST(ConfigurationOutOfMemoryTest, EveryFailedAllocationOfALoadIsAnError) {
    FailEachAllocationInTurn([] { ConfigTest::Load(kDocument); });
}

// The user's file is opened, loaded and closed with memory running out: a file
// that could not be opened for want of memory is no missing file, and its
// close, a destructor, must not throw. A fresh process, so that a close ending
// the process fails this test alone.
TEST(ConfigurationOutOfMemoryTest, EveryFailedAllocationOfTheUsersFileIsAnError) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    ConfigTest::ScratchFolder scratch;
    std::filesystem::create_directories(scratch.Path() / "appdata/Configuration");
    std::ofstream(scratch.Path() / "appdata/Configuration/tape_devices.xml") << kDocument;
    const Rsm::AppDataPathSource appData = scratch.AppData();
    FailEachAllocationInTurn([&] {
        const std::unique_ptr<i_file> file = Rsm::OpenDevicesConfigurationFile(appData);
        if (!file) throw Common::Error(COMMON_ERROR_SITE, Rsm::kConfigurationFileOpenFailed, "passed over");
        EXPECT_EQ(Rsm::LoadConfiguration(*file, appData).drives.size(), 1u);
    });
}

TEST(ConfigurationOutOfMemoryTest, EveryFailedAllocationOfALookupIsAnError) {
    const Rsm::DevicesConfiguration configuration = ConfigTest::Load(kDocument);
    const String serial = u"QXL0000031", vendor = u"IBM", product = u"ULT3580-TD8", revision = u"0107";
    const auto lookup = [&] { return Rsm::GetDriveConfiguration(configuration, serial, vendor, product, revision); };
    FailEachAllocationInTurn([&] { lookup(); });
    EXPECT_EQ(lookup().mtx.move_media.timeout, 120u);
}

// A pattern's first match sets up what the linear-time engine keeps for later
// ones, and every match takes working memory inside the engine: a fresh load
// for each try, so that the first match is made within the lookup.
TEST(ConfigurationOutOfMemoryTest, EveryFailedAllocationOfAFirstLinearTimeMatchIsAnError) {
    Rsm::DevicesConfiguration configuration;
    const String serial = u"QXL0000031", vendor = u"IBM", product = u"ULT3580-TD8", revision = u"0107";
    const auto lookup = [&] { return Rsm::GetDriveConfiguration(configuration, serial, vendor, product, revision); };
    const auto load = [&] {
        configuration = ConfigTest::Load("<vord_devices><drive serial='QX.*(L|D)\\d+' vendor='IBM'/></vord_devices>");
    };
    FailEachAllocationInTurn([&] { lookup(); }, load);
    load();
    EXPECT_EQ(lookup().vendor, vendor);
}

TEST(ConfigurationOutOfMemoryTest, EveryFailedAllocationOfARememberedLookupIsAnError) {
    Rsm::DevicesConfiguration configuration = ConfigTest::Load(kDocument);
    const String serial = u"QXL0000031", vendor = u"IBM", product = u"ULT3580-TD8", revision = u"0107";
    const auto lookup = [&] { return Rsm::LookUpDriveOnce(configuration, serial, vendor, product, revision); };
    // Each try starts with nothing kept, and with what the last one kept.
    FailEachAllocationInTurn([&] { lookup(); }, [&] { configuration.remembered = Rsm::RememberedLookups(); });
    FailEachAllocationInTurn([&] { lookup(); });
    EXPECT_EQ(lookup().mtx.move_media.timeout, 120u);
}

// A lookup that ran out of memory has no answer to keep: once memory is back,
// the same question is looked up again and answered, wherever in the lookup
// the allocation failed.
TEST(ConfigurationOutOfMemoryTest, ARememberedLookupThatRanOutOfMemoryIsMadeAgain) {
    Rsm::DevicesConfiguration configuration = ConfigTest::Load(kDocument);
    const String serial = u"QXL0000031", vendor = u"IBM", product = u"ULT3580-TD8", revision = u"0107";
    const auto lookup = [&] { return Rsm::LookUpDriveOnce(configuration, serial, vendor, product, revision); };
    ASSERT_NE(GetMessageText(Msg::NotEnoughMemory), nullptr);
    long ranOut = 0;
    for (long passing = 0;; ++passing) {
        ASSERT_LT(passing, kMostAllocations);
        SCOPED_TRACE("allocations passing: " + std::to_string(passing));
        configuration.remembered = Rsm::RememberedLookups();
        try {
            FailingAllocation failure(passing);
            lookup();
            if (failure.Unused()) break;
            continue;
        } catch (const Common::Error& error) {
            ExpectOutOfMemory(error);
        }
        ++ranOut;
        try {
            EXPECT_EQ(lookup().mtx.move_media.timeout, 120u);
        } catch (const Common::Error& error) {
            ADD_FAILURE() << "the lookup after memory came back raised "
                          << ::testing::PrintToString(ConfigTest::Chain(error));
        }
    }
    // Most of a lookup's allocations are the matching's own.
    EXPECT_GT(ranOut, 10);
}

// What a lookup's backtracking matches work in is made at the first of them
// and kept for the others: later matches allocate nothing.
TEST(ConfigurationOutOfMemoryTest, ALookupMakesWhatItsBacktrackingMatchesWorkInOnce) {
    const Rsm::CompiledDevicePattern pattern(u"(?=Q)QX\\d+");
    ASSERT_TRUE(pattern.Backtracks());
    const std::string value = "QX0000031";
    Rsm::MatchingBudget lookup;
    const auto allocationsOf = [&](int matches) {
        const FailingAllocation counted(kMostAllocations);
        for (int match = 0; match < matches; ++match) EXPECT_TRUE(pattern.MatchesUtf8(value, lookup));
        return counted.Made();
    };
    EXPECT_GT(allocationsOf(1), 0);
    EXPECT_EQ(allocationsOf(10), 0);
}

// Makes the next allocation fail once, as the system's would, and calls the
// new handler as the allocation functions do.
void RunOutOfMemoryOnce() {
    const FailingAllocation failure(0);
    ::operator delete(::operator new(64));
}

// Whether any page of the range is mapped, as the process's map lists them
// (an emulator lists what it maps for the program).
bool AnyPageMapped(const void* start, std::size_t bytes) {
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    const auto to = from + bytes;
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) {
        ADD_FAILURE() << "no map of the process";
        return false;
    }
    bool mapped = false;
    char line[512];
    while (!mapped && std::fgets(line, sizeof line, maps)) {
        std::uintptr_t low = 0, high = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &low, &high) == 2) mapped = low < to && from < high;
    }
    std::fclose(maps);
    return mapped;
}

// Memory running out while the linear-time engine runs gives its reserve back
// to the system, so that the engine's next allocations find room, and the
// call ends in the out-of-memory error; the next call sets a reserve aside
// again.
TEST(ConfigurationOutOfMemoryTest, TheLinearEngineReserveIsGivenBackToTheSystem) {
    const void* reserve = nullptr;
    EXPECT_THROW(Rsm::WithLinearEngineReserve([&] {
                     reserve = Rsm::HeldLinearEngineReserve();
                     RunOutOfMemoryOnce();
                     EXPECT_EQ(Rsm::HeldLinearEngineReserve(), nullptr);
                     EXPECT_FALSE(AnyPageMapped(reserve, Rsm::kLinearEngineReserve));
                     return 0;
                 }),
                 std::bad_alloc);
    ASSERT_NE(reserve, nullptr);
    const void* next = Rsm::WithLinearEngineReserve([] { return Rsm::HeldLinearEngineReserve(); });
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(AnyPageMapped(next, Rsm::kLinearEngineReserve));
}

// A call whose work ends by an exception of its own after memory ran out in
// it ends by that exception, and the next call is not failed for it.
TEST(ConfigurationOutOfMemoryTest, ALinearEngineCallEndedByItsOwnErrorLeavesTheNextAlone) {
    EXPECT_THROW(Rsm::WithLinearEngineReserve([]() -> int {
                     RunOutOfMemoryOnce();
                     throw Rsm::DevicePatternError("the engine's own error");
                 }),
                 Rsm::DevicePatternError);
    EXPECT_EQ(Rsm::WithLinearEngineReserve([] { return 7; }), 7);
    EXPECT_NO_THROW(Rsm::CompiledDevicePattern(u"QX[0-9]+").Matches(u"QX1"));
}

// A range of address space that holds no memory; MAP_FAILED when none is free.
void* EmptyRange(std::size_t bytes) {
    return mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

// Empty ranges over all that is free of the address space, halving their
// size from `largest` down to `smallest`: what is left free lies in ranges
// smaller than `smallest`.
class FilledAddressSpace {
public:
    FilledAddressSpace(std::size_t largest, std::size_t smallest) {
        // Made before the space fills, as the allocator may find none after.
        ranges_.reserve(kMostRanges);
        for (std::size_t size = largest; size >= smallest; size /= 2) {
            while (ranges_.size() < kMostRanges) {
                void* range = EmptyRange(size);
                if (range == MAP_FAILED) break;
                ranges_.emplace_back(range, size);
            }
        }
        EXPECT_LT(ranges_.size(), kMostRanges) << "the address space did not fill";
    }
    FilledAddressSpace(const FilledAddressSpace&) = delete;
    FilledAddressSpace& operator=(const FilledAddressSpace&) = delete;
    ~FilledAddressSpace() {
        for (const auto& [range, size] : ranges_) munmap(range, size);
    }

private:
    static constexpr std::size_t kMostRanges = 10000;
    std::vector<std::pair<void*, std::size_t>> ranges_;
};

// Where the system refuses the reserve's address space, setting the engine
// to work ends in the out-of-memory error, with no reserve held; once the
// space is back, the same pattern compiles. A fresh process, whose address
// space the test may fill.
TEST(ConfigurationOutOfMemoryTest, AReserveTheSystemRefusesIsAnOutOfMemoryError) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    const String text = u"QX[0-9]+";
    {
        // Room for the allocator's blocks, freed once the rest is full; with
        // the free ranges beside it, each smaller than a mebibyte, it is
        // smaller than the reserve.
        constexpr std::size_t kRoom = 8 << 20;
        void* room = EmptyRange(kRoom);
        ASSERT_NE(room, MAP_FAILED);
        const FilledAddressSpace filled(sizeof(void*) == 4 ? std::size_t{1} << 31 : std::size_t{1} << 46, 1 << 20);
        munmap(room, kRoom);
        EXPECT_THROW(Rsm::CompiledDevicePattern{text}, std::bad_alloc);
        EXPECT_EQ(Rsm::HeldLinearEngineReserve(), nullptr);
    }
    EXPECT_TRUE(Rsm::CompiledDevicePattern(text).Matches(u"QX1"));
}

}  // namespace
