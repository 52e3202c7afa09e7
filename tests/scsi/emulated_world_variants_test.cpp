// Device and library variants a scenario can switch on: they answer as such
// devices do, and the default stays the well-behaved device.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

#include "core/linex/device_node.h"
#include "emulator/emulator_fixture.h"
#include "emulator/sg_exchange.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Emulator::Condition;
using Emulator::SendCdb;
// Builds a MOVE MEDIUM CDB from source and destination element addresses.
constexpr auto MoveMedium = Emulator::MoveMediumCdb;

constexpr const char* kChanger = "/dev/sg0";
constexpr const char* kDrive = "/dev/sg1";
const Bytes kTestUnitReady{0x00, 0, 0, 0, 0, 0};
// Element addresses as LoadWorld's scenario lays them out: drives from 500, storage from 1000
// (1000 holds the cartridge), import/export from 10.
constexpr std::uint16_t kDriveElement = 500;
constexpr std::uint16_t kFullSlot = 1000;
constexpr std::uint16_t kFreeSlot = 1001;
constexpr std::uint16_t kImportExport = 10;

class EmulatedWorldVariantsTest : public Emulator::EmulatedHostTest {
protected:
    // One changer with a drive, two storage slots (the first full) and an
    // import/export slot; `libraryOptions` and `driveOptions` are JSON members
    // added to the library and the drive.
    void LoadWorld(const std::string& libraryOptions, const std::string& driveOptions = "",
                   const std::string& cartridgeOptions = "") {
        // The option strings are spliced in before each object's closing brace, so a non-empty one
        // must start with a comma.
        Emulator::LoadScenarioText(host, R"({
            "devices": [{"name": "changer", "kind": "changer"},
                        {"name": "drive", "kind": "tape", "serial": "DRV001")" +
                                             driveOptions + R"(}],
            "libraries": [{"changer": "changer", "unloadBeforeMove": false)" +
                                             libraryOptions + R"(,
                           "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 2}, "importExport": {"first": 10, "count": 1},
                           "drives": {"first": 500, "devices": ["drive"]}}],
            "cartridges": [{"barcode": "E01001L8", "at": {"library": "changer", "element": 1000})" +
                                             cartridgeOptions + R"(}],
            "nodes": [{"path": "/dev/sg0", "device": "changer"}, {"path": "/dev/sg1", "device": "drive"}]})",
                                   "variants.json");
        // Replaced on each LoadWorld, so tests that loop over cases see the current world's
        // library.
        library = host.FindLibrary("changer");
    }

    // Dereferences Find's result, so the address must exist in the loaded library.
    bool Full(std::uint16_t address) { return library->Full(*library->Find(address)); }

    // Sends commands until one is not a unit attention; returns its reply.
    Emulator::SgExchange PastAttentions(const char* node, const Bytes& cdb, std::uint32_t dataIn) {
        // Eight tries bound the loop; a reply returns as soon as it is GOOD, carries fewer than
        // three sense bytes, or has a key other than 6.
        for (int attempt = 0; attempt < 8; ++attempt) {
            auto reply = SendCdb(node, cdb, dataIn);
            if (reply.status == 0 || reply.sense.size() < 3 || (reply.sense[2] & 0x0F) != 0x06) return reply;
        }
        // Reports a failure and returns an empty exchange once eight replies in a row were unit
        // attentions.
        ADD_FAILURE() << "unit attentions do not end";
        return {};
    }

    std::shared_ptr<Emulator::Library> library;
};

