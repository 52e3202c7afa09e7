// mtx, loaderinfo against the emulated library: the library's contents as
// mtx decodes them must be the scenario's, and moves made by one mtx process
// must show in the next.
#include <map>
#include <regex>

#include "tools/tool_run.h"

namespace ToolCheck {
namespace {

constexpr const char* kChanger = "/dev/sg2";

// What `mtx status` decodes from READ ELEMENT STATUS. mtx numbers drives from
// 0 and storage elements from 1, import/export elements after the storage ones.
struct LibraryView {
    int driveCount = -1;
    int slotCount = -1;
    std::map<int, std::string> drives;       // drive -> volume tag ("" when empty)
    std::map<int, int> driveSources;         // drive -> storage element it came from
    std::map<int, std::string> slots;        // storage element -> volume tag ("" when empty)
    std::vector<int> importExport;           // storage elements that are import/export elements
};

LibraryView ParseStatus(const std::string& output) {
    LibraryView view;
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(Storage Changer \S+:(\d+) Drives, (\d+) Slots)"))) {
        view.driveCount = std::stoi(match[1]);
        view.slotCount = std::stoi(match[2]);
    }
    const std::regex drive(R"(^Data Transfer Element (\d+):(Empty|Full \(Storage Element (\d+) Loaded\):VolumeTag = (\S+)))");
    const std::regex slot(R"(^\s+Storage Element (\d+)( IMPORT/EXPORT)?:(Empty|Full :VolumeTag=(\S+)))");
    for (const std::string& line : Lines(output)) {
        if (std::regex_search(line, match, drive)) {
            const int number = std::stoi(match[1]);
            view.drives[number] = match[4];
            if (match[3].matched) view.driveSources[number] = std::stoi(match[3]);
        } else if (std::regex_search(line, match, slot)) {
            const int number = std::stoi(match[1]);
            view.slots[number] = match[4];
            if (match[2].matched) view.importExport.push_back(number);
        }
    }
    return view;
}

class MtxTest : public ToolWorld {
protected:
    LibraryView Status() { return ParseStatus(Output({"mtx", "-f", kChanger, "status"})); }

