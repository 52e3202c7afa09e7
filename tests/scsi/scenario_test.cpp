// Scenario files are checked like user input: a bad one names file and field.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"

namespace {

class ScenarioTest : public Emulator::EmulatedHostTest {};

TEST_F(ScenarioTest, FixturesLoad) {
    for (const char* file : {"library_a.json", "one_drive.json", "library_with_gaps.json"}) {
        EXPECT_NO_THROW(Load(file)) << file;
    }
    EXPECT_NE(host.FindDevice("library"), nullptr);
    EXPECT_EQ(host.FindDevice("library")->Identity().kind, Emulator::DeviceKind::MediumChanger);
}

TEST_F(ScenarioTest, MalformedScenariosNameTheFileAndTheField) {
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
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "drives": {"first": 5, "devices": ["c"]}}]})",
         "bad.json: libraries[0].drives.devices[0]: \"c\" is not a tape drive"},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "storage": {"first": 10, "count": 4},
                                               "importExport": {"first": 12, "count": 1}}]})",
         "bad.json: libraries[0].importExport: element address 12 used twice"},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "storage": {"first": 10, "count": 1, "accepts": ["tin"]}}]})",
         "bad.json: libraries[0].storage.accepts[0]: expected \"data\""},
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "storage": {"first": 10, "count": 1}}],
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
        {R"({"devices": [{"name": "c", "kind": "changer"}, {"name": "t", "kind": "tape"}], "libraries": [{"changer": "c", "storage": {"first": 10, "count": 1}}],
             "events": [{"atMs": 5, "library": "c", "move": {"from": 10, "to": 11}}]})",
         "bad.json: events[0].move.to: no element 11"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "status": 2, "afterEffect": true}]})",
         "bad.json: faults[0].afterEffect: only a hostStatus or driverStatus fault"},
        {R"({"devices": [{"name": "a", "kind": "tape"}], "faults": [{"device": "a", "cdb": "12 ?", "status": 2}]})",
         "bad.json: faults[0].cdb: expected bytes as two hexadecimal digits or \"??\""},
    };
    for (const auto& [json, message] : cases) {
        try {
            Emulator::LoadScenarioText(host, json, "bad.json");
            ADD_FAILURE() << "accepted: " << json;
        } catch (const Emulator::ScenarioError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

TEST_F(ScenarioTest, MissingFileIsNamed) {
    try {
        Emulator::LoadScenario(host, "/nonexistent/none.json");
        FAIL() << "no error";
    } catch (const Emulator::ScenarioError& error) {
        EXPECT_STREQ(error.what(), "/nonexistent/none.json: cannot be opened");
    }
}

TEST_F(ScenarioTest, FaultsTakeEffectInOrderOfSkipAndTimes) {
    Emulator::LoadScenarioText(host, R"({
        "devices": [{"name": "d", "kind": "tape"}],
        "faults": [{"device": "d", "opcode": "0x00", "skip": 1, "times": 2,
                    "sense": {"key": 6, "asc": "0x29", "ascq": 0, "format": "descriptor"}}]})",
                               "faults.json");
    auto device = host.FindDevice("d");
    const std::uint8_t testUnitReady[6] = {};
    const std::uint8_t expectedStatus[] = {0x00, 0x02, 0x02, 0x00};
    for (std::uint8_t status : expectedStatus) {
        const Emulator::CommandOutcome outcome = device->Execute(testUnitReady, {});
        EXPECT_EQ(outcome.status, status);
        if (status == 0x02) {
            EXPECT_EQ(outcome.sense, (std::vector<std::uint8_t>{0x72, 0x06, 0x29, 0, 0, 0, 0, 0}));
        }
    }
}

}  // namespace
