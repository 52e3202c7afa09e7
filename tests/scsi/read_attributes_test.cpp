// READ ATTRIBUTE: CDBs, identifier lists and attribute values (captured
// replies, truncations, declared lengths beyond the reply), the walk over all
// attributes against an emulated drive, dumps, and a cross-check with
// sg3-utils' decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/impl/commands/mam_attribute_names.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/read_attributes.h"
#include "support/child_process.h"
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Scsi::MamAttribute;
using Scsi::MamAttributeFormat;

Bytes Capture(const std::string& name) { return Emulator::ReadHexFixture("library_a/" + name); }

// An attribute is a 5-byte header followed by the value. The header holds a big-endian identifier,
// a flags byte and a big-endian value length. In these tests bit 7 of the flags reads as ReadOnly
// and the low bits as the format, so 81h is read-only ASCII.
Bytes Attribute(std::uint16_t id, std::uint8_t flags, const Bytes& value) {
    Bytes a{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), flags,
            static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())};
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

// A values list whose available-data field says `available` (by default the
// bytes that follow it).
Bytes ValuesList(const std::vector<Bytes>& attributes, std::int64_t available = -1) {
    Bytes body;
    for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
    // A negative available means the body's own size. Any other value is written as given, so a
    // list can claim more or less than it holds.
    const auto length = static_cast<std::uint32_t>(available < 0 ? body.size() : available);
    Bytes list{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    list.insert(list.end(), body.begin(), body.end());
    return list;
}

std::vector<std::uint32_t> Identifiers(const Scsi::MamAttributesList& list) {
    std::vector<std::uint32_t> ids;
    for (const MamAttribute& a : list) ids.push_back(a.Identifier);
    return ids;
}

TEST(ReadAttributeCommandTest, CreatorsAndCdb) {
    auto& factory = Scsi::GetCommandsFactory();
    // Allocation length 4 goes to bytes 10 to 13 of the 16-byte CDB.
    auto values = factory.CreateReadAttributesValuesCommand(4);
    EXPECT_EQ(values->GetCdbBuffer().bytes, (Bytes{0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}));
    EXPECT_EQ(values->GetDataBuffer().length, 10u);
    auto codes = factory.CreateReadAttributeCodesCommand(0x01020304);
    // Service action 1 in byte 1 selects the list of codes. First identifier 0401h goes to bytes 8
    // and 9, and allocation 01020304h to bytes 10 to 13.
    codes->SetFirstAttributeIdentifier(0x0401);
    EXPECT_EQ(codes->GetCdbBuffer().bytes, (Bytes{0x8C, 1, 0, 0, 0, 0, 0, 0, 4, 1, 1, 2, 3, 4, 0, 0}));
    // A codes command with allocation 0 has no data buffer and dumps as absent.
    EXPECT_EQ(factory.CreateReadAttributeCodesCommand(0)->GetDataBuffer().length, 0u);
    EXPECT_EQ(factory.CreateReadAttributeCodesCommand(0)->DumpData(), "attributes absent.");
    // 4096 = 1000h shows as the four bytes 00 00 10 00.
    EXPECT_EQ(factory.CreateReadAttributesValuesCommand(4096)->DumpCdb(),
              "Operation: READ_ATTRIBUTE\n"
              "OperationCode: 0x8C\n"
              "ServiceAction: 0x00\n"
              "Reserved1: 0x00\n"
              "ElementAddress[2]: [0x00 0x00 ]\n"
              "ElementTypeCode: 0x00\n"
              "Reserved2: 0x00\n"
              "VolumeNumber: 0x00\n"
              "Reserved3: 0x00\n"
              "PartitionNumber: 0x00\n"
              "FirstAattributeIdentifier[2]: [0x00 0x00 ]\n"
              "AllocationLength[4]: [0x00 0x00 0x10 0x00 ]\n"
              "Reserved4: 0x00\n"
              "Control: 0x00\n");
}

TEST(AttributeCodesDecodeTest, ListLengthBoundedByTheReply) {
    const struct {
        Bytes reply;
        std::vector<std::uint32_t> codes;
    } cases[] = {
        {{0, 0, 0, 2, 0x04, 0x00}, {}},
        {{0, 0, 0, 4, 0x04, 0x00, 0x04, 0x01}, {}},
        {{0, 0, 0, 6, 0x04, 0x00, 0x04, 0x01, 0x08, 0x06, 0, 0}, {0x0400, 0x0401, 0x0806}},
        // More than the reply holds, also a length that would wrap in 32 bits.
        {{0, 0, 0, 8, 0x04, 0x00, 0x04, 0x01, 0x08, 0x06}, {}},
        {{0xFF, 0xFF, 0xFF, 0xFE, 0x04, 0x00, 0x04, 0x01}, {}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x04, 0x01}, {}},
        {{0, 0, 0}, {}},
    };
    // The later cases declare lengths beyond the reply, including values near 2^32 where adding
    // the 4 header bytes would wrap in 32 bits. Each gives an empty list, as does a reply shorter
    // than the header.
    for (const auto& c : cases) EXPECT_EQ(Scsi::DecodeAttributeCodes(c.reply), c.codes);
    // Each code is printed in decimal with its table name: 0400h = 1024, 0401h = 1025, 0806h =
    // 2054.
    EXPECT_EQ(Scsi::DumpAttributeCodes(cases[2].reply),
              "1024 (MTA_MEDIUM_MANUFACTURER)\n1025 (MTA_MEDIUM_SERIAL_NUMBER)\n2054 (MTA_HOST_BARCODE)\n");
    EXPECT_EQ(Scsi::DumpAttributeCodes(cases[3].reply), "attributes absent.");
}

