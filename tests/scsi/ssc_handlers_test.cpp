// The emulated tape drive answers the stream commands as SSC says: one table
// of cases per command, each naming the state it starts from, the CDB and
// what must come back (status, key, acceptable ASC/ASCQ, stream bits,
// INFORMATION, data, where the head ends).
#include <gtest/gtest.h>

#include "tape_test_helpers.h"

#include <numeric>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "emulator/emulated_handlers.h"
#include "emulator/ssc_state.h"
#include "emulator/st_driver.h"

namespace {

using TapeTest::Bytes;
using TapeTest::TapeDriveIdentity;

using Emulator::MediumKind;

// Each setup state is built by real commands, so head positions count blocks and filemarks alike.
// In Recorded, the 1024-byte block is 0, the filemark is 1, the 512-byte block is 2, the filemark
// is 3 and the end of data is 4. In Fixed512, the three blocks are 0 to 2, the filemark is 3, the
// 1024-byte block is 4, the filemark is 5 and the end of data is 6.
enum class Start {
    Blank,           // blank data cartridge at the beginning
    Recorded,        // 1024-byte block, filemark, 512-byte block, filemark; head at the beginning
    RecordedAtEnd,   // the same, head at the end of data
    RecordedAtFilemark,  // the same, head before the first filemark
    Fixed512,        // block length 512: three 512-byte blocks, filemark, one 1024-byte block, filemark
    Fixed512SecondFile,  // the same, head past the first filemark
    NoCartridge,
    WriteProtected,  // Recorded, write-protected
    Cleaning,
    WormRecorded,    // Recorded, write-once
    Unloaded,        // Recorded, unloaded by LOAD UNLOAD: still in the drive
};

// The status bytes are GOOD and CHECK CONDITION; the stream bits are the FILEMARK, EOM and ILI
// positions in byte 2 of fixed-format sense, matched against the parsed sense flags in Check.
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheck = 0x02;
constexpr std::uint8_t kFm = 0x80, kEom = 0x40, kIli = 0x20;

// Fields are given positionally in the tables as status, key, ascq, streamBits, information,
// transferred, position. Key, ascq, streamBits and information are only checked when status is
// kCheck.
struct Expect {
    std::uint8_t status = kGood;
    std::uint8_t key = 0;
    std::set<std::pair<std::uint8_t, std::uint8_t>> ascq;  // acceptable ASC/ASCQ
    std::uint8_t streamBits = 0;
    // The signed residue reported as INFORMATION, or empty when none must be present. For a
    // 2048-byte read of a 1024-byte block it is 2048 - 1024 = +1024; for a 256-byte read of that
    // block it is 256 - 1024 = -768.
    std::optional<std::int32_t> information;
    // Bytes the command reports as moved. Every write-table case expects 0, even after a good
    // write.
    std::uint32_t transferred = 0;
    // Left empty for cases without a cartridge, so Check never calls Position, which reads through
    // the cartridge.
    std::optional<std::uint64_t> position;  // head after the command
};

// One table row; its name also becomes the gtest parameter name, so names must be unique within a
// suite and form valid identifiers.
struct Case {
    const char* name;
    Start start;
    std::vector<std::uint8_t> cdb;
    // For reads this sizes a data-in buffer pre-filled with 0xEE; for 0x0A, 0x15 and 0x55 it sizes
    // the data-out sent instead.
    std::uint32_t bufferBytes;  // data-in room, or data-out bytes for a write
    Expect expect;
};

// Owns one emulated drive and drives it into a Start state through Execute itself. Setup therefore
// depends on the write, filemark, mode select, rewind, space and load/unload handlers behaving.
// The constructor discards the outcomes, so a failing step only shows up in the case's own
// expectations.
class DriveUnderTest {
public:
    explicit DriveUnderTest(Start start)
        : drive(Emulator::MakeDevice("drive0", TapeDriveIdentity())) {
        // Reference into the drive's medium slot, used at the end to flip the cartridge's write
        // protection or kind after the data is written.
        auto& slot = drive->State().medium;
        switch (start) {
            // No data is written, and there is no cartridge for the later steps to touch.
            case Start::NoCartridge: drive->TakeCartridge(); return;
            // The kind changes before anything is written, so a cleaning cartridge starts empty.
            case Start::Cleaning: slot.cartridge->kind = MediumKind::Cleaning; return;
            case Start::Fixed512:
            case Start::Fixed512SecondFile: {
                // MODE SELECT(6) with an 8-byte block descriptor whose block length field is 512.
                // The WRITE(6) with FIXED then writes three 512-byte blocks (positions 0 to 2),
                // followed by a filemark at 3.
                Run({0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00});
                Run({0x0A, 0x01, 0, 0, 3, 0}, Bytes(3 * 512, 1));
                Run({0x10, 0, 0, 0, 1, 0});
                // The same descriptor with block length 0 switches to variable mode for the
                // 1024-byte block at 4 and the filemark at 5. Block length 512 is then set back so
                // the tests start in fixed mode, and the tape is rewound.
                Run({0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0, 0});
                Run({0x0A, 0x00, 0, 0x04, 0x00, 0}, Bytes(1024, 2));
                Run({0x10, 0, 0, 0, 1, 0});
                Run({0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00});
                Run({0x01, 0, 0, 0, 0, 0});
                // SPACE one filemark from the start crosses the filemark at 3, leaving the head at
                // 4, in front of the 1024-byte block.
                if (start == Start::Fixed512SecondFile) Run({0x11, 0x01, 0, 0, 1, 0});
                return;
            }
            case Start::Blank: return;
            default: break;
        }
        // Variable-mode writes of 1024 and 512 bytes, each followed by one filemark. This leaves
        // the head at the end of data, position 4.
        Run({0x0A, 0, 0, 0x04, 0x00, 0}, Bytes(1024, 7));
        Run({0x10, 0, 0, 0, 1, 0});
        Run({0x0A, 0, 0, 0x02, 0x00, 0}, Bytes(512, 9));
        Run({0x10, 0, 0, 0, 1, 0});
        // RecordedAtEnd keeps the head at 4; every other recorded start rewinds to 0.
        if (start != Start::RecordedAtEnd) Run({0x01, 0, 0, 0, 0, 0});
        // SPACE one block from 0 passes the first block and stops at 1, in front of the first
        // filemark.
        if (start == Start::RecordedAtFilemark) Run({0x11, 0x00, 0, 0, 1, 0});
        // Protection and write-once are set after the data is written, because they would
        // otherwise refuse the setup writes.
        if (start == Start::WriteProtected) slot.cartridge->writeProtected = true;
        if (start == Start::WormRecorded) slot.cartridge->kind = MediumKind::Worm;
        // LOAD UNLOAD with the LOAD bit clear leaves the cartridge in the slot but unloaded.
        if (start == Start::Unloaded) Run({0x1B, 0, 0, 0, 0, 0});
    }

