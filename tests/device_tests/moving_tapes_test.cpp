// "Moving tape between slots.", "Mounting tape." and "Unmounting tape."
// against the emulated library: every move is judged by what the library and
// the drive report afterwards, and the tapes end where they started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "changer_checks_fixture.h"
#include "emulator/emulated_bytes.h"
#include "emulator/operation_times.h"

namespace ChangerTestsSupport {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sense data for faults injected into the emulated devices; the tests only need the command to
// fail with them.
constexpr Emulator::SenseCode kManualIntervention{0x02, 0x04, 0x03};
constexpr Emulator::SenseCode kHardwareError{0x04, 0x44, 0x00};

// Appended to libraryOptions, hence the leading comma. With it the library takes the tape out of a
// loaded drive without an eject, so the unmount shows no "Ejecting tape" line.
const std::string kUnloadsItself = R"(, "unloadBeforeMove": false)";
// Expected when the mount test found no slot, so the later unmount has nowhere to move the tape.
const std::string kNoSlotChosen =
    "[ ERROR  ] No storage slot has been chosen for the tape in the previous test. The tape is not moved.";
const std::string kDriveSlotEmpty = "[ ERROR  ] The drive slot has no tape. There is nothing to unmount.";
const std::string kChosenSlotEmpty =
    "[ ERROR  ] The storage slot chosen in the previous test has no tape. The tape is not moved.";

// Faults added once the changer model has identified the devices.
struct Faults {
    std::vector<Emulator::FaultRule> changer{};
    std::vector<Emulator::FaultRule> drive{};
};

// One run of the mount test of drive0. recorded is the changer's status in TestResults, full and
// empty are element addresses checked afterwards, and moves is counted from the start of the run.
struct MountCase {
    const char* name;
    SmallLibrary library;
    const char* ejectBeforeUnmountFor;  // vendor pattern of a library entry, or none
    Faults faults;
    std::vector<std::string> mounting;
    const char* mountingResult;
    std::vector<std::string> unmounting;
    const char* unmountingResult;
    std::int32_t recorded;
    std::vector<std::uint16_t> full;
    std::vector<std::uint16_t> empty;
    std::optional<std::size_t> moves;  // MOVE MEDIUM commands sent, where it matters
};

// Because the helper returns void, the ASSERT returns only from it, so a missing block skips its
// other checks while the calling test goes on with its remaining checks.
void ExpectBlockOf(const std::vector<TestBlock>& blocks, const std::string& name,
                   const std::vector<std::string>& lines, const std::string& result) {
    const TestBlock* block = FindBlock(blocks, name);
    ASSERT_NE(block, nullptr) << name;
    EXPECT_THAT(block->lines, ElementsAreArray(ReportLines(lines))) << name;
    EXPECT_EQ(block->result, result) << name;
}

class MovingTapesTest : public ChangerTestsTest {
protected:
    void AddFaults(const Faults& faults) {
        // Changer faults go to "changer", drive faults to "drive0", the drive behind /dev/st0 that
        // RunMountTest tests.
        for (const Emulator::FaultRule& rule : faults.changer) Device("changer").AddFault(rule);
        for (const Emulator::FaultRule& rule : faults.drive) Device("drive0").AddFault(rule);
    }

    // A library entry asking for the drive to eject before the robot takes
    // the tape, for libraries whose vendor matches `vendorPattern`.
    void EjectBeforeUnmountFor(const char* vendorPattern) {
        // Cases "ST." and "STK" match the emulated library and skip the failed first move; "HP"
        // does not and gets the eject-after-failure path.
        Rsm::LibraryConfiguration entry;
        entry.vendor = Common::FromUtf8(vendorPattern);
        entry.eject_before_unmount = true;
        configuration.libraries.push_back(entry);
    }

