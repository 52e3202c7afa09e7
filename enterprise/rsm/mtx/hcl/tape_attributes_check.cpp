// "Tape (MAM) attributes.": what the loaded cartridge's medium auxiliary
// memory says about it, one line per attribute, so the report shows it. A
// drive that cannot tell does not fail the device: errors count as warnings.
#include <memory>
#include <ostream>

#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "enterprise/rsm/mtx/include/media_attributes.h"

namespace Hcl {

void DriveTests::TestTapeAttributes(const char* deviceDescription, Mtx::Drive& drive) const {
    RunTest(deviceDescription, "Tape (MAM) attributes.", true, [&](TestScope& scope) {
        if (!drive.TestUnitReady()) {
            LogWarning(scope) << "No tape in drive. Test skipped." << " "
                              << "Please insert a tape into the drive." << std::endl;
            return;
        }
        const std::unique_ptr<Mtx::MediaAttributes> attributes = drive.GetMediaAttributes();
        const Mtx::MediaAttributes& mam = *attributes;
        const Mtx::CartridgeInfo cartridge = mam.GetCartridgeInfo();

        LogInfo(scope) << "Manufacturer: " << mam.GetManufacturer() << std::endl;
        LogInfo(scope) << "Serial number: " << mam.GetSerialNumber() << std::endl;
        LogInfo(scope) << "Tape length: " << mam.GetLength() << std::endl;
        LogInfo(scope) << "Tape width: " << mam.GetWidth() << std::endl;
        LogInfo(scope) << "Manufacture date: " << mam.GetManufactureDate() << std::endl;
        LogInfo(scope) << "Media type: " << mam.GetMediaType() << std::endl;
        LogInfo(scope) << "Media type information: " << mam.GetMediaTypeInformation() << std::endl;
        LogInfo(scope) << "Last write time: " << mam.GetLastWriteTime() << std::endl;
        LogInfo(scope) << "Cartridge information:" << std::endl;
        LogInfo(scope) << "  Type: " << cartridge.Type << std::endl;
        LogInfo(scope) << "  Format: " << cartridge.Format << std::endl;
        LogInfo(scope) << "  Capacity: " << cartridge.Capacity << std::endl;
        LogInfo(scope) << "Write-protected: " << (mam.IsWriteProtected() ? 1 : 0) << std::endl;
        LogInfo(scope) << "Application vendor: " << mam.GetApplicationVendor() << std::endl;
        LogInfo(scope) << "Application name: " << mam.GetApplicationName() << std::endl;
        LogInfo(scope) << "Application version: " << mam.GetApplicationVersion() << std::endl;
        LogInfo(scope) << "Text label: " << mam.GetTextLabel() << std::endl;
        LogInfo(scope) << "Barcode: " << mam.GetBarcode() << std::endl;
        LogInfo(scope) << "Host name: " << mam.GetHostName() << std::endl;
        LogInfo(scope) << "Media pool: " << mam.GetMediaPool() << std::endl;
    });
}

}  // namespace Hcl
