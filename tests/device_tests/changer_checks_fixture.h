#pragma once
// The changer tests against the emulated library: a small library built from
// a few parameters (or a scenario file), the changer model over the SCSI
// computer of the seam, and the report text of one step split into lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_tests/drive_identity_fixture.h"
#include "emulator/emulated_sense.h"
#include "emulator/emulator_fixture.h"
#include "emulator/fault_rules.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/hcl/changer_checks.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/mtx/include/changer.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/scsi/include/computer.h"
#include "hcl/console_redirect.h"

namespace ChangerTestsSupport {

// The descriptions the emulated devices give themselves.
inline const std::string kChanger = "STK L700 550V (XYZZY_A)";
inline const std::string kDrive0 = "IBM ULT3580-TD8 2160 (XYZZY_A1)";
inline const std::string kDrive1 = "IBM ULT3580-TD8 2160 (XYZZY_A2)";

using DriveTestsSupport::Node;

// A library "changer" with storage elements from 1000, import/export elements
// from 10 and one drive "drive0" (/dev/st0) in the data transfer element 500.
// The drive's serial number has the ten characters of the drive
// identification's serial field, as the captured library's drives have.
struct SmallLibrary {
    std::uint32_t storage = 4;
    std::uint32_t importExport = 1;
    std::uint32_t drives = 1;
    std::string cartridges{};      // the entries of "cartridges"
    std::string libraryOptions{};  // further members of the library entry, each with a leading comma
    std::string driveOptions{};    // further members of drive0's device entry, each with a leading comma
    std::string changerOptions{};  // further members of the changer's device entry, each with a leading comma
    std::string changerSerial = "XYZZY_A";
    std::string events{};          // the entries of "events"

    std::string Json() const {
        std::ostringstream json;
        json << R"({"devices": [{"name": "changer", "kind": "changer", "vendor": "STK", "product": "L700",)"
             << R"( "revision": "550V", "serial": ")" << changerSerial << R"(")" << changerOptions << "},"
             << R"( {"name": "drive0", "kind": "tape", "vendor": "IBM", "product": "ULT3580-TD8",)"
             << R"( "revision": "2160", "serial": "XYZZY_A1  ")" << driveOptions << "}],"
             << R"( "libraries": [{"changer": "changer")" << libraryOptions
             << R"(, "transport": {"first": 1, "count": 1})";
        if (storage) json << R"(, "storage": {"first": 1000, "count": )" << storage << "}";
        if (importExport) json << R"(, "importExport": {"first": 10, "count": )" << importExport << "}";
        if (drives) json << R"(, "drives": {"first": 500, "devices": ["drive0"]})";
        json << R"(}], "cartridges": [)" << cartridges << "],"
             << R"( "nodes": [{"path": "/dev/sg0", "device": "changer"}, {"path": "/dev/sg1", "device": "drive0"},)"
             << R"( {"path": "/dev/st0", "device": "drive0"}, {"path": "/dev/nst0", "device": "drive0"}],)"
             << R"( "events": [)" << events << "]}";
        return json.str();
    }
};

// A cartridge entry in a library element; `more` adds members, each with a
// leading comma.
inline std::string InSlot(std::uint32_t element, const std::string& barcode, const std::string& kind = "data",
                          const std::string& more = "") {
    return R"({"barcode": ")" + barcode + R"(", "kind": ")" + kind + R"(")" + more +
           R"(, "at": {"library": "changer", "element": )" + std::to_string(element) + "}}";
}
// The medium type code the library reports for the cartridge, whatever its kind.
inline std::string Reported(int mediumType) { return R"(, "mediumType": )" + std::to_string(mediumType); }

// Shared with the drive tests.
using DriveTestsSupport::IgnoredCommand;
using DriveTestsSupport::SenseFault;

inline constexpr std::uint8_t kMoveMedium = 0xA5;
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kLoadUnload = 0x1B;
inline constexpr std::uint8_t kInquiry = 0x12;

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// One test as the report shows it: the lines between its "[ TEST   ] " line
// and its result line. A line without a tag continues the line before it (the
// text of an error spans several lines), so each entry is one tagged line.
struct TestBlock {
    std::string name;
    std::vector<std::string> lines;
    std::string result;  // "[ PASSED ] ", "[ WARN   ] " or "[ FAILED ] "
};

inline bool IsTagged(const std::string& line) {
    return line.size() >= 11 && line.starts_with("[ ") && line[9] == ']' && line[10] == ' ';
}

inline std::vector<TestBlock> Blocks(const std::vector<std::string>& lines) {
    std::vector<TestBlock> blocks;
    for (const std::string& line : lines) {
        if (line.starts_with("[ TEST   ] ")) {
            blocks.push_back({line.substr(11), {}, {}});
        } else if (blocks.empty() || !blocks.back().result.empty()) {
            continue;  // between tests
        } else if (line == "[ PASSED ] " || line == "[ WARN   ] " || line == "[ FAILED ] ") {
            blocks.back().result = line;
        } else if (!IsTagged(line) && !blocks.back().lines.empty()) {
            blocks.back().lines.back() += "\n" + line;
        } else {
            blocks.back().lines.push_back(line);
        }
    }
    return blocks;
}

inline std::vector<std::string> Names(const std::vector<TestBlock>& blocks) {
    std::vector<std::string> names;
    for (const TestBlock& block : blocks) names.push_back(block.name);
    return names;
}

// An expected report line. "{...}" stands for any text, possibly empty and
// across the continuation lines of an error; the pieces between match in
// order, the first at the start and the last at the end. "{error}" stands for
// the formatted text of a device error ("Error 0x" and its records), so
// "[ WARN   ] {error}Failed" is a warning line of an error's text directly
// followed by "Failed".
inline bool MatchesReportLine(const std::string& line, const std::string& expected) {
    std::string pattern = expected;
    for (std::size_t at; (at = pattern.find("{error}")) != std::string::npos;) {
        pattern.replace(at, 7, "Error 0x{...}");
    }
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t at; (at = pattern.find("{...}", from)) != std::string::npos; from = at + 5) {
        pieces.push_back(pattern.substr(from, at - from));
    }
    pieces.push_back(pattern.substr(from));
    if (pieces.size() == 1) return line == pattern;
    const std::string& first = pieces.front();
    const std::string& last = pieces.back();
    if (line.size() < first.size() + last.size() || !line.starts_with(first) || !line.ends_with(last)) return false;
    // The middle pieces, leftmost first, in what the first and last leave.
    std::size_t position = first.size();
    const std::size_t end = line.size() - last.size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const std::size_t found = line.find(pieces[i], position);
        if (found == std::string::npos || found + pieces[i].size() > end) return false;
        position = found + pieces[i].size();
    }
    return true;
}

