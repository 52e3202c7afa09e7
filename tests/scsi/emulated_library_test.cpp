// The emulated library moves cartridges as SMC says, and the drives, the
// import/export door and the scenario's events share one world with it.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/sg_exchange.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Emulator::Condition;
using Emulator::SendCdb;
// Builds a MOVE MEDIUM CDB from a source and a destination element address.
constexpr auto MoveMedium = Emulator::MoveMediumCdb;

// These are the changer's and the first drive's nodes in the library scenarios used here.
constexpr const char* kChanger = "/dev/sg0";
constexpr const char* kDrive0 = "/dev/sg1";
const Bytes kTestUnitReady{0x00, 0, 0, 0, 0, 0};

// Builds a 12-byte EXCHANGE MEDIUM CDB with the transport address zero. The source, first and
// second destinations go big-endian in bytes 4-5, 6-7 and 8-9.
Bytes ExchangeMedium(std::uint16_t source, std::uint16_t first, std::uint16_t second) {
    return {0xA6,
            0,
            0,
            0,
            static_cast<std::uint8_t>(source >> 8),
            static_cast<std::uint8_t>(source),
            static_cast<std::uint8_t>(first >> 8),
            static_cast<std::uint8_t>(first),
            static_cast<std::uint8_t>(second >> 8),
            static_cast<std::uint8_t>(second),
            0,
            0};
}

class EmulatedLibraryTest : public Emulator::EmulatedHostTest {
protected:
    // Each test starts from library A. library and drive0 point into that world and must be
    // fetched again after any other load.
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("library_a.json");
        library = host.FindLibrary("changer");
        drive0 = host.FindDevice("drive0");
    }

    // Library A lacks EXCHANGE MEDIUM; its layout with a changer that has it.
    void LoadLibraryAWithExchange() {
        // Every load builds a new world, so both pointers are fetched again.
        LoadEdited("library_a.json", R"(, "lacks": ["0xA6"])", "");
        library = host.FindLibrary("changer");
        drive0 = host.FindDevice("drive0");
    }

    std::string BarcodeAt(std::uint16_t address) {
        // The address must name an element of the library, as Find's result is dereferenced.
        const auto cartridge = library->CartridgeIn(*library->Find(address));
        return cartridge ? cartridge->barcode : std::string("(empty)");
    }

    // Element descriptor bytes 2 (flags) and 9-11 (medium type, source) from
    // READ ELEMENT STATUS of one element.
    Bytes ElementStatus(std::uint16_t address) {
        // This is READ ELEMENT STATUS with VolTag set and any element type, for one element from
        // address on, with a 0xFFFF allocation length. The first descriptor follows the 8-byte
        // status header and the 8-byte page header at offset 16, so 28 bytes reach its byte 11.
        const auto reply = SendCdb(kChanger,
                                   {0xB8, 0x10, static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address), 0, 1, 0, 0, 0xFF, 0xFF, 0, 0},
                                   0xFFFF);
        EXPECT_EQ(reply.status, 0);
        // A short reply yields an empty result, so the caller's comparison fails instead of
        // reading past the data.
        if (reply.data.size() < 28) return {};
        return {reply.data[16 + 2], reply.data[16 + 9], reply.data[16 + 10], reply.data[16 + 11]};
    }

    std::shared_ptr<Emulator::Library> library;
    std::shared_ptr<Emulator::EmulatedDevice> drive0;
};

