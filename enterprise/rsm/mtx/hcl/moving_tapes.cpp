// Moving real cartridges with the changer's robot: between two storage slots
// and back, and into and out of each drive of the plan with the drive tests run
// on the mounted tape. Every move is checked through what the changer and the
// drive report afterwards, and the changer ends in the state it started in.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "core/common/error.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/hcl/changer_checks.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"
#include "enterprise/rsm/mtx/include/slot.h"

namespace Hcl {
namespace {

constexpr const char* kNoFreeStorageSlot =
    "Cannot find free storage slot in the library. Please remove at least one tape from the library.";
constexpr const char* kNoStorageSlotWithTape =
    "Cannot find a storage slot with a tape. Please insert a tape into the library.";
constexpr const char* kNoStorageSlotWithDataTape =
    "Cannot find a storage slot with a data tape. Cleaning, WORM, diagnostic and other special tapes "
    "are not mounted for the tests. Please insert a data tape into the library.";
constexpr const char* kNoSlotChosen =
    "No storage slot has been chosen for the tape in the previous test. The tape is not moved.";
constexpr const char* kDriveSlotEmpty = "The drive slot has no tape. There is nothing to unmount.";
constexpr const char* kChosenSlotEmpty =
    "The storage slot chosen in the previous test has no tape. The tape is not moved.";

TestScope& Running() { return *CurrentTest; }

std::string Quoted(std::uint32_t address) { return "'" + std::to_string(address) + "'"; }

// A guarded operation whose failure only warns: a warning with the error's
// text, then `literal` on a line of its own, as an error and its explanation
// are shown everywhere else; the caller goes on.
void WarnOnFailure(const std::function<void()>& operation, const char* literal) {
    try {
        RunGuarded(operation, literal);
    } catch (const FatalError&) {
        // The guard has kept the operation's error in LastError.
        LogWarning(Running()) << Common::FormatErrorUtf8(LastError) << std::endl << literal << std::endl;
    }
}

// Only a data cartridge, or one the changer does not classify, may go into a
// drive for the tests: a cleaning cartridge would clean instead of being
// written, a WORM cartridge would be written for good and a diagnostic one is
// not meant for user data.
bool MayBeMounted(std::uint32_t mediumType) {
    return mediumType == Mtx::kMediumTypeData || mediumType == Mtx::kMediumTypeUnspecified;
}

std::shared_ptr<Mtx::Slot> ChooseTapeToMount(const std::list<std::shared_ptr<Mtx::Slot>>& slots) {
    bool anyFull = false;
    for (const std::shared_ptr<Mtx::Slot>& slot : slots) {
        if (!slot->IsFull()) continue;
        anyFull = true;
        if (MayBeMounted(slot->GetMediaType())) return slot;
    }
    Fail(anyFull ? kNoStorageSlotWithDataTape : kNoStorageSlotWithTape);
}

// A drive that merely stops reporting a tape may still hold it (unloaded but
// not taken by the robot); only the changer's element status shows where the
// cartridge went.
void CheckTapeLeftDrive(Mtx::DriveSlot& driveSlot, Mtx::Slot& destination) {
    if (driveSlot.IsFull()) {
        Fail("After moving the tape from the drive, the drive slot still has this tape.");
    }
    if (!destination.IsFull()) {
        Fail("After moving the tape from the drive, the storage slot does not have this tape.");
    }
}

}  // namespace

void ChangerTests::MoveTapeToDrive(Mtx::Changer& changer, Mtx::Slot& source, Mtx::DriveSlot& driveSlot,
                                   Mtx::Drive& drive) {
    const std::uint32_t from = source.GetAddress();
    const std::uint32_t to = driveSlot.GetAddress();
    LogInfo(Running()) << "Moving tape from slot " << Quoted(from) << " to drive slot " << Quoted(to) << "."
                       << std::endl;
    const std::string moveFailed =
        "Cannot move tape from slot " + Quoted(from) + " to drive slot " + Quoted(to) + ".";
    RunGuarded([&] { changer.MoveMedia(from, to); }, moveFailed.c_str());
    if (drive.TestUnitReady()) return;

    WarnOnFailure([&] { drive.LoadMedia(); }, "The tape drive reported an error while injecting the tape.");
    if (!drive.TestUnitReady()) Fail("The drive does not contain the tape after injecting.");
    LogWarning(Running()) << "It is required to inject the tape into the drive after moving. You need to "
                             "additionally configure the Quorvex product."
                          << std::endl;
}

void ChangerTests::MoveTapeFromDrive(Mtx::Changer& changer, Mtx::DriveSlot& driveSlot, Mtx::Slot& destination,
                                     Mtx::Drive& drive, bool ejectFirst) {
    const std::uint32_t from = driveSlot.GetAddress();
    const std::uint32_t to = destination.GetAddress();
    bool unload = ejectFirst;
    if (ejectFirst) {
        LogInfo(Running()) << "Ejecting tape from drive." << std::endl;
    } else {
        LogInfo(Running()) << "Moving tape from drive." << std::endl;
        WarnOnFailure([&] { changer.MoveMedia(from, to); }, "Failed to move the tape from the drive.");
        if (drive.TestUnitReady()) {
            LogWarning(Running())
                << "After moving the tape from the drive to the storage slot, this tape is still in the drive."
                << std::endl;
            LogInfo(Running()) << "Trying to eject tape from drive." << std::endl;
            unload = true;
        }
    }
    if (unload) {
        RunGuarded([&] { drive.UnloadMedia(); }, "Failed to eject the tape from the drive in the changer.");
        LogInfo(Running()) << "Moving tape from drive." << std::endl;
        RunGuarded([&] { changer.MoveMedia(from, to); },
                   "Cannot move the tape from the drive slot to the storage slot.");
        if (drive.TestUnitReady()) {
            Fail("The tape drive still has the tape after moving this tape from it. The tape unmounting works "
                 "incorrectly.");
        }
    }
    CheckTapeLeftDrive(driveSlot, destination);
}

void ChangerTests::TestMoveBetweenSlots(const std::string& description, Mtx::Changer& changer) {
    RunTest(description.c_str(), "Moving tape between slots.", false, [&](TestScope& scope) {
        std::list<std::shared_ptr<Mtx::Slot>> slots;
        changer.GetSlots(slots);
        const std::shared_ptr<Mtx::Slot> source = FindSlot(slots, true);
        if (!source) {
            Fail("Cannot find the tape in storage slots. Please insert the tape into the library and repeat "
                 "the test.");
        }
        const std::shared_ptr<Mtx::Slot> target = FindSlot(slots, false);
        if (!target) Fail(kNoFreeStorageSlot);

        const std::uint32_t from = source->GetAddress();
        const std::uint32_t to = target->GetAddress();
        LogInfo(scope) << "Moving tape from slot " << Quoted(from) << " to slot " << Quoted(to) << "."
                       << std::endl;
        RunGuarded([&] { changer.MoveMedia(from, to); }, "Cannot move the tape between slots.");
        if (source->IsFull()) Fail("After moving the tape, the source slot still has this tape.");
        if (!target->IsFull()) Fail("After moving the tape, the target slot does not have this tape.");

        LogInfo(scope) << "Moving tape back from slot " << Quoted(to) << " to slot " << Quoted(from) << "."
                       << std::endl;
        RunGuarded([&] { changer.MoveMedia(to, from); }, "Cannot move the tape back.");
        if (!source->IsFull()) LogWarning(scope) << "After moving the tape back, the slot has no tape." << std::endl;
        if (target->IsFull()) {
            LogWarning(scope) << "After moving the tape back, the slot still has this tape." << std::endl;
        }
    });
}

void ChangerTests::TestMountUnmount(const std::string& description, Mtx::Changer& changer,
                                    std::uint32_t driveSlotAddress, const Scsi::DeviceIdentifier& driveIdentifier,
                                    const DriveTestSettings& settings) {
    // Preparation: its errors are not a test's and end the run.
    const std::shared_ptr<Mtx::DriveSlot> driveSlot = changer.GetDriveSlotByIndex(driveSlotAddress);
    std::list<std::shared_ptr<Mtx::Slot>> slots;
    changer.GetSlots(slots);
    const DriveTests driveTests(computer_);
    const bool ejectFirst = Rsm::LookUpLibraryOnce(configuration_, changer.GetDeviceInfo()).eject_before_unmount;
    const char* changerDescription = description.c_str();

    // The slot the first test chooses is the one the second test uses, so the
    // tape goes back where it came from.
    std::shared_ptr<Mtx::Slot> chosen;

    if (driveSlot->IsFull()) {
        driveTests.RunDriveTests(driveIdentifier, settings);
        const std::shared_ptr<Mtx::Drive> drive = computer_.GetDrive(driveIdentifier);
        RunTest(changerDescription, "Unmounting tape.", false, [&](TestScope& scope) {
            LogInfo(scope) << "The drive contains the tape. Looking for a storage slot without a tape."
                           << std::endl;
            chosen = FindSlot(slots, false);
            if (!chosen) Fail(kNoFreeStorageSlot);
            MoveTapeFromDrive(changer, *driveSlot, *chosen, *drive, ejectFirst);
        });
        RunTest(changerDescription, "Mounting tape.", false, [&](TestScope&) {
            if (!chosen) Fail(kNoSlotChosen);
            // After an unmount that did not bring the tape to the slot, a move
            // the library reports done without moving anything, followed by a
            // load of the tape still in the drive, would look like a mount.
            if (!chosen->IsFull()) Fail(kChosenSlotEmpty);
            MoveTapeToDrive(changer, *chosen, *driveSlot, *drive);
        });
        return;
    }

    RunTest(changerDescription, "Mounting tape.", false, [&](TestScope& scope) {
        LogInfo(scope) << "The drive has no tape. Looking for a storage slot with a tape." << std::endl;
        chosen = ChooseTapeToMount(slots);
        const std::shared_ptr<Mtx::Drive> drive = computer_.GetDrive(driveIdentifier);
        MoveTapeToDrive(changer, *chosen, *driveSlot, *drive);
    });
    driveTests.RunDriveTests(driveIdentifier, settings);
    RunTest(changerDescription, "Unmounting tape.", false, [&](TestScope&) {
        if (!chosen) Fail(kNoSlotChosen);
        // After a mount that left no tape in the drive, a refused move or one
        // the library reports done without moving anything would leave the
        // slots as an unmount should: only a tape in the drive slot now makes
        // what follows an unmount.
        if (!driveSlot->IsFull()) Fail(kDriveSlotEmpty);
        const std::shared_ptr<Mtx::Drive> drive = computer_.GetDrive(driveIdentifier);
        MoveTapeFromDrive(changer, *driveSlot, *chosen, *drive, ejectFirst);
    });
}

}  // namespace Hcl
