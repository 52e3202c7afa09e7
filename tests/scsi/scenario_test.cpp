// Scenario files are checked like user input: a bad one names file and field.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "support/test_paths.h"

namespace {

class ScenarioTest : public Emulator::EmulatedHostTest {};

// Each named fixture goes through the fixture's Load on its own, and the file name is streamed so
// a failure says which one threw. The tools fixture is loaded by full path through LoadScenario
// and must leave a device named "library" that identifies as a medium changer.
TEST_F(ScenarioTest, FixturesLoad) {
    for (const char* file : {"library_a.json", "one_drive.json", "library_with_gaps.json", "drive_warming_up.json"}) {
        EXPECT_NO_THROW(Load(file)) << file;
    }
    EXPECT_NO_THROW(Emulator::LoadScenario(host, TestPaths::SourceDir() + "/tests/fixtures/tools/library_and_drive.json"));
    EXPECT_NE(host.FindDevice("library"), nullptr);
    // FindDevice is checked against nullptr on the line above, but that EXPECT does not stop the
    // test, so a missing device would still reach this dereference.
    EXPECT_EQ(host.FindDevice("library")->Identity().kind, Emulator::DeviceKind::MediumChanger);
}

TEST_F(ScenarioTest, MalformedScenariosNameTheFileAndTheField) {
    // Each pair holds a scenario text and the start of the error text it must raise. The expected
    // messages follow one path format: the file name, a colon, then the field path with array
    // indices, and "(top level)" when the fault is the root value itself. Several cases declare a
    // device first so that loading gets past device lookup and reaches the field under test.
    const std::pair<const char*, const char*> cases[] = {
        {"{", "bad.json: not valid JSON"},
        {"[]", "bad.json: (top level): expected an object"},
        {R"({"drives": []})", "bad.json: (top level).drives: unknown field"},
        {R"({"devices": {}})", "bad.json: devices: expected an array"},
        {R"({"devices": [{"kind": "tape"}]})", "bad.json: devices[0].name: missing"},
        {R"({"devices": [{"name": "a", "kind": "tape"}, {"name": "b", "kind": "tape", "serial": 7}]})",
         "bad.json: devices[1].serial: expected a string"},
        {R"({"devices": [{"name": "a", "kind": "robot"}]})", "bad.json: devices[0].kind: expected \"tape\""},
        {R"({"devices": [{"name": "a", "kind": "tape"}, {"name": "a", "kind": "disk"}]})",
         "bad.json: devices[1].name: device \"a\" is described twice"},
        {R"({"nodes": [{"path": "/tmp/st0", "openError": "EBUSY"}]})",
         "bad.json: nodes[0].path: expected a path under /dev/"},
        {R"({"nodes": [{"path": "/dev/st0"}]})", "bad.json: nodes[0].device: missing"},
        {R"({"nodes": [{"path": "/dev/st0", "device": "ghost"}]})",
         "bad.json: nodes[0].device: no device named \"ghost\""},
        {R"({"nodes": [{"path": "/dev/st0", "openError": "EWHAT"}]})",
         "bad.json: nodes[0].openError: unknown errno name \"EWHAT\""},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a"}]})",
         "bad.json: faults[0]: missing an action"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "status": 2, "hostStatus": 3}]})",
         "bad.json: faults[0].hostStatus: only one action per fault, \"status\" is given"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "opcode": 256, "status": 2}]})",
         "bad.json: faults[0].opcode: value 256 is above 255"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "opcode": "0xZZ", "status": 2}]})",
         "bad.json: faults[0].opcode: expected a number or a \"0x\" hexadecimal text"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "opcode": "0x+1", "status": 2}]})",
         "bad.json: faults[0].opcode: expected a number or a \"0x\" hexadecimal text"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "opcode": "0x 1", "status": 2}]})",
         "bad.json: faults[0].opcode: expected a number or a \"0x\" hexadecimal text"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "skip": "0x10000000000000000", "status": 2}]})",
         "bad.json: faults[0].skip: value 0x10000000000000000 is above 4294967295"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "sense": {"key": 16, "asc": 0, "ascq": 0}}]})",
         "bad.json: faults[0].sense.key: value 16 is above 15"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "senseBytes": "70 0"}]})",
         "bad.json: faults[0].senseBytes: expected bytes as two hexadecimal digits each"},
        {R"({"devices": [{"name": "a", "kind": "tape", "durations": {"nap": 5}}]})",
         "bad.json: devices[0].durations.nap: unknown operation"},
        {R"({"devices": [{"name": "a", "kind": "tape", "lacks": ["0x1FF"]}]})",
         "bad.json: devices[0].lacks[0]: value 511 is above 255"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "libraries": [{"changer": "a"}]})",
         "bad.json: libraries[0].changer: \"a\" is not a changer"},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "transport": {"first": 1, "count": 1}, "drives": {"first": 5, "devices": ["c"]}}]})",
         "bad.json: libraries[0].drives.devices[0]: \"c\" is not a tape drive"},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "transport": {"first": 1, "count": 1}, "storage": {"first": 10, "count": 4},
                                               "importExport": {"first": 12, "count": 1}}]})",
         "bad.json: libraries[0].importExport: element address 12 used twice"},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "transport": {"first": 1, "count": 1}, "storage": {"first": 10, "count": 1, "accepts": ["tin"]}}]})",
         "bad.json: libraries[0].storage.accepts[0]: expected \"data\""},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "transport": {"first": 1, "count": 1}, "storage": {"first": 10, "count": 1}}],
             "cartridges": [{"barcode": "A", "at": {"library": "c", "element": 10}},
                            {"barcode": "B", "at": {"library": "c", "element": 10}}]})",
         "bad.json: cartridges[1].at.element: element 10 is full"},
        {R"({"cartridges": [{"barcode": "A"}, {"barcode": "A"}]})",
         "bad.json: cartridges[1].barcode: \"A\" is on another cartridge"},
        {R"({"cartridges": [{"kind": "floppy"}]})", "bad.json: cartridges[0].kind: expected \"data\""},
        {R"({"cartridges": [{"attributes": [{"id": 1, "format": "binary", "text": "x"}]}]})",
         "bad.json: cartridges[0].attributes[0].bytes: missing"},
        {R"({"cartridges": [{"contents": [{"blocks": 2, "size": 0}]}]})",
         "bad.json: cartridges[0].contents[0].size: a block holds at least one byte"},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "cartridges": [{"at": {"drive": "c"}}]})",
         "bad.json: cartridges[0].at.drive: \"c\" is not a tape drive"},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "tapeFaults": [{"device": "t", "kind": "dust", "block": 1}]})",
         "bad.json: tapeFaults[0].kind: expected \"mediumError\""},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "transport": {"first": 1, "count": 1}, "storage": {"first": 10, "count": 1}}],
             "events": [{"atMs": 5, "library": "c", "move": {"from": 10, "to": 11}}]})",
         "bad.json: events[0].move.to: no element 11"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "status": 2, "afterEffect": true}]})",
         "bad.json: faults[0].afterEffect: only a hostStatus or driverStatus fault"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "cdb": "12 ?", "status": 2}]})",
         "bad.json: faults[0].cdb: expected bytes as two hexadecimal digits or \"??\""},
    };
    // Every case loads under the name "bad.json". If a case loads without throwing, ADD_FAILURE
    // records the accepted text and the loop goes on to the next case. An exception of any other
    // type is not caught here and fails the whole test.
    for (const auto& [json, message] : cases) {
        try {
            Emulator::LoadScenarioText(host, json, "bad.json");
            ADD_FAILURE() << "accepted: " << json;
        } catch (const Emulator::ScenarioError& error) {
            // rfind(message, 0) only matches at position 0, so this is a prefix test. The error
            // may add detail after the expected text. For example, "bad.json: not valid JSON" also
            // matches a message that goes on to name the parser's complaint.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

// What no device could hold or no driver would make is refused with the field
// named and the reason given, never taken in part or left to fail later.
TEST_F(ScenarioTest, DeclarationsNoDeviceCouldHoldAreRefused) {
    // This prefix is an unclosed object ending in ", ". Each case appends its own top-level field
    // and the closing brace. It declares a tape "t", a changer "c" and a disk "d" so node and
    // library cases can point at each kind.
    const std::string tape = R"({"devices": [{"name": "t", "kind": "tape"}, {"name": "c", "kind": "changer"}, {"name": "d", "kind": "disk"}], )";
    // This extends the tape prefix with a faults array left open right at the "skip" value. The
    // numeric cases append only a number and "}]}". For example, fault + "-1}]}" yields a complete
    // fault whose skip is -1.
    const std::string fault = tape + R"("faults": [{"device": "t", "status": 2, "skip": )";
    // The capacity cases add up sizes across the contents entries, filemarks included in the
    // ordering. In the third case, 1000 + 25 bytes exceeds the 1024-byte capacity, and the error
    // names the entry where the sum first crosses it (contents[2]). The blocks-and-filemarks limit
    // is counted the same way: 16777216 blocks plus one filemark fails on the filemark entry.
    const std::pair<std::string, std::string> cases[] = {
        // Contents beyond the cartridge, or beyond what the tape model keeps.
        {R"({"cartridges": [{"contents": [{"blocks": 4294967295, "size": 16777215}]}]})",
         "bad.json: cartridges[0].contents[0].blocks: the contents declare more than 16777216 blocks and filemarks"},
        {R"({"cartridges": [{"contents": [{"blocks": 1025, "size": 1048576}]}]})",
         "bad.json: cartridges[0].contents[0].blocks: the contents hold more than the cartridge's capacity of 1073741824 bytes"},
        {R"({"cartridges": [{"capacity": 1024, "contents": [{"blocks": 1, "size": 1000}, {"filemarks": 1}, {"blocks": 1, "size": 25}]}]})",
         "bad.json: cartridges[0].contents[2].blocks: the contents hold more than the cartridge's capacity of 1024 bytes"},
        {R"({"cartridges": [{"capacity": 12000000000000, "contents": [{"blocks": 4294967295, "size": 1}]}]})",
         "bad.json: cartridges[0].contents[0].blocks: the contents declare more than 16777216 blocks and filemarks"},
        {R"({"cartridges": [{"contents": [{"blocks": 16777216, "size": 1}, {"filemarks": 1}]}]})",
         "bad.json: cartridges[0].contents[1].filemarks: the contents declare more than 16777216"},
        // Nodes: one per path, a name a driver makes, a device that driver binds.
        {tape + R"("nodes": [{"path": "/dev/sg0", "device": "t"}, {"path": "/dev/sg0", "device": "c"}]})",
         "bad.json: nodes[1].path: \"/dev/sg0\" is described twice"},
        {tape + R"("nodes": [{"path": "/dev/sch0", "device": "c"}]})",
         "bad.json: nodes[0].path: \"/dev/sch0\" is no node the drivers make"},
        {tape + R"("nodes": [{"path": "/dev/st128", "device": "t"}]})",
         "bad.json: nodes[0].path: \"/dev/st128\" is no node the drivers make"},
        {tape + R"("nodes": [{"path": "/dev/sg01", "device": "t"}]})",
         "bad.json: nodes[0].path: \"/dev/sg01\" is no node the drivers make"},
        {tape + R"("nodes": [{"path": "/dev/nst1", "device": "c"}]})",
         "bad.json: nodes[0].device: \"c\" is not a tape drive, the driver of /dev/nst1 binds only those"},
        {tape + R"("nodes": [{"path": "/dev/st0", "device": "d"}]})",
         "bad.json: nodes[0].device: \"d\" is not a tape drive"},
        {tape + R"("nodes": [{"path": "/dev/sda", "device": "t"}]})",
         "bad.json: nodes[0].device: \"t\" is not a disk"},
        // INQUIRY's fields, the volume tag, the densities a drive records.
        {R"({"devices": [{"name": "t", "kind": "tape", "vendor": "QUORVEX-EMULATIONS"}]})",
         "bad.json: devices[0].vendor: 18 characters, the field holds 8"},
        {R"({"devices": [{"name": "t", "kind": "tape", "product": "EMU-TAPE 9 EXTENDED"}]})",
         "bad.json: devices[0].product: 19 characters, the field holds 16"},
        {R"({"devices": [{"name": "t", "kind": "tape", "revision": "01070"}]})",
         "bad.json: devices[0].revision: 5 characters, the field holds 4"},
        {R"({"devices": [{"name": "t", "kind": "tape", "serial": ")" + std::string(400, '7') + R"("}]})",
         "bad.json: devices[0].serial: 400 characters, the field holds 231"},
        {R"({"devices": [{"name": "t", "kind": "tape", "vendor": "QUOR\u007fVX"}]})",
         "bad.json: devices[0].vendor: only printable ASCII characters and white space (09h to 0Dh, 20h to 7Eh)"},
        {R"({"devices": [{"name": "t", "kind": "tape", "serial": "QX\u00e9"}]})",
         "bad.json: devices[0].serial: only printable ASCII characters"},
        {R"({"cartridges": [{"barcode": "E01\u0000001L8"}]})",
         "bad.json: cartridges[0].barcode: only printable ASCII characters without blanks (21h to 7Eh)"},
        {R"({"cartridges": [{"barcode": "E01\u00e901L8"}]})", "bad.json: cartridges[0].barcode: only printable ASCII"},
        {R"({"cartridges": [{"barcode": "E01 001L8"}]})", "bad.json: cartridges[0].barcode: only printable ASCII"},
        {R"({"cartridges": [{"density": "0x5A"}]})",
         "bad.json: cartridges[0].density: the drives record no density 0x5A (they know 0x5C, 0x5E; 0 stands for the drive's default)"},
        // A library without a robot to move its cartridges.
        {tape + R"("libraries": [{"changer": "c", "storage": {"first": 10, "count": 2}}]})",
         "bad.json: libraries[0].transport: missing: a library moves cartridges with at least one medium transport"},
        // Strict JSON, and numbers that are no whole number in range.
        {R"({"devices": [],})", "bad.json: not valid JSON: "},
        {R"({"devices": [{"name": "t", "kind": "tape"},]})", "bad.json: not valid JSON: "},
        {"{// a comment\n\"devices\": []}", "bad.json: not valid JSON: "},
        {std::string(5000, '[') + std::string(5000, ']'), "bad.json: not valid JSON: "},
        {fault + "18446744073709551616}]}", "bad.json: faults[0].skip: value 1.84467e+19 is above 4294967295"},
        {fault + "1e300}]}", "bad.json: faults[0].skip: value 1e+300 is above 4294967295"},
        {fault + "-1}]}", "bad.json: faults[0].skip: value -1 is below 0"},
        {fault + "1.5}]}", "bad.json: faults[0].skip: value 1.5 is not a whole number"},
    };
    // Unlike the first table, json here is a std::string, because some cases are built by
    // concatenation or by repeating characters.
    for (const auto& [json, message] : cases) {
        try {
            Emulator::LoadScenarioText(host, json, "bad.json");
            // The accepted text is cut to 200 characters so a failure on the 10000-bracket nesting
            // case does not flood the log.
            ADD_FAILURE() << "accepted: " << json.substr(0, 200);
        } catch (const Emulator::ScenarioError& error) {
            // The expected prefix is printed alongside the actual message, since many messages
            // here differ only near their end.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what() << "\nexpected: " << message;
        }
    }
}

// Right at each bound the scenario loads, and holds what it says.
TEST_F(ScenarioTest, DeclarationsAtTheBoundsLoad) {
    // This is exactly 231 characters, the serial field's limit. A 400-character serial is refused
    // in the previous test with "the field holds 231".
    const std::string serial(231, 'S');
    // Each value sits on a bound that is refused one step further in the previous test. The vendor
    // is 8 characters with a trailing blank, the product 16, the revision 4, and /dev/st127 and
    // /dev/sg255 are accepted where st128 is refused. The barcode starts with 21h and 7Eh, the
    // ends of the allowed range. The capacity of 2048 is filled exactly, since 2×1000 + 48 = 2048
    // bytes. Storage runs from address 10 for 60000 elements, ending at 60009. /dev/sg1 names no
    // device, which is accepted because it gives openError instead.
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "t", "kind": "tape", "vendor": "QUORVEX ", "product": "EMU-TAPE 9 LONG.",
                     "revision": "0107", "serial": ")" + serial + R"(", "medium": false},
                    {"name": "d", "kind": "disk"}, {"name": "c", "kind": "changer"}],
        "libraries": [{"changer": "c", "transport": {"first": 1, "count": 1}, "storage": {"first": 10, "count": 60000}}],
        "cartridges": [{"barcode": "!~ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "density": 0, "capacity": 2048,
                        "contents": [{"blocks": 2, "size": 1000}, {"filemarks": 1}, {"blocks": 1, "size": 48}],
                        "at": {"drive": "t"}},
                       {"barcode": "E01001L8", "density": "0x5C", "at": {"library": "c", "element": 60009}}],
        "nodes": [{"path": "/dev/st127", "device": "t"}, {"path": "/dev/nst0", "device": "t"},
                  {"path": "/dev/sg255", "device": "c"}, {"path": "/dev/sdab", "device": "d"},
                  {"path": "/dev/sg1", "openError": "ENOENT"}]})",
                               "bounds.json");
    // The serial at the limit must come back whole from the device's identity, not cut short.
    EXPECT_EQ(host.FindDevice("t")->Identity().serial, serial);
    // The "n" prefix in the path decides the node kind, so st and nst nodes bound to the same
    // drive "t" report different kinds.
    EXPECT_EQ(host.KindOf("/dev/st127"), Emulator::NodeKind::Tape);
    EXPECT_EQ(host.KindOf("/dev/nst0"), Emulator::NodeKind::TapeNoRewind);
    const auto library = host.FindLibrary("c");
    ASSERT_NE(library, nullptr);
    // This is 60000 storage elements plus the one transport element at address 1.
    EXPECT_EQ(library->Elements().size(), 60001u);
    ASSERT_NE(library->Find(60009), nullptr);
    // The cartridge placed at the highest storage address must be the same object that
    // FindCartridge returns for its barcode.
    EXPECT_EQ(library->CartridgeIn(*library->Find(60009)), host.FindCartridge("E01001L8"));
    // 60010 is one past the last storage address. Address 5 falls in the gap between the transport
    // at 1 and storage from 10, so neither address is an element.
    EXPECT_EQ(library->Find(60010), nullptr);
    EXPECT_EQ(library->Find(5), nullptr);
}

