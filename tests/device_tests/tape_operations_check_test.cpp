// "Basic operations with tape." against the emulated drive behind the Linux
// tape driver: the verdict and every line for a healthy drive and for drives
// that fail each step, and what the test leaves on the tape.
#include <gtest/gtest.h>

#include <string>

#include "device_tests/driver_state.h"
#include "device_tests/tape_data_fixture.h"
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"

namespace {

using namespace TapeDataTesting;

const std::string kTestLine = "\n[ TEST   ] Basic operations with tape.\n";
const std::string kUntilWriting = Lines({"[ INFO   ] Rewinding tape.", "[ INFO   ] Trying to perform fast erase of tape.",
                                         "[ INFO   ] Rewinding tape.", "[ INFO   ] Detecting block bounds.",
                                         "[ INFO   ] Writing some data."});
const std::string kSpacingForward =
    Lines({"[ INFO   ] Rewinding tape.", "[ INFO   ] Moving forward to next filemark."});
const std::string kSpacingBack = Lines({"[ INFO   ] Moving backward to previous filemark."});
const std::string kFilemark = Lines({"[ INFO   ] Writing filemark."});
const std::string kPassed = "[ PASSED ] \n";
const std::string kFailed = "[ FAILED ] \n";
const std::string kEio = "Input/output error";

// A fault rule of the scenario on one operation code of the drive.
std::string SenseFault(const char* opcode, int key, const char* asc, const char* extra = "") {
    return std::string(R"({"device": "drive0", "opcode": ")") + opcode + R"(", "sense": {"key": )" +
           std::to_string(key) + R"(, "asc": ")" + asc + R"(", "ascq": 0})" + extra + "}";
}

// READ POSITION (the tape driver's MTIOCPOS) answering block 0 from the
// `skip`-th call on: a drive that loses track of where it is.
std::string PositionAlwaysZero(int skip) {
    return R"({"device": "drive0", "opcode": "0x34", "skip": )" + std::to_string(skip) +
           R"(, "times": 0, "replaceReply": "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"})";
}

struct BasicCase {
    const char* name;
    TapeWorld world;
    std::string lines;  // after the test's own line
    std::int32_t status;
};

class TapeOperationsTest : public TapeDataTest {
protected:
    TestOutcome RunBasicOperations() {
        return Capture([&](const char* description) { Tests().TestBasicOperations(description, identifier); });
    }
    Emulator::EmulatedDevice& Drive() { return *host.FindDevice("drive0"); }
};

TEST_F(TapeOperationsTest, VerdictAndLinesFollowTheDrive) {
    const BasicCase cases[] = {
        {"healthy drive", {}, kUntilWriting + kFilemark + kSpacingForward + kSpacingBack + kPassed, 0},
        // The tape ends after some 127 blocks: no filemark from the test, but the
        // tape driver ends the written data with one before it rewinds, so the
        // spacing finds it behind the blocks that were written.
        {"tape ends while writing", {.capacityBytes = 8u << 20},
         kUntilWriting + kSpacingForward + kSpacingBack + kPassed, 0},
        // A tape that cannot take one block of 64 KiB.
        {"tape ends at the first block", {.capacityBytes = 32u << 10},
         kUntilWriting + "[ ERROR  ] End of tape reached before the first block was written.\n" + kFailed, 2},
        // The quick erase is not checked; what follows writes over the tape anyway.
        {"erase rejected", {.faults = SenseFault("0x19", 5, "0x20")},
         kUntilWriting + kFilemark + kSpacingForward + kSpacingBack + kPassed, 0},
        {"medium error on block 100", {.tapeFaults = R"({"device": "drive0", "kind": "mediumError", "block": 100})"},
         kUntilWriting +
             TapeError("Error 0x40003: Error occurred while writing to the file.", "Write", kEio, "0x5") + kFailed,
         2},
        {"filemark not written", {.faults = SenseFault("0x10", 3, "0x0C")},
         kUntilWriting + kFilemark +
             TapeError("Error 0x40003: Error occurred while writing to the file.", "WriteFileMarks", kEio, "0x5") +
             kFailed,
         2},
        {"spacing forward fails", {.faults = SenseFault("0x11", 3, "0x14")},
         kUntilWriting + kFilemark + kSpacingForward +
             TapeError("Error 0x40002: The end of the file has been reached.", "ForwardSkipFileMarks", kEio,
                       "0x5") +
             kFailed,
         2},
        // A wrong position names the block the drive reports and the one
        // the layout on the tape calls for.
        {"wrong position after spacing forward", {.faults = PositionAlwaysZero(0)},
         kUntilWriting + kFilemark + kSpacingForward +
             "[ ERROR  ] After moving forward to the next filemark the drive reports block 0 instead of block "
             "1025.\n" +
             kFailed,
         2},
        {"wrong position after spacing back", {.faults = PositionAlwaysZero(1)},
         kUntilWriting + kFilemark + kSpacingForward + kSpacingBack +
             "[ ERROR  ] After moving backward to the previous filemark the drive reports block 0 instead of "
             "block 1024.\n" +
             kFailed,
         2},
        {"write-protected cartridge", {.writeProtected = true},
         Lines({"[ INFO   ] Rewinding tape."}) +
             TapeError("Error 0x40007: Error occurred while opening the file.", "Open", "Read-only file system",
                       "0x1e") +
             kFailed,
         2},
        {"no cartridge", {.cartridge = false},
         Lines({"[ INFO   ] Rewinding tape."}) +
             TapeError("Error 0x4000b: The drive is not ready.", "Open", "No medium found", "0x7b") + kFailed,
         2},
    };
    for (const BasicCase& c : cases) {
        LoadWorld(c.world);
        const TestOutcome outcome = RunBasicOperations();
        EXPECT_EQ(outcome.text, kTestLine + c.lines) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
    }
}

TEST_F(TapeOperationsTest, LeavesItsBlocksAndOneFilemarkOnTheTape) {
    struct LayoutCase {
        const char* name;
        TapeWorld world;
        std::uint64_t blocks;
    };
    // 64 KiB blocks: the drive reports no block size of its own. The short tape
    // takes blocks up to its early-warning zone and the one that reaches into it.
    const LayoutCase cases[] = {{"whole run", {}, 1024}, {"short tape", {.capacityBytes = 8u << 20}, 127}};
    for (const LayoutCase& c : cases) {
        LoadWorld(c.world);
        ASSERT_EQ(RunBasicOperations().status, 0) << c.name;
        const Emulator::TapeMedium& tape = Tape();
        ASSERT_EQ(tape.ObjectCount(), c.blocks + 1) << c.name;
        for (std::uint64_t i = 0; i < c.blocks; ++i) {
            ASSERT_EQ(tape.ObjectAt(i).kind, Emulator::TapeObjectKind::Block) << c.name << " " << i;
            ASSERT_EQ(tape.ObjectAt(i).length, 65536u) << c.name << " " << i;
        }
        EXPECT_EQ(tape.ObjectAt(c.blocks).kind, Emulator::TapeObjectKind::Filemark) << c.name;
    }
}

TEST_F(TapeOperationsTest, WritesInTheBlockSizeTheDriveKeeps) {
    // The tape driver keeps a block size between opens; the test takes it as
    // the drive's preferred size (within 64 KiB to 1 MiB).
    LoadWorld({.capacityBytes = 2ull << 30});
    {
        const auto drive = Hcl::OpenTapeDrive(identifier);
        drive->Open();
        drive->SetBlockSize(256 * 1024);
        ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
    }
    ASSERT_EQ(RunBasicOperations().status, 0);
    EXPECT_EQ(Tape().ObjectCount(), 1025u);
    EXPECT_EQ(Tape().ObjectAt(0).length, 256u * 1024);
}

// The test sets the drive to its preferred size to write; whether it passes or
// fails, the tape driver is left in the block size it had, variable blocks
// included, so that another program or the next run finds the drive as it was.
TEST_F(TapeOperationsTest, LeavesTheDriversBlockSizeAsItFoundIt) {
    struct KeptCase {
        std::uint32_t found;  // 0: variable blocks
        TapeWorld world;
        std::int32_t status;
    };
    const KeptCase cases[] = {
        {0, {}, 0},
        {32u << 10, {}, 0},
        {0, {.tapeFaults = R"({"device": "drive0", "kind": "mediumError", "block": 100})"}, 2},
    };
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.found);
        LoadWorld(c.world);
        {
            const auto drive = Hcl::OpenTapeDrive(identifier);
            drive->Open();
            drive->SetBlockSize(c.found);
            ASSERT_FALSE(drive->HasFailed()) << Common::FormatErrorUtf8(drive->LastError());
        }
        ASSERT_EQ(RunBasicOperations().status, c.status);
        EXPECT_EQ(Tape().ObjectAt(0).length, 65536u) << "the test wrote in its own block size";
        const auto drive = Hcl::OpenTapeDrive(identifier);
        drive->Open();
        backupmedia::TapeIoctlRequest driverBlock{backupmedia::TapeIoctl::kGetDriverBlockSize, 7};
        drive->IOCTL(&driverBlock);
        EXPECT_EQ(driverBlock.parameter, c.found);
    }
}

