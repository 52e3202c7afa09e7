// READ ELEMENT STATUS: allocation-length sizing, reply parsing and decoding
// (captured replies of an independent library and synthetic edge cases), dumps,
// and the probe against an emulated changer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "emulator/emulated_handlers.h"
#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/read_element_status.h"
#include "enterprise/rsm/scsi/include/text_tables.h"
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Capture(const std::string& name) { return Emulator::ReadHexFixture("library_a/" + name); }

std::string Padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

// A 36-byte volume tag field.
Bytes Tag(const std::string& barcode) {
    Bytes tag(36, ' ');
    std::copy(barcode.begin(), barcode.end(), tag.begin());
    return tag;
}

// A descriptor: address, flags byte, medium type in byte 9, then `rest`.
Bytes Descriptor(std::uint16_t address, std::uint8_t flags, std::uint8_t mediumType, const Bytes& rest = {}) {
    Bytes d{static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), flags, 0, 0, 0, 0, 0, 0,
            mediumType, 0, 0};
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A page header for `count` descriptors of `length` bytes (byte count as given
// when `byteCount` is set).
Bytes PageHeader(std::uint8_t type, std::uint8_t tagFlags, std::uint16_t length, std::uint32_t byteCount) {
    return {type, tagFlags, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0,
            static_cast<std::uint8_t>(byteCount >> 16), static_cast<std::uint8_t>(byteCount >> 8),
            static_cast<std::uint8_t>(byteCount)};
}

Bytes Page(std::uint8_t type, std::uint8_t tagFlags, const std::vector<Bytes>& descriptors) {
    const auto length = static_cast<std::uint16_t>(descriptors.front().size());
    Bytes page = PageHeader(type, tagFlags, length, static_cast<std::uint32_t>(length * descriptors.size()));
    for (const Bytes& d : descriptors) page.insert(page.end(), d.begin(), d.end());
    return page;
}

Bytes Reply(std::uint16_t elements, const std::vector<Bytes>& pages) {
    Bytes body;
    for (const Bytes& p : pages) body.insert(body.end(), p.begin(), p.end());
    const auto count = static_cast<std::uint32_t>(body.size());
    Bytes reply{0, 0, static_cast<std::uint8_t>(elements >> 8), static_cast<std::uint8_t>(elements), 0,
                static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
                static_cast<std::uint8_t>(count)};
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

// Identification header (code set, identifier type, length) and identifier.
Bytes Identification(std::uint8_t codeSet, std::uint8_t type, const std::string& identifier) {
    Bytes id{codeSet, type, 0, static_cast<std::uint8_t>(identifier.size())};
    id.insert(id.end(), identifier.begin(), identifier.end());
    return id;
}

const std::string kDrive1Identity = "IBM     ULT3580-TD8     XYZZY_A1  ";

Bytes CdbOf(const Scsi::CommandBase& command) { return const_cast<Scsi::CommandBase&>(command).GetCdbBuffer().bytes; }

TEST(ReadElementStatusCommandTest, CreatorSizesTheReplyBufferAndCdb) {
    const struct {
        std::uint32_t requested;
        std::uint32_t allocation;
    } cases[] = {{0, 138}, {8, 138}, {138, 138}, {1000, 1000}, {4096, 4096},
                 // The 24-bit field cannot carry more: the length is clamped, not cut to its low bits.
                 {0x1000000, 0xFFFFFF}, {0xFFFFFFFF, 0xFFFFFF}};
    for (const auto& c : cases) {
        auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(c.requested);
        const Bytes cdb = CdbOf(*command);
        EXPECT_EQ(command->GetDataBuffer().length, c.allocation) << c.requested;
        EXPECT_EQ(command->GetDataBuffer().bytes, Bytes(c.allocation, 0));
        EXPECT_EQ(cdb[7] << 16 | cdb[8] << 8 | cdb[9], static_cast<int>(c.allocation)) << c.requested;
    }
    auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0);
    EXPECT_EQ(CdbOf(*command), (Bytes{0xB8, 0x10, 0, 0, 0, 0x01, 0x03, 0, 0, 0x8A, 0, 0}));
    EXPECT_TRUE(command->GetElementStatus().empty());
}

TEST(ReadElementStatusCommandTest, NumberOfElementsOnlyRaisesTheAllocationLength) {
    auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0);
    command->SetNumberOfElements(65535);
    EXPECT_EQ(command->GetDataBuffer().length, 8519558u);
    EXPECT_EQ(command->GetDataBuffer().bytes.size(), 8519558u);
    Bytes cdb = CdbOf(*command);
    EXPECT_EQ((Bytes{cdb[4], cdb[5], cdb[7], cdb[8], cdb[9]}), (Bytes{0xFF, 0xFF, 0x81, 0xFF, 0x86}));
    command->SetNumberOfElements(1);
    cdb = CdbOf(*command);
    EXPECT_EQ((Bytes{cdb[4], cdb[5], cdb[7], cdb[8], cdb[9]}), (Bytes{0x00, 0x01, 0x81, 0xFF, 0x86}));
    EXPECT_EQ(command->GetDataBuffer().length, 8519558u);
}

