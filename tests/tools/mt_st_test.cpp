// mt, dd and tar on the tape nodes of the emulated host: what the tape driver
// reports (file and block numbers, block size, status bits, READ POSITION) must
// follow what was written, and what was written must read back.
#include <regex>

#include "tools/tool_run.h"

namespace ToolCheck {
namespace {

constexpr const char* kTape = "/dev/nst0";

// What `mt status` decodes from MTIOCGET.
struct TapeStatus {
    long file = -2;
    long block = -2;
    long blockSize = -1;
    std::string bits;
};

TapeStatus ParseStatus(const std::string& output) {
    TapeStatus status;
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(File number=(-?\d+), block number=(-?\d+))"))) {
        status.file = std::stol(match[1]);
        status.block = std::stol(match[2]);
    }
    if (std::regex_search(output, match, std::regex(R"(Tape block size (\d+) bytes)")))
        status.blockSize = std::stol(match[1]);
    const std::vector<std::string> lines = Lines(output);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].starts_with("General status bits on")) status.bits = lines[i + 1] + " ";
    return status;
}

bool HasBit(const TapeStatus& status, const std::string& bit) {
    return status.bits.find(" " + bit + " ") != std::string::npos;
}

// Bytes that differ from block to block and file to file.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Equality of two byte strings, reported by size and first difference
// rather than by printing the bytes.
::testing::AssertionResult SameBytes(const std::string& seen, const std::string& expected) {
    if (seen == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < seen.size() && at < expected.size() && seen[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << seen.size() << " bytes read back, " << expected.size()
                                         << " expected, first difference at byte " << at;
}

// dd's "N+M records in/out" counts.
struct Records {
    long full = -1;
    long partial = -1;
};

Records RecordsOf(const std::string& output, const std::string& direction) {
    std::smatch match;
    Records records;
    if (std::regex_search(output, match, std::regex(R"((\d+)\+(\d+) records )" + direction))) {
        records.full = std::stol(match[1]);
        records.partial = std::stol(match[2]);
    }
    return records;
}

class MtStTest : public ToolWorld {
protected:
    TapeStatus Status() { return ParseStatus(Output({"mt", "-f", kTape, "status"})); }

    long Tell() {
        const std::string output = Output({"mt", "-f", kTape, "tell"});
        std::smatch match;
        EXPECT_TRUE(std::regex_search(output, match, std::regex(R"(At block (\d+)\.)"))) << output;
        return match.empty() ? -1 : std::stol(match[1]);
    }

    void Mt(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"mt", "-f", kTape});
        Output(arguments);
    }

    // Writes `content` as one tape file in writes of `blockBytes`.
    void WriteFile(const std::string& content, std::size_t blockBytes, const std::string& name) {
        TestSupport::WriteWholeFile(WorkFile(name), content);
        const std::string output = Output({"dd", "if=" + name, std::string("of=") + kTape, "bs=" + std::to_string(blockBytes)});
        const Records out = RecordsOf(output, "out");
        EXPECT_EQ(out.full, static_cast<long>(content.size() / blockBytes)) << output;
    }

    // Reads one tape file with reads of `readBytes`.
    std::string ReadFile(std::size_t readBytes, const std::string& name) {
        Output({"dd", std::string("if=") + kTape, "of=" + name, "bs=" + std::to_string(readBytes)});
        return TestSupport::ReadWholeFile(WorkFile(name));
    }
};

TEST_F(MtStTest, FreshTapeIsAtTheBeginning) {
    const TapeStatus status = Status();
    EXPECT_EQ(status.file, 0);
    EXPECT_EQ(status.block, 0);
    EXPECT_TRUE(HasBit(status, "BOT")) << status.bits;
    EXPECT_TRUE(HasBit(status, "ONLINE")) << status.bits;
    EXPECT_EQ(Tell(), 0);
}

