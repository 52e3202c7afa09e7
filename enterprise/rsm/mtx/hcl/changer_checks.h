#pragma once
// The changer tests: identity, slot listings and inventory, moving tapes
// between slots, mounting a tape in each drive of the plan (with the drive
// tests on it) and ejecting a tape through an import/export slot, plus the
// per-device dispatch that runs them in their fixed order.
//
// Every test is a complete frame of the test harness: its failures end the
// test, never the run. The listing and move routines open no scope of their
// own; they write into the running test (CurrentTest) and end it by throwing
// FatalError, so they must only be called while a test runs.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "enterprise/rsm/mtx/hcl/check_settings.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Mtx {
class Computer;
class Changer;
class Container;
class Slot;
class DriveSlot;
class ImportSlot;
class Drive;
}  // namespace Mtx

namespace Rsm {
struct DevicesConfiguration;
}

namespace Hcl {

class ChangerTests {
public:
    // Stores both references; both must outlive the object.
    ChangerTests(Mtx::Computer& computer, const Rsm::DevicesConfiguration& configuration);

    // All tests of one device plan, in the fixed order: a standalone drive's
    // drive tests, or the changer's "Inquiry", "Inventory", "Moving tape
    // between slots.", the mount test of each listed drive in ascending slot
    // address and "Ejecting from changer.". An error outside the tests (the
    // device cannot be opened or identified, the preparation of a mount test)
    // leaves this call.
    void RunDeviceTests(const DeviceTestSettings& settings);

    // "Inquiry" of a changer: its identity as the changer reports it.
    void TestChangerInquiry(const std::string& description, Mtx::Changer& changer);

    // "Inventory": storage, import/export and drive slots as reported now.
    void TestInventory(const std::string& description, Mtx::Changer& changer);
    void CheckStorageSlots(Mtx::Changer& changer);
    void CheckImportSlots(Mtx::Changer& changer);
    void CheckDriveSlots(Mtx::Changer& changer);
    // The lines of one drive slot and of the drive the changer reports in it.
    void ListDriveSlots(const std::shared_ptr<Mtx::DriveSlot>& slot);

    // "Moving tape between slots.": the first full storage slot to the first
    // free one and back, each move checked through the element status.
    void TestMoveBetweenSlots(const std::string& description, Mtx::Changer& changer);

    // "Mounting tape." and "Unmounting tape." for the drive in the drive slot
    // at `driveSlotAddress`, with the drive tests run on the mounted tape. The
    // preparation (drive slot, storage slots, library entry, drive slot
    // state) runs before any scope and lets its errors through.
    void TestMountUnmount(const std::string& description, Mtx::Changer& changer,
                          std::uint32_t driveSlotAddress, const Scsi::DeviceIdentifier& drive,
                          const DriveTestSettings& settings);

    // Moves the tape of `source` into the drive and makes sure the drive holds
    // it, injecting it when the drive does not take it by itself.
    void MoveTapeToDrive(Mtx::Changer& changer, Mtx::Slot& source, Mtx::DriveSlot& driveSlot,
                         Mtx::Drive& drive);
    // Moves the tape out of the drive into `destination` (after an unload when
    // `ejectFirst`, or when the drive keeps the tape) and makes sure, through
    // the element status, that it left the drive slot and reached the slot.
    void MoveTapeFromDrive(Mtx::Changer& changer, Mtx::DriveSlot& driveSlot,
                           Mtx::Slot& destination, Mtx::Drive& drive, bool ejectFirst);

    // "Ejecting from changer.": a tape from a storage slot to a free
    // import/export slot, then out through it. Errors count as warnings.
    void TestEjectFromChanger(const std::string& description, Mtx::Changer& changer);

private:
    Mtx::Computer& computer_;
    const Rsm::DevicesConfiguration& configuration_;
};

// The lines of one storage or import/export slot: address, barcode and medium
// type, or that it is empty.
void ListStorageSlots(Mtx::Slot& slot);
void ListImportSlots(Mtx::ImportSlot& slot);

// The first slot of the list, in list order, whose IsFull answers `full`, or
// null. Every slot passed is asked again: nothing is cached between searches.
template <typename SlotType>
std::shared_ptr<SlotType> FindSlot(const std::list<std::shared_ptr<SlotType>>& slots, bool full) {
    for (const std::shared_ptr<SlotType>& slot : slots) {
        if (slot->IsFull() == full) return slot;
    }
    return nullptr;
}

}  // namespace Hcl