    // Runs a command with an empty data-in buffer, so only commands that return no data, or whose
    // data is not wanted, belong here.
    Emulator::CommandOutcome Run(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t> dataOut = {}) {
        std::vector<std::uint8_t> none;
        return drive->Execute(cdb, none, dataOut);
    }

    // Reads the head through the cartridge pointer; only call it when a cartridge is present.
    std::uint64_t Position() const { return drive->State().medium.cartridge->medium->Position(); }

    std::shared_ptr<Emulator::EmulatedDevice> drive;
};

// Builds a fresh drive per case, so cases never see one another's tape.
void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    DriveUnderTest under(c.start);
    // MODE SELECT(6) and (10) count as writes here because they carry a parameter list out, just
    // as WRITE(6) carries data.
    const bool writes = c.cdb[0] == 0x0A || c.cdb[0] == 0x15 || c.cdb[0] == 0x55;
    std::vector<std::uint8_t> dataIn(writes ? 0 : c.bufferBytes, 0xEE);
    const std::vector<std::uint8_t> dataOut = writes ? Bytes(c.bufferBytes, 3) : std::vector<std::uint8_t>{};
    // Execute is called with both buffers. One is always empty, depending on the direction chosen
    // above.
    const Emulator::CommandOutcome outcome = under.drive->Execute(c.cdb, dataIn, dataOut);
    EXPECT_EQ(outcome.status, c.expect.status);
    EXPECT_EQ(outcome.transferred, c.expect.transferred);
    // Sense is only parsed on CHECK CONDITION. For GOOD the whole sense buffer must be empty, not
    // just free of error bits.
    if (c.expect.status == kCheck) {
        const Emulator::DriverSense sense = Emulator::ParseDriverSense(outcome.sense);
        EXPECT_EQ(sense.key, c.expect.key);
        // The set lists every acceptable ASC/ASCQ pair. count of zero fails, including when a row
        // left the set empty while expecting CHECK CONDITION.
        EXPECT_TRUE(c.expect.ascq.count({sense.asc, sense.ascq}))
            << "ASC/ASCQ " << int(sense.asc) << "/" << int(sense.ascq);
        EXPECT_EQ(sense.filemark, (c.expect.streamBits & kFm) != 0);
        EXPECT_EQ(sense.endOfMedium, (c.expect.streamBits & kEom) != 0);
        EXPECT_EQ(sense.incorrectLength, (c.expect.streamBits & kIli) != 0);
        // An empty optional here demands that the parsed sense carries no INFORMATION value at
        // all, not merely zero.
        EXPECT_EQ(sense.information, c.expect.information);
    } else {
        EXPECT_TRUE(outcome.sense.empty());
    }
    if (c.expect.position) {
        EXPECT_EQ(under.Position(), *c.expect.position);
    }
}