TEST_F(EmulatedWorldVariantsTest, TransfersTakeTheDrivesStreamingTimeWithTheRemainderCarried) {
    struct Case {
        const char* name;
        const char* driveOptions;
        std::uint32_t bytes;
        std::vector<std::uint32_t> writeMs;  // one WRITE(6) of `bytes` per entry
        std::uint64_t rate;
    };
    // CarriedThirds: 1000 bytes at 3000 B/s is 333.33 ms, and cumulative floors 333, 666, 1000,
    // 1333 give 333, 333, 334, 333. DefaultRate: 1 MiB at 256 MiB/s is 3.90625 ms, cumulative
    // floors 3, 7, 11, 15 give 3, 4, 4, 4.
    const Case cases[] = {
        // 1000 bytes at 3000 B/s: a third of a second each, the thirds add up.
        {"CarriedThirds", R"(, "dataRate": 3000)", 1000, {333, 333, 334, 333}, 3000},
        // 1 MiB at the default 256 MiB/s: 3.90625 ms each.
        {"DefaultRate", "", 1048576, {3, 4, 4, 4}, 256u << 20},
    };
    for (const Case& c : cases) {
        LoadWorld("", c.driveOptions);
        // Loads the full slot's cartridge into the drive; the minute advanced next covers the move
        // and the load.
        ASSERT_EQ(Condition(PastAttentions(kChanger, MoveMedium(kFullSlot, kDriveElement), 0)), 0u) << c.name;
        host.Clock().Advance(60000);
        ASSERT_EQ(Condition(PastAttentions(kDrive, kTestUnitReady, 0)), 0u) << c.name;
        const Bytes block(c.bytes, 0x5A);
        // WRITE(6) with the fixed bit clear: one variable block whose byte count is the 24-bit
        // length in bytes 2-4.
        const Bytes write{0x0A, 0, static_cast<std::uint8_t>(c.bytes >> 16), static_cast<std::uint8_t>(c.bytes >> 8),
                          static_cast<std::uint8_t>(c.bytes), 0};
        for (std::uint32_t expected : c.writeMs) {
            const auto reply = SendCdb(kDrive, write, 0, block);
            EXPECT_EQ(Condition(reply), 0u) << c.name;
            EXPECT_EQ(reply.durationMs, expected) << c.name;
        }
        // Reading the blocks back streams at the same rate, the remainder
        // left by the writes carried on.
        ASSERT_EQ(Condition(SendCdb(kDrive, {0x01, 0, 0, 0, 0, 0}, 0)), 0u) << c.name;
        std::uint32_t readMs = 0;
        const Bytes read{0x08, 0, static_cast<std::uint8_t>(c.bytes >> 16), static_cast<std::uint8_t>(c.bytes >> 8),
                         static_cast<std::uint8_t>(c.bytes), 0};
        for (std::size_t i = 0; i < c.writeMs.size(); ++i) readMs += SendCdb(kDrive, read, c.bytes).durationMs;
        std::uint64_t writtenMs = 0;
        for (std::uint32_t ms : c.writeMs) writtenMs += ms;
        // Total time for all writes and reads, floored once: CarriedThirds gives
        // 2*4*1000*1000/3000 = 2666, so the reads must take 2666 - 1333 = 1333 ms.
        const std::uint64_t bothWays = 2ull * c.writeMs.size() * c.bytes * 1000 / c.rate;
        EXPECT_EQ(readMs, bothWays - writtenMs) << c.name;
    }
}

TEST_F(EmulatedWorldVariantsTest, ADriveWithoutAutomaticLoadWaitsForLoad) {
    for (const bool autoLoad : {true, false}) {
        // autoLoad false is added to the drive object; the default loads the tape when the changer
        // puts it in.
        LoadWorld("", autoLoad ? "" : R"(, "autoLoad": false)");
        ASSERT_EQ(Condition(PastAttentions(kChanger, MoveMedium(kFullSlot, kDriveElement), 0)), 0u);
        host.Clock().Advance(60000);
        // The changer side sees the cartridge in the drive either way.
        EXPECT_TRUE(Full(kDriveElement));
        // No medium in the tape path until LOAD threads it.
        EXPECT_EQ(Condition(PastAttentions(kDrive, kTestUnitReady, 0)), autoLoad ? 0u : 0x023A00u) << autoLoad;
        // LOAD UNLOAD with the load bit (byte 4 bit 0) set; it succeeds whether or not the tape
        // was already loaded.
        EXPECT_EQ(Condition(PastAttentions(kDrive, {0x1B, 0, 0, 0, 0x01, 0}, 0)), 0u) << autoLoad;
        EXPECT_EQ(Condition(PastAttentions(kDrive, kTestUnitReady, 0)), 0u) << autoLoad;
    }
}