// An empty drive: the driver knows neither file nor block, and reports the
// door open and its write-behind, not the beginning of a tape.
TEST_F(MtStTest, EmptyDriveHasNoPosition) {
    const TapeStatus status = ParseStatus(Output({"mt", "-f", "/dev/nst1", "status"}));
    EXPECT_EQ(status.file, -1);
    EXPECT_EQ(status.block, -1);
    EXPECT_TRUE(HasBit(status, "DR_OPEN")) << status.bits;
    EXPECT_TRUE(HasBit(status, "IM_REP_EN")) << status.bits;
    EXPECT_FALSE(HasBit(status, "BOT")) << status.bits;
    EXPECT_FALSE(HasBit(status, "ONLINE")) << status.bits;
}

// Reading a blank tape fails; behind a file the first read past its filemark
// is an empty file, and every read after that fails, in the same run of dd
// or the next, as the driver keeps its state between opens.
TEST_F(MtStTest, ReadingPastTheEndOfDataFailsEveryTime) {
    const std::vector<std::string> readAll = {"dd", std::string("if=") + kTape, "of=out", "bs=4096"};
    TestSupport::ProcessResult blank = Run(readAll);
    EXPECT_NE(blank.exitCode, 0);
    EXPECT_NE(blank.output.find("Input/output error"), std::string::npos) << blank.output;

    const std::string content = Pattern(2 * 1024, 5);
    WriteFile(content, 1024, "in");
    Mt({"rewind"});
    EXPECT_TRUE(SameBytes(ReadFile(4096, "back"), content));
    const std::string empty = Output(readAll);
    EXPECT_EQ(RecordsOf(empty, "in").full, 0) << empty;
    EXPECT_EQ(RecordsOf(empty, "in").partial, 0) << empty;
    for (int run = 0; run < 2; ++run) {
        const TestSupport::ProcessResult past = Run(readAll);
        EXPECT_NE(past.exitCode, 0) << "run " << run;
        EXPECT_NE(past.output.find("Input/output error"), std::string::npos) << past.output;
    }
    const TapeStatus status = Status();
    EXPECT_EQ(status.file, 1);
    EXPECT_EQ(status.block, -1);
    EXPECT_TRUE(HasBit(status, "EOD")) << status.bits;
}

// Three files in variable-block mode, then every positioning command of mt,
// each checked against the tape's layout: file k holds `blocks` blocks and
// ends with a filemark, so it starts at logical object k * (blocks + 1).
TEST_F(MtStTest, PositioningFollowsTheFilesWritten) {
    constexpr long kBlocks = 3;
    constexpr std::size_t kBlockBytes = 1024;
    Mt({"setblk", "0"});
    for (unsigned file = 0; file < 3; ++file)
        WriteFile(Pattern(kBlocks * kBlockBytes, file), kBlockBytes, "in" + std::to_string(file));
    TapeStatus status = Status();
    EXPECT_EQ(status.file, 3);
    EXPECT_EQ(status.block, 0);
    EXPECT_EQ(Tell(), 3 * (kBlocks + 1));

    Mt({"rewind"});
    EXPECT_EQ(Tell(), 0);
    EXPECT_TRUE(HasBit(Status(), "BOT"));

    Mt({"fsf", "2"});
    status = Status();
    EXPECT_EQ(status.file, 2);
    EXPECT_EQ(status.block, 0);
    EXPECT_EQ(Tell(), 2 * (kBlocks + 1));
    EXPECT_TRUE(SameBytes(ReadFile(kBlockBytes, "out2"), Pattern(kBlocks * kBlockBytes, 2)));

    // Backward over one filemark: the head stops before it, at the end of the
    // previous file, where the driver no longer knows the block number.
    Mt({"bsf", "1"});
    status = Status();
    EXPECT_EQ(status.file, 2);
    EXPECT_EQ(status.block, -1);
    EXPECT_EQ(Tell(), 3 * (kBlocks + 1) - 1);

    Mt({"seek", "5"});
    EXPECT_EQ(Tell(), 5);
    EXPECT_TRUE(SameBytes(ReadFile(kBlockBytes, "rest1"), Pattern(kBlocks * kBlockBytes, 1).substr(kBlockBytes)));

    Mt({"eod"});
    EXPECT_TRUE(HasBit(Status(), "EOD")) << Status().bits;
    EXPECT_EQ(Tell(), 3 * (kBlocks + 1));

    // Two filemarks after the first file cut the rest of the tape away.
    Mt({"seek", std::to_string(kBlocks)});
    Mt({"weof", "2"});
    EXPECT_EQ(Tell(), kBlocks + 2);
    Mt({"rewind"});
    EXPECT_TRUE(SameBytes(ReadFile(kBlockBytes, "again0"), Pattern(kBlocks * kBlockBytes, 0)));
    EXPECT_TRUE(SameBytes(ReadFile(kBlockBytes, "empty"), ""));
    Mt({"eod"});
    EXPECT_EQ(Tell(), kBlocks + 2);
}

