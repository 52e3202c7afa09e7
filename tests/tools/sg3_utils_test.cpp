// sg3-utils against the emulated host: what the tools decode must be what the
// scenario describes.
#include <regex>

#include "tools/tool_run.h"

namespace ToolCheck {
namespace {

class Sg3UtilsTest : public ToolWorld {};

// The bytes of a mode page as sg_modes dumps them (" 00     1d 12 ..." lines
// after the page's title).
std::vector<unsigned> ModePageBytes(const std::string& output) {
    std::vector<unsigned> bytes;
    bool inPage = false;
    for (const std::string& line : Lines(output)) {
        if (line.starts_with(">>")) {
            inPage = true;
            continue;
        }
        if (!inPage) continue;
        std::istringstream words(line);
        std::string offset;
        if (!(words >> offset)) continue;
        for (std::string word; words >> word;) bytes.push_back(std::stoul(word, nullptr, 16));
    }
    return bytes;
}

unsigned Word(const std::vector<unsigned>& bytes, std::size_t at) {
    return at + 1 < bytes.size() ? bytes[at] << 8 | bytes[at + 1] : ~0u;
}

// INQUIRY through every generic node: standard data, the serial number that
// sg_inq fetches from page 80h on its own and that -p 0x80 asks for, the
// device identification page and the list of pages.
TEST_F(Sg3UtilsTest, InquiryShowsEachDeviceOfTheScenario) {
    const struct {
        const char* node;
        const char* deviceType;
    } cases[] = {
        {"/dev/sg0", "tape"},
        {"/dev/sg1", "tape"},
        {"/dev/sg2", "medium changer"},
        {"/dev/sg3", "tape"},
    };
    for (const auto& probe : cases) {
        SCOPED_TRACE(probe.node);
        const Json::Value device = DeviceAt(probe.node);
        const std::string standard = Output({"sg_inq", probe.node});
        EXPECT_EQ(ValueAfter(standard, "Vendor identification:"), device["vendor"].asString());
        EXPECT_EQ(ValueAfter(standard, "Product identification:"), device["product"].asString());
        EXPECT_EQ(ValueAfter(standard, "Product revision level:"), device["revision"].asString());
        EXPECT_EQ(ValueAfter(standard, "Peripheral device type:"), probe.deviceType);
        EXPECT_EQ(ValueAfter(standard, "Unit serial number:"), device["serial"].asString());
        // Removable medium, SPC-4, response data format 2.
        EXPECT_NE(standard.find("RMB=1"), std::string::npos) << standard;
        EXPECT_NE(standard.find("[SPC-4]"), std::string::npos) << standard;
        EXPECT_NE(standard.find("Resp_data_format=2"), std::string::npos) << standard;

        const std::string serialPage = Output({"sg_inq", "-p", "0x80", probe.node});
        EXPECT_EQ(ValueAfter(serialPage, "Unit serial number:"), device["serial"].asString()) << serialPage;

        // The T10 vendor designator: the vendor, then product and serial number.
        const std::string identification = Output({"sg_inq", "-p", "0x83", probe.node});
        EXPECT_EQ(ValueAfter(identification, "vendor id:"), device["vendor"].asString()) << identification;
        std::string product = device["product"].asString();
        product.resize(16, ' ');
        EXPECT_EQ(ValueAfter(identification, "vendor specific:"), product + device["serial"].asString())
            << identification;

        const std::string pages = Output({"sg_vpd", probe.node});
        for (const char* page : {"[sv]", "[sn]", "[di]"})
            EXPECT_NE(pages.find(page), std::string::npos) << page << " missing from\n" << pages;
    }
}

// A node the scenario lacks is missing as the kernel reports it.
TEST_F(Sg3UtilsTest, MissingNodeIsNotFound) {
    const TestSupport::ProcessResult result = Run({"sg_inq", "/dev/sg9"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("No such file or directory"), std::string::npos) << result.output;
}

// TEST UNIT READY: ready where the scenario put a cartridge, NOT READY with
// MEDIUM NOT PRESENT in the library drive it left empty.
TEST_F(Sg3UtilsTest, TestUnitReadyFollowsWhereTheCartridgesAre) {
    const struct {
        const char* node;
        bool ready;
    } cases[] = {{"/dev/sg0", true}, {"/dev/sg1", false}, {"/dev/sg2", true}, {"/dev/sg3", true}};
    for (const auto& probe : cases) {
        SCOPED_TRACE(probe.node);
        const TestSupport::ProcessResult result = Run({"sg_turs", "-v", probe.node});
        if (probe.ready) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
        } else {
            EXPECT_EQ(result.exitCode, 2) << result.output;  // sg3-utils' "not ready" category
            EXPECT_NE(result.output.find("Medium not present"), std::string::npos) << result.output;
        }
    }
}

// The changer's element address assignment, transport geometry and device
// capabilities pages, and its mode parameter header without block descriptor.
TEST_F(Sg3UtilsTest, ChangerModePagesDescribeTheLibrary) {
    const Json::Value library = Scenario()["libraries"][0];
    const std::string assignment = Output({"sg_modes", "-p", "0x1d", "/dev/sg2"});
    EXPECT_EQ(ValueAfter(assignment, "Block descriptor length="), "0") << assignment;
    const std::vector<unsigned> page = ModePageBytes(assignment);
    ASSERT_GE(page.size(), 20u) << assignment;
    EXPECT_EQ(page[0], 0x1Du);
    EXPECT_EQ(page[1], 0x12u);
    const struct {
        const char* kind;
        std::size_t offset;
    } ranges[] = {{"transport", 2}, {"storage", 6}, {"importExport", 10}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.kind);
        EXPECT_EQ(Word(page, range.offset), library[range.kind]["first"].asUInt());
        EXPECT_EQ(Word(page, range.offset + 2), library[range.kind]["count"].asUInt());
    }
    EXPECT_EQ(Word(page, 14), library["drives"]["first"].asUInt());
    EXPECT_EQ(Word(page, 16), library["drives"]["devices"].size());