// "Reading/writing." ends in 1 MiB blocks; the basic operations after it still
// write the drive's own 64 KiB blocks.
TEST_F(TapeOperationsTest, BlockSizeLeftByAnEarlierTestIsNotTaken) {
    LoadWorld({});
    const TestOutcome before = Capture([&](const char* description) {
        Tests().TestReadingWriting(description, identifier, 1u << 20);
    });
    ASSERT_EQ(before.status, 0) << before.text;
    ASSERT_EQ(RunBasicOperations().status, 0);
    EXPECT_EQ(Tape().ObjectCount(), 1025u);
    EXPECT_EQ(Tape().ObjectAt(0).length, 65536u);
}

TEST_F(TapeOperationsTest, TapeDriveDescriptorNamesTheNode) {
    struct PathCase {
        std::u16string path;
        std::string expected;  // what the drive is given to open
    };
    const std::string longPath = "/dev/" + std::string(300, 'n');
    const PathCase cases[] = {
        {u"/dev/st0", "/dev/st0"},
        {u"/dev/\u00e9st", "/dev/\xc3\xa9st"},  // UTF-16 path, UTF-8 node name
        {Common::FromUtf8(longPath), longPath.substr(0, Hcl::kTapeDevicePathBytes)},
    };
    for (const PathCase& c : cases) {
        const auto drive = Hcl::OpenTapeDrive({0, c.path});
        backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kGetDeviceDescriptor};
        drive->IOCTL(&request);
        const auto* descriptor = reinterpret_cast<const backupmedia::TapeDeviceDescriptor*>(request.parameter);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(std::string(descriptor->path), c.expected);
        EXPECT_EQ(descriptor->type, 135u);
        EXPECT_EQ(descriptor->flag, 1u);
    }
}