// Fixed-block mode: each write is cut into blocks of the set size, and a
// write that is not a multiple of it is refused.
TEST_F(MtStTest, FixedBlockWritesCutIntoBlocksOfTheSetSize) {
    Mt({"setblk", "512"});
    EXPECT_EQ(Status().blockSize, 512);
    const std::string content = Pattern(8 * 2048, 7);
    WriteFile(content, 2048, "fixed");
    Mt({"rewind"});
    // 8 writes of 2048 bytes are 32 blocks, then the filemark from the close.
    Mt({"eod"});
    EXPECT_EQ(Tell(), 33);
    Mt({"rewind"});
    EXPECT_TRUE(SameBytes(ReadFile(4096, "fixed.back"), content));

    TestSupport::WriteWholeFile(WorkFile("odd"), Pattern(700, 1));
    const TestSupport::ProcessResult odd = Run({"dd", "if=odd", std::string("of=") + kTape, "bs=700"});
    EXPECT_NE(odd.exitCode, 0);
    EXPECT_NE(odd.output.find("Invalid argument"), std::string::npos) << odd.output;
}

// Variable-block mode: every write is one block, a read returns one block, and
// a block longer than the read is refused as the driver refuses it.
TEST_F(MtStTest, VariableBlocksReadBackOneBlockPerRead) {
    Mt({"setblk", "0"});
    EXPECT_EQ(Status().blockSize, 0);
    const std::string content = Pattern(3 * 1000, 3);
    WriteFile(content, 1000, "variable");
    Mt({"rewind"});
    const std::string output = Output({"dd", std::string("if=") + kTape, "of=variable.back", "bs=4096"});
    // Each 4096-byte read brought one 1000-byte block.
    EXPECT_EQ(RecordsOf(output, "in").full, 0) << output;
    EXPECT_EQ(RecordsOf(output, "in").partial, 3) << output;
    EXPECT_TRUE(SameBytes(TestSupport::ReadWholeFile(WorkFile("variable.back")), content));

    Mt({"rewind"});
    const TestSupport::ProcessResult tooSmall = Run({"dd", std::string("if=") + kTape, "of=small", "bs=500"});
    EXPECT_NE(tooSmall.exitCode, 0);
    EXPECT_NE(tooSmall.output.find("Cannot allocate memory"), std::string::npos) << tooSmall.output;
}

TEST_F(MtStTest, TarArchiveListsAndExtractsBack) {
    const std::string folder = WorkFile("tree");
    ASSERT_EQ(TestSupport::RunCommand("mkdir -p " + TestSupport::ShellQuote(folder + "/sub")).exitCode, 0);
    const struct {
        const char* name;
        std::size_t size;
    } files[] = {{"a.bin", 30000}, {"sub/b.txt", 10}, {"sub/empty", 0}};
    for (unsigned i = 0; i < std::size(files); ++i)
        TestSupport::WriteWholeFile(folder + "/" + files[i].name, Pattern(files[i].size, i));

    Output({"tar", "-cf", kTape, "-C", "tree", "a.bin", "sub"});
    Mt({"rewind"});
    const std::string listing = Output({"tar", "-tvf", kTape});
    for (const auto& file : files) {
        std::smatch match;
        const std::regex line(R"( (\d+) \S+ \S+ )" + std::regex_replace(std::string(file.name), std::regex(R"(\.)"), R"(\.)") + "\n");
        ASSERT_TRUE(std::regex_search(listing, match, line)) << file.name << " missing from\n" << listing;
        EXPECT_EQ(std::stoul(match[1]), file.size) << file.name;
    }

    Mt({"rewind"});
    ASSERT_EQ(TestSupport::RunCommand("mkdir " + TestSupport::ShellQuote(WorkFile("back"))).exitCode, 0);
    Output({"tar", "-xf", kTape, "-C", "back"});
    for (unsigned i = 0; i < std::size(files); ++i)
        EXPECT_TRUE(SameBytes(TestSupport::ReadWholeFile(WorkFile("back") + "/" + files[i].name), Pattern(files[i].size, i)))
            << files[i].name;
}