    // One transport geometry descriptor per transport element.
    const std::vector<unsigned> geometry = ModePageBytes(Output({"sg_modes", "-p", "0x1e", "/dev/sg2"}));
    ASSERT_GE(geometry.size(), 2u);
    EXPECT_EQ(geometry[0], 0x1Eu);
    EXPECT_EQ(geometry[1], 2 * library["transport"]["count"].asUInt());

    // Device capabilities: storage in storage and import/export elements,
    // and every element type able to move to storage, I/E and drives.
    const std::vector<unsigned> capabilities = ModePageBytes(Output({"sg_modes", "-p", "0x1f", "/dev/sg2"}));
    ASSERT_GE(capabilities.size(), 8u);
    EXPECT_EQ(capabilities[0], 0x1Fu);
    EXPECT_EQ(capabilities[2] & 0x06u, 0x06u);
    for (std::size_t from = 4; from < 8; ++from) EXPECT_EQ(capabilities[from] & 0x0Eu, 0x0Eu) << from;

    // The extended capabilities subpage carries the subpage format bit.
    const std::vector<unsigned> extended = ModePageBytes(Output({"sg_modes", "-p", "0x1f,0x41", "/dev/sg2"}));
    ASSERT_GE(extended.size(), 4u);
    EXPECT_EQ(extended[0], 0x5Fu);
    EXPECT_EQ(extended[1], 0x41u);
    EXPECT_EQ(Word(extended, 2) + 4, extended.size());
}

// REPORT SUPPORTED OPERATION CODES, all and one: the changer lists its SMC
// commands; the drive the scenario strips of READ ATTRIBUTE neither lists it
// nor claims it when asked for that one command.
TEST_F(Sg3UtilsTest, SupportedOperationCodesFollowTheScenario) {
    const std::string changer = Output({"sg_opcodes", "/dev/sg2"});
    for (const char* line : {" 07 ", " a5 ", " a6 ", " b8 ", " 12 ", " a3 "})
        EXPECT_NE(changer.find("\n" + std::string(line)), std::string::npos) << line << " missing from\n" << changer;
    EXPECT_NE(Output({"sg_opcodes", "-o", "0xa5", "/dev/sg2"}).find("Command is supported"), std::string::npos);
    // INQUIRY's usage data: EVPD alone in byte 1 (CmdDt is obsolete), then page
    // code and allocation length; no reserved bit claimed; NACA in the control byte.
    const std::string inquiry = Output({"sg_opcodes", "-o", "0x12", "/dev/sg2"});
    EXPECT_EQ(ValueAfter(inquiry, "Usage data:"), "12 01 ff ff ff 04") << inquiry;

    const Json::Value lacks = DeviceAt("/dev/sg3")["lacks"];
    ASSERT_EQ(lacks.size(), 1u);
    EXPECT_EQ(lacks[0].asString(), "0x8C");
    const std::string drive = Output({"sg_opcodes", "/dev/sg3"});
    EXPECT_EQ(drive.find("\n 8c "), std::string::npos) << drive;
    EXPECT_NE(drive.find("\n 12 "), std::string::npos) << drive;
    EXPECT_NE(Output({"sg_opcodes", "-o", "0x8c", "/dev/sg3"}).find("Command is NOT supported"), std::string::npos);
}

// READ ATTRIBUTE: the cartridge's medium auxiliary memory as the scenario
// wrote it, both the values and the list of attributes.
TEST_F(Sg3UtilsTest, ReadAttributeShowsTheCartridgeMemory) {
    const Json::Value attributes = Scenario()["cartridges"][0]["attributes"];
    ASSERT_EQ(attributes.size(), 3u);
    const std::string values = Output({"sg_read_attr", "/dev/sg0"});
    EXPECT_EQ(ValueAfter(values, "Medium manufacturer:"), attributes[0]["text"].asString()) << values;
    EXPECT_EQ(ValueAfter(values, "Medium serial number:"), attributes[1]["text"].asString()) << values;
    // 00 00 00 00 00 0B 71 B0 is 750000 MiB.
    EXPECT_EQ(attributes[2]["bytes"].asString(), "00 00 00 00 00 0B 71 B0");
    EXPECT_EQ(ValueAfter(values, "Maximum capacity in partition [MiB]:"), "750000") << values;

    const std::string list = Output({"sg_read_attr", "-s", "1", "/dev/sg0"});
    for (const char* name : {"Medium manufacturer", "Medium serial number", "Maximum capacity in partition"})
        EXPECT_NE(list.find(name), std::string::npos) << name << " missing from\n" << list;

    // The drive that lacks the command refuses it.
    const TestSupport::ProcessResult refused = Run({"sg_read_attr", "/dev/sg3"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("Invalid opcode"), std::string::npos) << refused.output;
}

// The drive's mode parameter header: buffered mode, no write protection for
// the scenario's cartridge, and a block descriptor with the tape's density.
TEST_F(Sg3UtilsTest, DriveModeHeaderDescribesTheLoadedTape) {
    const std::string header = Output({"sg_modes", "/dev/sg0"});
    EXPECT_FALSE(Scenario()["cartridges"][0]["writeProtected"].asBool());
    EXPECT_EQ(ValueAfter(header, "specific param=").substr(0, 4), "0x10") << header;
    EXPECT_EQ(ValueAfter(header, "Block descriptor length="), "8") << header;
    EXPECT_FALSE(ValueAfter(header, "Density code=").empty()) << header;
}

// The drive as sg_raw and sg_opcodes see it: NACA in the control byte is an
// invalid field (NormACA is 0), READ(6) claims only the CDB bits the drive
// looks at, and a rewind from one block away ends well inside sg_raw's
// default timeout of 20 seconds.
TEST_F(Sg3UtilsTest, DriveAnswersRawCommandsAsTheStandardsSay) {
    const std::string naca = Run({"sg_raw", "/dev/sg0", "00", "00", "00", "00", "00", "04"}).output;
    EXPECT_NE(naca.find("Invalid field in cdb"), std::string::npos) << naca;
    const std::string read = Output({"sg_opcodes", "-o", "0x08", "/dev/sg0"});
    EXPECT_EQ(ValueAfter(read, "Usage data:"), "08 03 ff ff ff 04") << read;

    const std::string write = Output({"sg_raw", "-s", "512", "-i", "/dev/zero", "/dev/sg0", "0a", "00", "00", "02", "00", "00"});
    EXPECT_NE(write.find("SCSI Status: Good"), std::string::npos) << write;
    const std::string rewind = Output({"sg_raw", "/dev/sg0", "01", "00", "00", "00", "00", "00"});
    EXPECT_NE(rewind.find("SCSI Status: Good"), std::string::npos) << rewind;
}

// An immediate long erase returns at once; REQUEST SENSE then reports its
// progress, which grows as the tool waits between commands, and TEST UNIT
// READY says the operation is in progress.
TEST_F(Sg3UtilsTest, RequestSenseReportsProgressOfAnImmediateErase) {
    const std::string erase = Output({"sg_raw", "/dev/sg3", "19", "03", "00", "00", "00", "00"});
    EXPECT_NE(erase.find("SCSI Status: Good"), std::string::npos) << erase;

    const std::string requests = Output({"sg_requests", "-p", "-n", "3", "/dev/sg3"});
    std::vector<double> progress;
    std::smatch match;
    for (const std::string& line : Lines(requests))
        if (std::regex_search(line, match, std::regex(R"(Progress indication: ([0-9.]+)% done)")))
            progress.push_back(std::stod(match[1]));
    ASSERT_EQ(progress.size(), 3u) << requests;
    EXPECT_EQ(progress[0], 0.0);
    EXPECT_GT(progress[1], progress[0]);
    EXPECT_GT(progress[2], progress[1]);
    EXPECT_LT(progress[2], 100.0);

    const TestSupport::ProcessResult busy = Run({"sg_turs", "-v", "/dev/sg3"});
    EXPECT_EQ(busy.exitCode, 2);
    EXPECT_NE(busy.output.find("operation in progress"), std::string::npos) << busy.output;
}

}  // namespace
}  // namespace ToolCheck
