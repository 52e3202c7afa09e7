#pragma once
// The scenario matrix of whole device test runs: an emulated world of one
// library with two drives and a standalone drive, the plans of a run, the
// tests expected in order with their results and lines, the summary, and the
// fixture that runs the per-device dispatch and checks all of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "device_tests/changer_checks_fixture.h"

namespace ChangerTestsSupport::Matrix {

using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;

inline const std::string kLibrary = "EMULIB LIB8 0100 (LIB0001)";
inline const std::string kDriveA = "EMUTAPE TD8 0200 (TD0001)";
inline const std::string kDriveB = "EMUTAPE TD8 0200 (TD0002)";
inline const std::string kStandalone = "EMUTAPE TD8 0200 (TD0003)";

inline constexpr const char* kPassed = "[ PASSED ] ";
inline constexpr const char* kWarn = "[ WARN   ] ";
inline constexpr const char* kFailed = "[ FAILED ] ";

// A library whose robot unloads drives itself, whose import/export element is
// opened by command and where an operator takes what the library hands out.
inline const std::string kHealthyLibrary =
    R"(, "unloadBeforeMove": false, "opensImportExportByCommand": true, "operatorTakesExported": true)";

inline std::string Tape(std::uint32_t element, const std::string& barcode, const std::string& more = "") {
    return R"({"barcode": ")" + barcode + R"(")" + more + R"(, "at": {"library": "changer", "element": )" +
           std::to_string(element) + "}}";
}

inline const std::string kThreeTapes = Tape(1000, "E01001L8") + "," + Tape(1001, "E01002L8") + "," + Tape(1002, "E01003L8");

// The emulated world of one row. Drives stream 16 KiB a millisecond and
// position in no time, so speeds are exact; string members are JSON text.
struct World {
    std::string library = kHealthyLibrary;  // members of the library entry, each with a leading comma
    std::uint32_t storage = 6;              // elements from 1000
    std::uint32_t importExport = 1;         // elements from 10
    std::uint32_t drives = 2;               // drive0 in 500, drive1 in 501
    std::string cartridges = kThreeTapes;
    std::string driveA{};    // members of drive0's device entry, each with a leading comma
    std::string standalone{};  // members of drive2's device entry
    std::string standaloneDurations{};  // further members of drive2's "durations"
    std::string changer{};   // members of the changer's device entry
    std::string faults{};    // entries of "faults"
    std::string tapeFaults{};  // entries of "tapeFaults"