TEST(AttributeCodesDecodeTest, CapturedList) {
    // The capture holds 39 codes in ascending order, with 0806h appearing once.
    const auto codes = Scsi::DecodeAttributeCodes(Capture("read_attr_list.hex"));
    ASSERT_EQ(codes.size(), 39u);
    EXPECT_EQ(codes.front(), 0x0000u);
    EXPECT_EQ(codes[8], 0x0009u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0806u), 1);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
}

TEST(AttributeValuesDecodeTest, CapturedValuesMatchTheCartridge) {
    const auto attributes = Scsi::DecodeAttributeValues(Capture("read_attr_values.hex"));
    ASSERT_EQ(attributes.size(), 39u);
    // The lambda dereferences the find_if result, so every identifier asked for must be in the
    // capture.
    const auto find = [&](std::uint32_t id) -> const MamAttribute& {
        return *std::find_if(attributes.begin(), attributes.end(), [&](const MamAttribute& a) { return a.Identifier == id; });
    };
    EXPECT_EQ(find(0x0000).Value, (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0xF4}));
    EXPECT_TRUE(find(0x0000).ReadOnly);
    EXPECT_EQ(find(0x0000).Format, MamAttributeFormat::Binary);
    const MamAttribute& barcode = find(0x0806);
    EXPECT_EQ(barcode.Format, MamAttributeFormat::Ascii);
    EXPECT_FALSE(barcode.ReadOnly);
    // The barcode value is 32 bytes (eight characters, 23 blanks and a NUL) and is kept as
    // received.
    EXPECT_EQ(std::string(barcode.Value.begin(), barcode.Value.end()), "E01001L8" + std::string(23, ' ') + '\0');
    EXPECT_EQ(find(0x0402).Value, (Bytes{0, 0, 0x03, 0xC0}));  // 960 m
    EXPECT_EQ(attributes.back().Identifier, 0x1623u);
    // The capture that starts at 0401h holds everything from there on.
    const auto from0401 = Scsi::DecodeAttributeValues(Capture("read_attr_values_from_0401.hex"));
    ASSERT_FALSE(from0401.empty());
    EXPECT_EQ(from0401.front().Identifier, 0x0401u);
    // The reply starting at 0401h ends with the same attribute, equal in identifier, flags and
    // value.
    EXPECT_EQ(from0401.back(), attributes.back());
    // A length probe: the header alone.
    EXPECT_TRUE(Scsi::DecodeAttributeValues(Capture("read_attr_values_alloc4.hex")).empty());
}