TEST_F(EmulatedLibraryTest, MovesAreCheckedBeforeAnythingMoves) {
    LoadLibraryAWithExchange();
    struct Case {
        const char* name;
        Bytes cdb;
        std::uint32_t condition;
    };
    // Conditions read as key, ASC and ASCQ: 0x053B0E source empty, 0x053B0D destination full,
    // 0x052101 invalid element address, 0x052400 invalid field in CDB. Slots 1000 and 1001 are
    // full and 1007 is empty. 999 and 2000 do not exist, and 1 is the transport. One case names
    // slot 1000 as transport in bytes 2-3, and another sets Invert in byte 10.
    const Case cases[] = {
        {"EmptySource", MoveMedium(1007, 1006), 0x053B0E},
        {"FullDestination", MoveMedium(1000, 1001), 0x053B0D},
        {"NoSuchSource", MoveMedium(999, 1007), 0x052101},
        {"NoSuchDestination", MoveMedium(1000, 2000), 0x052101},
        {"TransportIsNoSource", MoveMedium(1, 1007), 0x052101},
        {"TransportAddressNotATransport", {0xA5, 0, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0xEF, 0, 0, 0, 0}, 0x052101},
        {"InvertNotPossible", {0xA5, 0, 0, 0, 0x03, 0xE8, 0x03, 0xEF, 0, 0, 0x01, 0}, 0x052400},
        {"ExchangeFirstDestinationEmpty", ExchangeMedium(1000, 1007, 1007), 0x053B0E},
        {"ExchangeSecondDestinationFull", ExchangeMedium(1000, 1001, 1002), 0x053B0D},
    };
    // After every refused CDB the three slots hold what they did before, so no case moved anything
    // first.
    for (const Case& c : cases) {
        EXPECT_EQ(Condition(SendCdb(kChanger, c.cdb, 0)), c.condition) << c.name;
        EXPECT_EQ(BarcodeAt(1000), "E01001L8") << c.name;
        EXPECT_EQ(BarcodeAt(1001), "E01002L8") << c.name;
        EXPECT_EQ(BarcodeAt(1007), "(empty)") << c.name;
    }
}

TEST_F(EmulatedLibraryTest, AnElementTakesOnlyTheMediaItAccepts) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "changer", "kind": "changer"}, {"name": "drive", "kind": "tape"}],
        "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1}, "storage": {"first": 100, "count": 2},
                       "drives": {"first": 10, "devices": ["drive"], "accepts": ["data", "worm"]}}],
        "cartridges": [{"barcode": "CLN001", "kind": "cleaning", "at": {"library": "changer", "element": 100}}],
        "nodes": [{"path": "/dev/sg0", "device": "changer"}]})",
                               "accepts.json");
    // The drive element accepts data and WORM media, so the cleaning cartridge is refused with
    // 0x053000 (incompatible medium), while a storage slot takes it.
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(100, 10), 0)), 0x053000u);
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(100, 101), 0)), 0u);
}

TEST_F(EmulatedLibraryTest, AMoveIntoADriveLoadsIt) {
    const auto moved = SendCdb(kChanger, MoveMedium(1000, 500), 0);
    ASSERT_EQ(moved.status, 0);
    // The move takes the drive's own Move duration.
    EXPECT_EQ(moved.durationMs, drive0->DurationMs(Emulator::Operation::Move));
    EXPECT_EQ(BarcodeAt(1000), "(empty)");
    ASSERT_NE(drive0->State().medium.cartridge, nullptr);
    EXPECT_EQ(drive0->State().medium.cartridge->barcode, "E01001L8");
    // Full, no ACCESS while threaded, data medium, source is the slot.
    EXPECT_EQ(ElementStatus(500), (Bytes{0x01, 0x81, 0x03, 0xE8}));

    // The drive reports the change first, then that it is becoming ready
    // until its load time is over.
    EXPECT_EQ(Condition(SendCdb(kDrive0, kTestUnitReady, 0)), 0x062800u);
    EXPECT_EQ(Condition(SendCdb(kDrive0, kTestUnitReady, 0)), 0x020401u);
    // The host clock is emulated, so sleeping exactly the load duration is enough for the drive to
    // report ready.
    host.Sleep(drive0->DurationMs(Emulator::Operation::Load));
    EXPECT_EQ(Condition(SendCdb(kDrive0, kTestUnitReady, 0)), 0u);
}

