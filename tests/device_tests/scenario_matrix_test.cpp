// The device tests of whole runs against emulated libraries and drives, one
// scenario per row: a healthy library with two drives and a standalone drive,
// and libraries, drives and cartridges that are faulty or unusual in one way
// each. Every row runs the per-device dispatch for its plans and checks the
// verdict of every test in order, the lines that tell what went wrong, and
// the summary.
#include "device_tests/scenario_matrix.h"

namespace ChangerTestsSupport {
namespace {

using namespace Matrix;

// Empty fixture: every test here uses MatrixFixture as it stands and hands each scenario row to
// its Check.
class DeviceTestMatrix : public MatrixFixture {};

// Runs all three kinds of device in one row. The library mounts the tape from slot 1000 into drive
// slot 500, unmounts it, mounts the same tape into 501, unmounts and ejects, and then the
// standalone drive runs. So each unmount has to bring the tape back to slot 1000 before the next
// mount can find it there.
TEST_F(DeviceTestMatrix, AHealthyLibraryAndStandaloneDrivePassEveryTest) {
    // Immediately invoked lambda, so that the expected inventory can be a const vector built from
    // a storage listing plus a fixed tail.
    const std::vector<std::string> inventory = [] {
        // Storage slots 1000 to 1002 hold tapes and 1003 to 1005 are empty, so 1000 is the first
        // full slot and 1003 the first empty one.
        std::vector<std::string> lines = StorageListing(
            {{1000, "E01001L8"}, {1001, "E01002L8"}, {1002, "E01003L8"}, {1003, nullptr}, {1004, nullptr}, {1005, nullptr}});
        // The tail lists import slot 10 and both drive slots as empty. The drive slots match the
        // mounts {500, 501} in the plans of this row.
        for (const char* line : {"[ INFO   ]   Import slots:", "[ INFO   ]     Slot 10: empty", "[ INFO   ]   Drive slots:",
                                 "[ INFO   ]     Slot 500: empty", "[ INFO   ]     Slot 501: empty"})
            lines.push_back(line);
        return lines;
    }();
    // Fields in order: name, emulated world (all defaults here), plans, expected steps in run
    // order, expected summary lines. 1u << 20 is 1048576 bytes of data for each data test.
    const Row row{
        "healthy",
        {},
        {.mounts = {500, 501}, .standalone = true, .dataSize = 1u << 20, .erase = true},
        Concat({{kChangerInquiry, {"Inventory", kPassed, inventory}, kMovedBetweenSlots, MountEmptyDrive(1000, 500)},
                DriveTestsWithData("TD0001", true),
                {kUnmount, MountEmptyDrive(1000, 501)},
                DriveTestsWithData("TD0002", true),
                {kUnmount, kEjected},
                DriveTestsWithData("TD0003", true),
                {{"Ejecting tape from drive.", kPassed,
                  std::vector<std::string>{"[ INFO   ] Ejecting tape from drive.",
                                           "[ INFO   ] Injecting tape into drive."}}}}),
        {Summary(kLibrary, kSuccessful), Summary(kDriveA, kSuccessful), Summary(kDriveB, kSuccessful),
         Summary(kStandalone, kSuccessful), ""}};
    // Check runs the row and compares every step verdict, the detail lines and the summary against
    // the row.
    Check(row);
}


// Gives the healthy library's listing but lets the caller supply the lines for drive slot 500.
// They go right after the "Drive slots:" heading and before slot 501, which stays empty.
std::vector<std::string> InventoryWithDriveSlot(const std::vector<std::string>& driveSlot500) {
    // Same six storage slots as the healthy row: three tapes, then three empty slots.
    std::vector<std::string> lines = StorageListing(
        {{1000, "E01001L8"}, {1001, "E01002L8"}, {1002, "E01003L8"}, {1003, nullptr}, {1004, nullptr}, {1005, nullptr}});
    lines.push_back("[ INFO   ]   Import slots:");
    lines.push_back("[ INFO   ]     Slot 10: empty");
    lines.push_back("[ INFO   ]   Drive slots:");
    // Inserted as a block, so a caller can add warning lines that belong to slot 500, as
    // DriveSlotFullAtStart does.
    lines.insert(lines.end(), driveSlot500.begin(), driveSlot500.end());
    // Slot 501 is always listed as empty, so only slot 500 varies between the rows that use this.
    lines.push_back("[ INFO   ]     Slot 501: empty");
    return lines;
}

// Builds the four listing lines of an occupied drive slot 500. The barcode E01009L8 is the same
// one DriveSlotFullAtStart places in slot 500.
std::vector<std::string> FullDriveSlot(const std::string& serial) {
    // With an empty serial the last line reads "Assigned with tape drive: ''", which is what the
    // two rows without drive identification expect.
    return {"[ INFO   ]     Slot 500", "[ INFO   ]       Barcode: 'E01009L8'", "[ INFO   ]       Media type: 'data'",
            "[ INFO   ]     Assigned with tape drive: '" + serial + "'"};
}

// A library whose drive 500 holds a tape when the run starts: the drive tests
// run on it first, then it goes to the first free slot and back.
Row DriveSlotFullAtStart(const char* name, const std::string& libraryOptions, const std::string& serial) {
    // The listing of slot 500 depends on the serial, so it is built first and may grow by one
    // line.
    std::vector<std::string> driveSlot = FullDriveSlot(serial);
    // An empty serial adds a warning under slot 500 and also turns the library summary into
    // kWarnings further down. A non-empty serial keeps it kSuccessful.
    if (serial.empty()) driveSlot.push_back("[ WARN   ]     Serial number at drive slot is empty.");
    // World starts from its defaults; only the library options and the cartridges are overridden.
    World world;
    // The library options are JSON fragments that start with a comma, so they are appended
    // straight onto kHealthyLibrary.
    world.library = kHealthyLibrary + libraryOptions;
    // Adds a tape in drive slot 500 to the usual three, with the same barcode that FullDriveSlot
    // lists.
    world.cartridges = kThreeTapes + "," + Tape(500, "E01009L8");
    // Plans are left at their defaults. The expected unmount moves the tape out of the drive, and
    // the mount brings a tape from slot 1003, the first slot the listing shows as empty, back into
    // drive slot 500.
    return {name,
            world,
            {},
            Concat({{kChangerInquiry, {"Inventory", kPassed, InventoryWithDriveSlot(driveSlot)}, kMovedBetweenSlots},
                    DriveTestsWithoutData(),
                    {{"Unmounting tape.", kPassed,
                      std::vector<std::string>{
                          "[ INFO   ] The drive contains the tape. Looking for a storage slot without a tape.",
                          "[ INFO   ] Moving tape from drive."}},
                     {"Mounting tape.", kPassed,
                      std::vector<std::string>{"[ INFO   ] Moving tape from slot '1003' to drive slot '500'."}},
                     kEjected}}),
            {Summary(kLibrary, serial.empty() ? kWarnings : kSuccessful), Summary(kDriveA, kSuccessful), ""}};
}

// After a mount that left the drive slot empty nothing can be unmounted, and
// passing on slots that were never moved would be a false success.
const Step kNothingToUnmount{
    "Unmounting tape.", kFailed,
    std::vector<std::string>{"[ ERROR  ] The drive slot has no tape. There is nothing to unmount."}};

// Wraps a library option string into a World whose other fields keep their defaults. Some callers
// prefix kHealthyLibrary and some pass the fragment alone.
World LibraryWith(std::string libraryOptions) {
    World world;
    world.library = std::move(libraryOptions);
    return world;
}

// Each row varies one element of the library or one fault. The expected steps show how a failure
// early in the run carries into the mount, unmount and eject tests that follow.
TEST_F(DeviceTestMatrix, LibrariesAreJudgedByWhatTheirElementsReport) {
    // An emulated fault on the changer device that returns the given sense data. The row "MOVE
    // MEDIUM rejected" uses it, where the move, the mount and the eject all report {error}.
    const std::string moveFailsMechanically =
        R"({"device": "changer", "opcode": "0xA5", "times": 0, "sense": {"key": 4, "asc": "0x15", "ascq": 1}})";
    // 86400000 is twelve times the 7200000 that the two-hour erase row gives. The drive stays not
    // ready far past any mount wait, so the mount fails and the drive tests that follow find no
    // tape.
    const std::string neverReady = R"({"device": "drive0", "times": 0, "becomingReady": 86400000})";
    // Shared by the rows where no storage slot holds a tape: the mount fails because it has
    // nothing to take from.
    const Step mountWithoutTape{
        "Mounting tape.", kFailed,
        std::vector<std::string>{"[ INFO   ] The drive has no tape. Looking for a storage slot with a tape.",
                                 "[ ERROR  ] Cannot find a storage slot with a tape. Please insert a tape into the "
                                 "library."}};
    // Follows a failed mount. No storage slot was picked for the return trip, so the unmount fails
    // rather than moving anything.
    const Step unmountWithoutSlot{
        "Unmounting tape.", kFailed,
        std::vector<std::string>{
            "[ ERROR  ] No storage slot has been chosen for the tape in the previous test. The tape is not moved."}};
    // The move test needs a tape in a storage slot. Without one it fails and asks for a tape to be
    // inserted.
    const Step noTapeToMove{"Moving tape between slots.", kFailed,
                            std::vector<std::string>{"[ ERROR  ] Cannot find the tape in storage slots. Please insert "
                                                     "the tape into the library and repeat the test."}};
    // The eject test reports kWarn rather than kFailed even though its line is an ERROR.
    const Step noTapeToEject{"Ejecting from changer.", kWarn,
                             std::vector<std::string>{"[ ERROR  ] Cannot find a storage slot with a tape."}};

    // Zero import/export elements. The inventory shows a warning in place of the "Import slots:"
    // section, and the eject test warns.
    World noImportExport;
    noImportExport.importExport = 0;
    // Places an extra tape in slot 10, the import slot of the listing. The eject then finds no
    // free import slot, and the result matches the row without import/export elements.
    World importExportFull;
    importExportFull.cartridges = kThreeTapes + "," + Tape(10, "E01010L8");
    // The changer fragment names an opcode the emulated changer lacks. The expected eject moves
    // the tape to import slot 10 and then warns with {error} when the eject itself fails.
    World noStartStop;
    noStartStop.changer = R"(, "lacks": ["0x1B"])";
    // A cleaning cartridge sits in slot 1000 and medium types 6, 7 and 0 in slots 1001 to 1003.
    // Slots 1001 and 1002 are listed as 'unknown' and 1003 as 'unspecified', each followed by the
    // unknownType warning.
    World mixedMedia;
    mixedMedia.cartridges = Tape(1000, "CLN001L1", R"(, "kind": "cleaning")") + "," +
                            Tape(1001, "E01002L8", R"(, "mediumType": 6)") + "," +
                            Tape(1002, "E01003L8", R"(, "mediumType": 7)") + "," +
                            Tape(1003, "E01004L8", R"(, "mediumType": 0)");
    // Both the storage slots and the cartridges are removed. Inventory fails, every later library
    // test fails or warns, and the drive summary becomes kWarnings because no tape ever reaches
    // it.
    World noStorage;
    noStorage.storage = 0;
    noStorage.cartridges = "";
    // No drive slots. The row's plans also clear the mounts, so no drive tests run and the summary
    // has only the library line.
    World noDrives;
    noDrives.drives = 0;
    // The storage slots stay but hold no tapes. Inventory passes, and the move, mount, unmount and
    // eject fail exactly as in the row without storage.
    World allEmpty;
    allEmpty.cartridges = "";
    // Storage is cut to three slots while the default cartridges remain. The between-slots move
    // finds no free slot, but the mount from slot 1000 into 500 still works.
    World allFull;
    allFull.storage = 3;
    // The rejected move affects every library step that moves a tape: the move, the mount, and the
    // eject's move to the import slot.
    World moveRejected;
    moveRejected.faults = moveFailsMechanically;
    // Drive A does not load on its own after a move. The mount passes with a warning, so the
    // library summary drops to kWarnings while drive A stays successful.
    World needsLoad;
    needsLoad.driveA = R"(, "autoLoad": false)";
    // Only the drive fault is set, and the library is otherwise healthy.
    World neverBecomesReady;
    neverBecomesReady.faults = neverReady;
    // Three library flags shared by the two rows at the end of the table. One runs without a
    // configuration entry and one with ejectBeforeUnmountEntry set in its plans.
    const std::string unloadFirst =
        R"(, "unloadBeforeMove": true, "opensImportExportByCommand": true, "operatorTakesExported": true)";

    // Printed after each storage slot whose medium type is 'unknown' or 'unspecified'. It is not
    // printed after the cleaning cartridge.
    const std::string unknownType = "[ WARN   ]       Changer does not return the media type. Issues may occur with "
                                    "distinguishing WORM and cleaning tapes from data tapes.";
    // The full inventory for mixedMedia. Slot 1004 is the first empty slot, which is why the move
    // test in that row goes from 1000 to 1004.
    const std::vector<std::string> mixedInventory = {
        "[ INFO   ]   Storage slots:",
        "[ INFO   ]     Slot 1000", "[ INFO   ]       Barcode: 'CLN001L1'", "[ INFO   ]       Media type: 'cleaning'",
        "[ INFO   ]     Slot 1001", "[ INFO   ]       Barcode: 'E01002L8'", "[ INFO   ]       Media type: 'unknown'",
        unknownType,
        "[ INFO   ]     Slot 1002", "[ INFO   ]       Barcode: 'E01003L8'", "[ INFO   ]       Media type: 'unknown'",
        unknownType,
        "[ INFO   ]     Slot 1003", "[ INFO   ]       Barcode: 'E01004L8'",
        "[ INFO   ]       Media type: 'unspecified'", unknownType,
        "[ INFO   ]     Slot 1004: empty", "[ INFO   ]     Slot 1005: empty",
        "[ INFO   ]   Import slots:", "[ INFO   ]     Slot 10: empty",
        "[ INFO   ]   Drive slots:", "[ INFO   ]     Slot 500: empty", "[ INFO   ]     Slot 501: empty"};

    // Each row is checked on its own with its own world and plans, in the order listed.
    const Row rows[] = {
        {"no import/export element", noImportExport, {},
         LibraryRun({"Inventory", kPassed, [] {
                         // Same storage listing as the healthy library. With no import slots, the
                         // warning line stands where the import section would be.
                         std::vector<std::string> lines = StorageListing({{1000, "E01001L8"}, {1001, "E01002L8"},
                                                                          {1002, "E01003L8"}, {1003, nullptr},
                                                                          {1004, nullptr}, {1005, nullptr}});
                         // The drive slots are still listed, so the mount and the drive tests run
                         // normally in this row.
                         for (const char* line : {"[ WARN   ] Changer has no import slots.", "[ INFO   ]   Drive slots:",
                                                  "[ INFO   ]     Slot 500: empty", "[ INFO   ]     Slot 501: empty"})
                             lines.push_back(line);
                         return lines;
                     }()},
                    kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(), kUnmount,
                    {"Ejecting from changer.", kWarn,
                     std::vector<std::string>{"[ ERROR  ] Cannot find an import slot without tape."}}),
         {Summary(kLibrary, kWarnings), Summary(kDriveA, kSuccessful), ""}},
        {"an import/export slot that stays full after the eject",
         LibraryWith(R"(, "unloadBeforeMove": false, "opensImportExportByCommand": true)"), {},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(), kUnmount,
                    Ejecting({"[ INFO   ] Ejecting tape from changer.",
                              "[ WARN   ] After ejecting the tape from the import slot, this tape is still in the slot."},
                             kPassed)),
         {Summary(kLibrary, kWarnings), Summary(kDriveA, kSuccessful), ""}},
        {"an import/export slot full from the start", importExportFull, {},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(), kUnmount,
                    {"Ejecting from changer.", kWarn,
                     std::vector<std::string>{"[ ERROR  ] Cannot find an import slot without tape."}}),
         {Summary(kLibrary, kWarnings), Summary(kDriveA, kSuccessful), ""}},
        {"a changer without START STOP UNIT", noStartStop, {},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(), kUnmount,
                    {"Ejecting from changer.", kWarn,
                     std::vector<std::string>{"[ INFO   ] Moving tape from storage slot '1000' to import slot '10'.",
                                              "[ INFO   ] Ejecting tape from changer.", "[ ERROR  ] {error}\n"}}),
         {Summary(kLibrary, kWarnings), Summary(kDriveA, kSuccessful), ""}},
        {"medium types 0, 6 and 7 and a cleaning cartridge", mixedMedia, {},
         LibraryRun({"Inventory", kPassed, mixedInventory},
                    {"Moving tape between slots.", kPassed,
                     std::vector<std::string>{"[ INFO   ] Moving tape from slot '1000' to slot '1004'.",
                                              "[ INFO   ] Moving tape back from slot '1004' to slot '1000'."}},
                    MountEmptyDrive(1003, 500), DriveTestsWithoutData(), kUnmount, kEjected),
         {Summary(kLibrary, kWarnings), Summary(kDriveA, kSuccessful), ""}},
        DriveSlotFullAtStart("a drive slot full at start", "", "TD0001"),
        DriveSlotFullAtStart("no drive identification in the element status", R"(, "reportsDriveIdentifiers": false)",
                             ""),
        DriveSlotFullAtStart("drive identification without the serial number", R"(, "reportsDriveSerials": false)", ""),
        {"no storage elements", noStorage, {},
         LibraryRun({"Inventory", kFailed,
                     std::vector<std::string>{
                         "[ ERROR  ] Changer has no storage slots. It is not possible to mount tapes."}},
                    noTapeToMove, mountWithoutTape, DriveTestsWithoutData(kPassed), unmountWithoutSlot, noTapeToEject),
         {Summary(kLibrary, kErrors), Summary(kDriveA, kWarnings), ""}},
        {"no drive elements", noDrives, {.mounts = {}},
         {kChangerInquiry,
          {"Inventory", kFailed, [] {
               // Built by hand rather than with LibraryRun. It lists kChangerInquiry itself and
               // ends after kEjected, with no mount, drive test or unmount steps because there is
               // no drive slot.
               std::vector<std::string> lines = StorageListing({{1000, "E01001L8"}, {1001, "E01002L8"},
                                                                {1002, "E01003L8"}, {1003, nullptr}, {1004, nullptr},
                                                                {1005, nullptr}});
               // The error comes after the import section and no "Drive slots:" heading is
               // printed, so Inventory is kFailed while the move and eject tests still pass.
               for (const char* line : {"[ INFO   ]   Import slots:", "[ INFO   ]     Slot 10: empty",
                                        "[ ERROR  ] Changer has no drive slots. It is not possible to mount tapes."})
                   lines.push_back(line);
               return lines;
           }()},
          kMovedBetweenSlots, kEjected},
         {Summary(kLibrary, kErrors), ""}},
        {"all storage slots empty", allEmpty, {},
         LibraryRun(kInventoryPassed, noTapeToMove, mountWithoutTape, DriveTestsWithoutData(kPassed),
                    unmountWithoutSlot, noTapeToEject),
         {Summary(kLibrary, kErrors), Summary(kDriveA, kWarnings), ""}},
        {"all storage slots full", allFull, {},
         LibraryRun(kInventoryPassed,
                    {"Moving tape between slots.", kFailed,
                     std::vector<std::string>{"[ ERROR  ] Cannot find free storage slot in the library. Please remove "
                                              "at least one tape from the library."}},
                    MountEmptyDrive(1000, 500), DriveTestsWithoutData(), kUnmount, kEjected),
         {Summary(kLibrary, kErrors), Summary(kDriveA, kSuccessful), ""}},
        {"MOVE MEDIUM rejected", moveRejected, {},
         LibraryRun(kInventoryPassed,
                    {"Moving tape between slots.", kFailed,
                     std::vector<std::string>{"[ INFO   ] Moving tape from slot '1000' to slot '1003'.",
                                              "[ ERROR  ] {error}\nCannot move the tape between slots."}},
                    MountEmptyDrive(1000, 500,
                                    {"[ ERROR  ] {error}\nCannot move tape from slot '1000' to drive slot '500'."},
                                    kFailed),
                    DriveTestsWithoutData(kPassed),
                    kNothingToUnmount,
                    Ejecting({"[ ERROR  ] {error}\n"}, kWarn)),
         {Summary(kLibrary, kErrors), Summary(kDriveA, kWarnings), ""}},
        {"a move that does not change the element status", LibraryWith(kHealthyLibrary + R"(, "ignoresMoves": true)"),
         {},
         LibraryRun(kInventoryPassed,
                    {"Moving tape between slots.", kFailed,
                     std::vector<std::string>{"[ INFO   ] Moving tape from slot '1000' to slot '1003'.",
                                              "[ ERROR  ] After moving the tape, the source slot still has this tape."}},
                    MountEmptyDrive(1000, 500,
                                    {"[ WARN   ] {error}\nThe tape drive reported an error while injecting the tape.",
                                     "[ ERROR  ] The drive does not contain the tape after injecting."},
                                    kFailed),
                    DriveTestsWithoutData(kPassed),
                    kNothingToUnmount,
                    Ejecting({"[ WARN   ] After moving the tape to the import slot, the storage slot still has this "
                              "tape.",
                              "[ ERROR  ] After moving the tape to the import slot, the import slot does not have "
                              "this tape."},
                             kWarn)),
         {Summary(kLibrary, kErrors), Summary(kDriveA, kWarnings), ""}},
        {"a drive that needs a LOAD after a move", needsLoad, {},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots,
                    MountEmptyDrive(1000, 500,
                                    {"[ WARN   ] It is required to inject the tape into the drive after moving. You "
                                     "need to additionally configure the Quorvex product."}),
                    DriveTestsWithoutData(), kUnmount, kEjected),
         {Summary(kLibrary, kWarnings), Summary(kDriveA, kSuccessful), ""}},
        {"a drive that never becomes ready", neverBecomesReady, {},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots,
                    MountEmptyDrive(1000, 500,
                                    {"[ WARN   ] {error}\nThe tape drive reported an error while injecting the tape.",
                                     "[ ERROR  ] The drive does not contain the tape after injecting."},
                                    kFailed),
                    {{"Inquiry", kPassed}, {"Tape (MAM) attributes.", kPassed, kNoTapeInDrive}}, kUnmount, kEjected),
         {Summary(kLibrary, kErrors), Summary(kDriveA, kWarnings), ""}},
        {"a library that needs an eject before unmount, without a configuration entry", LibraryWith(unloadFirst), {},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(),
                    {"Unmounting tape.", kPassed,
                     std::vector<std::string>{
                         "[ INFO   ] Moving tape from drive.",
                         "[ WARN   ] {error}\nFailed to move the tape from the drive.",
                         "[ WARN   ] After moving the tape from the drive to the storage slot, this tape is still in "
                         "the drive.",
                         "[ INFO   ] Trying to eject tape from drive.", "[ INFO   ] Moving tape from drive."}},
                    kEjected),
         {Summary(kLibrary, kWarnings), Summary(kDriveA, kSuccessful), ""}},
        {"a changer whose serial number page fails", [] {
             // Only the changer fault is set, and the rest of the world keeps its defaults.
             World world;
             // A fault that fails one specific changer command (the serial number page of the
             // row's title) with the given sense. The row expects no steps and only the empty
             // summary line, and its last field holds "INVALID FIELD IN CDB".
             world.faults = R"({"device": "changer", "cdb": "12 01 80", "times": 0,
                                "sense": {"key": 5, "asc": "0x24", "ascq": 0}})";
             return world;
         }(),
         {}, {}, {""}, "INVALID FIELD IN CDB"},
        {"a library that needs an eject before unmount, with a matching configuration entry",
         LibraryWith(unloadFirst), {.ejectBeforeUnmountEntry = true},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(),
                    {"Unmounting tape.", kPassed,
                     std::vector<std::string>{"[ INFO   ] Ejecting tape from drive.",
                                              "[ INFO   ] Moving tape from drive."}},
                    kEjected),
         {Summary(kLibrary, kSuccessful), Summary(kDriveA, kSuccessful), ""}},
    };
    // Rows run in array order, each through the fixture's Check.
    for (const Row& row : rows) Check(row);
}

