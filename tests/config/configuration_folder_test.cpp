// The user's configuration folder and the files opened in it.
#include <gtest/gtest.h>

#include <fstream>

#include "config/config_test_support.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "enterprise/rsm/configuration/impl/utils.h"

namespace {

// The path is compared as a fixed UTF-8 text, so any change to where application data lives must
// change this expectation with it.
TEST(ConfigurationFolderTest, ApplicationDataFolderIsBelowVarLib) {
    EXPECT_EQ(Common::ToUtf8(Rsm::GetAppDataPath()), "/var/lib/Quorvex/Strovane/VORD");
}

// A folder chain that does not exist yet is created level by level down to its Configuration
// folder, and the missing devices file is reported as a null pointer rather than raised.
TEST(ConfigurationFolderTest, MissingFolderChainIsCreatedAndAMissingFileGivesNull) {
    ConfigTest::ScratchFolder scratch;
    EXPECT_EQ(Rsm::OpenDevicesConfigurationFile(scratch.AppData("a/b/c")), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / "a/b/c/Configuration"));
}

// The user's copy is read from tape_devices.xml in the Configuration folder below the
// application-data folder, and the same folder source is handed to the load as well.
TEST(ConfigurationFolderTest, UserCopyIsOpenedAndLoads) {
    ConfigTest::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "appdata/Configuration";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tape_devices.xml") << "<vord_devices version='1'><drive vendor='HP'/></vord_devices>";

    std::unique_ptr<i_file> file = Rsm::OpenDevicesConfigurationFile(scratch.AppData());
    ASSERT_NE(file, nullptr);
    const Rsm::DevicesConfiguration configuration = Rsm::LoadConfiguration(*file, scratch.AppData());
    ASSERT_EQ(configuration.drives.size(), 1u);
    EXPECT_EQ(configuration.drives[0].vendor, u"HP");
}

TEST(ConfigurationFolderTest, OpeningANamedFileRaisesWhatWentWrong) {
    ConfigTest::ScratchFolder scratch;
    try {
        Rsm::OpenConfigurationFile(u"missing.xml", scratch.AppData());
        FAIL() << "opened";
    } catch (const Common::Error& error) {
        // Only the upper 16 bits of the kind are compared, so any error of that group passes
        // whatever its lower bits hold.
        EXPECT_EQ(error.Kind() & 0xFFFF0000u, 0x40000u);
    }

    // A folder that cannot be created: a plain file stands where it should be.
    std::ofstream(scratch.Path() / "blocked") << "x";
    // Opening the folder directly raises, while the devices-file opener turns the same failure
    // into null, as it does for a missing file.
    EXPECT_THROW(Rsm::OpenConfigurationDirectory(scratch.AppData("blocked")), Common::Error);
    EXPECT_EQ(Rsm::OpenDevicesConfigurationFile(scratch.AppData("blocked")), nullptr);

    // A source of the folder that fails is passed over the same way.
    EXPECT_EQ(Rsm::OpenDevicesConfigurationFile([]() -> String {
                  // The source itself throws here; the opener catches that error too and still
                  // answers null.
                  throw Common::Error(COMMON_ERROR_SITE, 0x150008A);
              }),
              nullptr);
}

}  // namespace
