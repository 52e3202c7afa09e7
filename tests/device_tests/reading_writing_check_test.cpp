// "Reading/writing." against the emulated drive behind the Linux tape driver:
// the runs per block size with their amounts and speeds (virtual time, one
// 16 KiB block a millisecond), the end of the tape as a warning, and every way
// the data can fail to come back as it was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_tests/driver_state.h"
#include "device_tests/tape_data_fixture.h"
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"

namespace {

using namespace TapeDataTesting;

const std::string kTestLine = "\n[ TEST   ] Reading/writing.\n";
const std::string kPassed = "[ PASSED ] \n";
const std::string kFailed = "[ FAILED ] \n";
const std::string kModule = "| $module: quorvex_tape_hcl_static_lx_1";

std::string WritingLines(const std::string& blockSize) {
    return Lines({"[ INFO   ] Rewinding tape.", "[ INFO   ] Trying to perform fast erase of tape.",
                  "[ INFO   ] Rewinding tape.", "[ INFO   ] Writing data with block size " + blockSize});
}

std::string WrittenLines(const std::string& amount, const std::string& speed) {
    return Lines({"[ INFO   ] Bytes written: " + amount, "[ INFO   ] Average speed: " + speed + "/sec"});
}

const std::string kReadingLines = Lines({"[ INFO   ] Rewinding tape.", "[ INFO   ] Reading data."});

// One complete run: the tape holds the same blocks in both directions, so
// both speeds are the same.
std::string CompleteRun(const std::string& blockSize, const std::string& amount, const std::string& speed) {
    return WritingLines(blockSize) + WrittenLines(amount, speed) + kReadingLines +
           Lines({"[ INFO   ] Read speed: " + speed + "/sec"});
}

struct RunCase {
    const char* name;
    std::uint64_t dataSize;
    std::uint32_t keptBlockSize;  // the tape driver's block size before the test; 0: none
    std::string lines;
};

class ReadingWritingTest : public TapeDataTest {
protected:
    TestOutcome RunReadingWriting(std::uint64_t dataSize) {
        return Capture([&](const char* description) {
            Tests().TestReadingWriting(description, identifier, dataSize);
        });
    }

    // The tape driver keeps a block size between opens, and the test takes it
    // as the drive's preferred one.
    void KeepBlockSize(std::uint32_t blockSize) {
        const auto drive = Hcl::OpenTapeDrive(identifier);
        drive->Open();
        drive->SetBlockSize(blockSize);
        ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
    }
};

TEST_F(ReadingWritingTest, EachBlockSizeRunsWithItsAmountAndSpeeds) {
    // Each archive is its data plus a 32-byte header and a 48-byte footer,
    // padded to whole blocks: 1 MiB takes 65 blocks of 16 KiB (65 ms), 17 of
    // 64 KiB (68 ms) or 2 of 1 MiB (128 ms).
    const RunCase cases[] = {
        {"1 MiB", 1u << 20, 0,
         CompleteRun("16k", "1M", "15.3846M") + CompleteRun("64k", "1M", "14.7059M") +
             CompleteRun("1M", "1M", "7.8125M")},
        // The last call of each phase is shorter: 19 blocks of 16 KiB, 5 of 64 KiB, 1 of 1 MiB.
        {"300,000 bytes", 300000, 0,
         CompleteRun("16k", "292.969k", "15.058M") + CompleteRun("64k", "292.969k", "14.3051M") +
             CompleteRun("1M", "292.969k", "4.47035M")},
        // Preferred and maximum block size are the same: two runs.
        {"drive keeps 1 MiB blocks", 1u << 20, 1u << 20,
         CompleteRun("16k", "1M", "15.3846M") + CompleteRun("1M", "1M", "7.8125M")},
        // 5 blocks of 256 KiB (80 ms).
        {"drive keeps 256 KiB blocks", 1u << 20, 256u << 10,
         CompleteRun("16k", "1M", "15.3846M") + CompleteRun("256k", "1M", "12.5M") +
             CompleteRun("1M", "1M", "7.8125M")},
    };
    for (const RunCase& c : cases) {
        LoadWorld({});
        if (c.keptBlockSize != 0) KeepBlockSize(c.keptBlockSize);
        const TestOutcome outcome = RunReadingWriting(c.dataSize);
        EXPECT_EQ(outcome.text, kTestLine + c.lines + kPassed) << c.name;
        EXPECT_EQ(outcome.status, 0) << c.name;
    }
}

// The block sizes of the runs, in order, as the lines name them.
std::vector<std::string> RunBlockSizes(const std::string& text) {
    const std::string label = "Writing data with block size ";
    std::vector<std::string> sizes;
    for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at)) {
        at += label.size();
        sizes.push_back(text.substr(at, text.find('\n', at) - at));
    }
    return sizes;
}