// The standalone drive's sequence with every test on: "Inquiry", "Tape (MAM)
// attributes.", "Erase", the two data tests and "Ejecting tape from drive.".
TEST_F(DeviceTestMatrix, StandaloneDrivesAreJudgedByWhatTheirTapesGiveBack) {
    // No changer and no mounts, so only the standalone drive runs. 1u << 20 gives 1 MiB for each
    // data test, and the erase is on.
    const Plans standaloneOnly{.changer = false, .mounts = {}, .standalone = true, .dataSize = 1u << 20, .erase = true};
    // A data size of 0 leaves out the basic and read/write tests. Rows using these plans list only
    // Inquiry, attributes, erase and the eject step.
    const Plans withoutData{.changer = false, .mounts = {}, .standalone = true, .dataSize = 0, .erase = true};
    // One auxiliary-memory attribute of 8 ASCII characters. The expected output prints its text on
    // the "Manufacturer:" line.
    const std::string attributes =
        R"(, "attributes": [{"id": "0x0400", "format": "ascii", "text": "EMUMEDIA", "length": 8}])";
    // Fails every ERASE on drive2 with the given sense. The expected erase line shows "(INVALID
    // FIELD IN CDB)", and the erase verdict is kWarn, not kFailed.
    const std::string eraseRejected =
        R"({"device": "drive2", "opcode": "0x19", "times": 0, "sense": {"key": 5, "asc": "0x24", "ascq": 0}})";
    // The expected line for a failed write. It differs from kNotReady and kReadOnlyOpen only in
    // the error code, the message and the system error text.
    const std::string kWriteFailed = "[ ERROR  ] Error 0x40003: Error occurred while writing to the file.{...}| error "
                                      "0xfff1: Input/output error{...}";
    const std::string kNotReady =
        "[ ERROR  ] Error 0x4000b: The drive is not ready.{...}| error 0xfff1: No medium found{...}";
    const std::string kReadOnlyOpen = "[ ERROR  ] Error 0x40007: Error occurred while opening the file.{...}| error "
                                      "0xfff1: Read-only file system{...}";
    // Builds an ERASE fault that raises a unit attention the given number of times. It is used
    // with 1, where the retry succeeds, and with 10, where the erase fails with sense key 0x06.
    const auto unitAttentionOnErase = [](int times) {
        return R"({"device": "drive2", "opcode": "0x19", "times": )" + std::to_string(times) +
               R"(, "unitAttention": {"key": 6, "asc": "0x29", "ascq": 0}})";
    };
    // LOAD (not UNLOAD) takes longer than its timeout.
    const std::string loadTimesOut = R"({"device": "drive2", "opcode": "0x1B", "skip": 1, "delay": 4000000})";
    // Identifying the drive reads its block limits once, and so does the open
    // through which the basic test reads the drive's compression before it
    // opens the drive itself; the next read goes.
    const std::string vanishes = R"({"device": "drive2", "opcode": "0x05", "skip": 2, "vanish": true})";
    // Every READ after the first 27 fails: on the erased tape the writer's look
    // for an archive reads once in variable blocks and once per fixed size (the
    // tape driver answers each with EIO there), the rest are the data's.
    const std::string readFails =
        R"({"device": "drive2", "opcode": "0x08", "skip": 27, "times": 0, "sense": {"key": 3, "asc": "0x11", "ascq": 0}})";

    // Each row names a standalone drive fault or cartridge property, and the expected verdicts
    // follow the fixed test order.
    const Row rows[] = {
        {"no tape in the standalone drive", StandaloneWith("", "", R"(, "medium": false)"), standaloneOnly,
         StandaloneRun({"Tape (MAM) attributes.", kPassed, kNoTapeInDrive},
                       {"Erase", kWarn,
                        std::vector<std::string>{"[ ERROR  ] There is no tape in the drive. Please insert a tape and "
                                                 "repeat the tests."}},
                       {"Basic operations with tape.", kFailed,
                        std::vector<std::string>{"[ INFO   ] Rewinding tape.", kNotReady}},
                       {"Reading/writing.", kFailed, std::vector<std::string>{kNotReady}},
                       {"Ejecting tape from drive.", kPassed,
                        std::vector<std::string>{"[ WARN   ] Test is skipped. Please insert a tape into the drive."}}),
         {Summary(kStandalone, kErrors), ""}},
        // The drive is identified through a non-blocking open; the tape
        // driver refuses only the data tests' waiting open for writing.
        {"a write-protected cartridge", StandaloneHolding(R"(, "writeProtected": true)"), standaloneOnly,
         StandaloneRun({"Tape (MAM) attributes.", kPassed, std::nullopt, {"[ INFO   ] Write-protected: 1"}},
                       {"Erase", kWarn,
                        std::vector<std::string>{"[ ERROR  ] {error}{...}Sense key = 0x07(Data protect){...}\nFailed "
                                                 "to perform the erase operation."}},
                       {"Basic operations with tape.", kFailed,
                        std::vector<std::string>{"[ INFO   ] Rewinding tape.", kReadOnlyOpen}},
                       {"Reading/writing.", kFailed, std::vector<std::string>{kReadOnlyOpen}}, kEjectedAndInjected),
         {Summary(kStandalone, kErrors), ""}},
        {"a cartridge with auxiliary memory", StandaloneHolding(attributes), withoutData,
         {{"Inquiry", kPassed}, {"Tape (MAM) attributes.", kPassed, std::nullopt, {"[ INFO   ] Manufacturer: EMUMEDIA"}},
          kErased, kEjectedAndInjected},
         {Summary(kStandalone, kSuccessful), ""}},
        {"a cartridge without auxiliary memory", StandaloneHolding(attributes + R"(, "mam": false)"), withoutData,
         {{"Inquiry", kPassed},
          {"Tape (MAM) attributes.", kPassed, std::nullopt,
           {"[ INFO   ] Manufacturer: ", "[ INFO   ] Write-protected: 0"}},
          kErased, kEjectedAndInjected},
         {Summary(kStandalone, kSuccessful), ""}},
        {"EIO in the middle of writing",
         StandaloneWith("", R"({"device": "drive2", "kind": "mediumError", "block": 40, "times": 0})"), standaloneOnly,
         StandaloneRun(kAttributesRead, kErased,
                       {"Basic operations with tape.", kFailed, std::nullopt,
                        {"[ INFO   ] Writing some data.", kWriteFailed}},
                       {"Reading/writing.", kFailed, [&] {
                            // Takes the expected lines of a full 16k run and cuts them short,
                            // because the first write fails at block 40.
                            std::vector<std::string> lines = ReadWriteRun("16k", "", "");
                            // The first four lines of the run stay, the kWriteFailed line replaces
                            // the rest, and the run stops there.
                            lines.resize(4);
                            // The 64k and 1M runs do not appear, since the read/write test ends at
                            // the first failed run.
                            lines.push_back(kWriteFailed);
                            return lines;
                        }()},
                       kEjectedAndInjected),
         {Summary(kStandalone, kErrors), ""}},
        // The host adapter carries 512 KiB a command. The tape driver passes
        // the 1 MiB writes and reads of 64 KiB blocks through its buffer one
        // block a command, so the first two runs pass; a block of 1 MiB it
        // cannot split, and the first write of the last run fails with EBUSY.
        {"a host adapter that carries less than one block",
         StandaloneWith("", "", R"(, "hostTransferLimit": 524288)"), standaloneOnly,
         StandaloneRun(kAttributesRead, kErased, kBasicPassed,
                       {"Reading/writing.", kFailed, [] {
                            // With 1 MiB in 65 ms the 16k run gives 1/0.065 = 15.3846M, and the
                            // 64k run at 68 ms gives 14.7059M. Both complete.
                            std::vector<std::string> lines = ReadWriteRun("16k", "1M", "15.3846M");
                            const std::vector<std::string> second = ReadWriteRun("64k", "1M", "14.7059M");
                            // The 1M run starts but only its first four lines are expected before
                            // the write fails with EBUSY.
                            const std::vector<std::string> third = ReadWriteRun("1M", "", "");
                            // The runs are expected in the order 16k, 64k, 1M, one after the other
                            // in a single list.
                            lines.insert(lines.end(), second.begin(), second.end());
                            // Only the opening four lines of the third run are taken, matching the
                            // point where its first write is refused.
                            lines.insert(lines.end(), third.begin(), third.begin() + 4);
                            lines.push_back("[ ERROR  ] Error 0x40003: Error occurred while writing to the file.{...}| "
                                            "error 0xfff1: Device or resource busy{...}");
                            return lines;
                        }()},
                       kEjectedAndInjected),
         {Summary(kStandalone, kErrors), ""}},
        {"EIO in the middle of reading", StandaloneWith(readFails), standaloneOnly,
         StandaloneRun(kAttributesRead, kErased, kBasicPassed,
                       {"Reading/writing.", kFailed,
                        FailedWhileReading("[ ERROR  ] Error 0x40001: Error occurred while reading the file.{...}| "
                                           "error 0xfff1: Input/output error{...}")},
                       kEjectedAndInjected),
         {Summary(kStandalone, kErrors), ""}},
        {"a damaged archive header",
         StandaloneWith("", R"({"device": "drive2", "kind": "changedData", "block": 0, "times": 0})"), standaloneOnly,
         StandaloneRun(kAttributesRead, kErased, kBasicPassed,
                       {"Reading/writing.", kFailed,
                        FailedWhileReading("[ ERROR  ] Error 0x2870002: The tape contains data written with a "
                                           "third-party software.{...}| error 0x4000d: The file is corrupted.{...}")},
                       kEjectedAndInjected),
         {Summary(kStandalone, kErrors), ""}},
        {"an ERASE rejected", StandaloneWith(eraseRejected), standaloneOnly,
         StandaloneRun(kAttributesRead,
                       {"Erase", kWarn,
                        std::vector<std::string>{"[ ERROR  ] {error}{...}(INVALID FIELD IN CDB){...}\nFailed to "
                                                 "perform the erase operation."}},
                       // The tape is not erased: the writer finds an archive
                       // and reads its first block back inside the timed
                       // write (64, 16 and 64 KiB: 4, 1 and 4 ms more).
                       kBasicPassed, {"Reading/writing.", kPassed, [] {
                           // Worked example: the 16k run's 65 ms grow by 4 ms to 69 ms, and 1 MiB
                           // over 69 ms is 14.4928M. The fourth argument keeps the earlier
                           // 15.3846M.
                           std::vector<std::string> lines = ReadWriteRun("16k", "1M", "14.4928M", "15.3846M");
                           // The 64k run goes from 68 to 69 ms, giving 14.4928M. The 1M run goes
                           // from 128 to 132 ms, giving 7.57576M against 7.8125M.
                           for (const auto& run : {ReadWriteRun("64k", "1M", "14.4928M", "14.7059M"),
                                                   ReadWriteRun("1M", "1M", "7.57576M", "7.8125M")})
                               lines.insert(lines.end(), run.begin(), run.end());
                           return lines;
                       }()},
                       kEjectedAndInjected),
         {Summary(kStandalone, kWarnings), ""}},
        {"an erase of two hours", [] {
             // A world whose standalone erase lasts 7200000, two hours by the row's name. The row
             // expects the erase to pass and the summary to be successful.
             World world;
             world.standaloneDurations = R"(, "erase": 7200000)";
             return world;
         }(),
         withoutData, {{"Inquiry", kPassed}, kAttributesRead, kErased, kEjectedAndInjected},
         {Summary(kStandalone, kSuccessful), ""}},
        // The SCSI layer sends a command again at once after a unit
        // attention, ten times at most.
        {"a unit attention once", StandaloneWith(unitAttentionOnErase(1)), withoutData,
         {{"Inquiry", kPassed}, kAttributesRead, kErased, kEjectedAndInjected}, {Summary(kStandalone, kSuccessful), ""}},
        {"a unit attention ten times", StandaloneWith(unitAttentionOnErase(10)), withoutData,
         {{"Inquiry", kPassed}, kAttributesRead,
          {"Erase", kWarn,
           std::vector<std::string>{"[ ERROR  ] {error}{...}Sense key = 0x06(Unit attention){...}\nFailed to perform "
                                    "the erase operation."}},
          kEjectedAndInjected},
         {Summary(kStandalone, kWarnings), ""}},
        {"a tape smaller than the data size", StandaloneHolding(R"(, "capacity": 3145728)"),
         {.changer = false, .mounts = {}, .standalone = true, .dataSize = 4u << 20, .erase = false},
         {{"Inquiry", kPassed}, kAttributesRead,
          // The tape ends within the 1024 blocks: no filemark of the test's
          // own, the one the tape driver writes before rewinding is found.
          {"Basic operations with tape.", kPassed,
           std::vector<std::string>{"[ INFO   ] Rewinding tape.", "[ INFO   ] Trying to perform fast erase of tape.",
                                    "[ INFO   ] Rewinding tape.", "[ INFO   ] Detecting block bounds.",
                                    "[ INFO   ] Writing some data.", "[ INFO   ] Rewinding tape.",
                                    "[ INFO   ] Moving forward to next filemark.",
                                    "[ INFO   ] Moving backward to previous filemark."}},
          // 3 MiB fill up in 192 ms at 16 KiB a millisecond; with the
          // writer's 1 MiB cache of the larger block sizes 3.875 MiB have
          // been handed over when the end is reported.
          {"Reading/writing.", kPassed, [] {
               // Each of the three runs ends at the end of tape with a warning. The test as a
               // whole still passes, and the summary has warnings.
               std::vector<std::string> lines;
               // Each entry is a block size, the amount written and the write speed. For 16k, 3M
               // over 15.544M per second is about 193 ms, one more than the 192 ms fill.
               const char* const runs[][3] = {{"16k", "3M", "15.544M"}, {"64k", "3.875M", "19.7704M"},
                                              {"1M", "3.875M", "15.1367M"}};
               // Every run is expected in turn, so the test goes on past an end of tape to the
               // next block size.
               for (const auto& run : runs) {
                   // Starts from the full expected lines of the run, then cuts them off where the
                   // end of tape is met.
                   std::vector<std::string> written = ReadWriteRun(run[0], run[1], run[2]);
                   // Six lines are kept from each run, and the end-of-tape warning follows them in
                   // place of the rest.
                   written.resize(6);
                   lines.insert(lines.end(), written.begin(), written.end());
                   lines.push_back("[ WARN   ] End of tape reached. Please specify size of data less than size of "
                                   "tape and repeat tests.");
               }
               return lines;
           }()},
          kEjectedAndInjected},
         {Summary(kStandalone, kWarnings), ""}},
        {"a command that times out", StandaloneWith(loadTimesOut), withoutData,
         {{"Inquiry", kPassed}, kAttributesRead, kErased,
          {"Ejecting tape from drive.", kWarn,
           std::vector<std::string>{"[ INFO   ] Ejecting tape from drive.", "[ INFO   ] Injecting tape into drive.",
                                    "[ ERROR  ] {error}{...}DID_TIME_OUT{...}\nFailed to inject tape into drive."}}},
         {Summary(kStandalone, kWarnings), ""}},
        // The drive disappears when the tape driver opens it for the basic
        // test (it reads the block limits then): the data tests fail, and
        // taking the drive for the eject test ends the run.
        {"a device that vanishes mid-test", StandaloneWith(vanishes), standaloneOnly,
         {{"Inquiry", kPassed}, kAttributesRead, kErased,
          // The open during which it disappears fails with EIO, the next
          // finds no device.
          {"Basic operations with tape.", kFailed,
           std::vector<std::string>{"[ INFO   ] Rewinding tape.",
                                    "[ ERROR  ] Error 0x40007: Error occurred while opening the file.{...}| error "
                                    "0xfff1: Input/output error{...}"}},
          {"Reading/writing.", kFailed,
           std::vector<std::string>{"[ ERROR  ] Error 0x40007: Error occurred while opening the file.{...}| error "
                                    "0xfff1: No such device{...}"}}},
         {Summary(kStandalone, kErrors), ""}, "Cannot open device '/dev/st2'."},
    };
    // Rows are checked in array order. The last row also passes the device-open message "Cannot
    // open device '/dev/st2'." in its final field.
    for (const Row& row : rows) Check(row);
}
}  // namespace
}  // namespace ChangerTestsSupport
