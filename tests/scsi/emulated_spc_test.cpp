// The commands every emulated device answers, as SPC says: conformance cases
// per command, then the behaviour that spans commands (unit attentions,
// operations in progress, allocation lengths).
#include <gtest/gtest.h>

#include <set>

#include "emulator/emulated_handlers.h"
#include "emulator/emulator_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Emulator::DeviceKind;

// One row per conformance case: the device kind to build, the CDB sent, the expected sense key,
// the (ASC, ASCQ) pairs any one of which passes, and the byte count the device must report as
// transferred.
struct Conformance {
    const char* name;
    DeviceKind kind;
    Bytes cdb;
    std::uint8_t key;                                  // 0: GOOD expected
    // Compared with sense bytes 12 and 13; a failing case passes if any one pair in the set
    // matches, and the set stays empty for GOOD cases.
    std::set<std::pair<std::uint8_t, std::uint8_t>> acceptable;  // ASC/ASCQ
    std::int32_t replyBytes;                           // -1: not checked
};

// Expected lengths are worked out per page, e.g. VpdDeviceIdentification is 4 (page header) + 4
// (designator header) + 24 (8 vendor and 16 product bytes) + 6 for the six-character serial
// "SERIAL" given in MakeDevice, so 38.
const Conformance kConformance[] = {
    {"VpdDeviceIdentification", DeviceKind::TapeDrive, {0x12, 1, 0x83, 0, 0xFF, 0}, 0, {}, 4 + 4 + 24 + 6},
    {"InquiryWithoutRoom", DeviceKind::TapeDrive, {0x12, 0, 0, 0, 0, 0}, 0, {}, 0},
    {"RequestSenseFixed", DeviceKind::MediumChanger, {0x03, 0, 0, 0, 0xFC, 0}, 0, {}, 18},
    {"RequestSenseDescriptor", DeviceKind::MediumChanger, {0x03, 1, 0, 0, 0xFC, 0}, 0, {}, 8},
    {"ReportLuns", DeviceKind::TapeDrive, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, 0, {}, 16},
    {"ReportLunsUnknownSelection", DeviceKind::TapeDrive, {0xA0, 0, 0x10, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, 5, {{0x24, 0}}, 0},
    {"OneCommandWithoutServiceAction", DeviceKind::MediumChanger, {0xA3, 0x0C, 1, 0x12, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 0, {}, 4 + 6},
    {"OneCommandNotSupported", DeviceKind::MediumChanger, {0xA3, 0x0C, 1, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 0, {}, 4},
    {"OneCommandWithTimeouts", DeviceKind::MediumChanger, {0xA3, 0x0C, 0x81, 0xA5, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 0, {}, 4 + 12 + 12},
    {"ServiceActionOfACommandWithout", DeviceKind::MediumChanger, {0xA3, 0x0C, 2, 0x12, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 5, {{0x24, 0}}, 0},
    {"CommandWithServiceActionsAskedWithout", DeviceKind::TapeDrive, {0xA3, 0x0C, 1, 0x8C, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 5, {{0x24, 0}}, 0},
    {"ServiceActionOfReadAttribute", DeviceKind::TapeDrive, {0xA3, 0x0C, 2, 0x8C, 0, 1, 0, 0, 0, 0xFF, 0, 0}, 0, {}, 4 + 16},
    {"UnknownReportingOptions", DeviceKind::TapeDrive, {0xA3, 0x0C, 3, 0x12, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 5, {{0x24, 0}}, 0},
    {"OtherMaintenanceIn", DeviceKind::TapeDrive, {0xA3, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 5, {{0x24, 0}}, 0},
    {"SavedModeValues", DeviceKind::MediumChanger, {0x1A, 0x08, 0xDD, 0, 0xFF, 0}, 5, {{0x39, 0}}, 0},
    {"UnknownModePage", DeviceKind::MediumChanger, {0x1A, 0x08, 0x15, 0, 0xFF, 0}, 5, {{0x24, 0}}, 0},
    {"AllPagesWithReservedSubpage", DeviceKind::MediumChanger, {0x1A, 0x08, 0x3F, 0x01, 0xFF, 0}, 5, {{0x24, 0}}, 0},
    {"AllPagesWithLastReservedSubpage", DeviceKind::TapeDrive, {0x5A, 0x08, 0x3F, 0xFE, 0, 0, 0, 0x10, 0, 0}, 5,
     {{0x24, 0}}, 0},
    {"AllPagesAndSubpages", DeviceKind::TapeDrive, {0x5A, 0x08, 0x3F, 0xFF, 0, 0, 0, 0x10, 0, 0}, 0, {}, -1},
    {"VendorPageIsHeaderOnly", DeviceKind::MediumChanger, {0x5A, 0x08, 0x00, 0, 0, 0, 0, 0, 0xFF, 0}, 0, {}, 8},
    {"ChangerHasNoAttributes", DeviceKind::MediumChanger, {0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, 5, {{0x20, 0}}, 0},
    {"AttributesOfAnEmptyDrive", DeviceKind::TapeDrive, {0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, 2, {{0x3A, 0}}, 0},
    {"AttributeServiceActionUnknown", DeviceKind::TapeDrive, {0x8C, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, 5, {{0x24, 0}}, 0},
    {"PreventOfAnUnknownKind", DeviceKind::TapeDrive, {0x1E, 0, 0, 0, 2, 0}, 5, {{0x24, 0}}, 0},
};

// No fixture state; each row reaches the test through GetParam and builds its own device.
class EmulatedSpcConformanceTest : public ::testing::TestWithParam<Conformance> {};

TEST_P(EmulatedSpcConformanceTest, AnswersAsSpcSays) {
    const Conformance& c = GetParam();
    // The identity strings matter to the expectations: the serial's length is part of
    // VpdDeviceIdentification's expected 38 bytes.
    auto device = Emulator::MakeDevice("d", {c.kind, "QUORVEX", "EMU", "0001", "SERIAL"});
    // Every case runs after TakeCartridge, so conditions that depend on the medium, such as
    // AttributesOfAnEmptyDrive's 3Ah, are judged in the state it leaves.
    device->TakeCartridge();
    // Filled with 0xEE so bytes the device did not write stay distinguishable from zeros it did
    // write.
    Bytes dataIn(1024, 0xEE);
    const Emulator::CommandOutcome outcome = device->Execute(c.cdb, dataIn);
    if (c.key == 0) {
        EXPECT_EQ(outcome.status, 0);
    } else {
        // 0x02 is CHECK CONDITION; asserted because the sense bytes read below mean nothing for
        // any other status.
        ASSERT_EQ(outcome.status, 0x02);
        // Fixed-format sense: the key is the low nibble of byte 2, ASC and ASCQ are bytes 12 and
        // 13.
        EXPECT_EQ(outcome.sense[2] & 0x0F, c.key);
        EXPECT_TRUE(c.acceptable.count({outcome.sense[12], outcome.sense[13]}))
            << std::hex << int(outcome.sense[12]) << "/" << int(outcome.sense[13]);
    }
    // Skipped for -1, as in AllPagesAndSubpages, where only the status is checked.
    if (c.replyBytes >= 0) { EXPECT_EQ(outcome.transferred, static_cast<std::uint32_t>(c.replyBytes)); }
}

// The row name becomes the test name, so each name must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, EmulatedSpcConformanceTest, ::testing::ValuesIn(kConformance),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends the CDB with a 0xEE-filled buffer of bufferBytes, expects GOOD and returns only the bytes
// the device reports as transferred; on a failed status it still returns the trimmed buffer.
Bytes Answer(Emulator::EmulatedDevice& device, const Bytes& cdb, std::size_t bufferBytes = 4096) {
    Bytes dataIn(bufferBytes, 0xEE);
    const auto outcome = device.Execute(cdb, dataIn);
    EXPECT_EQ(outcome.status, 0) << std::hex << int(cdb[0]);
    dataIn.resize(outcome.transferred);
    return dataIn;
}

// Packs key, ASC and ASCQ into one number so one comparison checks all three: not ready (2) with
// 04h/07h gives 0x020407. GOOD status gives 0 without reading the sense.
std::uint32_t Condition(const Emulator::CommandOutcome& outcome) {
    if (outcome.status == 0) return 0;
    return static_cast<std::uint32_t>((outcome.sense[2] & 0x0F) << 16 | outcome.sense[12] << 8 | outcome.sense[13]);
}

// Pending unit attentions are queued oldest first; INQUIRY and REPORT LUNS answer normally while
// they wait.
TEST(EmulatedSpcTest, UnitAttentionsWaitForTheFirstCommandThatIsNotExempt) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::MediumChanger, "Q", "L", "1", "S"});
    device->RaiseUnitAttention(Emulator::kPowerOnReset);
    device->RaiseUnitAttention(Emulator::kModeParametersChanged);
    device->RaiseUnitAttention(Emulator::kPowerOnReset);  // one of a kind
    const Bytes testUnitReady{0x00, 0, 0, 0, 0, 0};
    // INQUIRY and REPORT LUNS answer in full although three attentions are pending.
    EXPECT_EQ(Answer(*device, {0x12, 0, 0, 0, 96, 0}).size(), 96u);
    EXPECT_EQ(Answer(*device, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}).size(), 16u);
    // REQUEST SENSE reports the oldest and clears it; TEST UNIT READY gets the next.
    const Bytes sense = Answer(*device, {0x03, 0, 0, 0, 0xFC, 0});
    // Key 6 is UNIT ATTENTION; ASC 29h is the first power-on reset raised.
    EXPECT_EQ(sense[2], 0x06);
    EXPECT_EQ(sense[12], 0x29);
    Bytes none(0);
    // The next queued attention, mode parameters changed (2Ah/01h), goes to the first non-exempt
    // command.
    EXPECT_EQ(Condition(device->Execute(testUnitReady, none)), 0x062A01u);
    // Nothing left: the duplicate power-on reset raised last was dropped.
    EXPECT_EQ(Condition(device->Execute(testUnitReady, none)), 0u);
    // With the queue empty, REQUEST SENSE reports no sense (key 0).
    EXPECT_EQ(Answer(*device, {0x03, 0, 0, 0, 0xFC, 0})[2], 0x00);
}

TEST(EmulatedSpcTest, AnOperationInProgressShowsItsProgressUntilItEnds) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::MediumChanger, "Q", "L", "1", "S"});
    bool done = false;
    // The operation reports 02h/04h/07h, lasts 10000 clock units and runs the callback only when a
    // command finds it ended.
    device->StartOperation({0x02, 0x04, 0x07}, 10000, [&] { done = true; });
    const Bytes testUnitReady{0x00, 0, 0, 0, 0, 0};
    Bytes none;
    std::uint16_t previous = 0;
    // Polls at 0, 2500 and 5000 of the 10000, each after advancing the clock by the gap from the
    // previous poll.
    for (std::uint64_t step : {0, 2500, 5000}) {
        device->Clock().Advance(step == 0 ? 0 : 2500);
        const auto busy = device->Execute(testUnitReady, none);
        ASSERT_EQ(Condition(busy), 0x020407u) << step;
        // Bit 7 of byte 15 (SKSV) marks bytes 16-17 as the progress indication.
        ASSERT_EQ(busy.sense[15] & 0x80, 0x80);
        const auto progress = static_cast<std::uint16_t>(busy.sense[16] << 8 | busy.sense[17]);
        // Progress is elapsed/total scaled to 65536: 2500 gives 16384 (0x4000), 5000 gives 32768
        // (0x8000).
        EXPECT_EQ(progress, step * 65536 / 10000);
        EXPECT_TRUE(step == 0 || progress > previous);
        previous = progress;
        // REQUEST SENSE polls the same, in descriptor format when asked.
        const Bytes polled = Answer(*device, {0x03, 1, 0, 0, 0xFC, 0});
        EXPECT_EQ(polled, (Bytes{0x72, 0x02, 0x04, 0x07, 0, 0, 0, 8, 0x02, 0x06, 0, 0, 0x80,
                                 static_cast<std::uint8_t>(progress >> 8), static_cast<std::uint8_t>(progress), 0}));
        // INQUIRY is still answered while the operation runs.
        EXPECT_EQ(Answer(*device, {0x12, 0, 0, 0, 36, 0}).size(), 36u);
    }
    // Half the duration has passed, so the callback has not run yet.
    EXPECT_FALSE(done);
    device->Clock().Advance(5000);
    // The remaining 5000 end the operation; the command that finds it ended gets GOOD and has run
    // the callback by the time it returns.
    EXPECT_EQ(Condition(device->Execute(testUnitReady, none)), 0u);
    EXPECT_TRUE(done);
}

TEST(EmulatedSpcTest, ReportSupportedOperationCodesListsEveryCommandOnce) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::MediumChanger, "Q", "L", "1", "S"});
    // Removes 0xA6 from the device, so the list below must omit it while still listing 0xA5.
    device->Lack(0xA6);
    for (const bool timeouts : {false, true}) {
        // Reporting options 0 lists all commands; 0x80 in byte 2 (RCTD) adds a timeouts descriptor
        // to each. Bytes 6-9 give an allocation of 0x1000, matching Answer's 4096-byte buffer.
        const Bytes reply = Answer(*device, {0xA3, 0x0C, static_cast<std::uint8_t>(timeouts ? 0x80 : 0), 0, 0, 0, 0,
                                          0, 0x10, 0, 0, 0});
        ASSERT_GE(reply.size(), 4u);
        const std::size_t length = reply[0] << 24 | reply[1] << 16 | reply[2] << 8 | reply[3];
        // The big-endian length in bytes 0-3 covers everything after itself, so the whole list
        // fitted the allocation.
        ASSERT_EQ(length + 4, reply.size());
        std::multiset<std::pair<int, int>> seen;
        // Each command descriptor is 8 bytes, or 20 with its 12-byte timeouts descriptor appended.
        const std::size_t step = timeouts ? 20 : 8;
        for (std::size_t at = 4; at + step <= reply.size(); at += step) {
            const int opcode = reply[at];
            // Byte 5 bit 0 (SERVACTV) says bytes 2-3 hold a service action; bit 1 (CTDP) must
            // match whether timeouts were asked for.
            const bool withServiceAction = reply[at + 5] & 0x01;
            EXPECT_EQ((reply[at + 5] & 0x02) != 0, timeouts);
            // Keyed (opcode, service action), or (opcode, -1) for commands without one, so
            // duplicates show up as counts above 1.
            seen.insert({opcode, withServiceAction ? reply[at + 2] << 8 | reply[at + 3] : -1});
            // Bytes 6-7 give the CDB length, which must agree with the device's own Spec table.
            EXPECT_EQ(reply[at + 6] << 8 | reply[at + 7], device->Spec(static_cast<std::uint8_t>(opcode)).cdbLength);
            // Bytes 8-9 of the entry are the timeouts descriptor length, always 0x000A.
            if (timeouts) { EXPECT_EQ(reply[at + 9], 0x0A); }
        }
        // Every byte after the header belongs to a parsed descriptor, with no partial entry left
        // over.
        EXPECT_EQ(seen.size() * step + 4, reply.size());
        // Every possible opcode is checked against the Spec table: unsupported ones absent,
        // supported ones once, or once per service action.
        for (unsigned code = 0; code < 256; ++code) {
            const auto opcode = static_cast<std::uint8_t>(code);
            const auto& spec = device->Spec(opcode);
            if (!device->Supports(opcode)) {
                EXPECT_EQ(seen.count({opcode, -1}), 0u) << code;
                continue;
            }
            if (spec.serviceActions.empty()) { EXPECT_EQ(seen.count({opcode, -1}), 1u) << code; }
            for (std::uint8_t action : spec.serviceActions) EXPECT_EQ(seen.count({opcode, action}), 1u) << code;
        }
        EXPECT_EQ(seen.count({0xA5, -1}), 1u);
        EXPECT_EQ(seen.count({0xA6, -1}), 0u);
    }
    // One command: its CDB usage data, the service action in place.
    EXPECT_EQ(Answer(*device, {0xA3, 0x0C, 2, 0xA3, 0, 0x0C, 0, 0, 0, 0xFF, 0, 0}),
              (Bytes{0, 0x03, 0, 12, 0xA3, 0x0C, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x04}));
}

// INQUIRY says NormACA 0, so NACA in any command's control byte is an
// invalid field, pointed at; a command the device lacks stays an invalid
// operation code.
TEST(EmulatedSpcTest, NacaIsRefusedAtTheControlByte) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::TapeDrive, "Q", "T", "1", "S"});
    // Byte 3 bit 5 of standard INQUIRY data is NormACA.
    EXPECT_EQ(Answer(*device, {0x12, 0, 0, 0, 36, 0})[3] & 0x20, 0);
    struct Case {
        const char* name;
        Bytes cdb;
        std::uint32_t condition;
        Bytes pointer;  // sense bytes 15-17
    };
    // Pointer byte 15: 0xCA is SKSV, C/D (error in the CDB), BPV and bit pointer 2, the NACA bit;
    // bytes 16-17 index the control byte, 5, 11 or 15 by CDB length. For the lacked opcode, 0xC0
    // with field 0 points at the opcode byte.
    const Case cases[] = {
        {"TestUnitReady", {0x00, 0, 0, 0, 0, 0x04}, 0x052400, {0xCA, 0, 5}},
        {"Inquiry", {0x12, 0, 0, 0, 36, 0x04}, 0x052400, {0xCA, 0, 5}},
        {"ReportLuns", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0x04}, 0x052400, {0xCA, 0, 11}},
        {"ReadAttribute", {0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0x04}, 0x052400, {0xCA, 0, 15}},
        {"VendorBitsAreNoNaca", {0x00, 0, 0, 0, 0, 0xC0}, 0, {}},
        {"LackedCommand", {0xFF, 0, 0, 0, 0, 0x04}, 0x052000, {0xC0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes dataIn(256);
        const auto outcome = device->Execute(c.cdb, dataIn);
        EXPECT_EQ(Condition(outcome), c.condition) << c.name;
        if (c.condition != 0) {
            // Fixed-format sense of 18 bytes, so bytes 15-17 are the last three.
            ASSERT_EQ(outcome.sense.size(), 18u) << c.name;
            EXPECT_EQ(Bytes(outcome.sense.begin() + 15, outcome.sense.end()), c.pointer) << c.name;
        }
    }
}