TEST_F(EmulatedWorldVariantsTest, DriveIdentificationAsTheLibraryReportsIt) {
    struct Case {
        const char* options;
        std::uint8_t identifierLength;  // T10 vendor ID designator: 8 vendor + 16 product + serial
        bool serial;
    };
    // 24 + 6 counts the six characters of the drive's serial "DRV001"; without serials only vendor
    // and product remain; without identifiers the length is 0.
    const Case cases[] = {
        {"", 24 + 6, true},
        {R"(, "reportsDriveSerials": false)", 24, false},
        {R"(, "reportsDriveIdentifiers": false)", 0, false},
    };
    for (const Case& c : cases) {
        LoadWorld(c.options);
        // READ ELEMENT STATUS of the data transfer element with DVCID.
        const auto reply = PastAttentions(kChanger, {0xB8, 0x04, 0x01, 0xF4, 0, 1, 0x01, 0, 0x04, 0, 0, 0}, 1024);
        ASSERT_EQ(Condition(reply), 0u) << c.options;
        ASSERT_GE(reply.data.size(), 32u) << c.options;
        // 16 skips the 8-byte element status header and the 8-byte page header; descriptor byte 15
        // holds the identifier length, and the identifier starts at byte 16, data offset 32.
        EXPECT_EQ(reply.data[16 + 15], c.identifierLength) << c.options;
        const std::string identifier(reply.data.begin() + 32, reply.data.end());
        EXPECT_EQ(identifier.find("DRV001") != std::string::npos, c.serial) << c.options;
    }
}

TEST_F(EmulatedWorldVariantsTest, AReportedMediumTypeOverridesTheKind) {
    struct Case {
        const char* options;
        std::uint8_t code;
    };
    // The kind gives 1 or 2 by default; an explicit mediumType wins, even over worm.
    const Case cases[] = {{"", 1}, {R"(, "kind": "cleaning")", 2}, {R"(, "mediumType": 0)", 0},
                          {R"(, "mediumType": 6)", 6}, {R"(, "kind": "worm", "mediumType": 7)", 7}};
    for (const Case& c : cases) {
        LoadWorld("", "", c.options);
        // READ ELEMENT STATUS of the full storage slot: descriptor byte 9.
        const auto reply = PastAttentions(kChanger, {0xB8, 0x02, 0x03, 0xE8, 0, 1, 0, 0, 0x04, 0, 0, 0}, 1024);
        ASSERT_EQ(Condition(reply), 0u) << c.options;
        ASSERT_GE(reply.data.size(), 28u) << c.options;
        EXPECT_EQ(reply.data[16 + 9] & 0x07, c.code) << c.options;
    }
}

TEST_F(EmulatedWorldVariantsTest, ALibraryThatIgnoresMovesReportsThemDone) {
    // The move is answered GOOD but the cartridge stays where it was.
    LoadWorld(R"(, "ignoresMoves": true)");
    EXPECT_EQ(Condition(PastAttentions(kChanger, MoveMedium(kFullSlot, kFreeSlot), 0)), 0u);
    EXPECT_TRUE(Full(kFullSlot));
    EXPECT_FALSE(Full(kFreeSlot));
    // The checks before a move still apply.
    EXPECT_EQ(Condition(SendCdb(kChanger, MoveMedium(kFreeSlot, kFullSlot), 0)), 0x053B0Eu);
}

TEST_F(EmulatedWorldVariantsTest, OpeningTheImportExportElementByCommand) {
    struct Case {
        const char* name;
        const char* options;
        std::uint8_t capabilities;  // extended device capabilities byte 4
        bool emptiedByOperator;
    };
    // Only opensImportExportByCommand sets 0x02 in the capabilities byte; 0x01 is set in all three
    // cases.
    const Case cases[] = {
        {"NoOperator", R"(, "opensImportExportByCommand": true)", 0x03, false},
        {"OperatorTakesIt", R"(, "opensImportExportByCommand": true, "operatorTakesExported": true)", 0x03, true},
        {"DefaultNeedsNoOpening", "", 0x01, false},
    };
    for (const Case& c : cases) {
        LoadWorld(c.options);
        // MODE SENSE(6) of page 1Fh subpage 41h, no block descriptors.
        const auto page = PastAttentions(kChanger, {0x1A, 0x08, 0x1F, 0x41, 0xFF, 0}, 0xFF);
        ASSERT_EQ(Condition(page), 0u) << c.name;
        ASSERT_GE(page.data.size(), 4u + 5u) << c.name;
        EXPECT_EQ(page.data[4 + 4], c.capabilities) << c.name;

        ASSERT_EQ(Condition(PastAttentions(kChanger, MoveMedium(kFullSlot, kImportExport), 0)), 0u) << c.name;
        // Opcode 1Bh to the changer with element 10 in bytes 2-3 and byte 4 zero; GOOD in every
        // case, including the default.
        const auto open = SendCdb(kChanger, {0x1B, 0, 0, kImportExport, 0x00, 0}, 0);
        EXPECT_EQ(Condition(open), 0u) << c.name;
        // The element stays full unless the scenario has the operator take what was exported.
        EXPECT_EQ(Full(kImportExport), !c.emptiedByOperator) << c.name;
        // The operator's hand in the element is reported to the host.
        const auto next = SendCdb(kChanger, kTestUnitReady, 0);
        // 06h/28h/01h reports the operator's access as a unit attention on the changer's next
        // command.
        EXPECT_EQ(Condition(next), c.emptiedByOperator ? 0x062801u : 0u) << c.name;
    }
}