TEST_F(TapeOperationsTest, FastEraseEndsTheDataAtTheHeadAndIgnoresARefusal) {
    const std::string writtenTape =
        R"({"device": "drive0", "opcode": "0x19", "sense": {"key": 7, "asc": "0x27", "ascq": 0}})";
    for (const bool refused : {false, true}) {
        LoadWorld({.faults = refused ? writtenTape : ""});
        Tape().AppendUnwritten(Emulator::TapeObjectKind::Block, 5, 1024);
        EXPECT_NO_THROW(Hcl::FastErase(identifier));
        EXPECT_EQ(Tape().ObjectCount(), refused ? 5u : 0u) << refused;
    }
    // A node that cannot be opened is the caller's failure.
    EXPECT_THROW(Hcl::FastErase({0, u"/dev/st9"}), Common::Error);
}

// Every open of the test's drive sets the tape driver's options (buffered
// writes and read-ahead off among them) and switches the drive's compression
// off, and the test sets a block size of its own. Whether it passes or fails,
// the drive is given all three back, so that a backup after the run writes
// buffered and compressed as before.
TEST_F(TapeOperationsTest, GivesTheDriveBackItsOptionsCompressionAndBlockSize) {
    const KeptStateCase cases[] = {
        {"the kernel's defaults", {}, {}, 0},
        {"options, compression and block size of its own",
         {.options = Emulator::kDefaultDriverOptions | MT_ST_TWO_FM | MT_ST_SCSI2LOGICAL,
          .compression = false,
          .blockSize = 32u << 10},
         {},
         0},
        {"failing midway", {}, {.tapeFaults = R"({"device": "drive0", "kind": "mediumError", "block": 100})"}, 2},
    };
    ExpectStateGivenBack(
        cases, host, [&](const TapeWorld& world) { LoadWorld(world); }, [&] { return RunBasicOperations().status; });
}