TEST(AttributeValuesDecodeTest, EveryTruncationKeepsTheWholeAttributesBeforeTheCut) {
    const Bytes full = Capture("read_attr_values.hex");
    const auto complete = Scsi::DecodeAttributeValues(full);
    // Where each attribute ends: a cut there leaves a well-formed shorter list.
    const std::size_t announced = std::size_t{full[0]} << 24 | full[1] << 16 | full[2] << 8 | full[3];
    // ends holds the offset where each attribute ends, starting at 4 for the header. Each
    // attribute adds its 5 header bytes and its value.
    std::vector<std::size_t> ends{4};
    for (const MamAttribute& a : complete) ends.push_back(ends.back() + 5 + a.Value.size());
    for (std::size_t n = 0; n <= full.size(); ++n) {
        bool whole = false;
        const auto cut = Scsi::DecodeAttributeValues(std::span(full).first(n), &whole);
        // upper_bound counts the end offsets not beyond n; minus one for the header entry, that is
        // the number of complete attributes. For example, n = 4 gives 1 - 1 = 0, and n below 4
        // gives none.
        const std::size_t before = std::upper_bound(ends.begin(), ends.end(), n) - ends.begin();
        ASSERT_EQ(cut.size(), before == 0 ? 0 : before - 1) << n;
        ASSERT_TRUE(std::equal(cut.begin(), cut.end(), complete.begin())) << n;
        // Only a reply that holds every byte its header announces is whole.
        ASSERT_EQ(whole, n >= 4 && n - 4 >= announced && std::binary_search(ends.begin(), ends.end(), n)) << n;
    }
    // Because the last end equals 4 + announced, the whole flag is expected only at n =
    // ends.back().
    EXPECT_EQ(ends.back(), 4 + announced) << "the captured reply is whole";
}

TEST(AttributeValuesDecodeTest, MalformedListsGiveTheirValidFront) {
    // a is read-only ASCII taking 8 bytes in all, empty has a zero-length value, and b is writable
    // ASCII.
    const Bytes a = Attribute(0x0400, 0x81, {'Q', 'V', 'X'});
    const Bytes empty = Attribute(0x0403, 0x00, {});
    const Bytes b = Attribute(0x0806, 0x01, {'E', '0', '1'});
    // LastReachesPastTheAvailableData announces a.size() + 4 bytes, so b starts inside the
    // announced bytes but ends beyond them. HeaderCutInside ends with only 3 bytes of an attribute
    // header.
    const struct {
        const char* name;
        Bytes reply;
        std::vector<std::uint32_t> ids;
        bool complete;
    } cases[] = {
        {"Whole", ValuesList({a, empty, b}), {0x0400, 0x0403, 0x0806}, true},
        {"NoData", ValuesList({a}, 0), {}, true},
        // The reply's own bytes bound a length that claims more; what they
        // hold decodes, but the list is not whole.
        {"AvailableBeyondTheReply", ValuesList({a, b}, 0x7FFFFFFF), {0x0400, 0x0806}, false},
        {"AvailableNearTheTop", ValuesList({a, b}, 0xFFFFFFFF), {0x0400, 0x0806}, false},
        {"AnnouncedButNoneHeld", Bytes{0x00, 0x00, 0x04, 0x4E}, {}, false},
        {"HeaderCut", Bytes{0x00, 0x00, 0x04}, {}, false},
        {"LastReachesPastTheAvailableData", ValuesList({a, b}, static_cast<std::int64_t>(a.size() + 4)), {0x0400}, false},
        {"HeaderCutInside", ValuesList({a, Bytes{0x08, 0x06, 0x01}}), {0x0400}, false},
        {"LengthBeyondTheReply", ValuesList({a, Attribute(0x0806, 1, {})}), {0x0400}, false},
    };
    for (const auto& c : cases) {
        Bytes reply = c.reply;
        // Offset 4 + a.size() starts the second attribute, and byte 3 within it is the high byte
        // of its value length. FFh there makes it claim FF00h bytes.
        if (std::string(c.name) == "LengthBeyondTheReply") reply[4 + a.size() + 3] = 0xFF;
        // complete starts true, so the false expectations show that the decoder clears it.
        bool complete = true;
        const auto attributes = Scsi::DecodeAttributeValues(reply, &complete);
        EXPECT_EQ(Identifiers(attributes), c.ids) << c.name;
        EXPECT_EQ(complete, c.complete) << c.name;
    }
    const auto attributes = Scsi::DecodeAttributeValues(cases[0].reply);
    EXPECT_TRUE(attributes[0].ReadOnly);
    EXPECT_EQ(attributes[0].Format, MamAttributeFormat::Ascii);
    // An attribute with length 0 decodes with an empty value and does not end the list.
    EXPECT_TRUE(attributes[1].Value.empty());
}