    // The view the scenario describes: mtx's element numbers for the
    // scenario's element addresses, and the barcode placed at each.
    LibraryView Expected() {
        const Json::Value scenario = Scenario();
        const Json::Value library = scenario["libraries"][0];
        const unsigned storageFirst = library["storage"]["first"].asUInt();
        const int storageCount = static_cast<int>(library["storage"]["count"].asUInt());
        const unsigned ieFirst = library["importExport"]["first"].asUInt();
        const int ieCount = static_cast<int>(library["importExport"]["count"].asUInt());
        const unsigned driveFirst = library["drives"]["first"].asUInt();
        LibraryView view;
        view.driveCount = static_cast<int>(library["drives"]["devices"].size());
        view.slotCount = storageCount + ieCount;
        for (int drive = 0; drive < view.driveCount; ++drive) view.drives[drive] = "";
        for (int slot = 1; slot <= view.slotCount; ++slot) view.slots[slot] = "";
        for (int slot = storageCount + 1; slot <= view.slotCount; ++slot) view.importExport.push_back(slot);
        for (const Json::Value& cartridge : scenario["cartridges"]) {
            const unsigned address = cartridge["at"]["element"].asUInt();
            const std::string barcode = cartridge["barcode"].asString();
            if (address >= driveFirst && address < driveFirst + view.driveCount)
                view.drives[static_cast<int>(address - driveFirst)] = barcode;
            else if (address >= storageFirst && address < storageFirst + storageCount)
                view.slots[static_cast<int>(address - storageFirst) + 1] = barcode;
            else if (address >= ieFirst && address < ieFirst + ieCount)
                view.slots[storageCount + static_cast<int>(address - ieFirst) + 1] = barcode;
        }
        return view;
    }
};

TEST_F(MtxTest, StatusShowsTheScenarioLibrary) {
    const LibraryView expected = Expected();
    const LibraryView seen = Status();
    EXPECT_EQ(seen.driveCount, expected.driveCount);
    EXPECT_EQ(seen.slotCount, expected.slotCount);
    EXPECT_EQ(seen.drives, expected.drives);
    EXPECT_EQ(seen.slots, expected.slots);
    EXPECT_EQ(seen.importExport, expected.importExport);
    // A cartridge the scenario put in a drive came from a storage element
    // that is empty now, so that unloading it has a place to go.
    ASSERT_EQ(seen.driveSources.count(0), 1u);
    EXPECT_EQ(seen.slots.at(seen.driveSources.at(0)), "");
}

// Every move in its own mtx process; the next process finds the library as
// the last one left it, and the drive that was loaded reports the change.
TEST_F(MtxTest, MovesShowInTheNextProcess) {
    LibraryView expected = Expected();
    const LibraryView before = Status();
    const int drive0Source = before.driveSources.at(0);

    EXPECT_NE(Output({"mtx", "-f", kChanger, "load", "1", "1"}).find("done"), std::string::npos);
    Output({"mtx", "-f", kChanger, "transfer", "2", "5"});
    Output({"mtx", "-f", kChanger, "transfer", "9", "6"});
    EXPECT_NE(Output({"mtx", "-f", kChanger, "unload", std::to_string(drive0Source), "0"}).find("done"),
              std::string::npos);

    expected.drives[1] = expected.slots[1];
    expected.slots[1] = "";
    expected.slots[5] = expected.slots[2];
    expected.slots[2] = "";
    expected.slots[6] = expected.slots[9];
    expected.slots[9] = "";
    expected.slots[drive0Source] = expected.drives[0];
    expected.drives[0] = "";
    const LibraryView after = Status();
    EXPECT_EQ(after.drives, expected.drives);
    EXPECT_EQ(after.slots, expected.slots);
    EXPECT_EQ(after.driveSources, (std::map<int, int>{{1, 1}}));

    // The drive the tape went into raises its unit attention to the next command.
    const TestSupport::ProcessResult loaded = Run({"sg_turs", "-v", "/dev/sg1"});
    EXPECT_NE(loaded.output.find("Not ready to ready change"), std::string::npos) << loaded.output;
}

// MOVE MEDIUM's own checks, sent raw: mtx refuses such moves before sending
// them, from the status it read.
TEST_F(MtxTest, MoveMediumRefusesImpossibleMoves) {
    const LibraryView before = Status();
    EXPECT_NE(Run({"mtx", "-f", kChanger, "transfer", "3", "7"}).output.find("is Empty"), std::string::npos);
    const struct {
        const char* source;
        const char* destination;
        const char* additionalSense;
    } cases[] = {
        {"ea", "ee", "Medium source element empty"},        // 1002 -> 1006
        {"e8", "e9", "Medium destination element full"},    // 1000 -> 1001
        {"e8", "ff", "Invalid element address"},            // 1000 -> 10FF
    };
    for (const auto& move : cases) {
        SCOPED_TRACE(move.additionalSense);
        const TestSupport::ProcessResult refused =
            Run({"sg_raw", kChanger, "a5", "00", "00", "01", "03", move.source, "03", move.destination, "00", "00",
                 "00", "00"});
        EXPECT_NE(refused.output.find("Illegal Request"), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find(move.additionalSense), std::string::npos) << refused.output;
    }
    const LibraryView after = Status();
    EXPECT_EQ(after.slots, before.slots);
    EXPECT_EQ(after.drives, before.drives);
}

TEST_F(MtxTest, LoaderinfoCountsTheElements) {
    const Json::Value library = Scenario()["libraries"][0];
    const std::string info = Output({"loaderinfo", "-f", kChanger});
    EXPECT_EQ(ValueAfter(info, "Product Type:"), "Medium Changer");
    EXPECT_EQ(ValueAfter(info, "Number of Medium Transport Elements:"), library["transport"]["count"].asString());
    EXPECT_EQ(ValueAfter(info, "Number of Storage Elements:"), library["storage"]["count"].asString());
    EXPECT_EQ(ValueAfter(info, "Number of Import/Export Elements:"), library["importExport"]["count"].asString());
    EXPECT_EQ(ValueAfter(info, "Number of Data Transfer Elements:"),
              std::to_string(library["drives"]["devices"].size()));
    EXPECT_EQ(ValueAfter(info, "Transfer Storage:"), "->Data Transfer, ->Import/Export, ->Storage");
}

}  // namespace
}  // namespace ToolCheck