TEST_F(EmulatedWorldVariantsTest, RequestSenseNamesTheTapeOperationInProgress) {
    struct Case {
        const char* name;
        Bytes cdb;
        std::uint32_t polled;
    };
    // Erase and rewind report key 0 with ASC 00h and ASCQ 18h or 1Ah; an unload reports not ready
    // 04h/07h.
    const Case cases[] = {
        {"LongEraseImmediate", {0x19, 0x03, 0, 0, 0, 0}, 0x000018},
        {"RewindImmediate", {0x01, 0x01, 0, 0, 0, 0}, 0x00001A},
        {"UnloadImmediate", {0x1B, 0x01, 0, 0, 0, 0}, 0x020407},
    };
    for (const Case& c : cases) {
        LoadWorld("");
        ASSERT_EQ(Condition(PastAttentions(kChanger, MoveMedium(kFullSlot, kDriveElement), 0)), 0u) << c.name;
        host.Clock().Advance(60000);
        ASSERT_EQ(Condition(PastAttentions(kDrive, kTestUnitReady, 0)), 0u) << c.name;
        // Something written, so that a rewind has a way to go.
        ASSERT_EQ(Condition(SendCdb(kDrive, {0x0A, 0, 0, 0x02, 0, 0}, 0, Bytes(512, 1))), 0u) << c.name;
        // IMMED returns GOOD at once while the operation keeps running.
        ASSERT_EQ(Condition(SendCdb(kDrive, c.cdb, 0)), 0u) << c.name;
        // 500 of the operation's time passed, so progress is past zero when polled.
        host.Clock().Advance(500);
        const auto sense = SendCdb(kDrive, {0x03, 0, 0, 0, 252, 0}, 252);
        ASSERT_EQ(Condition(sense), 0u) << c.name;
        ASSERT_GE(sense.data.size(), 18u) << c.name;
        // Same packing as Condition, but read from REQUEST SENSE data, since the command itself
        // returned GOOD.
        EXPECT_EQ(static_cast<std::uint32_t>((sense.data[2] & 0x0F) << 16 | sense.data[12] << 8 | sense.data[13]),
                  c.polled)
            << c.name;
        // Progress is reported, past its start.
        EXPECT_EQ(sense.data[15] & 0x80, 0x80) << c.name;
        EXPECT_GT(sense.data[16] << 8 | sense.data[17], 0) << c.name;
        // Other commands are still refused while it runs.
        EXPECT_EQ(Condition(SendCdb(kDrive, kTestUnitReady, 0)), 0x020407u) << c.name;
    }
}

TEST_F(EmulatedWorldVariantsTest, ChangedDataInvertsTheChosenByteOfTheBlock) {
    struct Case {
        const char* byte;  // the fault's "byte" member, or none
        std::size_t inverted;
    };
    // The byte member counts from the start when non-negative and from the block's end when
    // negative: -1 is 511, -512 is 0; without it, byte 0 changes.
    const Case cases[] = {{"", 0}, {R"(, "byte": 5)", 5}, {R"(, "byte": -1)", 511}, {R"(, "byte": -512)", 0}};
    for (const Case& c : cases) {
        // A drive without a changer, with the changedData fault on block 1 (the second block
        // written).
        Emulator::LoadScenarioText(host, std::string(R"({
            "devices": [{"name": "drive", "kind": "tape"}],
            "nodes": [{"path": "/dev/sg1", "device": "drive"}],
            "tapeFaults": [{"device": "drive", "kind": "changedData", "block": 1)") + c.byte + "}]}",
                                   "changed.json");
        const Bytes write{0x0A, 0, 0, 0x02, 0x00, 0};
        // Two 512-byte variable blocks of 0x11.
        for (int block = 0; block < 2; ++block) ASSERT_EQ(Condition(SendCdb(kDrive, write, 0, Bytes(512, 0x11))), 0u);
        ASSERT_EQ(Condition(SendCdb(kDrive, {0x01, 0, 0, 0, 0, 0}, 0)), 0u);
        const Bytes read{0x08, 0, 0, 0x02, 0x00, 0};
        // Block 0 reads back intact.
        EXPECT_EQ(SendCdb(kDrive, read, 512).data, Bytes(512, 0x11)) << c.byte;
        Bytes expected(512, 0x11);
        // 0x11 inverted is 0xEE.
        expected[c.inverted] = 0xEE;
        EXPECT_EQ(SendCdb(kDrive, read, 512).data, expected) << c.byte;
    }
}