TEST_F(EmulatedLibraryTest, ATapeLeavesADriveOnlyUnloadedWhereTheLibraryRequiresIt) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "changer", "kind": "changer"}, {"name": "drive0", "kind": "tape"}],
        "libraries": [{"changer": "changer", "unloadBeforeMove": true, "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 2},
                       "drives": {"first": 500, "devices": ["drive0"]}}],
        "cartridges": [{"barcode": "E01001L8", "at": {"library": "changer", "element": 1000}}],
        "nodes": [{"path": "/dev/sg0", "device": "changer"}, {"path": "/dev/sg1", "device": "drive0"}]})",
                               "unload_first.json");
    library = host.FindLibrary("changer");
    drive0 = host.FindDevice("drive0");
    const auto extended = SendCdb(kChanger, {0x1A, 0x08, 0x1F, 0x41, 0xFF, 0}, 0xFF);
    ASSERT_EQ(extended.data.size(), 4u + 19u);
    EXPECT_EQ(extended.data[11] & 0x04, 0x04);  // eject before a move from a drive
    // With unloadBeforeMove, a threaded tape cannot leave the drive: the move back is refused with
    // 0x055302 (medium removal prevented) and the cartridge stays.
    ASSERT_EQ(SendCdb(kChanger, MoveMedium(1000, 500), 0).status, 0);
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(500, 1000), 0)), 0x055302u);
    EXPECT_EQ(BarcodeAt(500), "E01001L8");

    drive0->State().medium.threaded = false;  // what an unload does
    ASSERT_EQ(SendCdb(kDrive0, {0x1E, 0, 0, 0, 1, 0}, 0).status, 0x02);  // the load's unit attention
    ASSERT_EQ(SendCdb(kDrive0, {0x1E, 0, 0, 0, 1, 0}, 0).status, 0);      // removal prevented
    // While PREVENT ALLOW MEDIUM REMOVAL (0x1E) with byte 4 = 1 is in force, the move is refused
    // though the tape is unthreaded. Allowing removal (byte 4 = 0) lets it through.
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(500, 1000), 0)), 0x055302u);
    ASSERT_EQ(SendCdb(kDrive0, {0x1E, 0, 0, 0, 0, 0}, 0).status, 0);
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(500, 1000), 0)), 0u);
    EXPECT_EQ(BarcodeAt(1000), "E01001L8");
    EXPECT_EQ(drive0->State().medium.cartridge, nullptr);
}

TEST_F(EmulatedLibraryTest, ALibraryThatUnloadsItselfTakesTheUnloadTime) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "changer", "kind": "changer"},
                    {"name": "drive", "kind": "tape", "durations": {"unload": 9000}}],
        "libraries": [{"changer": "changer", "unloadBeforeMove": false, "transport": {"first": 1, "count": 1},
                       "storage": {"first": 100, "count": 1},
                       "drives": {"first": 10, "devices": ["drive"]}}],
        "cartridges": [{"barcode": "A1", "at": {"library": "changer", "element": 10}}],
        "nodes": [{"path": "/dev/sg0", "device": "changer"}]})",
                               "self_unloading.json");
    // Without unloadBeforeMove the library unloads the drive itself, so the drive's 9000 ms unload
    // is added to the 6000 ms of the move.
    const auto moved = SendCdb(kChanger, MoveMedium(10, 100), 0);
    EXPECT_EQ(moved.status, 0);
    EXPECT_EQ(moved.durationMs, 6000u + 9000u);
    EXPECT_EQ(host.FindLibrary("changer")->CartridgeIn(*host.FindLibrary("changer")->Find(100))->barcode, "A1");
}

