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
        // Every text below is the cartridge's or the drive's own, and any host
        // may have written the application fields: each is shown escaped.

        LogInfo(scope) << "Manufacturer: " << ShowOutsideText(mam.GetManufacturer()) << std::endl;
        LogInfo(scope) << "Serial number: " << ShowOutsideText(mam.GetSerialNumber()) << std::endl;
        LogInfo(scope) << "Tape length: " << mam.GetLength() << std::endl;
        LogInfo(scope) << "Tape width: " << mam.GetWidth() << std::endl;
        LogInfo(scope) << "Manufacture date: " << ShowOutsideText(mam.GetManufactureDate()) << std::endl;
        LogInfo(scope) << "Media type: " << mam.GetMediaType() << std::endl;
        LogInfo(scope) << "Media type information: " << mam.GetMediaTypeInformation() << std::endl;
        LogInfo(scope) << "Last write time: " << ShowOutsideText(mam.GetLastWriteTime()) << std::endl;
        LogInfo(scope) << "Cartridge information:" << std::endl;
        LogInfo(scope) << "  Type: " << ShowOutsideText(cartridge.Type) << std::endl;
        LogInfo(scope) << "  Format: " << ShowOutsideText(cartridge.Format) << std::endl;
        LogInfo(scope) << "  Capacity: " << cartridge.Capacity << std::endl;
        LogInfo(scope) << "Write-protected: " << (mam.IsWriteProtected() ? 1 : 0) << std::endl;
        LogInfo(scope) << "Application vendor: " << ShowOutsideText(mam.GetApplicationVendor()) << std::endl;
        LogInfo(scope) << "Application name: " << ShowOutsideText(mam.GetApplicationName()) << std::endl;
        LogInfo(scope) << "Application version: " << ShowOutsideText(mam.GetApplicationVersion()) << std::endl;
        LogInfo(scope) << "Text label: " << ShowOutsideText(mam.GetTextLabel()) << std::endl;
        LogInfo(scope) << "Barcode: " << ShowOutsideText(mam.GetBarcode()) << std::endl;
        LogInfo(scope) << "Host name: " << ShowOutsideText(mam.GetHostName()) << std::endl;
        LogInfo(scope) << "Media pool: " << ShowOutsideText(mam.GetMediaPool()) << std::endl;
    });
}

}  // namespace Hcl
