// A run asks for a device's entry several times; it is looked up once.
#include <gtest/gtest.h>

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

}  // namespace