TEST(AttributeValuesDumpTest, ValueRenderingByFormat) {
    // The low flag bits pick the formats: 0400h ASCII, 0803h text, 0001h binary, and 1234h format
    // 3.
    const Bytes reply = ValuesList({Attribute(0x0400, 0x81, {'Q', 0, 'V'}), Attribute(0x0803, 0x02, {'A', ' ', '9', 0xFF}),
                                    Attribute(0x0001, 0x80, {0x00, 0x1A, 0xFF}), Attribute(0x1234, 0x03, {0x10})});
    // ASCII drops the NUL, so Q, 0, V prints QV. Text escapes the blank and FFh as &20# and &ff#.
    // Binary and unknown formats print each byte as lowercase hex after a blank, without zero
    // padding. 1234h = 4660 has no name.
    EXPECT_EQ(Scsi::DumpAttributeValues(reply),
              "Attribute:\n  ID: 1024(MTA_MEDIUM_MANUFACTURER)\n  ReadOnly: true\n  Format: 1(ASCIII)\n  Value: QV\n"
              "Attribute:\n  ID: 2051(MTA_HOST_USER_MEDIUM_TEXT_LABEL)\n  ReadOnly: false\n  Format: 2(text)\n"
              "  Value: A&20#9&ff#\n"
              "Attribute:\n  ID: 1(MTA_DEVICE_MAXIMUM_CAPACITY_IN_PARTITION)\n  ReadOnly: true\n  Format: 0(binary)\n"
              "  Value:  0 1a ff\n"
              "Attribute:\n  ID: 4660(unknown)\n  ReadOnly: false\n  Format: 3(unknown)\n  Value:  10\n");
    EXPECT_EQ(Scsi::DumpAttributeValues(ValuesList({}, 0)), "attributes absent.");
}

TEST(MamAttributeNamesTest, TableIsSortedWithoutDuplicatesAndLooksUp) {
    const auto names = Scsi::MamAttributeNames();
    // adjacent_find with >= finds any pair that is not strictly ascending, so passing means the
    // table is sorted without duplicates.
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), [](const auto& a, const auto& b) {
                    return a.identifier >= b.identifier;
                }) == names.end());
    for (const auto& entry : names) EXPECT_STREQ(Scsi::GetMamAttributeName(entry.identifier), entry.name);
    EXPECT_STREQ(Scsi::GetMamAttributeName(0x0009), "unknown");
    // 0009h is absent from the table and 10000h is above any 16-bit identifier; both give unknown.
    EXPECT_STREQ(Scsi::GetMamAttributeName(0x10000), "unknown");
}

// A drive whose READ ATTRIBUTE answers from a fixed attribute set with the
// attributes from FIRST ATTRIBUTE IDENTIFIER on (from the first one when
// `ignoreFirst`), as many as fit the allocation length, and with INVALID FIELD
// IN CDB when none is left.
class ReadAttributeOnDeviceTest : public Emulator::EmulatedHostTest {
protected:
    // The handler reads the first identifier from CDB bytes 8 and 9, or uses 0 with ignoreFirst,
    // and the allocation length from bytes 10 to 13.
    void AddDrive(std::vector<Bytes> attributes, bool ignoreFirst = false) {
        drive = Emulator::MakeDevice("drive", {Emulator::DeviceKind::TapeDrive, "QUORVEX", "EMU", "1", "S"});
        drive->Override(0x8C, [attributes, ignoreFirst](Emulator::CommandContext& context) {
            const std::uint32_t first = ignoreFirst ? 0 : (context.cdb[8] << 8 | context.cdb[9]);
            const std::uint32_t allocation =
                context.cdb[10] << 24 | context.cdb[11] << 16 | context.cdb[12] << 8 | context.cdb[13];
            std::vector<Bytes> chosen;
            // size starts at 4 for the list header, so the allocation must cover the header plus
            // whole attributes.
            std::size_t size = 4;
            for (const Bytes& a : attributes) {
                if (static_cast<std::uint32_t>(a[0] << 8 | a[1]) < first) continue;
                // The first attribute that does not fit ends the reply, so a later, smaller one is
                // never sent in its place.
                if (size + a.size() > allocation) break;
                chosen.push_back(a);
                size += a.size();
            }
            // An empty selection, from an allocation too small or from no attribute being left, is
            // answered with INVALID FIELD IN CDB.
            if (chosen.empty()) Emulator::ThrowInvalidFieldInCdb(8);
            context.reply = ValuesList(chosen);
        });
        host.AddNode("/dev/sg0", drive);
        device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    }
    std::vector<std::uint32_t> FirstIdentifiersSent() const {
        std::vector<std::uint32_t> sent;
        // Collects the first identifier of every request the drive received, in order.
        for (const auto& cdb : drive->ReceivedCdbs()) sent.push_back(cdb[8] << 8 | cdb[9]);
        return sent;
    }
    std::shared_ptr<Emulator::EmulatedDevice> drive;
    std::shared_ptr<Scsi::Device> device;
};