TEST_F(EmulatedLibraryTest, ExchangeMovesBothCartridgesAndKeepsTheirSources) {
    LoadLibraryAWithExchange();
    // Slot 1000's cartridge goes to 1001, and 1001's cartridge goes to 1007.
    ASSERT_EQ(SendCdb(kChanger, ExchangeMedium(1000, 1001, 1007), 0).status, 0);
    EXPECT_EQ(BarcodeAt(1000), "(empty)");
    EXPECT_EQ(BarcodeAt(1001), "E01001L8");
    EXPECT_EQ(BarcodeAt(1007), "E01002L8");
    // Byte 2 reads 0x09, full with ACCESS. 0x81 is a valid source with data medium, and each
    // cartridge keeps its source: 1000 (0x03E8) and 1001 (0x03E9).
    EXPECT_EQ(ElementStatus(1001), (Bytes{0x09, 0x81, 0x03, 0xE8}));
    EXPECT_EQ(ElementStatus(1007), (Bytes{0x09, 0x81, 0x03, 0xE9}));
    // A swap of two elements: the second destination is the source.
    ASSERT_EQ(SendCdb(kChanger, ExchangeMedium(1001, 1007, 1001), 0).status, 0);
    EXPECT_EQ(BarcodeAt(1001), "E01002L8");
    EXPECT_EQ(BarcodeAt(1007), "E01001L8");
}

TEST_F(EmulatedLibraryTest, TheOperatorOwnsAnOpenImportExportElement) {
    // OPEN/CLOSE IMPORT/EXPORT ELEMENT takes the element address in bytes 2-3; action 0 opens and
    // 1 closes.
    const Bytes open{0x1B, 0, 0, 10, 0x00, 0};
    const Bytes close{0x1B, 0, 0, 10, 0x01, 0};
    // Address 0 and slot 1000 are not import/export elements, so both give invalid element
    // address.
    EXPECT_EQ(Condition(SendCdb(kChanger, {0x1B, 0, 0, 0, 0x00, 0}, 0)), 0x052101u);
    EXPECT_EQ(Condition(SendCdb(kChanger, {0x1B, 0, 0x03, 0xE8, 0x00, 0}, 0)), 0x052101u);
    ASSERT_EQ(SendCdb(kChanger, open, 0).status, 0);
    EXPECT_EQ(ElementStatus(10)[0] & 0x08, 0);  // no ACCESS for the robot
    // While the element is open the robot may not use it: 0x020403 means not ready, manual
    // intervention required.
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(1000, 10), 0)), 0x020403u);
    ASSERT_EQ(SendCdb(kChanger, close, 0).status, 0);
    // Closing raises the unit attention 0x062801, an import/export element accessed.
    EXPECT_EQ(Condition(SendCdb(kChanger, kTestUnitReady, 0)), 0x062801u);
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(1000, 10), 0)), 0u);
    // Now the robot placed it: ImpExp clear, ACCESS set.
    EXPECT_EQ(ElementStatus(10)[0], 0x39);
}

// What waits in an import/export element when the world starts was put there
// by an operator (ImpExp set); once the robot has put it back, it was not.
TEST_F(EmulatedLibraryTest, AnImportExportElementFullAtTheStartWasFilledByTheOperator) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "changer", "kind": "changer"}],
        "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 1},
                       "importExport": {"first": 10, "count": 2}}],
        "cartridges": [{"barcode": "A1", "at": {"library": "changer", "element": 10}}],
        "nodes": [{"path": "/dev/sg0", "device": "changer"}]})",
                               "operator_placed.json");
    // Flags: 0x01 full, 0x02 ImpExp, 0x08 ACCESS, and 0x3B also sets the enable bits 0x10 and
    // 0x20. Byte 9 is a data medium without the valid-source bit, with no source. The empty
    // element 11 reads 0x3A, with FULL clear.
    EXPECT_EQ(ElementStatus(10), (Bytes{0x3B, 0x01, 0, 0}));
    EXPECT_EQ(ElementStatus(11)[0], 0x3A);
    ASSERT_EQ(Condition(SendCdb(kChanger, MoveMedium(10, 1000), 0)), 0u);
    ASSERT_EQ(Condition(SendCdb(kChanger, MoveMedium(1000, 10), 0)), 0u);
    // After the robot's round trip, ImpExp is cleared: 0x39.
    EXPECT_EQ(ElementStatus(10)[0], 0x39);
}