// Unlike the malformed cases, this compares the whole message with EXPECT_STREQ, so the
// missing-file error must carry nothing after "cannot be opened".
TEST_F(ScenarioTest, MissingFileIsNamed) {
    try {
        Emulator::LoadScenario(host, "/nonexistent/none.json");
        FAIL() << "no error";
    } catch (const Emulator::ScenarioError& error) {
        EXPECT_STREQ(error.what(), "/nonexistent/none.json: cannot be opened");
    }
}

// The fault matches opcode 00h, lets the first matching command pass (skip 1), and then fires on
// the next two (times 2). Four TEST UNIT READY commands should therefore give good, CHECK
// CONDITION, CHECK CONDITION, good.
TEST_F(ScenarioTest, FaultsTakeEffectInOrderOfSkipAndTimes) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "d", "kind": "tape"}],
        "faults": [{"device": "d", "opcode": "0x00", "skip": 1, "times": 2,
                    "sense": {"key": 6, "asc": "0x29", "ascq": 0, "format": "descriptor"}}]})",
                               "faults.json");
    auto device = host.FindDevice("d");
    // A zeroed six-byte CDB is TEST UNIT READY (opcode 00h). The empty second argument is the data
    // buffer, since the command transfers nothing.
    const std::uint8_t testUnitReady[6] = {};
    const std::uint8_t expectedStatus[] = {0x00, 0x02, 0x02, 0x00};
    for (std::uint8_t status : expectedStatus) {
        const Emulator::CommandOutcome outcome = device->Execute(testUnitReady, {});
        EXPECT_EQ(outcome.status, status);
        if (status == 0x02) {
            // "format": "descriptor" yields response code 72h. The next bytes are sense key 06h,
            // ASC 29h and ASCQ 00h, and the additional length in byte 7 is 0, giving an 8-byte
            // record with no descriptors.
            EXPECT_EQ(outcome.sense, (std::vector<std::uint8_t>{0x72, 0x06, 0x29, 0, 0, 0, 0, 0}));
        }
    }
}

}  // namespace
