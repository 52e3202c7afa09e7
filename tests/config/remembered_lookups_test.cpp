// A run asks for a device's entry several times; it is looked up once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/config_test_support.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace {

// Entries built in code: a lookup compiles their patterns, so the count of
// patterns compiled tells how often they were looked up.
Rsm::DevicesConfiguration BuiltInCode() {
    Rsm::DevicesConfiguration configuration;
    Rsm::LibraryConfiguration library;
    library.vendor = u"QUANTUM";
    library.eject_before_unmount = true;
    configuration.libraries = {library};
    Rsm::DriveConfiguration drive;
    drive.serial = u"SN-[0-9]";
    drive.default_block_size = 65536;
    configuration.drives = {drive};
    return configuration;
}

TEST(RememberedLookupsTest, EachDeviceAndKindIsLookedUpOnce) {
    const Rsm::DevicesConfiguration configuration = BuiltInCode();
    const std::size_t before = Rsm::DevicePatternsCompiled();
    for (int ask = 0; ask < 3; ++ask) {
        EXPECT_TRUE(Rsm::LookUpLibraryOnce(configuration, u"L1", u"Quantum", u"Scalar", u"1").eject_before_unmount);
        EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, u"sn-1", u"IBM", u"ULT3580", u"1").default_block_size, 65536u);
        EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, u"SN-X", u"IBM", u"ULT3580", u"1").default_block_size, 0u);
    }
    // One library pattern, and the drive's for two devices.
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + 3);
    // The same identity as a drive and as a library are two lookups.
    EXPECT_FALSE(Rsm::LookUpLibraryOnce(configuration, u"sn-1", u"IBM", u"ULT3580", u"1").eject_before_unmount);
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + 4);

    // A copy, changed or not, looks up afresh.
    Rsm::DevicesConfiguration changed = configuration;
    changed.drives[0].default_block_size = 512;
    EXPECT_EQ(Rsm::LookUpDriveOnce(changed, u"sn-1", u"IBM", u"ULT3580", u"1").default_block_size, 512u);
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + 5);
}

TEST(RememberedLookupsTest, ALookupThatFailedFailsAgainWithoutMatching) {
    // The first entry compiles its pattern before the second fails.
    Rsm::DevicesConfiguration configuration = BuiltInCode();
    Rsm::DriveConfiguration broken;
    broken.serial = u"(SN";
    configuration.drives.push_back(broken);
    const std::size_t before = Rsm::DevicePatternsCompiled();
    std::vector<ConfigTest::ErrorLink> first;
    for (int ask = 0; ask < 3; ++ask) {
        try {
            Rsm::LookUpDriveOnce(configuration, u"SN-X", u"IBM", u"ULT3580", u"1");
            ADD_FAILURE() << "answered";
        } catch (const Common::Error& error) {
            if (ask == 0) first = ConfigTest::Chain(error);
            EXPECT_EQ(ConfigTest::Chain(error), first);
        }
    }
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].kind, Rsm::kPatternMatchError);
    EXPECT_EQ(Rsm::DevicePatternsCompiled(), before + 1);
}

// Devices that share a serial number, or have none, but differ in another
// field of their identity are looked up each on its own.
TEST(RememberedLookupsTest, EveryFieldOfTheIdentityTellsDevicesApart) {
    Rsm::DevicesConfiguration configuration;
    Rsm::DriveConfiguration drive;
    drive.serial = u"SN1|";
    drive.vendor = u"IBM";
    drive.product = u"ULT3580-TD8";
    drive.revision = u"0107";
    drive.default_block_size = 65536;
    configuration.drives = {drive};
    for (const String serial : {u"SN1", u""}) {
        SCOPED_TRACE(Common::ToUtf8(serial));
        EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, serial, u"IBM", u"ULT3580-TD8", u"0107").default_block_size,
                  65536u);
        EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, serial, u"HP", u"ULT3580-TD8", u"0107").default_block_size, 0u);
        EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, serial, u"IBM", u"ULT3580-HH8", u"0107").default_block_size, 0u);
        EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, serial, u"IBM", u"ULT3580-TD8", u"0108").default_block_size, 0u);
    }
    EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, u"SN2", u"IBM", u"ULT3580-TD8", u"0107").default_block_size, 0u);
}

// The first reading of a lookup's clock waits, while it may, until another
// lookup has ended.
class WaitingClock final : public Rsm::MatchingClock {
public:
    std::chrono::nanoseconds Now() const override {
        std::unique_lock<std::mutex> held(lock_);
        if (!entered_) {
            entered_ = true;
            changed_.notify_all();
            otherEndedFirst_ = changed_.wait_for(held, std::chrono::seconds(30), [this] { return otherEnded_; });
        }
        return {};
    }
    std::chrono::nanoseconds ThreadTime() const override { return {}; }
    void AwaitEntered() const {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait(held, [this] { return entered_; });
    }
    void OtherEnded() const {
        const std::lock_guard<std::mutex> held(lock_);
        otherEnded_ = true;
        changed_.notify_all();
    }
    bool OtherEndedFirst() const {
        const std::lock_guard<std::mutex> held(lock_);
        return otherEndedFirst_;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable bool entered_ = false, otherEnded_ = false, otherEndedFirst_ = false;
};

// A lookup holds no lock while it matches: a lookup on another thread (the
// changer monitor's, the main one) does not wait for it.
TEST(RememberedLookupsTest, ALookupDoesNotHoldUpAnotherThreadsLookups) {
    const Rsm::DevicesConfiguration configuration = BuiltInCode();
    const WaitingClock clock;
    std::thread first([&] {
        EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, u"sn-1", u"IBM", u"ULT3580", u"1", clock).default_block_size,
                  65536u);
    });
    clock.AwaitEntered();
    EXPECT_EQ(Rsm::LookUpDriveOnce(configuration, u"SN-X", u"IBM", u"ULT3580", u"1").default_block_size, 0u);
    clock.OtherEnded();
    first.join();
    EXPECT_TRUE(clock.OtherEndedFirst());
}

}  // namespace