TEST(ReadElementStatusCommandTest, SettersChangeOnlyTheirBits) {
    auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0);
    command->SetElementType(0x14);  // only the low four bits count
    command->SetVolTag(false);
    command->SetStartingElementAddress(0x03E8);
    command->SetCurData(false);
    EXPECT_EQ(CdbOf(*command), (Bytes{0xB8, 0x04, 0x03, 0xE8, 0, 0x01, 0x01, 0, 0, 0x8A, 0, 0}));
    command->SetDvcId(false);
    command->SetCurData(true);
    command->SetVolTag(true);
    EXPECT_EQ(CdbOf(*command), (Bytes{0xB8, 0x14, 0x03, 0xE8, 0, 0x01, 0x02, 0, 0, 0x8A, 0, 0}));
}

TEST(ReadElementStatusCommandTest, CdbDump) {
    auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0x4142);
    command->SetStartingElementAddress(0x2041);
    EXPECT_EQ(command->DumpCdb(),
              "Operation: READ_ELEMENT_STATUS\n"
              "OperationCode: 0xB8\n"
              "ElementType: 0x00\n"
              "VolTag: 0x01\n"
              "LogicalUnitNumber: 0x00\n"
              "StartingElementAddress[2]: [0x20( ) 0x41(A) ]\n"
              "NumberOfElements[2]: [0x00 0x01 ]\n"
              "DeviceID: 0x01\n"
              "CurData: 0x01\n"
              "Reserved1: 0x00\n"
              "AllocationLength[3]: [0x00 0x41(A) 0x42(B) ]\n"
              "Reserved2: 0x00\n"
              "Control: 0x00\n");
}