// The runs leave the drive in their last block size; the next run on the same
// drive must not take that for the drive's own.
TEST_F(ReadingWritingTest, ConsecutiveRunsTestTheSameBlockSizes) {
    struct SizesCase {
        std::uint32_t keptBlockSize;
        std::vector<std::string> sizes;
    };
    const SizesCase cases[] = {{0, {"16k", "64k", "1M"}}, {256u << 10, {"16k", "256k", "1M"}}};
    for (const SizesCase& c : cases) {
        LoadWorld({});
        if (c.keptBlockSize != 0) KeepBlockSize(c.keptBlockSize);
        for (int run = 1; run <= 2; ++run) {
            const TestOutcome outcome = RunReadingWriting(1u << 20);
            EXPECT_EQ(RunBlockSizes(outcome.text), c.sizes) << "run " << run << ", kept " << c.keptBlockSize;
            EXPECT_EQ(outcome.status, 0);
        }
    }
}

TEST_F(ReadingWritingTest, EndOfTapeEndsEachRunWithAWarningAndNoReading) {
    const std::string warning =
        "[ WARN   ] End of tape reached. Please specify size of data less than size of tape and repeat tests.\n";
    // The 3 MiB tape fills up in 192 ms; the writer then reads block 0 back to
    // see whether another tape was put in (1, 4 or 64 ms). With the writer's
    // 1 MiB cache of the larger block sizes 3.875 MiB have been handed over
    // by then. A size above 4 GiB must not be cut to its low 32 bits (which
    // here would leave 300,000 bytes that fit).
    for (const std::uint64_t dataSize : {std::uint64_t{4} << 20, (std::uint64_t{4} << 30) + 300000}) {
        LoadWorld({.capacityBytes = 3u << 20});
        const TestOutcome outcome = RunReadingWriting(dataSize);
        EXPECT_EQ(outcome.text, kTestLine + WritingLines("16k") + WrittenLines("3M", "15.544M") + warning +
                                    WritingLines("64k") + WrittenLines("3.875M", "19.7704M") + warning +
                                    WritingLines("1M") + WrittenLines("3.875M", "15.1367M") + warning + kPassed)
            << dataSize;
        EXPECT_EQ(outcome.status, 1) << dataSize;
    }
}

TEST_F(ReadingWritingTest, BlockSizeTheArchiveCannotUseFailsTheTest) {
    // The tape driver keeps 96 KiB blocks; the archive takes powers of two only.
    LoadWorld({});
    KeepBlockSize(96u << 10);
    const TestOutcome outcome = RunReadingWriting(1u << 20);
    EXPECT_EQ(outcome.text, kTestLine + CompleteRun("16k", "1M", "15.3846M") + WritingLines("96k") +
                                Lines({"[ ERROR  ] Error 0x4000d: The file is corrupted.",
                                       "| function: SetupBlockLimits", kModule}) +
                                kFailed);
    EXPECT_EQ(outcome.status, 2);
}

TEST_F(ReadingWritingTest, NothingToWriteShowsNoSpeedInsteadOfDividingByZero) {
    LoadWorld({});
    const TestOutcome outcome = RunReadingWriting(0);
    // The archive reader takes a volume without data bytes for an unfinished one.
    EXPECT_EQ(outcome.text, kTestLine + WritingLines("16k") + WrittenLines("0", "0") + kReadingLines +
                                Lines({"[ ERROR  ] Error 0x40012: This is not the last volume of the backup archive.",
                                       "| function: AnalyzeTape", kModule}) +
                                kFailed);
    EXPECT_EQ(outcome.status, 2);
}

