#include "enterprise/rsm/mtx/hcl/device_list.h"

#include <list>

#include "core/common/error.h"
#include "enterprise/rsm/mtx/hcl/device_setup.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"

namespace Hcl {
namespace {

template <typename DeviceType>
std::vector<std::shared_ptr<DeviceType>> CollectAll(
    std::unique_ptr<Trelvan::Enumerator<std::shared_ptr<DeviceType>>> enumerator) {
    std::vector<std::shared_ptr<DeviceType>> devices;
    for (; enumerator->IsValid(); enumerator->Next()) devices.push_back(enumerator->Value());
    return devices;
}

// Serial numbers are compared exactly, byte for byte as the devices reported
// them: for well-formed text the same as comparing the UTF-16 units, while a
// conversion would read distinct malformed serials as the same U+FFFD and
// pair a drive with a slot that names another drive.
std::string SerialOf(const Mtx::DeviceInfo& info) { return info.Serial; }

// Claims from `drives` each drive whose serial a drive slot of the changer
// reports. Matched drives stay claimed even when a later slot fails.
void ClaimDrives(Mtx::Changer& changer, std::vector<std::shared_ptr<Mtx::Drive>>& drives,
                 DeviceListEntry& entry) {
    std::map<std::uint32_t, std::shared_ptr<Mtx::Drive>> matched;
    try {
        std::list<std::shared_ptr<Mtx::DriveSlot>> slots;
        changer.GetDriveSlots(slots);
        for (const std::shared_ptr<Mtx::DriveSlot>& slot : slots) {
            const std::string slotSerial = SerialOf(slot->GetDriveInfo());
            // A slot that names no serial tells nothing about its drive: pairing
            // it with a drive that has no serial either would be a guess, and a
            // wrong guess mounts tapes for one drive and tests another.
            if (slotSerial.empty()) continue;
            for (auto drive = drives.begin(); drive != drives.end(); ++drive) {
                if (SerialOf((*drive)->GetDeviceInfo()) != slotSerial) continue;
                matched[slot->GetAddress()] = *drive;
                drives.erase(drive);
                break;
            }
        }
    } catch (const Common::Error&) {
        // The changer is still offered; only its drives are not known.
        return;
    }
    entry.drives = std::move(matched);
}

}  // namespace

std::vector<DeviceListEntry> BuildDeviceList(Mtx::Computer& computer) {
    std::vector<std::shared_ptr<Mtx::Drive>> drives = CollectAll(computer.GetDrives());
    const std::vector<std::shared_ptr<Mtx::Changer>> changers = CollectAll(computer.GetChangers());

    std::vector<DeviceListEntry> list;
    for (const std::shared_ptr<Mtx::Changer>& changer : changers) {
        DeviceListEntry entry;
        entry.description = DescribeDevice(*changer);
        entry.changer = changer;
        ClaimDrives(*changer, drives, entry);
        list.push_back(std::move(entry));
    }
    for (const std::shared_ptr<Mtx::Drive>& drive : drives) {
        DeviceListEntry entry;
        entry.description = DescribeDevice(*drive);
        entry.drives[0] = drive;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace Hcl