// The full report of library A with volume tags and drive identifiers: every
// field the manifest lists.
TEST(ElementStatusDecodeTest, CapturedFullReportMatchesTheLibraryLayout) {
    const auto records = Scsi::DecodeElementStatus(Capture("res_all_voltag_dvcid.hex"));
    ASSERT_EQ(records.size(), 12u);
    const struct {
        std::uint32_t type;
        std::uint16_t address;
        bool full;
        const char* barcode;
        std::uint32_t mediaType;
    } expected[] = {{1, 1, false, "", 0},         {3, 10, false, "", 0},
                    {4, 500, false, "", 0},       {4, 501, false, "", 0},
                    {2, 1000, true, "E01001L8", 1}, {2, 1001, true, "E01002L8", 1},
                    {2, 1002, true, "E01003L8", 1}, {2, 1003, true, "E01004L8", 1},
                    {2, 1004, true, "E01005L8", 1}, {2, 1005, true, "E01006L8", 1},
                    {2, 1006, true, "CLN101L8", 2}, {2, 1007, false, "", 0}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Scsi::ElementStatus& r = records[i];
        SCOPED_TRACE(r.ElementAddress);
        EXPECT_EQ(r.Type, expected[i].type);
        EXPECT_EQ(r.ElementAddress, expected[i].address);
        EXPECT_EQ(r.IsFull, expected[i].full);
        EXPECT_EQ(r.MediaType, expected[i].mediaType);
        // Tags keep the device's blanks: 36 bytes up to the first zero (an
        // empty element's tag is all zero bytes).
        const std::string barcode = expected[i].barcode;
        EXPECT_EQ(r.PrimaryTag, barcode.empty() ? barcode : Padded(barcode, 36));
        EXPECT_EQ(r.AlternateTag, "");
        EXPECT_TRUE(r.IsMediaAccessible || r.Type == 1);
    }
    // Import/export status 3Ah: ImpExp, Access, ExEnab, InEnab.
    EXPECT_TRUE(records[1].IsMediaPlacedByOperator);
    EXPECT_TRUE(records[1].IsExportEnabled);
    EXPECT_TRUE(records[1].IsImportEnabled);
    EXPECT_FALSE(records[1].IsCmc);
    EXPECT_FALSE(records[1].IsOir);
    EXPECT_EQ(records[2].VendorId, "IBM     ");
    EXPECT_EQ(records[2].ProductId, "ULT3580-TD8     ");
    EXPECT_EQ(records[2].SerialNumber, "XYZZY_A1  ");
    EXPECT_EQ(records[3].SerialNumber, "XYZZY_A2  ");
    EXPECT_EQ(records[4].VendorId, "");
}

// Every capture of the layout decodes to the elements the manifest gives for
// its request, also when the allocation length cut the report.
TEST(ElementStatusDecodeTest, EveryCaptureOfTheLayout) {
    const struct {
        const char* file;
        std::vector<std::uint16_t> addresses;
        const char* firstDriveSerial;
    } cases[] = {
        {"res_all.hex", {1, 10, 500, 501, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}, ""},
        {"res_all_voltag.hex", {1, 10, 500, 501, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}, ""},
        {"res_drives_voltag_dvcid.hex", {500, 501}, "XYZZY_A1  "},
        {"res_drives_voltag_dvcid_loaded.hex", {500, 501}, "XYZZY_A1  "},
        {"res_drive2_only_dvcid.hex", {501}, "XYZZY_A2  "},
        {"res_ie_voltag.hex", {10}, ""},
        // Cut inside the import/export descriptor: only the transport is whole.
        {"res_all_alloc100.hex", {1}, ""},
        // Header and first page header only.
        {"res_all_alloc16.hex", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto records = Scsi::DecodeElementStatus(Capture(c.file));
        std::vector<std::uint16_t> addresses;
        std::string serial;
        for (const auto& r : records) {
            addresses.push_back(r.ElementAddress);
            if (r.Type == Scsi::kElementDataTransfer && serial.empty()) serial = r.SerialNumber;
        }
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(serial, c.firstDriveSerial);
    }
}

// A reply cut at any length gives whole records of the descriptors before the
// cut, each equal to the one the full reply gives, and never reads beyond it.
// A reply cut anywhere decodes to the complete descriptors before the cut: the
// captured report, and a reply whose cut inside a page once left the rest of a
// descriptor to be read as a page header of garbage records.
TEST(ElementStatusDecodeTest, EveryTruncationGivesTheCompleteDescriptorsBeforeTheCut) {
    std::ifstream found(TestPaths::SourceDir() + "/fuzz/corpus/element_status/page_cut_inside_a_descriptor",
                        std::ios::binary);
    const Bytes fuzzed{std::istreambuf_iterator<char>(found), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(fuzzed.empty());
    for (const Bytes& full : {Capture("res_all_voltag_dvcid.hex"), fuzzed}) {
        const auto complete = Scsi::DecodeElementStatus(full);
        std::size_t previous = 0;
        for (std::size_t n = 0; n <= full.size(); ++n) {
            const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            const auto records = Scsi::DecodeElementStatus(cut);
            ASSERT_LE(records.size(), complete.size());
            ASSERT_GE(records.size(), previous) << n;
            for (std::size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i], complete[i]) << n;
            previous = records.size();
            Scsi::DumpElementStatusReply(cut);
        }
        EXPECT_EQ(previous, complete.size());
    }
}

TEST(ElementStatusDecodeTest, DeclaredLengthsBeyondTheReplyAreBoundedByIt) {
    // Header and page claim far more than the 8 + 8 + 2 × 52 bytes held.
    Bytes reply = Reply(0xFFFF, {Page(2, 0x80, {Descriptor(1000, 0x01, 1, Tag("A1")), Descriptor(1001, 0x01, 1, Tag("A2"))})});
    reply[5] = reply[6] = reply[7] = 0xFF;
    reply[8 + 5] = reply[8 + 6] = reply[8 + 7] = 0xFF;
    const auto records = Scsi::DecodeElementStatus(reply);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].PrimaryTag, Padded("A2", 36));
    // The largest descriptor length: no descriptor fits, no record.
    reply[8 + 2] = reply[8 + 3] = 0xFF;
    EXPECT_TRUE(Scsi::DecodeElementStatus(reply).empty());
}