    // Full tells whether an element holds a cartridge; storage slots are 1000 and up and the drive
    // slot is 500.
    void ExpectTapes(const std::vector<std::uint16_t>& full, const std::vector<std::uint16_t>& empty) {
        for (std::uint16_t address : full) EXPECT_TRUE(Full(address)) << "element " << address;
        for (std::uint16_t address : empty) EXPECT_FALSE(Full(address)) << "element " << address;
    }

    // The mount test of drive0 with drive tests that need no tape data.
    std::vector<TestBlock> RunMountTest() {
        const std::shared_ptr<Mtx::Changer> changer = Changer();
        // Erase, data and tape attributes are off, so "Inquiry" is the only drive test and no tape
        // data is written.
        const Hcl::DriveTestSettings settings{.erase = false, .dataSize = 0, .tapeAttributes = false};
        // Element 500 is drive0's slot in the library and /dev/st0 is its node.
        return Blocks(CaptureLines(
            [&] { changerTests->TestMountUnmount(kChanger, *changer, 500, Node(u"/dev/st0"), settings); }));
    }

    // An empty drive is mounted first and unmounted last; a full drive the
    // other way round, after the drive tests on the tape it holds.
    void CheckMountTest(const MountCase& c, bool driveFull) {
        SCOPED_TRACE(c.name);
        // Cleared per case so a library entry from an earlier case cannot change this one's eject
        // behaviour.
        configuration = {};
        if (c.ejectBeforeUnmountFor) EjectBeforeUnmountFor(c.ejectBeforeUnmountFor);
        Start(c.library);
        AddFaults(c.faults);
        // Taken before the run, so MovesSince counts only the MOVE MEDIUM commands this run sent.
        const std::size_t transfers = host.Transfers().size();
        const std::vector<TestBlock> blocks = RunMountTest();

        // The drive's own tests (here its "Inquiry" alone) run on the tape
        // it holds, never inside a changer test.
        if (driveFull) {
            // A full drive is tested on its own tape first, then unmounted and mounted back.
            EXPECT_THAT(Names(blocks), ElementsAre("Inquiry", "Unmounting tape.", "Mounting tape."));
        } else {
            EXPECT_THAT(Names(blocks), ElementsAre("Mounting tape.", "Inquiry", "Unmounting tape."));
        }
        ExpectBlockOf(blocks, "Mounting tape.", c.mounting, c.mountingResult);
        ExpectBlockOf(blocks, "Unmounting tape.", c.unmounting, c.unmountingResult);
        EXPECT_EQ(Recorded(kChanger), c.recorded);
        ExpectTapes(c.full, c.empty);
        if (c.moves) {
            EXPECT_EQ(MovesSince(transfers), *c.moves);
        }
    }
};

struct BetweenSlotsCase {
    const char* name;
    SmallLibrary library;
    Faults faults;
    std::vector<std::string> lines;
    const char* result;
    std::int32_t recorded;
    std::vector<std::uint16_t> full;
    std::vector<std::uint16_t> empty;
};

// The source is the first full storage slot and the target the first free one; the expected tapes
// show where each failure leaves the cartridge.
TEST_F(MovingTapesTest, MovingBetweenSlotsIsCheckedThroughTheElementStatus) {
    const std::string oneTape = InSlot(1000, "E01001L8");
    const BetweenSlotsCase cases[] = {
        {"the first slot free and the second full: the second is the source, the first the target",
         {.cartridges = InSlot(1001, "E01002L8")}, {},
         {"[ INFO   ] Moving tape from slot '1001' to slot '1000'.",
          "[ INFO   ] Moving tape back from slot '1000' to slot '1001'."},
         "[ PASSED ] ", Hcl::kStatusSuccess, {1001}, {1000}},
        {"no tape in any storage slot", {}, {},
         {"[ ERROR  ] Cannot find the tape in storage slots. Please insert the tape into the library and repeat "
          "the test."},
         "[ FAILED ] ", Hcl::kStatusError, {}, {1000}},
        {"no free storage slot",
         {.storage = 2, .cartridges = oneTape + "," + InSlot(1001, "E01002L8")}, {},
         {"[ ERROR  ] Cannot find free storage slot in the library. Please remove at least one tape from the "
          "library."},
         "[ FAILED ] ", Hcl::kStatusError, {1000, 1001}, {}},
        {"the move is rejected",
         {.cartridges = oneTape}, {.changer = {SenseFault(kMoveMedium, kManualIntervention)}},
         {"[ INFO   ] Moving tape from slot '1000' to slot '1001'.",
          "[ ERROR  ] {error}\nCannot move the tape between slots."},
         "[ FAILED ] ", Hcl::kStatusError, {1000}, {1001}},
        {"the robot reports moves done but nothing moves",
         {.cartridges = oneTape, .libraryOptions = R"(, "ignoresMoves": true)"}, {},
         {"[ INFO   ] Moving tape from slot '1000' to slot '1001'.",
          "[ ERROR  ] After moving the tape, the source slot still has this tape."},
         "[ FAILED ] ", Hcl::kStatusError, {1000}, {1001}},
        {"the move back is rejected",
         {.cartridges = oneTape}, {.changer = {SenseFault(kMoveMedium, kManualIntervention, 1)}},
         {"[ INFO   ] Moving tape from slot '1000' to slot '1001'.",
          "[ INFO   ] Moving tape back from slot '1001' to slot '1000'.",
          "[ ERROR  ] {error}\nCannot move the tape back."},
         "[ FAILED ] ", Hcl::kStatusError, {1001}, {1000}},
        {"the move back is reported done but nothing moves: warnings only",
         {.cartridges = oneTape}, {.changer = {IgnoredCommand(kMoveMedium, 1)}},
         {"[ INFO   ] Moving tape from slot '1000' to slot '1001'.",
          "[ INFO   ] Moving tape back from slot '1001' to slot '1000'.",
          "[ WARN   ] After moving the tape back, the slot has no tape.",
          "[ WARN   ] After moving the tape back, the slot still has this tape."},
         "[ PASSED ] ", Hcl::kStatusWarning, {1001}, {1000}},
    };
    // Start rebuilds the library for each case, so faults and tapes from one case do not reach the
    // next.
    for (const BetweenSlotsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.library);
        // Taken before AddFaults, so the changer is identified without the injected faults.
        const std::shared_ptr<Mtx::Changer> changer = Changer();
        AddFaults(c.faults);
        const std::vector<TestBlock> blocks =
            Blocks(CaptureLines([&] { changerTests->TestMoveBetweenSlots(kChanger, *changer); }));
        // An ASSERT in the test body, which ends every later case too; blocks[0] below would be
        // out of range otherwise.
        ASSERT_THAT(Names(blocks), ElementsAre("Moving tape between slots."));
        EXPECT_THAT(blocks[0].lines, ElementsAreArray(ReportLines(c.lines)));
        EXPECT_EQ(blocks[0].result, c.result);
        EXPECT_EQ(Recorded(kChanger), c.recorded);
        ExpectTapes(c.full, c.empty);
    }
}