    std::string Json() const {
        const auto drive = [](const char* name, const char* serial, const std::string& more,
                              const std::string& durations = "") {
            return std::string(R"({"name": ")") + name + R"(", "kind": "tape", "vendor": "EMUTAPE", "product": "TD8",)" +
                   R"( "revision": "0200", "serial": ")" + serial + R"(", "dataRate": 16384000,)" +
                   R"( "durations": {"locate": 0, "rewind": 0)" + durations + "}" + more + "}";
        };
        std::string json = R"({"devices": [{"name": "changer", "kind": "changer", "vendor": "EMULIB",)"
                           R"( "product": "LIB8", "revision": "0100", "serial": "LIB0001")" +
                           changer + "}, " + drive("drive0", "TD0001", driveA) + ", " +
                           drive("drive1", "TD0002", "") + ", " + drive("drive2", "TD0003", standalone, standaloneDurations) + "],";
        json += R"( "libraries": [{"changer": "changer")" + library + R"(, "transport": {"first": 1, "count": 1})";
        if (storage) json += R"(, "storage": {"first": 1000, "count": )" + std::to_string(storage) + "}";
        if (importExport) json += R"(, "importExport": {"first": 10, "count": )" + std::to_string(importExport) + "}";
        if (drives == 1) json += R"(, "drives": {"first": 500, "devices": ["drive0"]})";
        if (drives == 2) json += R"(, "drives": {"first": 500, "devices": ["drive0", "drive1"]})";
        json += R"(}], "cartridges": [)" + cartridges + "],";
        json += R"( "nodes": [{"path": "/dev/sg0", "device": "changer"}, {"path": "/dev/sg1", "device": "drive0"},)"
                R"( {"path": "/dev/sg2", "device": "drive1"}, {"path": "/dev/sg3", "device": "drive2"},)"
                R"( {"path": "/dev/st0", "device": "drive0"}, {"path": "/dev/st1", "device": "drive1"},)"
                R"( {"path": "/dev/st2", "device": "drive2"}],)";
        json += R"( "faults": [)" + faults + R"(], "tapeFaults": [)" + tapeFaults + "]}";
        return json;
    }
};

// The plans of one run, in this order: the changer (when `changer`) with the
// drives in `mounts`, then the standalone drive (when `standalone`).
struct Plans {
    bool changer = true;
    std::vector<std::uint32_t> mounts = {500};
    bool standalone = false;
    std::uint64_t dataSize = 0;
    bool erase = false;
    bool ejectBeforeUnmountEntry = false;  // a library entry of the configuration asks for it
    std::vector<Rsm::DriveConfiguration> driveEntries{};  // drive entries of the configuration
};

// One test of the run: its name, its result and, where the row cares, its
// lines ("{error}" standing for a device error's formatted text).
struct Step {
    std::string name;
    std::string result;
    std::optional<std::vector<std::string>> lines = std::nullopt;
    // Lines that must be among the test's lines, where the others do not matter to the row.
    std::vector<std::string> someLines = {};
};

struct Row {
    const char* name;
    World world;
    Plans plans;
    std::vector<Step> tests;
    std::vector<std::string> summary;
    // The text of the error that leaves the dispatch for main's error path.
    const char* endsRun = nullptr;
};

// The drive tests of a sequence whose data size is 0 and erase flag off.
inline std::vector<Step> DriveTestsWithoutData(const std::string& attributesResult = kPassed) {
    return {{"Inquiry", kPassed}, {"Tape (MAM) attributes.", attributesResult}};
}

inline std::vector<Step> Concat(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline const std::vector<std::string> kNoTapeInDrive = {
    "[ WARN   ] No tape in drive. Test skipped. Please insert a tape into the drive."};

inline std::vector<std::string> InquiryLines(const std::string& serial) {
    return {"[ INFO   ] Vendor:         EMUTAPE", "[ INFO   ] Product:        TD8", "[ INFO   ] Version :       0200",
            "[ INFO   ] Serial number: " + serial};
}

inline std::vector<std::string> StorageListing(std::initializer_list<std::pair<std::uint32_t, const char*>> slots) {
    std::vector<std::string> lines = {"[ INFO   ]   Storage slots:"};
    for (const auto& [address, barcode] : slots) {
        if (!barcode) {
            lines.push_back("[ INFO   ]     Slot " + std::to_string(address) + ": empty");
            continue;
        }
        lines.push_back("[ INFO   ]     Slot " + std::to_string(address));
        lines.push_back(std::string("[ INFO   ]       Barcode: '") + barcode + "'");
        lines.push_back("[ INFO   ]       Media type: 'data'");
    }
    return lines;
}

// "Basic operations with tape." on a healthy drive: 1024 blocks of 64 KiB,
// a filemark, and the filemark found at block 1024 both ways.
inline const std::vector<std::string> kBasicOperations = {
    "[ INFO   ] Rewinding tape.", "[ INFO   ] Trying to perform fast erase of tape.", "[ INFO   ] Rewinding tape.",
    "[ INFO   ] Detecting block bounds.", "[ INFO   ] Writing some data.", "[ INFO   ] Writing filemark.",
    "[ INFO   ] Rewinding tape.", "[ INFO   ] Moving forward to next filemark.",
    "[ INFO   ] Moving backward to previous filemark."};

// One complete run of "Reading/writing."; both directions move the same blocks.
// The read speed differs from the write speed where the writer reads an old
// archive back inside its timed writing.
inline std::vector<std::string> ReadWriteRun(const std::string& blockSize, const std::string& amount,
                                             const std::string& speed, const std::string& readSpeed = "") {
    return {"[ INFO   ] Rewinding tape.",
            "[ INFO   ] Trying to perform fast erase of tape.",
            "[ INFO   ] Rewinding tape.",
            "[ INFO   ] Writing data with block size " + blockSize,
            "[ INFO   ] Bytes written: " + amount,
            "[ INFO   ] Average speed: " + speed + "/sec",
            "[ INFO   ] Rewinding tape.",
            "[ INFO   ] Reading data.",
            "[ INFO   ] Read speed: " + (readSpeed.empty() ? speed : readSpeed) + "/sec"};
}

// 1 MiB in archives with a 32-byte header and a 48-byte footer, padded to
// whole blocks: 65 blocks of 16 KiB (65 ms), 17 of 64 KiB (68 ms), 2 of 1 MiB
// (128 ms) at 16 KiB a millisecond.
inline std::vector<std::string> ReadingWritingOneMebibyte() {
    std::vector<std::string> lines = ReadWriteRun("16k", "1M", "15.3846M");
    for (const auto& run : {ReadWriteRun("64k", "1M", "14.7059M"), ReadWriteRun("1M", "1M", "7.8125M")})
        lines.insert(lines.end(), run.begin(), run.end());
    return lines;
}

inline std::vector<Step> DriveTestsWithData(const std::string& serial, bool erase) {
    std::vector<Step> tests = {{"Inquiry", kPassed, InquiryLines(serial)}, {"Tape (MAM) attributes.", kPassed}};
    if (erase) tests.push_back({"Erase", kPassed, std::vector<std::string>{}});
    tests.push_back({"Basic operations with tape.", kPassed, kBasicOperations});
    tests.push_back({"Reading/writing.", kPassed, ReadingWritingOneMebibyte()});
    return tests;
}

inline const Step kChangerInquiry{"Inquiry",
                           kPassed,
                           std::vector<std::string>{"[ INFO   ] Vendor:         EMULIB", "[ INFO   ] Product:        LIB8",
                                                    "[ INFO   ] Version :       0100",
                                                    "[ INFO   ] Serial Number: LIB0001"}};

inline Step MountEmptyDrive(std::uint32_t from, std::uint32_t drive, std::vector<std::string> more = {},
                     const std::string& result = kPassed) {
    std::vector<std::string> lines = {"[ INFO   ] The drive has no tape. Looking for a storage slot with a tape.",
                                      "[ INFO   ] Moving tape from slot '" + std::to_string(from) +
                                          "' to drive slot '" + std::to_string(drive) + "'."};
    lines.insert(lines.end(), more.begin(), more.end());
    return {"Mounting tape.", result, lines};
}

inline const Step kUnmount{"Unmounting tape.", kPassed, std::vector<std::string>{"[ INFO   ] Moving tape from drive."}};

inline Step Ejecting(std::vector<std::string> more, const std::string& result) {
    std::vector<std::string> lines = {"[ INFO   ] Moving tape from storage slot '1000' to import slot '10'."};
    lines.insert(lines.end(), more.begin(), more.end());
    return {"Ejecting from changer.", result, lines};
}

inline const Step kEjected = Ejecting({"[ INFO   ] Ejecting tape from changer."}, kPassed);

inline const Step kMovedBetweenSlots{"Moving tape between slots.", kPassed,
                              std::vector<std::string>{"[ INFO   ] Moving tape from slot '1000' to slot '1003'.",
                                                       "[ INFO   ] Moving tape back from slot '1003' to slot '1000'."}};

inline std::string Summary(const std::string& description, const char* status) { return description + ": " + status; }
inline constexpr const char* kSuccessful = "Successful.";
inline constexpr const char* kWarnings = "Finished with warnings.";
inline constexpr const char* kErrors = "Finished with errors.";

// The changer's tests around one mount of drive0 (in 500) with drive tests
// that need no data: what most library rows vary.
inline std::vector<Step> LibraryRun(const Step& inventory, const Step& move, const Step& mount,
                             const std::vector<Step>& driveTests, const Step& unmount, const Step& eject) {
    return Concat({{kChangerInquiry, inventory, move, mount}, driveTests, {unmount, eject}});
}

inline const Step kInventoryPassed{"Inventory", kPassed};

class MatrixFixture : public ChangerTestsTest {
protected:
    std::vector<Hcl::DeviceTestSettings> PlansOf(const Plans& plans) const {
        std::vector<Hcl::DeviceTestSettings> all;
        const Hcl::DriveTestSettings drive{.erase = plans.erase, .dataSize = plans.dataSize, .tapeAttributes = true};
        if (plans.changer) {
            Hcl::DeviceTestSettings changer;
            Hcl::ChangerTestSettings settings;
            settings.identifier = Node(u"/dev/sg0");
            changer.changer = settings;
            changer.drive = drive;
            const char16_t* nodes[] = {u"/dev/st0", u"/dev/st1"};
            for (std::uint32_t address : plans.mounts) changer.drives[address] = Node(nodes[address - 500]);
            all.push_back(changer);
        }
        if (plans.standalone) {
            Hcl::DeviceTestSettings standalone;
            standalone.drive = drive;
            standalone.drives[0] = Node(u"/dev/st2");
            all.push_back(standalone);
        }
        return all;
    }

    void Check(const Row& row) {
        SCOPED_TRACE(row.name);
        configuration = {};
        if (row.plans.ejectBeforeUnmountEntry) {
            Rsm::LibraryConfiguration entry;
            entry.vendor = u"EMULIB";
            entry.eject_before_unmount = true;
            configuration.libraries.push_back(entry);
        }
        configuration.drives = row.plans.driveEntries;
        Start(row.world.Json());
        std::string error;
        const std::string report = Capture([&] {
            try {
                for (const Hcl::DeviceTestSettings& plan : PlansOf(row.plans)) changerTests->RunDeviceTests(plan);
            } catch (const Common::Error& caught) {
                error = Common::FormatErrorUtf8(caught);
            }
        });
        const std::vector<TestBlock> blocks = Blocks(Lines(report));
        ASSERT_EQ(Names(blocks).size(), row.tests.size()) << report << error;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Step& expected = row.tests[i];
            EXPECT_EQ(blocks[i].name, expected.name) << "test " << i;
            EXPECT_EQ(blocks[i].result, expected.result) << "test " << i << " " << expected.name;
            if (expected.lines) {
                EXPECT_THAT(blocks[i].lines, ElementsAreArray(ReportLines(*expected.lines)))
                    << "test " << i << " " << expected.name;
            }
            if (!expected.someLines.empty()) {
                EXPECT_THAT(blocks[i].lines, IsSupersetOf(ReportLines(expected.someLines)))
                    << "test " << i << " " << expected.name;
            }
        }
        if (row.endsRun) {
            EXPECT_NE(error.find(row.endsRun), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        if (::testing::Test::HasFailure()) std::cerr << report;
        std::vector<std::string> summary = Lines(Capture([] { Hcl::PrintSummary(); }));
        EXPECT_THAT(summary, ElementsAreArray(row.summary)) << report;
    }
};

inline std::vector<Step> StandaloneRun(const Step& attributes, const Step& erase, const Step& basic, const Step& readingWriting,
                                const Step& eject) {
    return {{"Inquiry", kPassed, InquiryLines("TD0003")}, attributes, erase, basic, readingWriting, eject};
}

inline const Step kAttributesRead{"Tape (MAM) attributes.", kPassed};
inline const Step kErased{"Erase", kPassed, std::vector<std::string>{}};
inline const Step kBasicPassed{"Basic operations with tape.", kPassed, kBasicOperations};
inline const Step kReadingWritingPassed{"Reading/writing.", kPassed, ReadingWritingOneMebibyte()};
inline const Step kEjectedAndInjected{
    "Ejecting tape from drive.", kPassed,
    std::vector<std::string>{"[ INFO   ] Ejecting tape from drive.", "[ INFO   ] Injecting tape into drive."}};

// The standalone drive holding this cartridge entry instead of its blank one.
inline World StandaloneHolding(const std::string& cartridgeMembers) {
    World world;
    world.cartridges = kThreeTapes + R"(, {"barcode": "S00001L8")" + cartridgeMembers + R"(, "at": {"drive": "drive2"}})";
    return world;
}

inline World StandaloneWith(std::string faults, std::string tapeFaults = "", std::string options = "") {
    World world;
    world.faults = std::move(faults);
    world.tapeFaults = std::move(tapeFaults);
    world.standalone = std::move(options);
    return world;
}

// "Reading/writing." up to its first run's failure after "Reading data.".
inline std::vector<std::string> FailedWhileReading(const std::string& error) {
    std::vector<std::string> lines = ReadWriteRun("16k", "1M", "15.3846M");
    lines.resize(lines.size() - 1);
    lines.push_back(error);
    return lines;
}

}  // namespace ChangerTestsSupport::Matrix
