// The two changer tests at the ends of a changer's sequence: its identity
// first, and last a tape handed out through an import/export slot the way an
// operator takes a cartridge out of the library.
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "enterprise/rsm/mtx/hcl/changer_checks.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/slot.h"

namespace Hcl {

void ChangerTests::TestChangerInquiry(const std::string& description, Mtx::Changer& changer) {
    RunTest(description.c_str(), "Inquiry", false, [&](TestScope& scope) {
        const Mtx::DeviceInfo info = changer.GetDeviceInfo();
        // Each value up to its first zero byte, as the device's text ends there.
        const auto shown = [](const std::string& text) { return ShowOutsideText(text.c_str()); };
        LogInfo(scope) << "Vendor:         " << shown(info.Vendor) << std::endl;
        LogInfo(scope) << "Product:        " << shown(info.Product) << std::endl;
        LogInfo(scope) << "Version :       " << shown(info.Revision) << std::endl;
        LogInfo(scope) << "Serial Number: " << shown(info.Serial) << std::endl;
    });
}

void ChangerTests::TestEjectFromChanger(const std::string& description, Mtx::Changer& changer) {
    RunTest(description.c_str(), "Ejecting from changer.", true, [&](TestScope& scope) {
        std::list<std::shared_ptr<Mtx::ImportSlot>> importSlots;
        changer.GetImportSlots(importSlots);
        const std::shared_ptr<Mtx::ImportSlot> importSlot = FindSlot(importSlots, false);
        if (!importSlot) Fail("Cannot find an import slot without tape.");

        std::list<std::shared_ptr<Mtx::Slot>> slots;
        changer.GetSlots(slots);
        const std::shared_ptr<Mtx::Slot> source = FindSlot(slots, true);
        if (!source) Fail("Cannot find a storage slot with a tape.");

        const std::uint32_t from = source->GetAddress();
        const std::uint32_t to = importSlot->GetAddress();
        LogInfo(scope) << "Moving tape from storage slot '" << from << "' to import slot '" << to << "'."
                       << std::endl;
        // The device's own error says everything: no literal follows it.
        RunGuarded([&] { changer.MoveMedia(from, to); }, "");
        if (source->IsFull()) {
            LogWarning(scope) << "After moving the tape to the import slot, the storage slot still has this tape."
                              << std::endl;
        }
        if (!importSlot->IsFull()) {
            Fail("After moving the tape to the import slot, the import slot does not have this tape.");
        }

        LogInfo(scope) << "Ejecting tape from changer." << std::endl;
        RunGuarded([&] { changer.EjectMedia(*importSlot); }, "");
        if (importSlot->IsFull()) {
            LogWarning(scope) << "After ejecting the tape from the import slot, this tape is still in the slot."
                              << std::endl;
        }
    });
}

}  // namespace Hcl