// What cannot be read stays as the test's drive leaves it, and the log says
// so; the rest is still given back. What the attribute holds is shown as any
// text from outside is: cut when long, control characters escaped.
TEST_F(TapeOperationsTest, StateItCannotReadStaysAsTheTestLeavesItAndTheLogSaysSo) {
    struct UnreadCase {
        const char* name;
        TapeWorld world;
        bool hideOptions;
        std::string attribute;  // what the options attribute holds instead of the driver's text
        std::string line;
        DriverState after;
    };
    const std::string optionsLine =
        "[ INFO   ] The tape driver's options cannot be read from /sys/class/scsi_tape/st0/options (";
    const std::string optionsKept = "); the test leaves them as it sets them.\n";
    const std::string compressionLine = "[ INFO   ] The data compression of /dev/st0 cannot be read (";
    const std::string compressionKept = "); the test leaves it off.\n";
    // Only the first read of the page fails: the open's switching
    // compression off goes through.
    const auto pageFault = [](const char* action) {
        return std::string(R"({"device": "drive0", "cdb": "1A ?? 0F", )") + action + "}";
    };
    const std::string noSense = "A SCSI operation has failed. SCSI status ";
    const UnreadCase cases[] = {
        {"no sysfs attribute", {}, true, "", optionsLine + "No such file or directory" + optionsKept,
         {.options = kOptionsOfTheOpen}},
        {"an escape sequence in the attribute", {}, false, "\x1b[2J0x00000107\n",
         optionsLine + "unexpected contents \"\\x1B[2J0x00000107\"" + optionsKept, {.options = kOptionsOfTheOpen}},
        {"a page of text in the attribute", {}, false, std::string(4096, '7'),
         optionsLine + "unexpected contents \"" + std::string(64, '7') + "...\"" + optionsKept,
         {.options = kOptionsOfTheOpen}},
        {"compression page refused once", {.faults = pageFault(R"("sense": {"key": 5, "asc": "0x24", "ascq": 0})")},
         false, "", compressionLine + "sense key 0x05, additional sense 0x24/0x00" + compressionKept,
         {.compression = false}},
        // No sense came back: the reason is what the driver reported instead.
        {"compression page answered BUSY", {.faults = pageFault(R"("status": 8)")}, false, "",
         compressionLine + noSense + "0x08 (BUSY), host status 0x0000 (DID_OK), driver status 0x0000 (DRIVER_OK)" + compressionKept,
         {.compression = false}},
        {"the host adapter lost the drive", {.faults = pageFault(R"("hostStatus": 1)")}, false, "",
         compressionLine + noSense + "0x00 (GOOD), host status 0x0001 (DID_NO_CONNECT), driver status 0x0000 (DRIVER_OK)" +
             compressionKept,
         {.compression = false}},
        {"the host adapter timed the command out", {.faults = pageFault(R"("hostStatus": 3)")}, false, "",
         compressionLine + noSense + "0x00 (GOOD), host status 0x0003 (DID_TIME_OUT), driver status 0x0000 (DRIVER_OK)" +
             compressionKept,
         {.compression = false}},
    };
    for (const UnreadCase& c : cases) {
        LoadWorld(c.world);
        Emulator::TapeDriver& driver = Emulator::TapeDriverOf(Drive());
        driver.SetOptionsAttributeShown(!c.hideOptions);
        if (!c.attribute.empty()) driver.ReplaceOptionsAttribute(c.attribute);
        const TestOutcome outcome = RunBasicOperations();
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.text, kTestLine + Lines({"[ INFO   ] Rewinding tape."}) + c.line +
                                    Lines({"[ INFO   ] Trying to perform fast erase of tape.", "[ INFO   ] Rewinding tape.",
                                           "[ INFO   ] Detecting block bounds.", "[ INFO   ] Writing some data."}) +
                                    kFilemark + kSpacingForward + kSpacingBack + kPassed)
            << c.name;
        driver.SetOptionsAttributeShown(true);
        driver.ReplaceOptionsAttribute(std::nullopt);
        EXPECT_EQ(DriverStateOf("st0", Drive()), c.after) << c.name;
    }
}