struct FailureCase {
    const char* name;
    TapeWorld world;
    std::string lines;
};

TEST_F(ReadingWritingTest, DataThatDoesNotComeBackFailsTheTest) {
    const std::string io = "| error 0xfff1: Input/output error";
    const FailureCase cases[] = {
        {"medium error while writing",
         {.tapeFaults = R"({"device": "drive0", "kind": "mediumError", "block": 10})"},
         WritingLines("16k") +
             TapeError("Error 0x40003: Error occurred while writing to the file.", "Write", "Input/output error",
                       "0x5")},
        // The reader reads the data in one block, then seven, as the 128 KiB
        // calls cross the blocks; the fourth seven-block READ fails.
        {"medium error while reading",
         {.faults = R"({"device": "drive0", "cdb": "08 01 00 00 07 00", "skip": 3,
                        "sense": {"key": 3, "asc": "0x11", "ascq": 0}})"},
         WritingLines("16k") + WrittenLines("1M", "15.3846M") + kReadingLines +
             TapeError("Error 0x40001: Error occurred while reading the file.", "Read", "Input/output error",
                       "0x5")},
        // Block 10 starts 10 blocks into the tape, the header's 32 bytes before the data.
        {"data changed on tape",
         {.tapeFaults = R"({"device": "drive0", "kind": "changedData", "block": 10})"},
         WritingLines("16k") + WrittenLines("1M", "15.3846M") + kReadingLines +
             "[ ERROR  ] Data read back differs from data written at byte offset 163808.\n"},
        {"last data byte changed on tape",
         {.tapeFaults = R"({"device": "drive0", "kind": "changedData", "block": 64})"},
         WritingLines("16k") + WrittenLines("1M", "15.3846M") + kReadingLines +
             "[ ERROR  ] Data read back differs from data written at byte offset 1048544.\n"},
        {"volume header damaged",
         {.tapeFaults = R"({"device": "drive0", "kind": "changedData", "block": 0})"},
         WritingLines("16k") + WrittenLines("1M", "15.3846M") + kReadingLines +
             Lines({"[ ERROR  ] Error 0x2870002: The tape contains data written with a third-party software.",
                    "| function: AnalyzeTape", kModule, "|", "| error 0x4000d: The file is corrupted.",
                    "| function: CheckVolumeHeader", kModule})},
        {"no cartridge", {.cartridge = false},
         TapeError("Error 0x4000b: The drive is not ready.", "Open", "No medium found", "0x7b")},
        {"write-protected cartridge", {.writeProtected = true},
         TapeError("Error 0x40007: Error occurred while opening the file.", "Open", "Read-only file system", "0x1e")},
    };
    for (const FailureCase& c : cases) {
        LoadWorld(c.world);
        const TestOutcome outcome = RunReadingWriting(1u << 20);
        EXPECT_EQ(outcome.text, kTestLine + c.lines + kFailed) << c.name;
        EXPECT_EQ(outcome.status, 2) << c.name;
    }
}