// The drive is empty at the start: "Mounting tape.", the drive tests, then
// "Unmounting tape." back into the slot the tape came from.
TEST_F(MovingTapesTest, MountingAndUnmountingAnEmptyDrive) {
    const std::string oneTape = InSlot(1000, "E01001L8");
    const std::string lookForTape = "[ INFO   ] The drive has no tape. Looking for a storage slot with a tape.";
    const std::string moveIn = "[ INFO   ] Moving tape from slot '1000' to drive slot '500'.";
    const std::string moveOut = "[ INFO   ] Moving tape from drive.";
    const std::string eject = "[ INFO   ] Ejecting tape from drive.";
    // A library that cannot take a tape out of a loaded drive: the first move fails with warnings,
    // the drive ejects and a second move succeeds, so three moves are counted and the result is a
    // warning.
    const std::vector<std::string> ejectAfterFailedMove = {
        moveOut,
        "[ WARN   ] {error}\nFailed to move the tape from the drive.",
        "[ WARN   ] After moving the tape from the drive to the storage slot, this tape is still in the drive.",
        "[ INFO   ] Trying to eject tape from drive.",
        moveOut,
    };
    // A moves count of 2 is one move in and one out; 0 means no tape was chosen; 1 means the
    // mount's move was the only one, because the move failed or the drive kept the tape.
    const MountCase cases[] = {
        {"a library that unloads the drive itself", {.cartridges = oneTape, .libraryOptions = kUnloadsItself},
         nullptr, {}, {lookForTape, moveIn}, "[ PASSED ] ", {moveOut}, "[ PASSED ] ", Hcl::kStatusSuccess,
         {1000}, {500}, 2},
        {"a library that needs the drive to eject, with a matching library entry", {.cartridges = oneTape},
         "ST.", {}, {lookForTape, moveIn}, "[ PASSED ] ", {eject, moveOut}, "[ PASSED ] ", Hcl::kStatusSuccess,
         {1000}, {500}, 2},
        {"the same library without an entry: the refused move is followed by an eject and a second move",
         {.cartridges = oneTape}, nullptr, {}, {lookForTape, moveIn}, "[ PASSED ] ", ejectAfterFailedMove,
         "[ PASSED ] ", Hcl::kStatusWarning, {1000}, {500}, 3},
        {"the same library with an entry for another vendor only", {.cartridges = oneTape}, "HP", {},
         {lookForTape, moveIn}, "[ PASSED ] ", ejectAfterFailedMove, "[ PASSED ] ", Hcl::kStatusWarning,
         {1000}, {500}, 3},
        {"cleaning, WORM and diagnostic tapes are passed over for the first data tape",
         {.cartridges = InSlot(1000, "CLN001L8", "cleaning") + "," + InSlot(1001, "W01002L8", "worm") + "," +
                        InSlot(1002, "D01003L8", "diagnostic") + "," + InSlot(1003, "E01004L8"),
          .libraryOptions = kUnloadsItself},
         nullptr, {}, {lookForTape, "[ INFO   ] Moving tape from slot '1003' to drive slot '500'."}, "[ PASSED ] ",
         {moveOut}, "[ PASSED ] ", Hcl::kStatusSuccess, {1000, 1001, 1002, 1003}, {500}, 2},
        {"a tape whose medium type the changer does not report may be a data tape",
         {.cartridges = InSlot(1000, "CLN001L8", "cleaning") + "," + InSlot(1001, "U01002L8", "data", Reported(0)),
          .libraryOptions = kUnloadsItself},
         nullptr, {}, {lookForTape, "[ INFO   ] Moving tape from slot '1001' to drive slot '500'."}, "[ PASSED ] ",
         {moveOut}, "[ PASSED ] ", Hcl::kStatusSuccess, {1000, 1001}, {500}, 2},
        {"only cleaning, WORM and diagnostic tapes: nothing is mounted",
         {.cartridges = InSlot(1000, "CLN001L8", "cleaning") + "," + InSlot(1001, "W01002L8", "worm") + "," +
                        InSlot(1002, "D01003L8", "diagnostic")},
         nullptr, {},
         {lookForTape, "[ ERROR  ] Cannot find a storage slot with a data tape. Cleaning, WORM, diagnostic and "
                       "other special tapes are not mounted for the tests. Please insert a data tape into the "
                       "library."},
         "[ FAILED ] ", {kNoSlotChosen}, "[ FAILED ] ", Hcl::kStatusError, {1000, 1001, 1002}, {500}, 0},
        {"no tape in the library: the unmount has no slot and moves nothing", {}, nullptr, {},
         {lookForTape, "[ ERROR  ] Cannot find a storage slot with a tape. Please insert a tape into the library."},
         "[ FAILED ] ", {kNoSlotChosen}, "[ FAILED ] ", Hcl::kStatusError, {}, {500, 1000}, 0},
        {"a drive that needs a load after the move",
         {.cartridges = oneTape, .libraryOptions = kUnloadsItself, .driveOptions = R"(, "autoLoad": false)"},
         nullptr, {},
         {lookForTape, moveIn,
          "[ WARN   ] It is required to inject the tape into the drive after moving. You need to additionally "
          "configure the Quorvex product."},
         "[ PASSED ] ", {moveOut}, "[ PASSED ] ", Hcl::kStatusWarning, {1000}, {500}, 2},
        {"a drive that does not take the tape even when told to load it",
         {.cartridges = oneTape, .libraryOptions = kUnloadsItself, .driveOptions = R"(, "autoLoad": false)"},
         nullptr, {.drive = {SenseFault(kLoadUnload, kHardwareError, 0, 0)}},
         {lookForTape, moveIn, "[ WARN   ] {error}\nThe tape drive reported an error while injecting the tape.",
          "[ ERROR  ] The drive does not contain the tape after injecting."},
         "[ FAILED ] ", {moveOut}, "[ PASSED ] ", Hcl::kStatusError, {1000}, {500}, 2},
        // Without a tape in the drive the unmount has nothing to prove: the
        // slots already look as after an unmount.
        {"the move into the drive is rejected: the unmount still runs, and finds no tape to move",
         {.cartridges = oneTape, .libraryOptions = kUnloadsItself}, nullptr,
         {.changer = {SenseFault(kMoveMedium, kManualIntervention)}},
         {lookForTape, moveIn, "[ ERROR  ] {error}\nCannot move tape from slot '1000' to drive slot '500'."},
         "[ FAILED ] ", {kDriveSlotEmpty}, "[ FAILED ] ", Hcl::kStatusError, {1000}, {500}, 1},
        {"a robot that moves nothing", {.cartridges = oneTape, .libraryOptions = R"(, "ignoresMoves": true)"},
         nullptr, {},
         {lookForTape, moveIn, "[ WARN   ] {error}\nThe tape drive reported an error while injecting the tape.",
          "[ ERROR  ] The drive does not contain the tape after injecting."},
         "[ FAILED ] ", {kDriveSlotEmpty}, "[ FAILED ] ", Hcl::kStatusError, {1000}, {500}, 1},
        // The drive no longer reports the tape, but the robot never took it:
        // only the element status shows that the unmount did not happen.
        {"the robot reports the move out of the drive done but the tape stays in the drive",
         {.cartridges = oneTape}, "STK", {.changer = {IgnoredCommand(kMoveMedium, 1)}}, {lookForTape, moveIn},
         "[ PASSED ] ",
         {eject, moveOut, "[ ERROR  ] After moving the tape from the drive, the drive slot still has this tape."},
         "[ FAILED ] ", Hcl::kStatusError, {500}, {1000}, 2},
        {"the drive still reports the tape after the eject and the move", {.cartridges = oneTape}, "STK",
         {.changer = {IgnoredCommand(kMoveMedium, 1)}, .drive = {IgnoredCommand(kLoadUnload)}}, {lookForTape, moveIn},
         "[ PASSED ] ",
         {eject, moveOut,
          "[ ERROR  ] The tape drive still has the tape after moving this tape from it. The tape unmounting works "
          "incorrectly."},
         "[ FAILED ] ", Hcl::kStatusError, {500}, {1000}, 2},
        {"the drive refuses to eject", {.cartridges = oneTape}, "STK",
         {.drive = {SenseFault(kLoadUnload, kHardwareError)}}, {lookForTape, moveIn}, "[ PASSED ] ",
         {eject, "[ ERROR  ] {error}\nFailed to eject the tape from the drive in the changer."}, "[ FAILED ] ",
         Hcl::kStatusError, {500}, {1000}, 1},
        {"the move after the eject is rejected", {.cartridges = oneTape}, nullptr,
         {.changer = {SenseFault(kMoveMedium, kManualIntervention, 2)}}, {lookForTape, moveIn}, "[ PASSED ] ",
         {moveOut, "[ WARN   ] {error}\nFailed to move the tape from the drive.",
          "[ WARN   ] After moving the tape from the drive to the storage slot, this tape is still in the drive.",
          "[ INFO   ] Trying to eject tape from drive.", moveOut,
          "[ ERROR  ] {error}\nCannot move the tape from the drive slot to the storage slot."},
         "[ FAILED ] ", Hcl::kStatusError, {500}, {1000}, 3},
    };
    // false: the drive is empty at the start, so the expected order is mount, Inquiry, unmount.
    for (const MountCase& c : cases) CheckMountTest(c, false);
}