// Identifiers ascend. With the 5-byte header, four attributes take 13 bytes and 0402h takes 9.
const std::vector<Bytes> kCartridge = {
    Attribute(0x0000, 0x80, {0, 0, 0, 0, 0, 0, 1, 0xF4}), Attribute(0x0003, 0x80, {0, 0, 0, 0, 0, 0, 0, 1}),
    Attribute(0x0400, 0x81, {'Q', 'U', 'O', 'R', 'V', 'E', 'X', ' '}), Attribute(0x0402, 0x80, {0, 0, 3, 0xC0}),
    Attribute(0x0806, 0x01, {'E', '0', '1', '0', '0', '1', 'L', '8'})};

TEST_F(ReadAttributeOnDeviceTest, WalkCollectsEveryAttributeInSmallReplies) {
    AddDrive(kCartridge);
    // Room for two attributes of 13 bytes per reply.
    auto command = Scsi::GetCommandsFactory().CreateReadAttributesValuesCommand(4 + 26);
    Scsi::MamAttributesList attributes;
    const auto result = command->GetAllAttributes(*device, 300, attributes);
    EXPECT_FALSE(result->HasSense());
    EXPECT_EQ(Identifiers(attributes), (std::vector<std::uint32_t>{0x0000, 0x0003, 0x0400, 0x0402, 0x0806}));
    // Each request starts after the last identifier received; the device
    // ends the walk with INVALID FIELD IN CDB, which counts as success.
    EXPECT_EQ(FirstIdentifiersSent(), (std::vector<std::uint32_t>{0x0000, 0x0004, 0x0403, 0x0807}));
}

TEST_F(ReadAttributeOnDeviceTest, WalkEndsOnARepeatedFirstAttribute) {
    // With ignoreFirst the drive answers from 0000h every time, so the second reply repeats the
    // first attribute and the walk stops after two requests.
    AddDrive(kCartridge, true);
    auto command = Scsi::GetCommandsFactory().CreateReadAttributesValuesCommand(4 + 26);
    Scsi::MamAttributesList attributes;
    EXPECT_FALSE(command->GetAllAttributes(*device, 300, attributes)->HasSense());
    EXPECT_EQ(Identifiers(attributes), (std::vector<std::uint32_t>{0x0000, 0x0003}));
    EXPECT_EQ(drive->ReceivedCdbs().size(), 2u);

    // A list that already holds the first attribute: one request, nothing added.
    Scsi::MamAttributesList held{MamAttribute{0x0000, true, MamAttributeFormat::Binary, {9}}};
    EXPECT_FALSE(command->GetAllAttributes(*device, 300, held)->HasSense());
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(drive->ReceivedCdbs().size(), 3u);
}

// The list's length claims three attributes; only the first was transferred.
TEST_F(ReadAttributeOnDeviceTest, DecodesOnlyTheBytesTransferred) {
    AddDrive(kCartridge);
    // The fault trims the transfer to 17 bytes (the header and one 13-byte attribute), while the
    // reply's length field still covers three attributes.
    Emulator::FaultRule cut;
    cut.opcode = 0x8C;
    cut.action.kind = Emulator::FaultAction::Kind::ShortTransfer;
    cut.action.value = 4 + 13;
    drive->AddFault(cut);
    auto command = Scsi::GetCommandsFactory().CreateReadAttributesValuesCommand(4 + 3 * 13);
    ASSERT_FALSE(command->Execute(*device, 300)->HasSense());
    // GetAttributes decodes only the transferred bytes, giving 0000h alone.
    EXPECT_EQ(Identifiers(command->GetAttributes()), (std::vector<std::uint32_t>{0x0000}));
}