TEST_F(ReadingWritingTest, TapeChangedBetweenWritingAndReadingFailsTheTest) {
    const std::string notLastVolume =
        Lines({"[ ERROR  ] Error 0x40012: This is not the last volume of the backup archive.", "| function: AnalyzeTape",
               kModule});
    struct ChangeCase {
        const char* name;
        std::uint64_t block;  // counted from the end of the archive: 0 is its last block
        // Changes `block`, read from `position` of `tape`; none: a filemark is
        // written in the block's place.
        void (*change)(const Emulator::TapeMedium& tape, std::uint64_t position, std::vector<std::uint8_t>& block);
        std::string error;
    };
    // The archive's last block ends with a volume table entry of 12 bytes
    // (random value, then the volume's size in 64 bits, little-endian) and
    // the 32-byte volume header reversed.
    const ChangeCase cases[] = {
        // Block 54 from the end is block 10: 10 blocks into the tape, less the header's 32 bytes, plus 100.
        {"data byte", 54,
         [](const Emulator::TapeMedium&, std::uint64_t, std::vector<std::uint8_t>& block) { block[100] ^= 0x01; },
         "[ ERROR  ] Data read back differs from data written at byte offset 163908.\n"},
        // Block 10 holds what block 18 holds, the data written 128 KiB later: the
        // same bytes of the repeated buffer, so only the numbered pieces tell.
        // The first number in block 10 is at stream offset 163840.
        {"data from elsewhere in the stream", 54,
         [](const Emulator::TapeMedium& tape, std::uint64_t position, std::vector<std::uint8_t>& block) {
             tape.ReadBlock(position + 8, block);
         },
         "[ ERROR  ] Data read back differs from data written at byte offset 163840.\n"},
        // The footer's last byte is the first byte of the header's magic.
        {"footer's header copy", 0,
         [](const Emulator::TapeMedium&, std::uint64_t, std::vector<std::uint8_t>& block) { block.back() ^= 0xFF; },
         notLastVolume},
        // The footer claims 128 KiB less than the blocks before it hold.
        {"footer's volume size", 0,
         [](const Emulator::TapeMedium&, std::uint64_t, std::vector<std::uint8_t>& block) {
             block[block.size() - 44 + 6] -= 2;  // bits 16-23 of the size
         },
         notLastVolume},
        // A filemark where block 9 was: the blocks keep their positions, so
        // the footer behind it still fits. A READ starts at block 9 (the reader
        // reads one block, then seven): the filemark ends it as the end of a
        // file, without an error, after the 147,424 data bytes of blocks 0 to 8.
        {"filemark over a data block", 55, nullptr,
         "[ ERROR  ] Only 147424 of the 1048576 bytes written were read back, and the archive reader reported no "
         "error.\n"},
    };
    for (const ChangeCase& c : cases) {
        // Rewinds take a second here, so the tape can be changed while the
        // drive rewinds after writing (65 ms) and before the reader opens it.
        LoadWorld({.rewindMs = 1000});
        host.Clock().Schedule(500, [this, &c] {
            Emulator::TapeMedium& tape = Tape();
            const std::uint64_t last = tape.ObjectCount() - 2;  // the filemark follows the archive
            const std::uint64_t position = last - c.block;
            std::vector<std::uint8_t> bytes(tape.ObjectAt(position).length);
            tape.ReadBlock(position, bytes);
            if (c.change != nullptr) c.change(tape, position, bytes);
            // Writing a block ends the data behind it: write the rest again.
            std::vector<std::vector<std::uint8_t>> rest;
            for (std::uint64_t i = position + 1; i <= last; ++i) {
                rest.emplace_back(tape.ObjectAt(i).length);
                tape.ReadBlock(i, rest.back());
            }
            const std::uint64_t head = tape.Position();
            tape.MoveTo(position);
            if (c.change != nullptr)
                tape.WriteBlock(bytes);
            else
                tape.WriteFilemark();
            for (const auto& block : rest) tape.WriteBlock(block);
            tape.WriteFilemark();
            tape.MoveTo(head);
        });
        const TestOutcome outcome = RunReadingWriting(1u << 20);
        EXPECT_EQ(outcome.text, kTestLine + WritingLines("16k") + WrittenLines("1M", "15.3846M") + kReadingLines +
                                    c.error + kFailed)
            << c.name;
        EXPECT_EQ(outcome.status, 2) << c.name;
    }
}

// The runs open the drive again and again, each open setting the driver's
// options and switching compression off, and leave it in their last block
// size; the drive gets back what it had, also after a run that failed.
TEST_F(ReadingWritingTest, GivesTheDriveBackItsOptionsCompressionAndBlockSize) {
    const KeptStateCase cases[] = {
        {"the kernel's defaults", {}, {}, 0},
        {"options and block size of its own, compression off",
         {.options = MT_ST_BUFFER_WRITES | MT_ST_TWO_FM | MT_ST_CAN_BSR, .compression = false, .blockSize = 128u << 10},
         {},
         0},
        // The first run fails writing, in 16 KiB blocks.
        {"failing midway", {.blockSize = 256u << 10},
         {.tapeFaults = R"({"device": "drive0", "kind": "mediumError", "block": 10})"},
         2},
    };
    ExpectStateGivenBack(
        cases, host, [&](const TapeWorld& world) { LoadWorld(world); },
        [&] { return RunReadingWriting(1u << 20).status; });
}

}  // namespace
