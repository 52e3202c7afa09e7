// Memory running out while the configuration is loaded or looked up ends in a
// Common::Error that the program's entry point writes to the log, never in an
// exception it does not catch. Every allocation of a load and of a lookup is
// made to fail in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "config/config_test_support.h"
#include "core/common/message_catalog.h"
#include "core/include/file/file.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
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

const std::string kDocument =
    "<vord_devices version='1'><library serial='L1' vendor='QUANTUM' product='Scalar.*'><drive index='1' serial='D1'/>"
    "</library><drive serial='QX(L|D)\\d+' vendor='IBM'><mtx_configuration><move_media>"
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

}  // namespace
