// The default "tape_devices.xml" carried in the resource archive.
#include <gtest/gtest.h>

#include "core/common/zipopen.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"
#include "support/test_paths.h"

namespace {

// The default file is loaded with this source, so a load that asks for the application-data folder
// fails the test instead of reaching a real folder.
String NoAppDataFolder() {
    ADD_FAILURE() << "the default file names no MTX operations file";
    return String();
}

// Opens tape_devices.xml in the source tree's resources folder; a missing folder gives a null
// pointer, which LoadDefault then reports as a failure to open.
std::unique_ptr<i_file> OpenSourceCopy() {
    std::unique_ptr<posix_dir> current(OpenCurrentDir());
    const String folder = Common::FromUtf8(TestPaths::SourceDir() + "/resources");
    std::unique_ptr<posix_dir> resources(current->OpenDir(folder.c_str()));
    return std::unique_ptr<i_file>(resources ? resources->OpenI(u"tape_devices.xml", false) : nullptr);
}

// Parameterised on where the file comes from: true loads the copy in the resource archive, false
// the one in the source tree, so both copies must hold the same entries.
class DefaultConfigurationTest : public ::testing::TestWithParam<bool> {
protected:
    // The copy in the test program's resource archive, or the one in the source tree.
    Rsm::DevicesConfiguration LoadDefault() {
        std::unique_ptr<i_file> file;
        if (GetParam()) file = OpenResourceFile(u"tape_devices.xml");
        else file = OpenSourceCopy();
        // A missing or failed file throws, ending the test with an error instead of loading from a
        // stream that gives nothing.
        if (!file || file->HasFailed()) throw std::runtime_error("tape_devices.xml does not open");
        return Rsm::LoadConfiguration(*file, NoAppDataFolder);
    }
};

// Both libraries keep every setting other than vendor, product and the eject flag at its default,
// including mtx settings equal to a default-constructed MtxConfiguration.
TEST_P(DefaultConfigurationTest, HoldsTwoLibrariesAndNoDrive) {
    const Rsm::DevicesConfiguration configuration = LoadDefault();
    EXPECT_TRUE(configuration.scan_scsi_adapters);
    EXPECT_EQ(configuration.mtx, Rsm::MtxConfiguration{});
    EXPECT_TRUE(configuration.drives.empty());
    ASSERT_EQ(configuration.libraries.size(), 2u);

    const Rsm::LibraryConfiguration& quantum = configuration.libraries[0];
    EXPECT_EQ(quantum.vendor, u"QUANTUM");
    // The product is a pattern anchored at the start, so only those two model ranges match it.
    EXPECT_EQ(quantum.product, u"^Scalar ((i3-i6)|(i40-i80))");
    EXPECT_TRUE(quantum.eject_before_unmount);
    EXPECT_FALSE(quantum.inject_before_mount);

    const Rsm::LibraryConfiguration& nec = configuration.libraries[1];
    EXPECT_EQ(nec.vendor, u"NEC");
    EXPECT_EQ(nec.product, u"LL-2B01");
    EXPECT_TRUE(nec.eject_before_unmount);
    EXPECT_FALSE(nec.inject_before_mount);

    for (const Rsm::LibraryConfiguration& library : configuration.libraries) {
        EXPECT_TRUE(library.revision.empty());
        EXPECT_TRUE(library.serial.empty());
        EXPECT_TRUE(library.drives.empty());
        EXPECT_EQ(library.mtx, Rsm::MtxConfiguration{});
    }
}

// Lookup ignores case but matches the whole product: a trailing space or another model falls
// through to the default entry, whose eject flag is false.
TEST_P(DefaultConfigurationTest, QuantumChangersMatchByProduct) {
    const Rsm::DevicesConfiguration configuration = LoadDefault();
    struct Case {
        const char16_t* vendor;
        const char16_t* product;
        bool ejectBeforeUnmount;
    };
    const Case cases[] = {
        {u"QUANTUM", u"Scalar i40-i80", true},
        {u"QUANTUM", u"Scalar i3-i6", true},
        {u"quantum", u"scalar i40-i80", true},
        {u"QUANTUM", u"Scalar i500", false},
        {u"NEC", u"LL-2B01", true},
        {u"NEC", u"LL-2B01 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Common::ToUtf8(c.vendor) + " " + Common::ToUtf8(c.product));
        const Rsm::LibraryConfiguration library =
            Rsm::GetLibraryConfiguration(configuration, u"SERIAL", c.vendor, c.product, u"0100");
        EXPECT_EQ(library.eject_before_unmount, c.ejectBeforeUnmount);
        EXPECT_FALSE(library.inject_before_mount);
    }
    // The file holds no drive entry, so any drive gets the default entry: the file's global mtx
    // settings and a block size of 0.
    const Rsm::DriveConfiguration drive =
        Rsm::GetDriveConfiguration(configuration, u"SERIAL", u"IBM", u"ULT3580-TD5", u"0100");
    EXPECT_EQ(drive.mtx, configuration.mtx);
    EXPECT_EQ(drive.default_block_size, 0u);
}

// The name generator gives each instance a readable suffix in place of a numeric index.
INSTANTIATE_TEST_SUITE_P(Sources, DefaultConfigurationTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ResourceArchive" : "SourceTree";
                         });

}  // namespace