TEST_F(EmulatedLibraryTest, ScheduledEventsHappenWhenTheClockPassesThem) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "changer", "kind": "changer"}],
        "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1}, "storage": {"first": 100, "count": 2},
                       "importExport": {"first": 10, "count": 1}}],
        "cartridges": [{"barcode": "A1", "at": {"library": "changer", "element": 100}}, {"barcode": "B2"}],
        "nodes": [{"path": "/dev/sg0", "device": "changer"}],
        "events": [{"atMs": 60000, "library": "changer", "move": {"from": 100, "to": 101}},
                   {"atMs": 90000, "library": "changer", "operator": {"element": 10, "action": "insert",
                                                                    "barcode": "B2"}}]})",
                               "events.json");
    library = host.FindLibrary("changer");
    // The move event is due at 60000 ms. At 59999 nothing has happened and TEST UNIT READY is
    // good; one more millisecond runs the move, and the changer reports a change with 0x062800.
    host.Sleep(59999);
    EXPECT_EQ(BarcodeAt(100), "A1");
    EXPECT_EQ(Condition(SendCdb(kChanger, kTestUnitReady, 0)), 0u);
    host.Sleep(1);
    EXPECT_EQ(BarcodeAt(101), "A1");
    EXPECT_EQ(Condition(SendCdb(kChanger, kTestUnitReady, 0)), 0x062800u);
    // The operator's insert at 90000 ms puts B2, which starts in no element, into element 10,
    // reported with 0x062801.
    host.Sleep(30000);
    EXPECT_EQ(BarcodeAt(10), "B2");
    EXPECT_EQ(Condition(SendCdb(kChanger, kTestUnitReady, 0)), 0x062801u);
    EXPECT_EQ(ElementStatus(10)[0], 0x3B);  // full, placed by the operator
}

// A world taken down before its events came goes with them: an event left on
// the old clock would keep the library, its drives and that clock alive, and
// nothing of the old world reaches the next one.
TEST_F(EmulatedLibraryTest, ResetDropsTheEventsStillToCome) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "changer", "kind": "changer"}, {"name": "drive0", "kind": "tape"}],
        "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1}, "storage": {"first": 100, "count": 2},
                       "drives": {"first": 500, "devices": ["drive0"]}}],
        "cartridges": [{"barcode": "A1", "at": {"library": "changer", "element": 100}}],
        "nodes": [{"path": "/dev/sg0", "device": "changer"}],
        "events": [{"atMs": 60000, "library": "changer", "move": {"from": 100, "to": 101}}]})",
                               "events.json");
    // Weak pointers watch the old world without keeping it alive. The fixture's own pointers are
    // dropped too, so only the host and its pending event could hold it.
    const std::weak_ptr<Emulator::Library> oldLibrary = host.FindLibrary("changer");
    const std::weak_ptr<Emulator::EmulatedDevice> oldDrive = host.FindDevice("drive0");
    library.reset();
    drive0.reset();
    // The clock moves but stays short of 60000 ms, so the event is still pending at the reset.
    host.Sleep(1000);
    host.Reset();
    EXPECT_TRUE(oldLibrary.expired());
    EXPECT_TRUE(oldDrive.expired());
}