// A disk-like device with pages of our own shows how MODE SENSE assembles
// header, block descriptor and pages.
TEST(EmulatedSpcTest, ModeSenseAssemblesHeaderBlockDescriptorAndWholePages) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::Disk, "Q", "D", "1", "S"});
    // Medium type 0, device-specific byte 0x90, and one block descriptor with density 5Ah,
    // 0x1234567 blocks and 0x800-byte blocks.
    device->SetModeHeader([](const Emulator::EmulatedDevice&) {
        return Emulator::ModeHeader{0x00, 0x90, Emulator::ModeHeader::BlockDescriptor{0x5A, 0x1234567, 0x800}};
    });
    // Pages 1-3, each 100 bytes: page code, page length 98 (100 less the two header bytes), then
    // 0xAB for current values or zeros for changeable ones.
    for (std::uint8_t page = 0x01; page <= 0x03; ++page)
        device->AddModePage({page, 0, [page](const Emulator::EmulatedDevice&, Emulator::PageControl control) {
                                 Bytes bytes(100, control == Emulator::PageControl::Changeable ? 0x00 : 0xAB);
                                 bytes[0] = page;
                                 bytes[1] = 98;
                                 return bytes;
                             }});
    // MODE SENSE(6) of page 2 with block descriptors, allocation 255.
    const Bytes header6 = Answer(*device, {0x1A, 0x00, 0x02, 0, 0xFF, 0});
    // Mode data length 111 is 4 + 8 + 100 - 1. The block count 0x1234567 needs more than 24 bits,
    // so the 6-byte form reports FFFFFFh; block length is 0x000800.
    EXPECT_EQ(Bytes(header6.begin(), header6.begin() + 12),
              (Bytes{111, 0x00, 0x90, 8, 0x5A, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x08, 0x00}));
    EXPECT_EQ(header6[12], 0x02);
    // MODE SENSE(10) with DBD set and page control 01b (0x41): changeable values of page 1.
    const Bytes header10 = Answer(*device, {0x5A, 0x08, 0x41, 0, 0, 0, 0, 0x10, 0, 0});
    // Length 106 is 8 + 100 - 2; the block descriptor length is 0 because DBD suppressed it, so
    // page 1 starts at byte 8.
    EXPECT_EQ(Bytes(header10.begin(), header10.begin() + 9), (Bytes{0, 106, 0x00, 0x90, 0, 0, 0, 0, 0x01}));
    EXPECT_EQ(header10[10], 0x00);  // changeable values
    // All pages: ten bytes fit only two whole pages in MODE SENSE(6); (10) takes all three.
    EXPECT_EQ(Answer(*device, {0x1A, 0x00, 0x3F, 0, 0xFF, 0}).size(), 12u + 200u);
    // Header 8 and block descriptor 8 make 16, and the two-byte length lets all three pages
    // through.
    EXPECT_EQ(Answer(*device, {0x5A, 0x00, 0x3F, 0, 0, 0, 0, 0x10, 0, 0}).size(), 16u + 300u);
    // The allocation length cuts the reply; the length field still says all.
    const Bytes cut = Answer(*device, {0x1A, 0x00, 0x3F, 0, 4, 0});
    // 211 is 212 - 1, the two-page total, showing the page set does not shrink with the allocation
    // length.
    EXPECT_EQ(cut, (Bytes{211, 0x00, 0x90, 8}));
}