TEST_F(EmulatedWorldVariantsTest, CommandTimeoutsAsTheScenarioGivesThem) {
    struct Case {
        const char* options;
        std::uint32_t nominal;
        std::uint32_t recommended;
    };
    // 600 and 86400 are what ERASE reports when the scenario gives no commandTimeouts.
    const Case cases[] = {{"", 600, 86400},
                          {R"(, "commandTimeouts": {"0x19": {"nominal": 900, "recommended": 172800}})", 900, 172800}};
    for (const Case& c : cases) {
        LoadWorld("", c.options);
        // REPORT SUPPORTED OPERATION CODES of ERASE alone, with its timeouts descriptor.
        const auto reply = PastAttentions(kDrive, {0xA3, 0x0C, 0x81, 0x19, 0, 0, 0, 0, 0x01, 0, 0, 0}, 256);
        ASSERT_EQ(Condition(reply), 0u) << c.options;
        // 4-byte header, 6 bytes of usage data for a 6-byte CDB, then the 12-byte timeouts
        // descriptor.
        ASSERT_GE(reply.data.size(), 4u + 6u + 12u) << c.options;
        // The timeouts descriptor ends with the nominal and recommended timeouts, 4 bytes each,
        // big-endian, so both sit in the reply's last 8 bytes.
        const std::size_t at = reply.data.size() - 8;
        const auto word = [&](std::size_t i) {
            return static_cast<std::uint32_t>(reply.data[i] << 24 | reply.data[i + 1] << 16 | reply.data[i + 2] << 8 |
                                              reply.data[i + 3]);
        };
        EXPECT_EQ(word(at), c.nominal) << c.options;
        EXPECT_EQ(word(at + 4), c.recommended) << c.options;
    }
}

TEST_F(EmulatedWorldVariantsTest, AWriteProtectedTapeOpensForWritingOnlyWithoutWaiting) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "drive", "kind": "tape", "medium": false}],
        "cartridges": [{"barcode": "WP0001L8", "writeProtected": true, "at": {"drive": "drive"}}],
        "nodes": [{"path": "/dev/nst0", "device": "drive"}]})",
                               "protected.json");
    // The tape driver refuses a waiting open for writing; a non-blocking one
    // succeeds (the SCSI layer's pass-through), and writing then fails.
    EXPECT_EQ(Linex::DeviceNode::Open("/dev/nst0", O_RDWR), -1);
    // errno is read right after the failed Open, before any call that could change it.
    EXPECT_EQ(errno, EROFS);
    const int descriptor = Linex::DeviceNode::Open("/dev/nst0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(descriptor, 0);
    const Bytes block(512, 0x22);
    // The descriptor opens, but a write to protected media still fails.
    EXPECT_LT(Linex::DeviceNode::Write(descriptor, block.data(), block.size()), 0);
    EXPECT_EQ(Linex::DeviceNode::Close(descriptor), 0);
}

