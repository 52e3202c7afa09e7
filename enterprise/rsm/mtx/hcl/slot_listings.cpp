// "Inventory": the changer's storage, import/export and drive slots as the
// changer reports them at this moment. Nothing is cached: every property is
// asked of the slot when its line is written.
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>

#include "enterprise/rsm/mtx/hcl/changer_checks.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/slot.h"

namespace Hcl {
namespace {

struct MediumTypeName {
    const char* word;
    // A backup application cannot tell data, cleaning and WORM tapes apart
    // from this answer.
    bool unreported;
};

// Indexed by the 3-bit medium type code of the element status.
constexpr std::array<MediumTypeName, 8> kMediumTypeNames = {{
    {"unspecified", true},
    {"data", false},
    {"cleaning", false},
    {"diagnostic", false},
    {"WORM", false},
    {"microcode", false},
    {"unknown", true},
    {"unknown", true},
}};

TestScope& Running() { return *CurrentTest; }

// The lines every slot kind shares. Returns whether the slot was full.
bool ListContainer(Mtx::Container& slot) {
    if (!slot.IsFull()) {
        LogInfo(Running()) << "    Slot " << slot.GetAddress() << ": empty" << std::endl;
        return false;
    }
    LogInfo(Running()) << "    Slot " << slot.GetAddress() << std::endl;
    const std::string barcode = slot.GetMedia()->GetPrimaryTag();
    LogInfo(Running()) << "      Barcode: '" << ShowOutsideText(barcode) << "'" << std::endl;

    const std::uint32_t code = slot.GetMediaType();
    // The field has three bits; a wider value is as unknown as a reserved one.
    const MediumTypeName& name = kMediumTypeNames[code < kMediumTypeNames.size() ? code : 7];
    LogInfo(Running()) << "      Media type: '" << name.word << "'" << std::endl;
    if (name.unreported) {
        LogWarning(Running()) << "      Changer does not return the media type. Issues may occur with "
                                 "distinguishing WORM and cleaning tapes from data tapes."
                              << std::endl;
    }
    return true;
}

}  // namespace

void ListStorageSlots(Mtx::Slot& slot) { ListContainer(slot); }

void ListImportSlots(Mtx::ImportSlot& slot) { ListContainer(slot); }

void ChangerTests::ListDriveSlots(const std::shared_ptr<Mtx::DriveSlot>& slot) {
    ListContainer(*slot);
    // Asked again: the drive line must describe the slot as it is now, and an
    // empty drive slot gets no line about its drive.
    if (!slot->IsFull()) return;
    const Mtx::DeviceInfo drive = slot->GetDriveInfo();
    LogInfo(Running()) << "    Assigned with tape drive: '" << ShowOutsideText(drive.Serial) << "'" << std::endl;
    if (drive.Serial.empty()) {
        LogWarning(Running()) << "    Serial number at drive slot is empty." << std::endl;
    }
}

void ChangerTests::CheckStorageSlots(Mtx::Changer& changer) {
    std::list<std::shared_ptr<Mtx::Slot>> slots;
    changer.GetSlots(slots);
    if (slots.empty()) Fail("Changer has no storage slots. It is not possible to mount tapes.");
    LogInfo(Running()) << "  Storage slots:" << std::endl;
    for (const std::shared_ptr<Mtx::Slot>& slot : slots) ListStorageSlots(*slot);
}

void ChangerTests::CheckImportSlots(Mtx::Changer& changer) {
    std::list<std::shared_ptr<Mtx::ImportSlot>> slots;
    changer.GetImportSlots(slots);
    if (slots.empty()) {
        LogWarning(Running()) << "Changer has no import slots." << std::endl;
        return;
    }
    LogInfo(Running()) << "  Import slots:" << std::endl;
    for (const std::shared_ptr<Mtx::ImportSlot>& slot : slots) ListImportSlots(*slot);
}

void ChangerTests::CheckDriveSlots(Mtx::Changer& changer) {
    std::list<std::shared_ptr<Mtx::DriveSlot>> slots;
    changer.GetDriveSlots(slots);
    if (slots.empty()) Fail("Changer has no drive slots. It is not possible to mount tapes.");
    LogInfo(Running()) << "  Drive slots:" << std::endl;
    for (const std::shared_ptr<Mtx::DriveSlot>& slot : slots) ListDriveSlots(slot);
}

void ChangerTests::TestInventory(const std::string& description, Mtx::Changer& changer) {
    RunTest(description.c_str(), "Inventory", false, [&](TestScope&) {
        CheckStorageSlots(changer);
        CheckImportSlots(changer);
        CheckDriveSlots(changer);
    });
}

}  // namespace Hcl