TEST(ElementStatusDecodeTest, PagesThatEndTheDecoding) {
    const Bytes d16 = Descriptor(1000, 0x01, 1, Bytes(4, 0));
    const struct {
        const char* name;
        Bytes reply;
        std::size_t records;
    } cases[] = {
        {"ShorterThanTheHeader", {0, 1, 0, 1, 0, 0}, 0},
        {"NoElementsAnnounced", Reply(0, {Page(2, 0, {d16})}), 0},
        {"DescriptorLength12", Reply(1, {Page(2, 0, {Descriptor(1000, 1, 1)})}), 0},
        {"ByteCountBelowTheDescriptorLength",
         Concat({Reply(1, {}), PageHeader(2, 0, 16, 15), d16}), 0},
        {"ZeroByteCount", Concat({Reply(1, {}), PageHeader(2, 0, 16, 0), d16}), 0},
        {"MoreDescriptorsThanAnnounced", Reply(3, {Page(2, 0, {d16, d16, d16, d16, d16})}), 5},
        // A bad second page ends the decoding; the first page's records stay.
        {"BadSecondPage", Concat({Reply(3, {Page(2, 0, {d16})}), PageHeader(4, 0, 12, 24), Bytes(24, 0)}), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scsi::DecodeElementStatus(c.reply).size(), c.records) << c.name;
    }
}

