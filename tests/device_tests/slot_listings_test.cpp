// "Inventory" against the emulated library: what each slot kind lists, the
// warnings about what a backup application would stumble over, and the
// failures that make mounting impossible.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changer_checks_fixture.h"

namespace ChangerTestsSupport {
namespace {

using ::testing::ElementsAreArray;

class SlotListingsTest : public ChangerTestsTest {
protected:
    // Holds the changer in a local for the whole capture, so the reference passed to TestInventory
    // stays valid while the test writes its lines.
    std::vector<std::string> RunInventory() {
        const std::shared_ptr<Mtx::Changer> changer = Changer();
        return CaptureLines([&] { changerTests->TestInventory(kChanger, *changer); });
    }
};

TEST_F(SlotListingsTest, ListsTheCapturedLibraryAsItStands) {
    Start("library_a.json");
    std::vector<std::string> expected = {"", "[ TEST   ] Inventory", "[ INFO   ]   Storage slots:"};
    // Builds the six data slots 1000 to 1005 of the captured library. For slot = 2 it adds "Slot
    // 1002" and barcode 'E01003L8'. The barcode is built by appending slot + 1 as text, so this
    // pattern only holds while that number is a single digit.
    for (int slot = 0; slot < 6; ++slot) {
        expected.push_back("[ INFO   ]     Slot " + std::to_string(1000 + slot));
        expected.push_back("[ INFO   ]       Barcode: 'E0100" + std::to_string(slot + 1) + "L8'");
        expected.push_back("[ INFO   ]       Media type: 'data'");
    }
    // After the data tapes: a cleaning tape in slot 1006, then an empty slot 1007, one empty
    // import slot 10 and two empty drive slots 500 and 501. The listing goes storage, import,
    // drive, and each heading comes before its slots.
    expected.insert(expected.end(), {
        "[ INFO   ]     Slot 1006",
        "[ INFO   ]       Barcode: 'CLN101L8'",
        "[ INFO   ]       Media type: 'cleaning'",
        "[ INFO   ]     Slot 1007: empty",
        "[ INFO   ]   Import slots:",
        "[ INFO   ]     Slot 10: empty",
        "[ INFO   ]   Drive slots:",
        "[ INFO   ]     Slot 500: empty",
        "[ INFO   ]     Slot 501: empty",
        "[ PASSED ] ",
    });
    // ElementsAreArray compares line by line and in order, so a missing, extra or reordered line
    // fails the test, including the leading blank line.
    EXPECT_THAT(RunInventory(), ElementsAreArray(expected));
    EXPECT_EQ(Recorded(kChanger), Hcl::kStatusSuccess);
}

// One row of the table: the name reported by SCOPED_TRACE, the emulated library to start, the
// exact lines expected, and the status expected under kChanger.
struct InventoryCase {
    const char* name;
    SmallLibrary library;
    std::vector<std::string> lines;
    std::int32_t recorded;
};

TEST_F(SlotListingsTest, ListingsWarningsAndFailures) {
    // A data tape in drive slot 500, shared by the full-library case, the case with unidentified
    // drives and the case without storage slots.
    const std::string driveTape = InSlot(500, "E01009L8");
    // The warning is printed again after every slot whose type is not reported. It is not printed
    // once per listing, so it appears four times in the second case.
    const std::string kUnreported =
        "[ WARN   ]       Changer does not return the media type. Issues may occur with distinguishing WORM and "
        "cleaning tapes from data tapes.";
    // Statuses follow the worst line. Info-only listings record success. Any WARN line (unreported
    // type, no import slots, empty drive serial) records a warning but still ends in PASSED. A
    // missing storage or drive slot records an error, ends in FAILED, and stops the listing where
    // the error is found.
    const InventoryCase cases[] = {
        {"every slot kind full, each medium kind named",
         {.cartridges = InSlot(1000, "E01001L8") + "," + InSlot(1001, "CLN001L8", "cleaning") + "," +
                        InSlot(1002, "W01003L8", "worm") + "," + InSlot(1003, "D01004L8", "diagnostic") + "," +
                        InSlot(10, "E01010L8") + "," + driveTape},
         {"", "[ TEST   ] Inventory", "[ INFO   ]   Storage slots:",
          "[ INFO   ]     Slot 1000", "[ INFO   ]       Barcode: 'E01001L8'", "[ INFO   ]       Media type: 'data'",
          "[ INFO   ]     Slot 1001", "[ INFO   ]       Barcode: 'CLN001L8'",
          "[ INFO   ]       Media type: 'cleaning'",
          "[ INFO   ]     Slot 1002", "[ INFO   ]       Barcode: 'W01003L8'", "[ INFO   ]       Media type: 'WORM'",
          "[ INFO   ]     Slot 1003", "[ INFO   ]       Barcode: 'D01004L8'",
          "[ INFO   ]       Media type: 'diagnostic'",
          "[ INFO   ]   Import slots:",
          "[ INFO   ]     Slot 10", "[ INFO   ]       Barcode: 'E01010L8'", "[ INFO   ]       Media type: 'data'",
          "[ INFO   ]   Drive slots:",
          "[ INFO   ]     Slot 500", "[ INFO   ]       Barcode: 'E01009L8'", "[ INFO   ]       Media type: 'data'",
          "[ INFO   ]     Assigned with tape drive: 'XYZZY_A1'", "[ PASSED ] "},
         Hcl::kStatusSuccess},
        {"medium types the changer does not report, in storage and import/export slots",
         {.cartridges = InSlot(1000, "U01001L8", "data", Reported(0)) + "," +
                        InSlot(1001, "U01002L8", "data", Reported(6)) + "," +
                        InSlot(1002, "U01003L8", "data", Reported(7)) + "," +
                        InSlot(10, "U01010L8", "data", Reported(0))},
         {"", "[ TEST   ] Inventory", "[ INFO   ]   Storage slots:",
          "[ INFO   ]     Slot 1000", "[ INFO   ]       Barcode: 'U01001L8'",
          "[ INFO   ]       Media type: 'unspecified'", kUnreported,
          "[ INFO   ]     Slot 1001", "[ INFO   ]       Barcode: 'U01002L8'", "[ INFO   ]       Media type: 'unknown'",
          kUnreported,
          "[ INFO   ]     Slot 1002", "[ INFO   ]       Barcode: 'U01003L8'", "[ INFO   ]       Media type: 'unknown'",
          kUnreported,
          "[ INFO   ]     Slot 1003: empty", "[ INFO   ]   Import slots:",
          "[ INFO   ]     Slot 10", "[ INFO   ]       Barcode: 'U01010L8'",
          "[ INFO   ]       Media type: 'unspecified'", kUnreported,
          "[ INFO   ]   Drive slots:", "[ INFO   ]     Slot 500: empty", "[ PASSED ] "},
         Hcl::kStatusWarning},
        {"a tape without barcode",
         {.storage = 1, .cartridges = R"({"at": {"library": "changer", "element": 1000}})"},
         {"", "[ TEST   ] Inventory", "[ INFO   ]   Storage slots:", "[ INFO   ]     Slot 1000",
          "[ INFO   ]       Barcode: ''", "[ INFO   ]       Media type: 'data'", "[ INFO   ]   Import slots:",
          "[ INFO   ]     Slot 10: empty", "[ INFO   ]   Drive slots:", "[ INFO   ]     Slot 500: empty",
          "[ PASSED ] "},
         Hcl::kStatusSuccess},
        {"no import/export slots: a warning, and the drive slots still listed",
         {.storage = 1, .importExport = 0},
         {"", "[ TEST   ] Inventory", "[ INFO   ]   Storage slots:", "[ INFO   ]     Slot 1000: empty",
          "[ WARN   ] Changer has no import slots.", "[ INFO   ]   Drive slots:", "[ INFO   ]     Slot 500: empty",
          "[ PASSED ] "},
         Hcl::kStatusWarning},
        {"a drive in a library that does not identify its drives",
         {.storage = 1, .cartridges = driveTape, .libraryOptions = R"(, "reportsDriveIdentifiers": false)"},
         {"", "[ TEST   ] Inventory", "[ INFO   ]   Storage slots:", "[ INFO   ]     Slot 1000: empty",
          "[ INFO   ]   Import slots:", "[ INFO   ]     Slot 10: empty", "[ INFO   ]   Drive slots:",
          "[ INFO   ]     Slot 500", "[ INFO   ]       Barcode: 'E01009L8'", "[ INFO   ]       Media type: 'data'",
          "[ INFO   ]     Assigned with tape drive: ''", "[ WARN   ]     Serial number at drive slot is empty.",
          "[ PASSED ] "},
         Hcl::kStatusWarning},
        {"no storage slots: nothing else is listed",
         {.storage = 0, .cartridges = driveTape},
         {"", "[ TEST   ] Inventory",
          "[ ERROR  ] Changer has no storage slots. It is not possible to mount tapes.", "[ FAILED ] "},
         Hcl::kStatusError},
        {"no drive slots",
         {.storage = 1, .drives = 0},
         {"", "[ TEST   ] Inventory", "[ INFO   ]   Storage slots:", "[ INFO   ]     Slot 1000: empty",
          "[ INFO   ]   Import slots:", "[ INFO   ]     Slot 10: empty",
          "[ ERROR  ] Changer has no drive slots. It is not possible to mount tapes.", "[ FAILED ] "},
         Hcl::kStatusError},
    };
    // Start is called in every iteration, so each case lists only its own library.
    for (const InventoryCase& c : cases) {
        // Marks any failed expectation with the case name, since all cases share the same two
        // assertions.
        SCOPED_TRACE(c.name);
        Start(c.library);
        EXPECT_THAT(RunInventory(), ElementsAreArray(c.lines));
        EXPECT_EQ(Recorded(kChanger), c.recorded);
    }
}

TEST_F(SlotListingsTest, AnElementStatusThatCannotBeReadFailsTheTest) {
    // One tape in slot 1000, so that a successful read would have listed it under the storage
    // heading.
    Start(SmallLibrary{.cartridges = InSlot(1000, "E01001L8")});
    // The changer is obtained before the fault is added, so that fetching it is not subject to the
    // fault.
    const std::shared_ptr<Mtx::Changer> changer = Changer();
    // Every READ ELEMENT STATUS from now on is refused.
    Device("changer").AddFault(SenseFault(0xB8, {0x04, 0x15, 0x01}, 0, 0));
    // Calls TestInventory directly with the changer obtained above, instead of RunInventory, which
    // would fetch the changer again after the fault is in place.
    const std::vector<std::string> lines = CaptureLines([&] { changerTests->TestInventory(kChanger, *changer); });
    // The error's text may take several lines; nothing of the slot is listed.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], "[ INFO   ]   Storage slots:");
    EXPECT_TRUE(lines[3].starts_with("[ ERROR  ] ")) << lines[3];
    EXPECT_EQ(lines.back(), "[ FAILED ] ");
    EXPECT_EQ(Recorded(kChanger), Hcl::kStatusError);
}

}  // namespace
}  // namespace ChangerTestsSupport