// ASC/ASCQ sets from SPC: no additional sense, INVALID FIELD IN CDB, MEDIUM NOT PRESENT and WRITE
// PROTECTED. They are shared by the tables below.
const std::set<std::pair<std::uint8_t, std::uint8_t>> kNoAscq{{0x00, 0x00}};
const std::set<std::pair<std::uint8_t, std::uint8_t>> kInvalidField{{0x24, 0x00}};
const std::set<std::pair<std::uint8_t, std::uint8_t>> kNoMedium{{0x3A, 0x00}};
const std::set<std::pair<std::uint8_t, std::uint8_t>> kWriteProtect{{0x27, 0x00}};

// One fixture class per table, so each INSTANTIATE call below gets its own suite name.
class SscReadTest : public ::testing::TestWithParam<Case> {};
TEST_P(SscReadTest, AnswersAsSscSays) { Check(GetParam()); }
// Worked case: SiliKeepsALongBlockWithABlockLengthSet starts at 4 in Fixed512, and a 256-byte SILI
// read meets the 1024-byte block. That gives ILI with residue 256 - 1024 = -768 and 256 bytes
// moved, and the head ends past the block at 5. FixedMeetsAFilemark asks for 5 blocks, reads 3 and
// hits the filemark at 3, so INFORMATION is 5 - 3 = 2 and the head is at 4.
INSTANTIATE_TEST_SUITE_P(
    Read6, SscReadTest,
    ::testing::Values(
        Case{"ExactBlock", Start::Recorded, {0x08, 0, 0, 0x04, 0x00, 0}, 1024, {kGood, 0, {}, 0, {}, 1024, 1}},
        Case{"ShortBlockGivesIliWithPositiveResidue", Start::Recorded, {0x08, 0, 0, 0x08, 0x00, 0}, 2048,
             {kCheck, 0x00, kNoAscq, kIli, 1024, 1024, 1}},
        Case{"SiliForgivesAShortBlock", Start::Recorded, {0x08, 0x02, 0, 0x08, 0x00, 0}, 2048,
             {kGood, 0, {}, 0, {}, 1024, 1}},
        Case{"LongBlockGivesIliWithNegativeResidue", Start::Recorded, {0x08, 0, 0, 0x01, 0x00, 0}, 256,
             {kCheck, 0x00, kNoAscq, kIli, -768, 256, 1}},
        // With block length 0 in the block descriptor, SILI forgives a long
        // block too (its rest is skipped); with a block length set, it does not.
        Case{"SiliForgivesALongBlockInVariableMode", Start::Recorded, {0x08, 0x02, 0, 0x01, 0x00, 0}, 256,
             {kGood, 0, {}, 0, {}, 256, 1}},
        Case{"SiliKeepsALongBlockWithABlockLengthSet", Start::Fixed512SecondFile, {0x08, 0x02, 0, 0x01, 0x00, 0}, 256,
             {kCheck, 0x00, kNoAscq, kIli, -768, 256, 5}},
        Case{"Filemark", Start::RecordedAtFilemark, {0x08, 0, 0, 0x08, 0x00, 0}, 2048,
             {kCheck, 0x00, {{0x00, 0x01}}, kFm, 2048, 0, 2}},
        Case{"EndOfData", Start::RecordedAtEnd, {0x08, 0, 0, 0x08, 0x00, 0}, 2048,
             {kCheck, 0x08, {{0x00, 0x05}}, 0, 2048, 0, 4}},
        Case{"BlankTape", Start::Blank, {0x08, 0, 0, 0x08, 0x00, 0}, 2048, {kCheck, 0x08, {{0x00, 0x05}}, 0, 2048, 0, 0}},
        Case{"ZeroLengthMovesNothing", Start::Recorded, {0x08, 0, 0, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 0}},
        Case{"FixedWithoutBlockLength", Start::Recorded, {0x08, 0x01, 0, 0, 1, 0}, 512,
             {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"FixedAndSiliTogether", Start::Fixed512, {0x08, 0x03, 0, 0, 1, 0}, 512,
             {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"FixedBlocks", Start::Fixed512, {0x08, 0x01, 0, 0, 3, 0}, 1536, {kGood, 0, {}, 0, {}, 1536, 3}},
        Case{"FixedMeetsAFilemark", Start::Fixed512, {0x08, 0x01, 0, 0, 5, 0}, 2560,
             {kCheck, 0x00, {{0x00, 0x01}}, kFm, 2, 1536, 4}},
        Case{"FixedMeetsABlockOfAnotherLength", Start::Fixed512SecondFile, {0x08, 0x01, 0, 0, 2, 0}, 1024,
             {kCheck, 0x00, kNoAscq, kIli, 2, 0, 5}},
        Case{"NoCartridge", Start::NoCartridge, {0x08, 0, 0, 0x08, 0x00, 0}, 2048, {kCheck, 0x02, kNoMedium, 0, {}, 0, {}}},
        Case{"CleaningCartridge", Start::Cleaning, {0x08, 0, 0, 0x08, 0x00, 0}, 2048,
             {kCheck, 0x02, {{0x30, 0x03}}, 0, {}, 0, {}}},
        Case{"UnloadedCartridge", Start::Unloaded, {0x08, 0, 0, 0x08, 0x00, 0}, 2048, {kCheck, 0x02, kNoMedium, 0, {}, 0, {}}},
        Case{"LongerThanTheDriveTakes", Start::Recorded, {0x08, 0, 0x20, 0x00, 0x01, 0}, 16,
             {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Write rows expect transferred 0 throughout. OverwritingDropsWhatFollowed writes 16 bytes at
// position 0 of a recorded tape, and the head then stands at 1.
class SscWriteTest : public ::testing::TestWithParam<Case> {};
TEST_P(SscWriteTest, AnswersAsSscSays) { Check(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    WriteAndFilemarks, SscWriteTest,
    ::testing::Values(
        Case{"VariableBlock", Start::Blank, {0x0A, 0, 0, 0x04, 0x00, 0}, 1024, {kGood, 0, {}, 0, {}, 0, 1}},
        Case{"OverwritingDropsWhatFollowed", Start::Recorded, {0x0A, 0, 0, 0x00, 0x10, 0}, 16, {kGood, 0, {}, 0, {}, 0, 1}},
        Case{"FixedBlocks", Start::Fixed512, {0x0A, 0x01, 0, 0, 2, 0}, 1024, {kGood, 0, {}, 0, {}, 0, 2}},
        Case{"FixedWithoutBlockLength", Start::Blank, {0x0A, 0x01, 0, 0, 2, 0}, 1024,
             {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"FewerBytesThanTheCdbAnnounces", Start::Blank, {0x0A, 0, 0, 0x04, 0x00, 0}, 100,
             {kCheck, 0x0B, {{0x4B, 0x00}}, 0, {}, 0, 0}},
        Case{"WriteProtected", Start::WriteProtected, {0x0A, 0, 0, 0x02, 0x00, 0}, 512,
             {kCheck, 0x07, kWriteProtect, 0, {}, 0, 0}},
        Case{"WormAtEndOfData", Start::WormRecorded, {0x0A, 0, 0, 0x02, 0x00, 0}, 512,
             {kCheck, 0x07, {{0x30, 0x0C}}, 0, {}, 0, 0}},
        Case{"NoCartridge", Start::NoCartridge, {0x0A, 0, 0, 0x02, 0x00, 0}, 512, {kCheck, 0x02, kNoMedium, 0, {}, 0, {}}},
        Case{"Filemarks", Start::Blank, {0x10, 0, 0, 0, 2, 0}, 0, {kGood, 0, {}, 0, {}, 0, 2}},
        Case{"FilemarksImmediate", Start::Blank, {0x10, 0x01, 0, 0, 1, 0}, 0, {kGood, 0, {}, 0, {}, 0, 1}},
        Case{"ZeroFilemarksOnlyFlush", Start::WriteProtected, {0x10, 0, 0, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 0}},
        Case{"FilemarksWriteProtected", Start::WriteProtected, {0x10, 0, 0, 0, 1, 0}, 0,
             {kCheck, 0x07, kWriteProtect, 0, {}, 0, 0}},
        Case{"Setmarks", Start::Blank, {0x10, 0x02, 0, 0, 1, 0}, 0, {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

class SscPositionTest : public ::testing::TestWithParam<Case> {};
TEST_P(SscPositionTest, AnswersAsSscSays) { Check(GetParam()); }
// SPACE counts are 24-bit two's complement in bytes 2 to 4: 0xFFFFFB is -5 and 0xFFFFFD is -3.
// Going back 5 filemarks from 4 finds only the two at 3 and 1, so the head reaches the beginning
// with EOM set and residue 5 - 2 = 3. LOCATE(10) takes the block address in bytes 3 to 6, so 2
// means position 2. The ReadPosition rows expect 20 bytes for the short form and 16 for an
// allocation of 16.
INSTANTIATE_TEST_SUITE_P(
    SpaceLocateRewind, SscPositionTest,
    ::testing::Values(
        Case{"SpaceOneFilemark", Start::Recorded, {0x11, 0x01, 0, 0, 1, 0}, 0, {kGood, 0, {}, 0, {}, 0, 2}},
        Case{"SpaceFilemarksIntoEndOfData", Start::Recorded, {0x11, 0x01, 0, 0, 3, 0}, 0,
             {kCheck, 0x08, {{0x00, 0x05}}, 0, 1, 0, 4}},
        Case{"SpaceFilemarksBackIntoTheBeginning", Start::RecordedAtEnd, {0x11, 0x01, 0xFF, 0xFF, 0xFB, 0}, 0,
             {kCheck, 0x00, {{0x00, 0x04}}, kEom, 3, 0, 0}},
        Case{"SpaceFilemarkBackStopsBeforeIt", Start::RecordedAtEnd, {0x11, 0x01, 0xFF, 0xFF, 0xFF, 0}, 0,
             {kGood, 0, {}, 0, {}, 0, 3}},
        Case{"SpaceBlocksStopsPastAFilemark", Start::Recorded, {0x11, 0x00, 0, 0, 3, 0}, 0,
             {kCheck, 0x00, {{0x00, 0x01}}, kFm, 2, 0, 2}},
        Case{"SpaceBlocksBackStopsBeforeAFilemark", Start::RecordedAtEnd, {0x11, 0x00, 0xFF, 0xFF, 0xFD, 0}, 0,
             {kCheck, 0x00, {{0x00, 0x01}}, kFm, 3, 0, 3}},
        Case{"SpaceToEndOfData", Start::Recorded, {0x11, 0x03, 0, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 4}},
        Case{"SpaceSetmarks", Start::Recorded, {0x11, 0x04, 0, 0, 1, 0}, 0, {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"Locate", Start::Recorded, {0x2B, 0, 0, 0, 0, 0, 2, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 2}},
        Case{"LocatePastEndOfData", Start::Recorded, {0x2B, 0, 0, 0, 0, 0, 9, 0, 0, 0}, 0,
             {kCheck, 0x08, {{0x00, 0x05}}, 0, 0, 0, 4}},
        Case{"LocateOtherPartition", Start::Recorded, {0x2B, 0x02, 0, 0, 0, 0, 1, 0, 1, 0}, 0,
             {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"Locate16", Start::Recorded, {0x92, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}, 0,
             {kGood, 0, {}, 0, {}, 0, 3}},
        Case{"RewindFromEnd", Start::RecordedAtEnd, {0x01, 0, 0, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 0}},
        Case{"RewindNoCartridge", Start::NoCartridge, {0x01, 0, 0, 0, 0, 0}, 0, {kCheck, 0x02, kNoMedium, 0, {}, 0, {}}},
        Case{"ReadPositionShort", Start::RecordedAtEnd, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 32, {kGood, 0, {}, 0, {}, 20, 4}},
        Case{"ReadPositionLongCutByAllocation", Start::Recorded, {0x34, 0x06, 0, 0, 0, 0, 0, 0, 16, 0}, 32,
             {kGood, 0, {}, 0, {}, 16, 0}},
        Case{"ReadPositionUnknownForm", Start::Recorded, {0x34, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 32,
             {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits rows follow REPORT DENSITY SUPPORT sizing: a 4-byte header plus one descriptor per
// entry. With the drive's list that is 4 + 2 * 52, with the medium's 4 + 52, and an allocation
// length of 4 returns only the header.
class SscMediumTest : public ::testing::TestWithParam<Case> {};
TEST_P(SscMediumTest, AnswersAsSscSays) { Check(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    MediumAndLimits, SscMediumTest,
    ::testing::Values(
        Case{"ReadyWithADataCartridge", Start::Recorded, {0x00, 0, 0, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 0}},
        Case{"NeverReadyWithACleaningCartridge", Start::Cleaning, {0x00, 0, 0, 0, 0, 0}, 0,
             {kCheck, 0x02, {{0x30, 0x03}}, 0, {}, 0, {}}},
        Case{"ShortEraseEndsTheDataAtTheHead", Start::RecordedAtFilemark, {0x19, 0, 0, 0, 0, 0}, 0,
             {kGood, 0, {}, 0, {}, 0, 1}},
        Case{"EraseWriteProtected", Start::WriteProtected, {0x19, 0, 0, 0, 0, 0}, 0,
             {kCheck, 0x07, kWriteProtect, 0, {}, 0, 0}},
        Case{"FormatAtTheBeginning", Start::Recorded, {0x04, 0, 0, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 0}},
        Case{"FormatAwayFromTheBeginning", Start::RecordedAtEnd, {0x04, 0, 0, 0, 0, 0}, 0,
             {kCheck, 0x05, {{0x3B, 0x0C}}, 0, {}, 0, 4}},
        Case{"FormatPartitions", Start::Recorded, {0x04, 0, 0x01, 0, 0, 0}, 0, {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"FormatWriteProtected", Start::WriteProtected, {0x04, 0, 0, 0, 0, 0}, 0,
             {kCheck, 0x07, kWriteProtect, 0, {}, 0, 0}},
        Case{"UnloadRewinds", Start::RecordedAtEnd, {0x1B, 0, 0, 0, 0, 0}, 0, {kGood, 0, {}, 0, {}, 0, 0}},
        Case{"LoadAfterUnload", Start::Unloaded, {0x1B, 0, 0, 0, 1, 0}, 0, {kGood, 0, {}, 0, {}, 0, 0}},
        Case{"LoadWithEot", Start::Recorded, {0x1B, 0, 0, 0, 0x05, 0}, 0, {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"LoadNoCartridge", Start::NoCartridge, {0x1B, 0, 0, 0, 1, 0}, 0, {kCheck, 0x02, kNoMedium, 0, {}, 0, {}}},
        Case{"UnloadNoCartridge", Start::NoCartridge, {0x1B, 0, 0, 0, 0, 0}, 0, {kCheck, 0x02, kNoMedium, 0, {}, 0, {}}},
        Case{"BlockLimitsWithoutCartridge", Start::NoCartridge, {0x05, 0, 0, 0, 0, 0}, 6, {kGood, 0, {}, 0, {}, 6, {}}},
        Case{"BlockLimitsMloc", Start::Blank, {0x05, 0x01, 0, 0, 0, 0}, 20, {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}},
        Case{"DensitiesOfTheDrive", Start::NoCartridge, {0x44, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 512,
             {kGood, 0, {}, 0, {}, 4 + 2 * 52, {}}},
        Case{"DensitiesHeaderOnly", Start::NoCartridge, {0x44, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 512,
             {kGood, 0, {}, 0, {}, 4, {}}},
        Case{"DensityOfTheMedium", Start::Blank, {0x44, 0x01, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 512,
             {kGood, 0, {}, 0, {}, 4 + 52, 0}},
        Case{"DensityOfNoMedium", Start::NoCartridge, {0x44, 0x01, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 512,
             {kCheck, 0x02, kNoMedium, 0, {}, 0, {}}},
        Case{"MediumTypes", Start::Blank, {0x44, 0x02, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 512,
             {kGood, 0, {}, 0, {}, 4 + 2 * 56, 0}},
        Case{"ModeSelectBadDescriptorLength", Start::Blank, {0x15, 0x10, 0, 0, 12, 0}, 12,
             {kCheck, 0x05, {{0x26, 0x00}}, 0, {}, 0, 0}},
        Case{"ModeSelectSavedPages", Start::Blank, {0x15, 0x11, 0, 0, 0, 0}, 0, {kCheck, 0x05, kInvalidField, 0, {}, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

using CdbBytes = std::vector<std::uint8_t>;

// Packs key, ASC and ASCQ into one number; for example, key 0x02 with ASC/ASCQ 0x04/0x04 gives
// 0x020404. GOOD status yields 0 without parsing the sense.
std::uint32_t DriveCondition(const Emulator::CommandOutcome& outcome) {
    if (outcome.status == 0) return 0;
    const Emulator::DriverSense sense = Emulator::ParseDriverSense(outcome.sense);
    return static_cast<std::uint32_t>(sense.key << 16 | sense.asc << 8 | sense.ascq);
}

// FORMAT MEDIUM with IMMED keeps the drive formatting: other commands are
// refused with FORMAT IN PROGRESS, REQUEST SENSE reports it with the progress.
TEST(SscFormatTest, AnImmediateFormatIsInProgressUntilItEnds) {
    // A recorded tape is used, so FORMAT MEDIUM starts at the beginning, which the non-immediate
    // table row requires.
    DriveUnderTest under(Start::Recorded);
    // The format is given a 10 s duration on the drive's own clock. Byte 1 value 0x02 below is
    // IMMED, so the command returns at once.
    under.drive->SetDurationMs(Emulator::Operation::Format, 10000);
    ASSERT_EQ(DriveCondition(under.Run({0x04, 0x02, 0, 0, 0, 0})), 0u);
    // Halfway through, TEST UNIT READY must be refused with NOT READY 0x04/0x04.
    under.drive->Clock().Advance(5000);
    EXPECT_EQ(DriveCondition(under.Run({0x00, 0, 0, 0, 0, 0})), 0x020404u);
    std::vector<std::uint8_t> sense(252);
    const auto polled = under.drive->Execute(CdbBytes{0x03, 0, 0, 0, 252, 0}, sense);
    ASSERT_EQ(polled.status, 0);
    // Fixed-format sense places the key in byte 2 and ASC/ASCQ in bytes 12 and 13.
    EXPECT_EQ((std::vector<std::uint8_t>{sense[2], sense[12], sense[13]}), (std::vector<std::uint8_t>{0x02, 0x04, 0x04}));
    // Byte 15 bit 7 is SKSV, marking bytes 16 and 17 as a progress indication. 5000 of 10000 ms is
    // half of 65536, which is 0x8000.
    EXPECT_EQ(sense[15], 0x80);
    EXPECT_EQ(sense[16] << 8 | sense[17], 0x8000);
    // The second 5 s reaches the full duration, so the format ends and TEST UNIT READY succeeds.
    under.drive->Clock().Advance(5000);
    EXPECT_EQ(DriveCondition(under.Run({0x00, 0, 0, 0, 0, 0})), 0u);
}

// REPORT DENSITY SUPPORT of the medium: the drive writes a data cartridge at
// its density, a cleaning cartridge not at all (WRTOK).
TEST(SscDensityTest, OnlyAWritableMediumReportsItsDensityWritable) {
    // Both starts have a cartridge, but only the blank data cartridge may report WRTOK.
    for (const Start start : {Start::Blank, Start::Cleaning}) {
        DriveUnderTest under(start);
        std::vector<std::uint8_t> reply(512);
        // Byte 1 bit 0 is MEDIA, asking for the mounted medium's densities. The allocation length
        // is 0x0200, matching the 512-byte reply.
        const auto outcome = under.drive->Execute(CdbBytes{0x44, 0x01, 0, 0, 0, 0, 0, 0x02, 0x00, 0}, reply);
        ASSERT_EQ(outcome.status, 0);
        ASSERT_EQ(outcome.transferred, 4u + 52u);
        // WRTOK is bit 7 of byte 2 of the first descriptor, which follows the 4-byte header.
        EXPECT_EQ(reply[4 + 2] & 0x80, start == Start::Blank ? 0x80 : 0x00);
    }
}

// REPORT SUPPORTED OPERATION CODES tells, per tape command, the CDB bits the
// drive looks at: the fields of the command it implements, reserved and
// unimplemented ones clear, NACA in the control byte. A bit it calls unused
// changes nothing when set.
TEST(SscCdbUsageTest, TapeCommandsReportTheBitsTheyUse) {
    // Each command is given twice: once to run on a recorded tape, and once as the usage bitmap
    // expected from the one-command report.
    struct Case {
        const char* name;
        CdbBytes cdb;    // a command that succeeds on a recorded tape at its beginning
        CdbBytes usage;  // as REPORT SUPPORTED OPERATION CODES must report it
    };
    const Case cases[] = {
        {"Rewind", {0x01, 0, 0, 0, 0, 0}, {0x01, 0x01, 0, 0, 0, 0x04}},
        {"FormatMedium", {0x04, 0, 0, 0, 0, 0}, {0x04, 0x02, 0x0F, 0xFF, 0xFF, 0x04}},
        {"ReadBlockLimits", {0x05, 0, 0, 0, 0, 0}, {0x05, 0x01, 0, 0, 0, 0x04}},
        {"Read6", {0x08, 0, 0, 0x04, 0x00, 0}, {0x08, 0x03, 0xFF, 0xFF, 0xFF, 0x04}},
        {"Write6", {0x0A, 0, 0, 0x02, 0x00, 0}, {0x0A, 0x01, 0xFF, 0xFF, 0xFF, 0x04}},
        {"WriteFilemarks6", {0x10, 0, 0, 0, 1, 0}, {0x10, 0x02, 0xFF, 0xFF, 0xFF, 0x04}},
        {"Space6", {0x11, 0x01, 0, 0, 1, 0}, {0x11, 0x0F, 0xFF, 0xFF, 0xFF, 0x04}},
        {"ModeSelect6", {0x15, 0x10, 0, 0, 0, 0}, {0x15, 0x01, 0, 0, 0xFF, 0x04}},
        {"Erase", {0x19, 0, 0, 0, 0, 0}, {0x19, 0x03, 0, 0, 0, 0x04}},
        {"LoadUnload", {0x1B, 0, 0, 0, 1, 0}, {0x1B, 0x01, 0, 0, 0x05, 0x04}},
        {"Locate10", {0x2B, 0, 0, 0, 0, 0, 2, 0, 0, 0}, {0x2B, 0x03, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0x04}},
        {"ReadPosition", {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x34, 0x00, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x04}},
        {"ReportDensitySupport",
         {0x44, 0, 0, 0, 0, 0, 0, 0x02, 0, 0},
         {0x44, 0x03, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x04}},
        {"ModeSelect10", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, {0x55, 0x01, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x04}},
        {"Locate16",
         {0x92, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0},
         {0x92, 0x3B, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x04}},
    };
    // Runs one CDB on a fresh recorded drive and returns its condition, bytes moved and final
    // head. This lets two runs be compared without either seeing the other's tape changes. Only
    // WRITE(6) is given 512 bytes of data-out; everything else gets 4096 bytes of data-in room.
    const auto outcomeOf = [](const CdbBytes& cdb) {
        DriveUnderTest under(Start::Recorded);
        const bool writes = cdb[0] == 0x0A;
        std::vector<std::uint8_t> dataIn(writes ? 0 : 4096);
        const auto outcome = under.drive->Execute(cdb, dataIn, writes ? Bytes(512, 1) : CdbBytes{});
        return std::tuple{DriveCondition(outcome), outcome.transferred, under.Position()};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The report is asked of a drive without a cartridge, showing that the usage data does not
        // depend on a medium.
        DriveUnderTest under(Start::NoCartridge);
        // READ POSITION is the only command here with a service action field. It is asked about
        // with reporting option 2 and the service action 0 taken from its CDB; all others use
        // option 1.
        const std::uint8_t serviceAction = c.cdb[0] == 0x34 ? 2 : 1;
        std::vector<std::uint8_t> reply(256);
        const auto outcome = under.drive->Execute(
            CdbBytes{0xA3, 0x0C, serviceAction, c.cdb[0], 0, 0, 0, 0, 0, 0xFF, 0, 0}, reply);
        ASSERT_EQ(outcome.status, 0);
        reply.resize(outcome.transferred);
        ASSERT_GE(reply.size(), 4u);
        // The first 4 reply bytes are the one-command header; the usage map follows, one byte per
        // CDB byte.
        EXPECT_EQ(CdbBytes(reply.begin() + 4, reply.end()), c.usage);
        const auto expected = outcomeOf(c.cdb);
        // The unflipped command must succeed first; otherwise comparing flipped runs against it
        // would prove nothing.
        ASSERT_EQ(std::get<0>(expected), 0u);
        // Byte 0 (the opcode) and the last byte (control) are skipped. Only the bits the usage map
        // marks unused are flipped.
        for (std::size_t byte = 1; byte + 1 < c.cdb.size(); ++byte)
            for (int bit = 0; bit < 8; ++bit) {
                const auto mask = static_cast<std::uint8_t>(1u << bit);
                // A service action field holds the action asked about, not a mask.
                if ((c.usage[byte] & mask) || (serviceAction == 2 && byte == 1 && bit < 5)) continue;
                CdbBytes flipped = c.cdb;
                flipped[byte] ^= mask;
                // A bit reported unused must leave condition, transfer count and final head
                // position all unchanged.
                EXPECT_EQ(outcomeOf(flipped), expected) << "byte " << byte << " bit " << bit;
            }
    }
}

}  // namespace