TEST(ElementStatusDecodeTest, DescriptorParts) {
    // Storage with PVolTag, 52-byte descriptors whose identifier length is 0.
    auto records = Scsi::DecodeElementStatus(
        Reply(1, {Page(2, 0x80, {Descriptor(1000, 0x03, 1, Concat({Tag("E01001L8"), {2, 1, 0, 0}}))})}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].PrimaryTag, Padded("E01001L8", 36));
    EXPECT_EQ(records[0].SerialNumber, "");
    EXPECT_FALSE(records[0].IsMediaPlacedByOperator);  // bit 1 is reserved outside import/export

    // A 40-byte descriptor that announces a primary tag: a record without it.
    records = Scsi::DecodeElementStatus(Reply(1, {Page(2, 0x80, {Descriptor(1000, 0x01, 1, Bytes(28, 'X'))})}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].PrimaryTag, "");

    // A drive page announcing both tags whose 86-byte descriptors leave the
    // alternate tag out: the identifier is still read.
    records = Scsi::DecodeElementStatus(Reply(
        1, {Page(4, 0xC0, {Descriptor(500, 0x01, 1, Concat({Tag("E01001L8"), Identification(2, 1, kDrive1Identity)}))})}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].PrimaryTag, Padded("E01001L8", 36));
    EXPECT_EQ(records[0].AlternateTag, "");
    EXPECT_EQ(records[0].VendorId, "IBM     ");
    EXPECT_EQ(records[0].ProductId, "ULT3580-TD8     ");
    EXPECT_EQ(records[0].SerialNumber, "XYZZY_A1  ");

    // Vendor-specific ASCII identifier, and one in a code set that is not ASCII.
    const struct {
        Bytes identification;
        const char* serial;
    } identifiers[] = {
        {Identification(2, 0, "SERIAL-12345"), "SERIAL-12345"},
        {Identification(2, 0, std::string("AB\0CD", 5)), "AB"},
        {Identification(1, 0, "SERIAL-12345"), ""},
        {Identification(2, 3, "SERIAL-12345"), ""},
        {Identification(2, 1, std::string(34, '\xA5')), ""},
    };
    for (const auto& c : identifiers) {
        Bytes body = c.identification;
        body.resize(std::max<std::size_t>(body.size(), 40), 0);
        records = Scsi::DecodeElementStatus(Reply(1, {Page(4, 0, {Descriptor(500, 0, 0, body)})}));
        ASSERT_EQ(records.size(), 1u);
        if (c.identification[0] == 2 && c.identification[1] == 1) {
            EXPECT_EQ(records[0].VendorId, std::string(8, '\xA5'));
            EXPECT_EQ(records[0].SerialNumber, std::string(10, '\xA5'));
        } else {
            EXPECT_EQ(records[0].SerialNumber, c.serial);
            EXPECT_EQ(records[0].VendorId, "");
        }
    }
    // A T10 identifier announcing fewer than 34 bytes (a nine-character serial
    // number): the serial ends where the identifier does, whatever follows it.
    {
        for (std::size_t padding : {0, 7}) {
            Bytes body = Identification(2, 1, std::string("QUORVEX EMU-TAPE 9      QX9D00100"));
            body.resize(body.size() + padding, 'Z');
            records = Scsi::DecodeElementStatus(Reply(1, {Page(4, 0, {Descriptor(500, 0, 0, body)})}));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].VendorId, "QUORVEX ") << padding;
            EXPECT_EQ(records[0].SerialNumber, "QX9D00100") << padding;
        }
    }
    // An ASCII identifier longer than its descriptor: no identity.
    Bytes shortId = Reply(1, {Page(4, 0, {Descriptor(500, 0, 0, Concat({Identification(2, 0, "ABCD")}))})});
    shortId[8 + 8 + 12 + 3] = 200;
    records = Scsi::DecodeElementStatus(shortId);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].SerialNumber, "");
}

// Byte 9 keeps the medium type in its low three bits; the bits above it
// (a set "element disabled" among them) are no part of it.
TEST(ElementStatusDecodeTest, MediumTypeIsTheLowThreeBitsOfByteNine) {
    const struct {
        std::uint8_t byte9;
        std::uint32_t mediumType;
    } cases[] = {{0x81, 1}, {0xFA, 2}, {0x40, 0}, {0x0B, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte9));
        const Bytes reply = Reply(1, {Page(2, 0, {Descriptor(1000, 0x01, c.byte9, Bytes(4, 0))})});
        const auto records = Scsi::DecodeElementStatus(reply);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].MediaType, c.mediumType);
        const std::string line = "    MediumType: " + std::to_string(c.mediumType) + "(" +
                                 Scsi::GetMediumTypeName(static_cast<int>(c.mediumType)) + ")\n";
        EXPECT_NE(Scsi::DumpElementStatusReply(reply).find(line), std::string::npos);
    }
}

TEST(ElementStatusDecodeTest, ImportExportFlagsOnlyForImportExportElements) {
    for (std::uint8_t type : {1, 2, 3, 4}) {
        const auto records = Scsi::DecodeElementStatus(Reply(1, {Page(type, 0, {Descriptor(7, 0xFF, 0x07, Bytes(4, 0))})}));
        ASSERT_EQ(records.size(), 1u);
        const Scsi::ElementStatus& r = records[0];
        const bool ie = type == 3;
        EXPECT_EQ(r.Type, type);
        EXPECT_TRUE(r.IsFull && r.IsException && r.IsMediaAccessible);
        EXPECT_EQ(r.IsMediaPlacedByOperator, ie);
        EXPECT_EQ(r.IsExportEnabled, ie);
        EXPECT_EQ(r.IsImportEnabled, ie);
        EXPECT_EQ(r.IsCmc, ie);
        EXPECT_EQ(r.IsOir, ie);
        EXPECT_EQ(r.MediaType, 7u);
    }
}