// The drive holds a tape at the start: the drive tests run on it first, then
// "Unmounting tape." to the first free slot and "Mounting tape." back.
TEST_F(MovingTapesTest, ATapeAlreadyInTheDriveIsTestedThenMovedOutAndBack) {
    // The cartridge starts in element 500, the drive slot, so the drive is full at the start.
    const std::string inDrive = InSlot(500, "E01009L8");
    const std::string lookForSlot =
        "[ INFO   ] The drive contains the tape. Looking for a storage slot without a tape.";
    // Here the unmount runs before the mount, so an unmount that finds no free slot leaves the
    // mount with kNoSlotChosen, and an unmount that fails leaves it with kChosenSlotEmpty.
    const MountCase cases[] = {
        {"a free slot after a full one",
         {.cartridges = inDrive + "," + InSlot(1000, "E01001L8"), .libraryOptions = kUnloadsItself}, nullptr, {},
         {"[ INFO   ] Moving tape from slot '1001' to drive slot '500'."}, "[ PASSED ] ",
         {lookForSlot, "[ INFO   ] Moving tape from drive."}, "[ PASSED ] ", Hcl::kStatusSuccess, {500, 1000},
         {1001}, 2},
        {"no free slot: neither test moves anything",
         {.storage = 1, .cartridges = inDrive + "," + InSlot(1000, "E01001L8")}, nullptr, {}, {kNoSlotChosen},
         "[ FAILED ] ",
         {lookForSlot, "[ ERROR  ] Cannot find free storage slot in the library. Please remove at least one tape "
                       "from the library."},
         "[ FAILED ] ", Hcl::kStatusError, {500, 1000}, {}, 0},
        {"a failed unmount is followed by the mount all the same, which has no tape to move",
         {.cartridges = inDrive}, "STK", {.drive = {SenseFault(kLoadUnload, kHardwareError)}},
         {kChosenSlotEmpty}, "[ FAILED ] ",
         {lookForSlot, "[ INFO   ] Ejecting tape from drive.",
          "[ ERROR  ] {error}\nFailed to eject the tape from the drive in the changer."},
         "[ FAILED ] ", Hcl::kStatusError, {500}, {1000}, 0},
        // Both moves are reported done and nothing moves; the drive loads the
        // tape it still holds when told to, which must not pass for a mount.
        {"a robot that moves nothing, with the tape ejected and loaded again in the drive",
         {.cartridges = inDrive, .libraryOptions = R"(, "ignoresMoves": true)"}, "STK", {},
         {kChosenSlotEmpty}, "[ FAILED ] ",
         {lookForSlot, "[ INFO   ] Ejecting tape from drive.", "[ INFO   ] Moving tape from drive.",
          "[ ERROR  ] After moving the tape from the drive, the drive slot still has this tape."},
         "[ FAILED ] ", Hcl::kStatusError, {500}, {1000}, 1},
    };
    // true: Inquiry first, then the unmount and the mount back.
    for (const MountCase& c : cases) CheckMountTest(c, true);
}

