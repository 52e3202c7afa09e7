// Where the device configuration of a run comes from: the file named on the
// command line, the user's file, or the copy built into the program, the first
// that opens; and the device names every result is filed under.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "core/common/message_catalog.h"
#include "core/common/utf16_string.h"
#include "core/common/zipopen.h"
#include "core/xml/xml_parse_error.h"
#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/configuration/impl/utils.h"
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"
#include "enterprise/rsm/mtx/hcl/device_setup.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "hcl/allocation_countdown.h"
#include "support/fresh_process.h"
#include "support/temp_dir.h"

namespace {

const char* const kOneLibraryEntry = R"(<?xml version="1.0" encoding="utf-8"?>
<vord_devices version="1">
  <library vendor="EMULIB" product="LIB8"/>
</vord_devices>
)";

bool UserConfigurationExists() {
    try {
        struct stat info {};
        return stat(Common::ToUtf8(Rsm::GetAppDataPath() + u"/tape_devices.xml").c_str(), &info) == 0;
    } catch (const Common::Error&) {
        return false;
    }
}

Rsm::DevicesConfiguration BuiltInConfiguration() {
    std::unique_ptr<si_file> member = OpenResourceFile(u"tape_devices.xml");
    return Rsm::LoadConfiguration(*member);
}

// Another process holding a write lock on the whole file, as an editor or a
// second copy of the program would.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(path.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
            (void)!write(ready[1], "L", 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        locked_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        close(ready[1]);
    }
    ~ForeignLock() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

TEST(LoadDevicesConfigurationTest, TheNamedFileIsReadWhenItOpens) {
    TestSupport::TempDir dir;
    TestSupport::WriteWholeFile(dir.File("devices.xml"), kOneLibraryEntry);
    const Rsm::DevicesConfiguration configuration =
        Hcl::LoadDevicesConfiguration(Common::FromUtf8(dir.File("devices.xml")));
    ASSERT_EQ(configuration.libraries.size(), 1u);
    EXPECT_EQ(configuration.libraries[0].vendor, u"EMULIB");
    EXPECT_TRUE(configuration.drives.empty());
}

TEST(LoadDevicesConfigurationTest, ANamedFileThatDoesNotOpenIsPassedOverSilently) {
    if (UserConfigurationExists()) GTEST_SKIP() << "this machine has a user configuration file";
    TestSupport::TempDir dir;
    TestSupport::WriteWholeFile(dir.File("locked.xml"), kOneLibraryEntry);
    ForeignLock lock(dir.File("locked.xml"));
    ASSERT_TRUE(lock.Locked());
    const Rsm::DevicesConfiguration builtIn = BuiltInConfiguration();
    ASSERT_FALSE(builtIn.libraries.empty());
    for (const std::string& path : {dir.File("missing.xml"), dir.File("locked.xml"), std::string()}) {
        const Rsm::DevicesConfiguration configuration = Hcl::LoadDevicesConfiguration(Common::FromUtf8(path));
        ASSERT_EQ(configuration.libraries.size(), builtIn.libraries.size()) << path;
        EXPECT_EQ(configuration.libraries[0].vendor, builtIn.libraries[0].vendor) << path;
        EXPECT_EQ(configuration.mtx, builtIn.mtx) << path;
    }
}

TEST(LoadDevicesConfigurationTest, ANamedFileThatDoesNotParseEndsTheRun) {
    TestSupport::TempDir dir;
    TestSupport::WriteWholeFile(dir.File("devices.xml"), R"(<vord_devices version="2"/>)");
    try {
        Hcl::LoadDevicesConfiguration(Common::FromUtf8(dir.File("devices.xml")));
        FAIL() << "a configuration with a wrong version was accepted";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Kind(), 0x15003EBu);
    }
}

// Memory running out anywhere in opening, loading and closing the file named
// on the command line ends the run as any error of the configuration does,
// with the out-of-memory error: never in std::terminate (a close that throws
// from the file's destructor), never in the built-in configuration in place
// of the named one. Every allocation fails in turn, in a fresh process so that
// an ending in std::terminate fails this test alone.
TEST(LoadDevicesConfigurationTest, EveryFailedAllocationOfTheNamedFileIsTheOutOfMemoryError) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    constexpr long kMostAllocations = 20000;
    struct Case {
        const char* name;
        const char* document;
        Common::ErrorKind ending;  // of the load that no failure reaches; 0: it succeeds
    };
    const Case cases[] = {
        {"a valid file", kOneLibraryEntry, 0},
        {"a file that does not parse", R"(<vord_devices version="1"><library)", kXmlParseErrorKind},
    };
    // Texts the errors look up are loaded once per process, before any failure.
    ASSERT_NE(GetMessageText(Msg::NotEnoughMemory), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        TestSupport::WriteWholeFile(dir.File("devices.xml"), c.document);
        const String path = Common::FromUtf8(dir.File("devices.xml"));
        const auto disarm = [] {
            const bool reached = HclTesting::allocationsBeforeFailure == HclTesting::kFailureReached;
            HclTesting::allocationsBeforeFailure = -1;
            return reached;
        };
        for (long passing = 0;; ++passing) {
            ASSERT_LT(passing, kMostAllocations);
            bool reached = false;
            Common::ErrorKind ending = 0;
            String vendor;
            HclTesting::allocationsBeforeFailure = passing;
            try {
                const Rsm::DevicesConfiguration configuration = Hcl::LoadDevicesConfiguration(path);
                reached = disarm();
                if (!configuration.libraries.empty()) vendor = configuration.libraries[0].vendor;
            } catch (const Common::Error& error) {
                reached = disarm();
                ending = error.Kind();
            } catch (const std::bad_alloc&) {
                reached = disarm();
                ADD_FAILURE() << "std::bad_alloc left the load at allocation " << passing;
                continue;
            }
            EXPECT_TRUE(ending == c.ending || (reached && ending == Common::kOutOfMemoryKind))
                << "allocation " << passing << " failing ended in kind " << std::hex << ending;
            if (ending == 0) {
                EXPECT_EQ(vendor, u"EMULIB") << "allocation " << passing << ": not the named file";
            }
            if (!reached) break;
        }
    }
}

class DeviceSetupTest : public Emulator::EmulatedHostTest {};

TEST_F(DeviceSetupTest, ComputersOpenNothingUntilDevicesAreAskedFor) {
    Load("one_drive.json");
    const std::shared_ptr<Mtx::Computer> computer = Hcl::CreateComputers(std::make_shared<const Rsm::DevicesConfiguration>());
    ASSERT_NE(computer, nullptr);
    EXPECT_TRUE(host.Transfers().empty());

    auto drives = computer->GetDrives();
    ASSERT_TRUE(drives->IsValid());
    EXPECT_EQ(Hcl::DescribeDevice(*drives->Value()), "QUORVEX EMU-TAPE 9 0107 (QX9D000417)");
}

}  // namespace