TEST_F(ReadAttributeOnDeviceTest, FailuresOfTheWalk) {
    // A drive with no attributes answers every request with INVALID FIELD IN CDB.
    AddDrive({});
    auto command = Scsi::GetCommandsFactory().CreateReadAttributesValuesCommand(4096);
    Scsi::MamAttributesList attributes{MamAttribute{0x0800, false, MamAttributeFormat::Ascii, {'X'}}};
    // INVALID FIELD IN CDB on the first request: success, list unchanged.
    EXPECT_FALSE(command->GetAllAttributes(*device, 300, attributes)->HasSense());
    EXPECT_EQ(attributes.size(), 1u);
    // Any other sense is the result.
    Emulator::FaultRule noMedium;
    noMedium.opcode = 0x8C;
    // Fixed-format sense with sense key 2 and ASC 3Ah. Such sense ends the walk and is returned,
    // leaving the list as it was.
    noMedium.action.senseBytes = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0};
    drive->AddFault(noMedium);
    const auto result = command->GetAllAttributes(*device, 300, attributes);
    ASSERT_TRUE(result->HasSense());
    EXPECT_EQ(result->GetSense().Asc(), 0x3A);
    EXPECT_EQ(attributes.size(), 1u);
}

#if defined(__x86_64__)
// sg3-utils reads the same capture: the same attributes in the same order,
// with the same values where it prints them as numbers or texts.
TEST(ReadAttributeToolTest, SgReadAttrDecodesTheSameAttributes) {
    // sg_read_attr decodes the hex file given by --in, so no device is needed.
    const std::string file = TestPaths::SourceDir() + "/tests/fixtures/scsi/library_a/read_attr_values.hex";
    const auto tool = TestSupport::RunProcess({"sg_read_attr", "--in=" + file});
    ASSERT_EQ(tool.exitCode, 0) << tool.output;
    std::vector<std::string> values;
    std::istringstream lines(tool.output);
    for (std::string line; std::getline(lines, line);) {
        // Attribute lines are indented by two blanks; hex dumps by one.
        if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
            const std::size_t colon = line.find(": ");
            values.push_back(colon == std::string::npos ? std::string() : line.substr(colon + 2));
        }
    }
    const auto attributes = Scsi::DecodeAttributeValues(Capture("read_attr_values.hex"));
    ASSERT_EQ(values.size(), attributes.size());
    // When the text is all blanks, find_last_not_of gives npos, and npos + 1 is 0, so everything
    // is erased.
    const auto rtrim = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
    int compared = 0;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const MamAttribute& a = attributes[i];
        SCOPED_TRACE(a.Identifier);
        const std::string& shown = values[i];
        if (a.Format == MamAttributeFormat::Ascii || a.Format == MamAttributeFormat::Text) {
            // ASCII and text values are compared up to their first NUL, with trailing blanks
            // trimmed on both sides. An attribute is skipped when both sides are empty.
            const std::string text(a.Value.begin(), std::find(a.Value.begin(), a.Value.end(), 0));
            if (shown.empty() && text.empty()) continue;
            EXPECT_EQ(rtrim(shown), rtrim(text));
            ++compared;
        } else if (a.Value.size() <= 8 && !shown.empty()) {
            std::uint64_t number = 0;
            // Binary values of up to 8 bytes are read big-endian, as the 0000h value 01F4h reads
            // as 500.
            for (std::uint8_t byte : a.Value) number = number << 8 | byte;
            const bool hex = shown.rfind("0x", 0) == 0;
            // Output that is neither hex nor plain decimal is not compared.
            if (!hex && shown.find_first_not_of("0123456789") != std::string::npos) continue;
            EXPECT_EQ(std::stoull(shown, nullptr, hex ? 16 : 10), number);
            ++compared;
        }
    }
    // At least 25 attributes must be compared, so the check cannot pass by skipping most of them.
    EXPECT_GE(compared, 25);

    const auto list = TestSupport::RunProcess(
        {"sg_read_attr", "--sa=1", "--in=" + TestPaths::SourceDir() + "/tests/fixtures/scsi/library_a/read_attr_list.hex"});
    ASSERT_EQ(list.exitCode, 0);
    // The list output must hold one line per decoded code plus one more.
    EXPECT_EQ(static_cast<std::size_t>(std::count(list.output.begin(), list.output.end(), '\n')) - 1,
              Scsi::DecodeAttributeCodes(Capture("read_attr_list.hex")).size());
}
#endif

}  // namespace