TEST(EmulatedSpcTest, AttributesStartAtTheFirstIdentifierAsked) {
    auto device = Emulator::MakeDevice("d", {DeviceKind::TapeDrive, "Q", "T", "1", "S"});
    auto& cartridge = *device->State().medium.cartridge;
    // Fields are identifier, format, read-only flag and value, going by the reply below. Stored
    // out of order, returned sorted by identifier.
    cartridge.attributes = {{0x0800, 1, false, {'A', 'B'}}, {0x0001, 0, true, {0, 0, 0, 9}}, {0x0400, 1, true, {'Q'}}};
    // First identifier goes in bytes 8-9; only byte 13 of the allocation length is set, so
    // allocation stays at most 255.
    const auto values = [&](std::uint16_t first, std::uint8_t allocation) {
        return Answer(*device, {0x8C, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(first >> 8),
                             static_cast<std::uint8_t>(first), 0, 0, 0, allocation, 0, 0});
    };
    // Each attribute is a 5-byte header (identifier, read-only bit 7 with format, 2-byte length)
    // plus value: 9 + 6 + 7 = 22. 0x80 and 0x81 are the read-only flag with formats 0 and 1.
    EXPECT_EQ(values(0x0000, 0xFF), (Bytes{0, 0, 0, 22, 0x00, 0x01, 0x80, 0, 4, 0, 0, 0, 9, 0x04, 0x00, 0x81, 0, 1,
                                           'Q', 0x08, 0x00, 0x01, 0, 2, 'A', 'B'}));
    // An identifier the medium lacks starts the list at the next one.
    EXPECT_EQ(values(0x0401, 0xFF), (Bytes{0, 0, 0, 7, 0x08, 0x00, 0x01, 0, 2, 'A', 'B'}));
    // Beyond the last identifier: only the four-byte length field, holding 0.
    EXPECT_EQ(values(0x0801, 0xFF), (Bytes{0, 0, 0, 0}));
    // A length probe: the available length counts everything.
    EXPECT_EQ(values(0x0000, 4), (Bytes{0, 0, 0, 22}));
    // Service action 1 lists identifiers, 2 bytes each, and here lists all three although the
    // first identifier field is 0x0800.
    EXPECT_EQ(Answer(*device, {0x8C, 1, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0xFF, 0, 0}),
              (Bytes{0, 0, 0, 6, 0x00, 0x01, 0x04, 0x00, 0x08, 0x00}));
    Bytes none;
    // Byte 7 asks for partition 1.
    const auto otherPartition = device->Execute(Bytes{0x8C, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0, 0}, none);
    EXPECT_EQ(Condition(otherPartition), 0x052400u);
}

}  // namespace