TEST_F(EmulatedLibraryTest, InitializingTakesTimePerElement) {
    // INITIALIZE ELEMENT STATUS takes 500 ms per element, and library A has 12 elements.
    const auto whole = SendCdb(kChanger, {0x07, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.durationMs, 12u * 500u);
    // The range form (0x37) with RANGE set in byte 1 covers 2 elements from 1000 (bytes 2-3 and
    // 6-7), taking 1000 ms. The clock has advanced by both commands, 14 × 500 ms.
    const auto range = SendCdb(kChanger, {0x37, 0x01, 0x03, 0xE8, 0, 0, 0, 2, 0, 0}, 0);
    EXPECT_EQ(range.status, 0);
    EXPECT_EQ(range.durationMs, 2u * 500u);
    EXPECT_EQ(host.NowMilliseconds(), 14u * 500u);
}

TEST_F(EmulatedLibraryTest, ModePagesDescribeTheLibrary) {
    // This is MODE SENSE(6) with DBD (0x08), page 1Fh, subpage 41h. It returns a 4-byte header and
    // a 19-byte subpage whose length byte reads 0x0F: 15 bytes after its 4-byte head.
    const auto extended = SendCdb(kChanger, {0x1A, 0x08, 0x1F, 0x41, 0xFF, 0}, 0xFF);
    ASSERT_EQ(extended.status, 0);
    ASSERT_EQ(extended.data.size(), 4u + 19u);
    EXPECT_EQ(extended.data[4], 0x5F);  // SPF and page 1Fh
    EXPECT_EQ(extended.data[5], 0x41);
    EXPECT_EQ(extended.data[7], 0x0F);
    EXPECT_EQ(extended.data[11] & 0x04, 0x00);  // the library unloads a drive itself before a move
    // All pages and subpages: 1Dh, 1Eh, 1Fh and 1Fh/41h; all pages alone leave the subpage out.
    EXPECT_EQ(SendCdb(kChanger, {0x1A, 0x08, 0x3F, 0xFF, 0xFF, 0}, 0xFF).data.size(), 4u + 20 + 4 + 20 + 19);
    EXPECT_EQ(SendCdb(kChanger, {0x1A, 0x08, 0x3F, 0x00, 0xFF, 0}, 0xFF).data.size(), 4u + 20 + 4 + 20);
    // Page 1Dh has no subpage 41h, so asking for it is an invalid field in CDB.
    EXPECT_EQ(Condition(SendCdb(kChanger, {0x1A, 0x08, 0x1D, 0x41, 0xFF, 0}, 0xFF)), 0x052400u);
    // A changer has no block descriptor, even when one is allowed.
    EXPECT_EQ(SendCdb(kChanger, {0x1A, 0x00, 0x1D, 0x00, 0xFF, 0}, 0xFF).data[3], 0);
}

// The device capabilities page claims exchanges (and the extended page a true
// exchange) only where the changer has EXCHANGE MEDIUM.
TEST_F(EmulatedLibraryTest, OnlyAChangerWithExchangeMediumClaimsExchanges) {
    // Each pass loads a changer with two slots, with or without EXCHANGE MEDIUM.
    for (const bool exchanges : {true, false}) {
        Emulator::LoadScenarioText(host, std::string(R"({
            "devices": [{"name": "changer", "kind": "changer")") +
                                            (exchanges ? "" : R"(, "lacks": ["0xA6"])") + R"(}],
            "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 2}}],
            "nodes": [{"path": "/dev/sg0", "device": "changer"}]})",
                                   "exchanges.json");
        const auto capabilities = SendCdb(kChanger, {0x1A, 0x08, 0x1F, 0x00, 0xFF, 0}, 0xFF);
        ASSERT_EQ(capabilities.data.size(), 4u + 20u) << exchanges;
        // Bytes 4-7 of page 1Fh (moves) read 0x0E in both passes. Bytes 12-15 (exchanges) and bit
        // 2 of the extended page's byte 6 are set only with EXCHANGE MEDIUM.
        EXPECT_EQ(Bytes(capabilities.data.begin() + 4 + 4, capabilities.data.begin() + 4 + 8), Bytes(4, 0x0E));
        EXPECT_EQ(Bytes(capabilities.data.begin() + 4 + 12, capabilities.data.begin() + 4 + 16),
                  Bytes(4, exchanges ? 0x0E : 0x00))
            << exchanges;
        const auto extended = SendCdb(kChanger, {0x1A, 0x08, 0x1F, 0x41, 0xFF, 0}, 0xFF);
        ASSERT_EQ(extended.data.size(), 4u + 19u) << exchanges;
        EXPECT_EQ(extended.data[4 + 6] & 0x04, exchanges ? 0x04 : 0x00) << exchanges;
    }
}

}  // namespace