// A robot that reports a move done but drops the cartridge into another
// free slot: the verdict must name the slot the tape did not reach, not
// whatever goes wrong after it.
class MisplacingRobotTest : public MovingTapesTest {
protected:
    // Every MOVE MEDIUM after the first `skip` puts the cartridge into
    // element `elsewhere` and reports GOOD.
    void DropMovesInto(std::uint16_t elsewhere, std::uint32_t skip = 0) {
        // moves lives in the lambda and counts every MOVE MEDIUM it handles; the first skip go to
        // the asked element, later ones to elsewhere.
        auto robot = [elsewhere, skip, moves = 0u](Emulator::CommandContext& context) mutable {
            // Readiness is checked before any cartridge is moved, as for a normal move.
            context.RequireReady();
            // Source and destination element addresses are read from CDB bytes 4-5 and 6-7,
            // big-endian.
            const auto source = static_cast<std::uint16_t>(Emulator::GetBigEndian(context.cdb, 4, 2));
            const auto asked = static_cast<std::uint16_t>(Emulator::GetBigEndian(context.cdb, 6, 2));
            // The command's duration grows by what Move returns, given the changer's move time.
            context.durationMs += context.device.GetLibrary()->Move(
                source, moves++ < skip ? asked : elsewhere, context.device.DurationMs(Emulator::Operation::Move));
        };
        // From here on this handler replaces the changer's MOVE MEDIUM for the rest of the test.
        Device("changer").Override(kMoveMedium, robot);
    }
};