TEST_F(EmulatedWorldVariantsTest, ACartridgeWithoutAuxiliaryMemory) {
    for (const bool mam : {true, false}) {
        LoadWorld("", "", mam ? "" : R"(, "mam": false)");
        ASSERT_EQ(Condition(PastAttentions(kChanger, MoveMedium(kFullSlot, kDriveElement), 0)), 0u);
        host.Clock().Advance(60000);
        // READ ATTRIBUTE, attribute values from 0.
        const auto reply = PastAttentions(kDrive, {0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, 4096);
        // Without auxiliary memory the drive answers with key 3 and ASC/ASCQ 04h/10h.
        EXPECT_EQ(Condition(reply), mam ? 0u : 0x030410u) << mam;
    }
}

// A drive with a cleaning cartridge is never ready (it cleans, then waits to
// be emptied), so the tape driver cannot open it.
TEST_F(EmulatedWorldVariantsTest, ACleaningCartridgeKeepsTheDriveNotReady) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "drive", "kind": "tape", "medium": false}],
        "cartridges": [{"barcode": "CLN001L1", "kind": "cleaning", "at": {"drive": "drive"}}],
        "nodes": [{"path": "/dev/sg1", "device": "drive"}, {"path": "/dev/nst0", "device": "drive"}]})",
                               "cleaning.json");
    // Asked twice to show the drive stays not ready rather than becoming ready after cleaning.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(Condition(SendCdb(kDrive, kTestUnitReady, 0)), 0x023003u) << attempt;
    // The tape driver open fails with EIO, not the EROFS of a write-protected tape.
    EXPECT_EQ(Linex::DeviceNode::Open("/dev/nst0", O_RDONLY), -1);
    EXPECT_EQ(errno, EIO);
}

// A rewind takes the time of the way back: a moment from near the beginning
// (well inside the 20 s sg_raw waits by default), its share of the whole
// tape's rewind time from further away.
TEST_F(EmulatedWorldVariantsTest, RewindAndLocateTakeTheTimeOfTheirWay) {
    const Bytes rewindCdb{0x01, 0, 0, 0, 0, 0};
    // LOCATE(10) to block 0.
    const Bytes locateToTheStart{0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::uint32_t writtenBytes;
        const char* durations;
        std::uint32_t minimumMs, maximumMs;
        Bytes cdb;
    };
    // Capacity 1048576 makes 512 KiB half the tape. HalfTheTapeOfAFastDrive: a 4000 ms full rewind
    // gives about 2000 for half; a 30000 ms locate gives about 15000 for half.
    const Case cases[] = {
        {"OneBlock", 512, "", 1, 2000, rewindCdb},
        {"HalfTheTape", 512 * 1024, "", 15000, 17000, rewindCdb},
        {"HalfTheTapeOfAFastDrive", 512 * 1024, R"(, "durations": {"rewind": 4000})", 2000, 3100, rewindCdb},
        {"InstantRewinds", 512 * 1024, R"(, "durations": {"rewind": 0})", 0, 0, rewindCdb},
        {"LocateOverOneBlock", 512, "", 1, 2000, locateToTheStart},
        {"LocateOverHalfTheTape", 512 * 1024, R"(, "durations": {"locate": 30000})", 15000, 17000, locateToTheStart},
    };
    for (const Case& c : cases) {
        Emulator::LoadScenarioText(host, std::string(R"({
            "devices": [{"name": "drive", "kind": "tape", "medium": false)") + c.durations + R"(}],
            "cartridges": [{"barcode": "A00001L8", "capacity": 1048576, "at": {"drive": "drive"}}],
            "nodes": [{"path": "/dev/sg1", "device": "drive"}]})",
                                   "rewind.json");
        const Bytes block(c.writtenBytes, 0x5A);
        // The WRITE(6) length is 24 bits, so one variable block of up to 512 KiB fits in bytes
        // 2-4.
        const std::uint8_t length[3] = {static_cast<std::uint8_t>(c.writtenBytes >> 16),
                                        static_cast<std::uint8_t>(c.writtenBytes >> 8),
                                        static_cast<std::uint8_t>(c.writtenBytes)};
        ASSERT_EQ(Condition(SendCdb(kDrive, {0x0A, 0, length[0], length[1], length[2], 0}, 0, block)), 0u) << c.name;
        // Within the 20 s that sg_raw gives a command by default.
        const auto motion = SendCdb(kDrive, c.cdb, 0, {}, 20000);
        EXPECT_EQ(Condition(motion), 0u) << c.name;
        // The host status must be zero as well as the SCSI status, for the motion to count as
        // completed within the 20 s.
        EXPECT_EQ(motion.hostStatus, 0) << c.name;
        EXPECT_GE(motion.durationMs, c.minimumMs) << c.name;
        EXPECT_LE(motion.durationMs, c.maximumMs) << c.name;
    }
}

}  // namespace
