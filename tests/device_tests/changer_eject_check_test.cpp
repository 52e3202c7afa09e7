// "Inquiry" of a changer and "Ejecting from changer." against the emulated
// library. The eject's errors count as warnings: a changer that cannot hand a
// tape out is recorded with warnings, never as passed without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changer_checks_fixture.h"

namespace ChangerTestsSupport {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class ChangerEjectTest : public ChangerTestsTest {};

// The expected lines begin with an empty line, which the step writes before its "[ TEST   ] "
// line, so the whole captured output is compared line by line. Only then is the changer's status
// checked, stored under the description passed in.
TEST_F(ChangerEjectTest, InquiryShowsTheIdentityTheChangerReports) {
    Start("library_a.json");
    const std::shared_ptr<Mtx::Changer> changer = Changer();
    EXPECT_THAT(CaptureLines([&] { changerTests->TestChangerInquiry(kChanger, *changer); }),
                ElementsAre("", "[ TEST   ] Inquiry", "[ INFO   ] Vendor:         STK",
                            "[ INFO   ] Product:        L700", "[ INFO   ] Version :       550V",
                            "[ INFO   ] Serial Number: XYZZY_A", "[ PASSED ] "));
    EXPECT_EQ(Recorded(kChanger), Hcl::kStatusSuccess);
}

TEST_F(ChangerEjectTest, InquiryWithoutSerialNumberStillPasses) {
    // An empty changerSerial writes an empty "serial" into the changer's device entry. The
    // description passed to the step ends in "()" to match, and the Serial Number line keeps its
    // label with nothing after it.
    Start(SmallLibrary{.changerSerial = ""});
    const std::shared_ptr<Mtx::Changer> changer = Changer();
    const std::string description = "STK L700 550V ()";
    const std::vector<TestBlock> blocks =
        Blocks(CaptureLines([&] { changerTests->TestChangerInquiry(description, *changer); }));
    // Blocks skips the leading empty line and folds untagged lines into the line before, so one
    // block means the step ran exactly one test.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lines.back(), "[ INFO   ] Serial Number: ");
    EXPECT_EQ(blocks[0].result, "[ PASSED ] ");
    EXPECT_EQ(Recorded(description), Hcl::kStatusSuccess);
}

TEST_F(ChangerEjectTest, InquiryFailsWhenTheIdentityCannotBeRead) {
    Start(SmallLibrary{});
    const std::shared_ptr<Mtx::Changer> changer = Changer();
    // The fault answers the changer's INQUIRY with sense key 0x04 (hardware error) and the two
    // further sense bytes given. Only the faults added after Start count, since Start rebuilds the
    // devices.
    Device("changer").AddFault(SenseFault(kInquiry, {0x04, 0x44, 0x00}, 0, 0));
    const std::vector<TestBlock> blocks =
        Blocks(CaptureLines([&] { changerTests->TestChangerInquiry(kChanger, *changer); }));
    ASSERT_EQ(blocks.size(), 1u);
    // The only line must be an error whose text starts with "Error 0x". The pattern's trailing
    // "{...}" lets the rest of the error run across continuation lines.
    EXPECT_THAT(blocks[0].lines, ElementsAre(ReportLine(std::string("[ ERROR  ] {error}"))));
    EXPECT_EQ(blocks[0].result, "[ FAILED ] ");
    EXPECT_EQ(Recorded(kChanger), Hcl::kStatusError);
}

// One eject scenario, traced against the SmallLibrary defaults: storage slots from 1000 and import
// slot 10.
struct EjectCase {
    const char* name;
    SmallLibrary library;
    std::vector<Emulator::FaultRule> faults;
    std::vector<std::string> lines;
    const char* result;
    std::int32_t recorded;
    // The number of MOVE MEDIUM commands the step sent, counted from the transfers after Start.
    std::size_t moves;
    bool tapeInStorageAfter;     // slot 1000 holds a tape at the end
    // Left empty, the check at the end of the loop is skipped, because the first character is then
    // the terminating null.
    const char* errorText = "";  // what the device error's text must say
};

TEST_F(ChangerEjectTest, EjectingThroughTheImportSlot) {
    const std::string oneTape = InSlot(1000, "E01001L8");
    const std::string moving = "[ INFO   ] Moving tape from storage slot '1000' to import slot '10'.";
    const std::string ejecting = "[ INFO   ] Ejecting tape from changer.";
    // In the refilled-slot case the move takes 200000 ms, while an event at 100000 ms moves the
    // tape from 1001 into 1000. When the robot finishes, slot 1000 is full again: one move, a
    // warning recorded although the block passes, and slot 1000 full at the end. In the last case
    // the changer lacks opcode 0x1B, so the tape is already moved when the eject is refused.
    const EjectCase cases[] = {
        {"the library opens its door by command and the operator takes the tape",
         {.cartridges = oneTape,
          .libraryOptions = R"(, "opensImportExportByCommand": true, "operatorTakesExported": true)"},
         {}, {moving, ejecting}, "[ PASSED ] ", Hcl::kStatusSuccess, 1, false},
        {"the tape stays in the import slot after the eject",
         {.cartridges = oneTape}, {}, {moving, ejecting,
          "[ WARN   ] After ejecting the tape from the import slot, this tape is still in the slot."},
         "[ PASSED ] ", Hcl::kStatusWarning, 1, false},
        {"every import slot holds a tape",
         {.cartridges = oneTape + "," + InSlot(10, "E01010L8")}, {},
         {"[ ERROR  ] Cannot find an import slot without tape."}, "[ WARN   ] ", Hcl::kStatusWarning, 0, true},
        {"no import slots at all",
         {.importExport = 0, .cartridges = oneTape}, {},
         {"[ ERROR  ] Cannot find an import slot without tape."}, "[ WARN   ] ", Hcl::kStatusWarning, 0, true},
        {"no tape in any storage slot", {}, {},
         {"[ ERROR  ] Cannot find a storage slot with a tape."}, "[ WARN   ] ", Hcl::kStatusWarning, 0, false},
        // The error's own text is the whole message: a line break follows it.
        {"the move is rejected",
         {.cartridges = oneTape}, {SenseFault(kMoveMedium, {0x02, 0x04, 0x03})},
         {moving, "[ ERROR  ] {error}\n"}, "[ WARN   ] ", Hcl::kStatusWarning, 1, true,
         "MANUAL INTERVENTION REQUIRED"},
        // A second tape is put into the storage slot while the robot carries
        // the first one away (a move of 200 s from the start, the other at 100 s).
        {"the storage slot is reported full again after the move",
         {.cartridges = oneTape + "," + InSlot(1001, "E01002L8"),
          .libraryOptions = R"(, "opensImportExportByCommand": true, "operatorTakesExported": true)",
          .changerOptions = R"(, "durations": {"move": 200000})",
          .events = R"({"atMs": 100000, "library": "changer", "move": {"from": 1001, "to": 1000}})"},
         {},
         {moving, "[ WARN   ] After moving the tape to the import slot, the storage slot still has this tape.",
          ejecting},
         "[ PASSED ] ", Hcl::kStatusWarning, 1, true},
        {"the robot reports the move done but nothing moves",
         {.cartridges = oneTape, .libraryOptions = R"(, "ignoresMoves": true)"}, {},
         {moving, "[ WARN   ] After moving the tape to the import slot, the storage slot still has this tape.",
          "[ ERROR  ] After moving the tape to the import slot, the import slot does not have this tape."},
         "[ WARN   ] ", Hcl::kStatusWarning, 1, true},
        {"a changer without OPEN/CLOSE IMPORT/EXPORT ELEMENT",
         {.cartridges = oneTape,
          .libraryOptions = R"(, "opensImportExportByCommand": true)",
          .changerOptions = R"(, "lacks": ["0x1B"])"},
         {}, {moving, ejecting, "[ ERROR  ] {error}\n"}, "[ WARN   ] ", Hcl::kStatusWarning, 1, false,
         "The changer 'STK L700 550V (XYZZY_A)' does not support operation 'Ejecting media'."},
    };
    // Each case calls Start again, which releases the previous devices and clears
    // Hcl::TestResults, so no cartridge, fault or recorded status carries over into the next case.
    for (const EjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.library);
        const std::shared_ptr<Mtx::Changer> changer = Changer();
        for (const Emulator::FaultRule& rule : c.faults) Device("changer").AddFault(rule);
        // Taken before the step, so MovesSince counts only the eject's moves and not any transfer
        // made while starting.
        const std::size_t transfers = host.Transfers().size();
        const std::vector<TestBlock> blocks =
            Blocks(CaptureLines([&] { changerTests->TestEjectFromChanger(kChanger, *changer); }));
        // An assertion, so blocks[0] is never read when the step wrote no block or more than one.
        ASSERT_THAT(Names(blocks), ElementsAre("Ejecting from changer."));
        EXPECT_THAT(blocks[0].lines, ElementsAreArray(ReportLines(c.lines)));
        EXPECT_EQ(blocks[0].result, c.result);
        // Errors of the eject are expected as kStatusWarning in every case; only the first case
        // records success.
        EXPECT_EQ(Recorded(kChanger), c.recorded);
        EXPECT_EQ(MovesSince(transfers), c.moves);
        // This asks the emulated library itself, so a report that claims a move the robot never
        // made still fails here.
        EXPECT_EQ(Full(1000), c.tapeInStorageAfter);
        if (*c.errorText) {
            // The line patterns only require "Error 0x" and what follows the text, so the error's
            // own message is checked here.
            EXPECT_THAT(blocks[0].lines.back(), ::testing::HasSubstr(c.errorText));
        }
    }
}

}  // namespace
}  // namespace ChangerTestsSupport