TEST_F(MisplacingRobotTest, MoveBetweenSlotsFailsOnTheTargetSlot) {
    Start(SmallLibrary{.cartridges = InSlot(1000, "E01001L8")});
    const std::shared_ptr<Mtx::Changer> changer = Changer();
    // 1003 is free, so the cartridge lands there instead of 1001; afterwards 1003 is full and both
    // 1000 and 1001 are empty.
    DropMovesInto(1003);
    const std::vector<TestBlock> blocks =
        Blocks(CaptureLines([&] { changerTests->TestMoveBetweenSlots(kChanger, *changer); }));
    ASSERT_THAT(Names(blocks), ElementsAre("Moving tape between slots."));
    EXPECT_THAT(blocks[0].lines,
                ElementsAreArray(ReportLines({"[ INFO   ] Moving tape from slot '1000' to slot '1001'.",
                                              "[ ERROR  ] After moving the tape, the target slot does not have "
                                              "this tape."})));
    EXPECT_EQ(blocks[0].result, "[ FAILED ] ");
    EXPECT_EQ(Recorded(kChanger), Hcl::kStatusError);
    ExpectTapes({1003}, {1000, 1001});
}

TEST_F(MisplacingRobotTest, UnmountFailsOnTheStorageSlotTheTapeDidNotReach) {
    Start(SmallLibrary{.cartridges = InSlot(1000, "E01001L8"), .libraryOptions = kUnloadsItself});
    // With skip 1, the move into drive slot 500 goes where asked; only the move out lands in 1003.
    DropMovesInto(1003, 1);  // the mount goes where it should
    const std::size_t transfers = host.Transfers().size();
    const std::vector<TestBlock> blocks = RunMountTest();
    EXPECT_THAT(Names(blocks), ElementsAre("Mounting tape.", "Inquiry", "Unmounting tape."));
    ExpectBlockOf(blocks, "Mounting tape.",
                  {"[ INFO   ] The drive has no tape. Looking for a storage slot with a tape.",
                   "[ INFO   ] Moving tape from slot '1000' to drive slot '500'."},
                  "[ PASSED ] ");
    ExpectBlockOf(blocks, "Unmounting tape.",
                  {"[ INFO   ] Moving tape from drive.",
                   "[ ERROR  ] After moving the tape from the drive, the storage slot does not have this tape."},
                  "[ FAILED ] ");
    EXPECT_EQ(Recorded(kChanger), Hcl::kStatusError);
    ExpectTapes({1003}, {500, 1000});
    // Two moves, in and out: a misplaced tape leads to no eject-and-retry move.
    EXPECT_EQ(MovesSince(transfers), 2u);
}

}  // namespace
}  // namespace ChangerTestsSupport
