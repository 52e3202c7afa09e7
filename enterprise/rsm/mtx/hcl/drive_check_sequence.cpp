// The tests a drive gets, standalone or with a tape a changer mounted in it.
// Each test catches its own failures; taking and describing the drive are
// outside any test, so their errors end the run.
#include <memory>
#include <string>

#include "enterprise/rsm/mtx/hcl/device_setup.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"

namespace Hcl {

void DriveTests::RunStandaloneDriveTests(const DeviceTestSettings& settings) const {
    if (settings.drives.empty()) {
        // Nothing names the device, so its results go under an empty name
        // rather than disappear from the summary.
        RunTest("", "Inquiry", false, [](TestScope&) { Fail("The test plan names no tape drive."); });
        return;
    }
    const Scsi::DeviceIdentifier identifier = settings.drives.begin()->second;
    if (!settings.drive) {
        const std::shared_ptr<Mtx::Drive> drive = computer_.GetDrive(identifier);
        const std::string description = DescribeDevice(*drive);
        RunTest(description.c_str(), "Inquiry", false,
                [](TestScope&) { Fail("The test plan holds no settings for the tape drive tests."); });
        return;
    }
    const DriveTestSettings driveSettings = *settings.drive;
    RunDriveTests(identifier, driveSettings);
    if (settings.eject) {
        const std::shared_ptr<Mtx::Drive> drive = computer_.GetDrive(identifier);
        const std::string description = DescribeDevice(*drive);
        TestEjectInject(description.c_str(), *drive);
    }
}

void DriveTests::RunDriveTests(const Scsi::DeviceIdentifier& identifier, const DriveTestSettings& settings) const {
    std::shared_ptr<Mtx::Drive> drive = computer_.GetDrive(identifier);
    const std::string description = DescribeDevice(*drive);
    TestDriveInquiry(description.c_str(), *drive);
    if (settings.tapeAttributes) TestTapeAttributes(description.c_str(), *drive);
    if (settings.erase) TestErase(description.c_str(), *drive);
    if (settings.dataSize != 0) {
        // The data tests open the tape node themselves; the drive object is
        // let go first so nothing of it stands between them and the tape.
        drive.reset();
        TestBasicOperations(description.c_str(), identifier);
        TestReadingWriting(description.c_str(), identifier, settings.dataSize);
    }
}

}  // namespace Hcl