// Copies of a node descriptor share one open node: the shell writes through a
// copy after closing the original, and the driver writes its filemark only
// when the last copy is closed.
TEST_F(MtStTest, DuplicatedDescriptorsShareTheOpenNode) {
    Mt({"setblk", "0"});
    Output({"sh", "-c", std::string("exec 3>") + kTape + "; exec 4>&3; exec 3>&-; echo block >&4; exec 4>&-"});
    EXPECT_EQ(Tell(), 2);  // one block, one filemark
    Mt({"rewind"});
    EXPECT_TRUE(SameBytes(ReadFile(4096, "block"), "block\n"));
}

// The block size set through the tape driver is the drive's: tapeinfo reads
// it back with MODE SENSE, beside the drive's identity and block limits.
TEST_F(MtStTest, TapeinfoSeesTheDriveTheDriverSet) {
    Mt({"setblk", "512"});
    const Json::Value drive = DeviceAt("/dev/sg0");
    const std::string info = Output({"tapeinfo", "-f", "/dev/sg0"});
    EXPECT_EQ(ValueAfter(info, "Product Type:"), "Tape Drive");
    std::string vendor = drive["vendor"].asString();
    vendor.resize(8, ' ');  // INQUIRY's field width
    EXPECT_EQ(ValueAfter(info, "Vendor ID:"), "'" + vendor + "'") << info;
    EXPECT_EQ(ValueAfter(info, "SerialNumber:"), "'" + drive["serial"].asString() + "'") << info;
    EXPECT_EQ(ValueAfter(info, "Ready:"), "yes");
    EXPECT_EQ(ValueAfter(info, "BlockSize:"), "512");
    EXPECT_EQ(ValueAfter(info, "MinBlock:"), "1");
    EXPECT_EQ(ValueAfter(info, "BOP:"), "yes");
    EXPECT_EQ(ValueAfter(info, "Block Position:"), "0");
}

// A write-protected cartridge, loaded by the library: the drive's mode header
// carries WP, and the tape driver refuses to open it for writing.
TEST_F(MtStTest, WriteProtectedCartridgeIsReadOnly) {
    const Json::Value cartridge = Scenario()["cartridges"][3];
    ASSERT_TRUE(cartridge["writeProtected"].asBool());
    ASSERT_EQ(cartridge["at"]["element"].asUInt(), 1003u);  // mtx's storage element 4
    Output({"mtx", "-f", "/dev/sg2", "load", "4", "1"});
    // Opened without O_NONBLOCK, the driver waits for the drive to become ready.
    Output({"mt", "-f", "/dev/nst1", "rewind"});
    EXPECT_TRUE(HasBit(ParseStatus(Output({"mt", "-f", "/dev/nst1", "status"})), "WR_PROT"));
    const std::string header = Output({"sg_modes", "/dev/sg1"});
    EXPECT_EQ(std::stoul(ValueAfter(header, "specific param=").substr(0, 4), nullptr, 16) & 0x80, 0x80u) << header;

    TestSupport::WriteWholeFile(WorkFile("data"), Pattern(1024, 4));
    const TestSupport::ProcessResult refused = Run({"dd", "if=data", "of=/dev/nst1", "bs=1024"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("Read-only file system"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace ToolCheck
