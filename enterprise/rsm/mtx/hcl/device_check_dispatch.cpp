#include "enterprise/rsm/mtx/hcl/device_check_dispatch.h"

#include <memory>
#include <string>

#include "enterprise/rsm/mtx/hcl/changer_checks.h"
#include "enterprise/rsm/mtx/hcl/device_setup.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"

namespace Hcl {

ChangerTests::ChangerTests(Mtx::Computer& computer, const Rsm::DevicesConfiguration& configuration)
    : computer_(computer), configuration_(configuration) {}

void ChangerTests::RunDeviceTests(const DeviceTestSettings& settings) {
    if (!settings.changer) {
        DriveTests(computer_).RunStandaloneDriveTests(settings);
        return;
    }
    const ChangerTestSettings& changerSettings = settings.changer.Get();
    // Opening and describing the changer are not tests: their errors end the run.
    const std::shared_ptr<Mtx::Changer> changer = computer_.GetChanger(changerSettings.identifier);
    const std::string description = DescribeDevice(*changer);

    if (changerSettings.inquiry) TestChangerInquiry(description, *changer);
    if (changerSettings.inventory) TestInventory(description, *changer);
    if (changerSettings.move) TestMoveBetweenSlots(description, *changer);
    // Without drive settings there is nothing to run on a mounted tape, so no
    // drive is mounted, whatever the map lists.
    if (settings.drive) {
        for (const auto& [slotAddress, drive] : settings.drives) {
            TestMountUnmount(description, *changer, slotAddress, drive, settings.drive.Get());
        }
    }
    if (settings.eject) TestEjectFromChanger(description, *changer);
}

void RunDeviceTests(const TestContext& context, const DeviceTestSettings& settings) {
    ChangerTests(*context.computer, *context.configuration).RunDeviceTests(settings);
}

}  // namespace Hcl