MATCHER_P(ReportLine, expected, "is the report line " + ::testing::PrintToString(expected)) {
    return MatchesReportLine(arg, expected);
}

inline std::vector<::testing::Matcher<std::string>> ReportLines(const std::vector<std::string>& expected) {
    std::vector<::testing::Matcher<std::string>> matchers;
    for (const std::string& line : expected) matchers.push_back(ReportLine(line));
    return matchers;
}

// The block of the test `name` (the `occurrence`-th of that name).
inline const TestBlock* FindBlock(const std::vector<TestBlock>& blocks, const std::string& name,
                                  int occurrence = 0) {
    for (const TestBlock& block : blocks) {
        if (block.name == name && occurrence-- == 0) return &block;
    }
    return nullptr;
}

// The drive tests' fixture (scenario, changer model, console capture, fault
// rules) with the changer test set over the same computer and configuration.
class ChangerTestsTest : public DriveTestsSupport::DriveTestsTest {
protected:
    // A second Start in one test begins a new world: the devices of the
    // previous one are released first, and its results forgotten.
    void Start(const std::string& scenario) {
        changerTests.reset();
        tests.reset();
        computer.reset();
        scsi.reset();
        Hcl::TestResults.clear();
        DriveTestsTest::Start(scenario);
        changerTests = std::make_unique<Hcl::ChangerTests>(*computer, configuration);
    }
    void Start(const SmallLibrary& library) { Start(library.Json()); }

    std::shared_ptr<Mtx::Changer> Changer() { return computer->GetChanger(Node(u"/dev/sg0")); }
    // Whether the emulated library holds a cartridge at the element address.
    bool Full(std::uint16_t address) {
        Emulator::Library& library = *host.FindLibrary("changer");
        return library.Full(*library.Find(address));
    }
    std::size_t MovesSince(std::size_t transfers) const {
        const std::vector<std::uint8_t> opcodes = OpcodesSince(transfers);
        return static_cast<std::size_t>(std::count(opcodes.begin(), opcodes.end(), kMoveMedium));
    }

    // Runs `step` with the console captured; returns the report lines it wrote.
    std::vector<std::string> CaptureLines(const std::function<void()>& step) { return Lines(Capture(step)); }

    std::unique_ptr<Hcl::ChangerTests> changerTests;
};

}  // namespace ChangerTestsSupport
