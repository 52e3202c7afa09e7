// The drive tests that work through the drive's Mtx::Drive rather than the tape
// driver: its identity, a long erase, and ejecting and re-injecting the tape.
#include <ostream>

#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/include/drive.h"

namespace Hcl {

// Logs the drive's identity strings; each comes from the drive, so ShowOutsideText handles it
// before it reaches the log.
void DriveTests::TestDriveInquiry(const char* deviceDescription, Mtx::Drive& drive) const {
    RunTest(deviceDescription, "Inquiry", false, [&](TestScope& scope) {
        const Mtx::DeviceInfo info = drive.GetDeviceInfo();
        LogInfo(scope) << "Vendor:         " << ShowOutsideText(info.Vendor) << std::endl;
        LogInfo(scope) << "Product:        " << ShowOutsideText(info.Product) << std::endl;
        LogInfo(scope) << "Version :       " << ShowOutsideText(info.Revision) << std::endl;
        LogInfo(scope) << "Serial number: " << ShowOutsideText(info.Serial) << std::endl;
    });
}

void DriveTests::TestErase(const char* deviceDescription, Mtx::Drive& drive) const {
    // TestUnitReady is the only tape check here: a unit that is not ready is taken as an empty
    // drive, and Fail ends the test before any erase is tried.
    RunTest(deviceDescription, "Erase", true, [&](TestScope&) {
        if (!drive.TestUnitReady()) {
            Fail("There is no tape in the drive. Please insert a tape and repeat the tests.");
        }
        // RunGuarded turns an error from the drive into a test error carrying this message.
        RunGuarded([&] { drive.EraseMedia(false); }, "Failed to perform the erase operation.");
    });
}

void DriveTests::TestEjectInject(const char* deviceDescription, Mtx::Drive& drive) const {
    RunTest(deviceDescription, "Ejecting tape from drive.", true, [&](TestScope& scope) {
        // With no tape this test warns and returns, so it is skipped rather than failed.
        if (!drive.TestUnitReady()) {
            LogWarning(scope) << "Test is skipped. Please insert a tape into the drive." << std::endl;
            return;
        }
        LogInfo(scope) << "Ejecting tape from drive." << std::endl;
        RunGuarded([&] { drive.UnloadMedia(); }, "Failed to perform the eject operation.");
        // A drive still ready after unloading still holds the tape, so the test stops here and
        // never tries to reload.
        if (drive.TestUnitReady()) Fail("Tape is still in the drive after ejecting.");

        LogInfo(scope) << "Injecting tape into drive." << std::endl;
        RunGuarded([&] { drive.LoadMedia(); }, "Failed to inject tape into drive.");
        // A tape missing after loading only draws a warning; nothing fails here.
        if (!drive.TestUnitReady()) {
            LogWarning(scope) << "Tape is not in the drive after injecting." << std::endl;
        }
    });
}

}  // namespace Hcl