// A drive gone right after the test opened it: its block size cannot be read
// (nothing to give back), and the settings read before cannot be given back,
// each named with the reason.
TEST_F(TapeOperationsTest, ADriveGoneAfterItsOpenIsNamedForWhatCannotBeReadOrGivenBack) {
    // Gone with the open's switching compression off, its last command.
    LoadWorld({.faults = R"({"device": "drive0", "cdb": "15 10 00 00 14", "vanish": true})"});
    const TestOutcome outcome = RunBasicOperations();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.text,
              kTestLine +
                  Lines({"[ INFO   ] Rewinding tape.",
                         "[ INFO   ] The tape driver's block size cannot be read; the test leaves it as it sets it.",
                         "[ INFO   ] The tape driver's options for /dev/st0 cannot be given back (No such device); "
                         "the drive keeps the test's options.",
                         "[ INFO   ] The data compression of /dev/st0 cannot be given back (No such device); the "
                         "drive keeps it off."}) +
                  TapeError("Error 0x40005: Error occurred while searching in the file.", "SetPartition",
                            "No such device", "0x13") +
                  kFailed);
}

// A drive that refuses to take a setting back keeps the test's: the next
// backup would meet it, so the test's log names the setting and the driver's
// reason, before the test's result line. The other settings are still given back.
TEST_F(TapeOperationsTest, SettingsTheDriveRefusesToTakeBackAreNamedInTheLog) {
    struct RefusedCase {
        const char* name;
        std::string fault;
        std::string line;
        DriverState after;
    };
    // MODE SELECT(6) with the data compression page (20 bytes: the open's and
    // the give-back's switching) or with a block descriptor (12 bytes: setting
    // a block size), refused as a parameter the drive does not take.
    const auto refused = [](const char* length, int skip) {
        return std::string(R"({"device": "drive0", "cdb": "15 10 00 00 )") + length + R"(", "skip": )" +
               std::to_string(skip) + R"(, "sense": {"key": 5, "asc": "0x26", "ascq": 0}})";
    };
    const RefusedCase cases[] = {
        // Two opens of the test, then the give-back's own open.
        {"compression refused", refused("14", 3),
         "[ INFO   ] The data compression of /dev/st0 cannot be given back (Input/output error); the drive keeps "
         "it off.\n",
         {.compression = false}},
        // The test's block size, then the give-back's.
        {"block size refused", refused("0C", 1),
         "[ INFO   ] The tape driver's block size for /dev/st0 cannot be given back (Input/output error); the drive "
         "keeps the test's block size.\n",
         {.blockSize = 64u << 10}},
    };
    for (const RefusedCase& c : cases) {
        LoadWorld({.faults = c.fault});
        const TestOutcome outcome = RunBasicOperations();
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.text,
                  kTestLine + kUntilWriting + kFilemark + kSpacingForward + kSpacingBack + c.line + kPassed)
            << c.name;
        EXPECT_EQ(DriverStateOf("st0", Drive()), c.after) << c.name;
    }
}

}  // namespace