TEST(ElementStatusDumpTest, Blocks) {
    EXPECT_EQ(Scsi::DumpElementStatusReply(Bytes{0, 1, 0, 1, 0, 0, 0}), "");
    // The remainder of a descriptor whose parts end early.
    const Bytes reply = Reply(1, {Page(3, 0, {Descriptor(10, 0x3A, 0, {2, 0, 0, 2, 'A', 'B', 0x41, 0x1F})})});
    EXPECT_EQ(Scsi::DumpElementStatusReply(reply),
              "ELEMENT_STATUS_DATA_HEADER\n{\n"
              "  FirstElementAddressReported: 0x0000\n"
              "  NumberOfElementsAvailable: 0x0001\n"
              "  Reserved: 0x00\n"
              "  ByteCountOfReportAvailable: 0x0000001C\n"
              "}\n"
              "ELEMENT_STATUS_ENTRY\n{\n"
              "  ElementTypeCode: 3(" + std::string(Scsi::GetElementTypeName(3)) + ")\n"
              "  Reserved1: 0\n"
              "  Reserved2: 0\n"
              "  PVolTag: false\n"
              "  AVolTag: false\n"
              "  ElementDescriptorLength: 0x0014\n"
              "  Reserved3: 0\n"
              "  ByteCountOfDescriptorDataAvailable: 0x00000014\n"
              "  ELEMENT_STATUS_DESCRIPTOR\n  {\n"
              "    ElementAddress: 0x000A\n"
              "    Full: false\n"
              "    ImpExp: true\n"
              "    Except: false\n"
              "    Access: true\n"
              "    ExeNab: true\n"
              "    IneNab: true\n"
              "    Cmc: false\n"
              "    Oir: false\n"
              "    MediumType: 0(" + std::string(Scsi::GetMediumTypeName(0)) + ")\n"
              "    PVolTag: \"\"\n"
              "    AVolTag: \"\"\n"
              "    IDENTIFICATION_DESCRIPTOR_HEADER\n    {\n"
              "      CodeSet: 0x0002\n"
              "      Reserved1: 0x0000\n"
              "      IdentifierType: 0x0000\n"
              "      Reserved2: 0x0000\n"
              "      Reserved3: 0x0000\n"
              "      IdentifierLength: 0x0002\n"
              "    }\n"
              "    IDENTIFICATION_DESCRIPTOR_DATA_ASCII\n    {\n"
              "      Data: AB\n"
              "    }\n"
              "    Remain data in descriptor.\n    {\n"
              "      Data[2 bytes]: 0x41(A) 0x1F \n"
              "    }\n"
              "  }\n"
              "}\n");
    const std::string golden = Scsi::DumpElementStatusReply(Capture("res_all_voltag_dvcid.hex"));
    for (const char* line : {"      VendorId: IBM     \n", "      SerialNumber: XYZZY_A2  \n",
                             "    ElementAddress: 0x03EF\n", "    PVolTag: \"CLN101L8                            \"\n"}) {
        EXPECT_NE(golden.find(line), std::string::npos) << line;
    }
}

// A changer whose READ ELEMENT STATUS reports `byteCount` bytes of report,
// and records the CDBs it receives.
class ElementStatusOnDeviceTest : public Emulator::EmulatedHostTest {
protected:
    void AddChanger(std::uint32_t byteCount) {
        changer = Emulator::MakeDevice("changer", {Emulator::DeviceKind::MediumChanger, "QUORVEX", "EMU-LIB", "1", "S"});
        changer->Override(0xB8, [byteCount](Emulator::CommandContext& context) {
            context.reply = {0, 1, 0, 1, 0, static_cast<std::uint8_t>(byteCount >> 16),
                             static_cast<std::uint8_t>(byteCount >> 8), static_cast<std::uint8_t>(byteCount)};
        });
        host.AddNode("/dev/sg0", changer);
        device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    }
    std::shared_ptr<Emulator::EmulatedDevice> changer;
    std::shared_ptr<Scsi::Device> device;
};

