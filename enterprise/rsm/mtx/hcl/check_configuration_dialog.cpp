/*
 * Turns the device list into test plans. ConfigureTests shows the numbered list and reads the
 * chosen numbers, unless the options skip that, then walks the list again and numbers each changer
 * and then its drives in the same order ShowDeviceList used, so the numbers typed match the
 * devices. ConfigureChanger and ConfigureStandaloneDrive fill one DeviceTestSettings per entry
 * from the option defaults and, unless the run is silent, the user's answers. The counter `number`
 * is shared across entries and must advance once per listed device, chosen or not.
 */
#include "enterprise/rsm/mtx/hcl/check_configuration_dialog.h"

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "enterprise/rsm/mtx/hcl/console.h"
#include "enterprise/rsm/mtx/hcl/device_list.h"
#include "enterprise/rsm/mtx/hcl/device_setup.h"
#include "enterprise/rsm/mtx/hcl/prompts.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/drive.h"

namespace Hcl {
namespace {

using Choice = std::set<std::uint64_t>;

// An empty choice means every device: Enter at the number question, or a dialog that skipped the
// question, leaves it empty.
bool IsChosen(const Choice& choice, std::uint64_t number) {
    return choice.empty() || choice.count(number) != 0;
}

// Device descriptions are made of the devices' own texts: they are shown
// escaped, while the entries keep them as read.
void WriteListLine(TeeStream& out, const char* indent, std::uint64_t number, const std::string& description) {
    out << indent << ColoredText(number, Green) << ". " << ShowOutsideText(description) << ": " << std::endl;
}

// The numbered list; the device texts are read from the devices again.
void ShowDeviceList(TeeStream& out, const std::vector<DeviceListEntry>& list) {
    out << "Next devices available for testing:" << std::endl;
    std::uint64_t number = 0;
    bool first = true;
    for (const DeviceListEntry& entry : list) {
        if (!first) out << std::endl;
        first = false;
        const char* driveIndent = "\t";
        // A changer takes its number before its drives, which are then indented one level deeper.
        if (entry.changer) {
            WriteListLine(out, "\t", ++number, DescribeDevice(*entry.changer));
            driveIndent = "\t\t";
        }
        for (const auto& [address, drive] : entry.drives) WriteListLine(out, driveIndent, ++number, DescribeDevice(*drive));
    }
    out << std::endl;
}

// A changer's plan; returns false when nothing of the entry was chosen.
bool ConfigureChanger(TeeStream& out, const DeviceListEntry& entry, const Options& options,
                      const Choice& choice, std::uint64_t& number, DeviceTestSettings& plan) {
    std::vector<std::string> chosenTexts;
    // Every drive consumes a number even when skipped: for a changer with two drives numbered 1, 2
    // and 3, choosing 3 plans only the second drive.
    const bool changerChosen = IsChosen(choice, ++number);
    if (changerChosen) chosenTexts.push_back(entry.description);
    for (const auto& [address, drive] : entry.drives) {
        if (!IsChosen(choice, ++number)) continue;
        chosenTexts.push_back(DescribeDevice(*drive));
        // Chosen drives are keyed by their drive slot address.
        plan.drives[address] = drive->GetIdentifier();
    }
    if (chosenTexts.empty()) return false;

    if (!options.silent) {
        out << "Configuring tests for:" << std::endl;
        for (const std::string& text : chosenTexts) out << "  " << ShowOutsideText(text) << std::endl;
    }
    if (changerChosen) {
        ChangerTestSettings changer = options.defaultSettings.changer.Get();
        if (!options.silent) {
            changer.inventory = AskYesNoCancel("Check inventorying? ", changer.inventory);
            changer.move = AskYesNoCancel("Check moving between slots? ", changer.move);
        }
        changer.identifier = entry.changer->GetIdentifier();
        plan.changer = changer;
    }
    // One set of drive answers covers all chosen drives of the entry.
    if (!plan.drives.empty()) plan.drive = ConfigureDriveTests(options);
    // plan.changer is set here only when the changer itself was chosen, so only then is the eject
    // question asked.
    if (!options.silent && plan.changer)
        plan.eject = AskYesNoCancel("Check ejecting from library? ", options.defaultSettings.eject);
    // A changer with all three of its own tests off still goes into the plan, so the chosen drives
    // can be mounted through it.
    if (!changerChosen) {
        // Only the chosen drives are mounted and tested.
        ChangerTestSettings changer;
        changer.inquiry = changer.inventory = changer.move = false;
        changer.identifier = entry.changer->GetIdentifier();
        plan.changer = changer;
        plan.eject = false;
    }
    return true;
}

bool ConfigureStandaloneDrive(TeeStream& out, const DeviceListEntry& entry, const Options& options,
                              const Choice& choice, std::uint64_t& number, DeviceTestSettings& plan) {
    // A standalone drive takes a single number.
    if (!IsChosen(choice, ++number)) return false;
    // Only a silent run keeps this value; otherwise ConfigureDriveTests sets it again below.
    plan.drive = options.defaultSettings.drive.Get();
    // The entry's first drive is filed under key 0.
    plan.drives[0] = entry.drives.begin()->second->GetIdentifier();
    if (!options.silent) {
        out << std::endl << "Configuring tests for '" << ShowOutsideText(entry.description) << "'" << std::endl;
        plan.drive = ConfigureDriveTests(options);
        plan.eject = AskYesNoCancel("Check ejecting from drive? ", options.defaultSettings.eject);
    }
    return true;
}

}  // namespace

DriveTestSettings ConfigureDriveTests(const Options& options) {
    DriveTestSettings settings = options.defaultSettings.drive.Get();
    // A silent run keeps the option defaults as they are.
    if (options.silent) return settings;
    settings.erase = AskYesNoCancel("Check erasing? ", settings.erase);
    settings.tapeAttributes = AskYesNoCancel("Check tape attributes? ", settings.tapeAttributes);
    settings.dataSize = AskDataSize("Enter size for read/write test", settings.dataSize);
    return settings;
}

std::vector<DeviceTestSettings> ConfigureTests(Mtx::Computer* computer, const Options& options) {
    TeeStream& out = Console();
    // computer is dereferenced, so it must not be null.
    const std::vector<DeviceListEntry> list = BuildDeviceList(*computer);
    if (list.empty()) {
        out << "No tape devices has been found." << std::endl;
        return {};
    }
    Choice choice;
    if (!options.checkAllDevices && !options.silent) {
        ShowDeviceList(out, list);
        choice = AskDeviceNumbers(
            "Specify device numbers for testing separated by a comma or press Enter to check all devices");
    }

    std::vector<DeviceTestSettings> plans;
    // Restarts at 0 and walks the list in display order, so each device gets the number it was
    // shown with.
    std::uint64_t number = 0;
    for (const DeviceListEntry& entry : list) {
        DeviceTestSettings plan;
        // The default eject setting, which the configure functions may overwrite.
        plan.eject = options.defaultSettings.eject;
        const bool kept = entry.changer ? ConfigureChanger(out, entry, options, choice, number, plan)
                                        : ConfigureStandaloneDrive(out, entry, options, choice, number, plan);
        // A plan is kept only when something in it is to be tested: a changer or at least one
        // drive.
        if (kept && (plan.changer || !plan.drives.empty())) plans.push_back(std::move(plan));
    }
    return plans;
}

}  // namespace Hcl