TEST_F(ElementStatusOnDeviceTest, AdjustAllocationLengthRaisesToTheReportedCount) {
    const struct {
        std::uint32_t created;
        std::uint32_t byteCount;
        std::uint32_t expected;
    } cases[] = {{0, 1000, 1008}, {1008, 1000, 1008}, {4096, 1000, 4096},
                 // A count that with the header exceeds 24 bits is clamped.
                 {0, 0xFFFFF7, 0xFFFFFF}, {0, 0xFFFFF8, 0xFFFFFF}, {0, 0xFFFFFF, 0xFFFFFF}};
    for (const auto& c : cases) {
        host.Reset();
        AddChanger(c.byteCount);
        auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(c.created);
        command->SetElementType(2);
        command->SetVolTag(false);
        command->SetStartingElementAddress(0x03E8);
        command->SetNumberOfElements(3);
        command->SetDvcId(false);
        ASSERT_FALSE(command->AdjustAllocationLength(*device, 300)->HasSense());
        EXPECT_EQ(command->GetDataBuffer().length, c.expected);
        const Bytes cdb = CdbOf(*command);
        EXPECT_EQ(static_cast<std::uint32_t>(cdb[7] << 16 | cdb[8] << 8 | cdb[9]), c.expected);
        // The probe keeps VolTag and all element types, and copies the range and flags.
        ASSERT_EQ(changer->ReceivedCdbs().size(), 1u);
        EXPECT_EQ(Bytes(changer->ReceivedCdbs()[0].begin(), changer->ReceivedCdbs()[0].begin() + 7),
                  (Bytes{0xB8, 0x10, 0x03, 0xE8, 0x00, 0x03, 0x02}));
    }
}

// Only the bytes the changer transferred are decoded: a reply cut inside a
// descriptor gives no record for it, also when the allocation length and the
// reply's own counts reach further.
TEST_F(ElementStatusOnDeviceTest, DecodesOnlyTheBytesTransferred) {
    changer = Emulator::MakeDevice("changer", {Emulator::DeviceKind::MediumChanger, "QUORVEX", "EMU-LIB", "1", "S"});
    changer->Override(0xB8, [](Emulator::CommandContext& context) {
        context.reply = Capture("res_all_voltag_dvcid.hex");
    });
    host.AddNode("/dev/sg0", changer);
    device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(4096);
    ASSERT_FALSE(command->Execute(*device, 300)->HasSense());
    EXPECT_EQ(command->GetElementStatus().size(), 12u);
    Emulator::FaultRule cut;
    cut.opcode = 0xB8;
    cut.action.kind = Emulator::FaultAction::Kind::ShortTransfer;
    cut.action.value = 100;  // inside the import/export element's descriptor
    changer->AddFault(cut);
    ASSERT_FALSE(command->Execute(*device, 300)->HasSense());
    const auto records = command->GetElementStatus();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ElementAddress, 1);
}

TEST_F(ElementStatusOnDeviceTest, FailedProbeChangesNothing) {
    AddChanger(1000);
    Emulator::FaultRule offline;
    offline.opcode = 0xB8;
    offline.action.senseBytes = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x12, 0, 0, 0, 0};
    changer->AddFault(offline);
    auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0);
    EXPECT_TRUE(command->AdjustAllocationLength(*device, 300)->HasSense());
    EXPECT_EQ(command->GetDataBuffer().length, 138u);
}

TEST_F(ElementStatusOnDeviceTest, UnsupportedCommandComesBackAsSense) {
    Load("library_with_gaps.json");
    auto library = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg1", 0, 0, 0});
    auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0);
    const auto result = command->Execute(*library, 300);
    ASSERT_TRUE(result->HasSense());
    EXPECT_EQ(result->GetSense().SenseKey(), 0x05);
}

}  // namespace
