// MODE SENSE(6): CDB and setters, the parameter header, the data dump, and the
// changer pages (captured replies of an independent library and edge cases).
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"
#include "enterprise/rsm/scsi/include/text_tables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Places `reply` at the start of the command's 255-byte buffer, as a device's
// transfer would.
void Receive(Scsi::CommandBase& command, const Bytes& reply) {
    // Zeroing the whole buffer first keeps bytes of an earlier reply from showing behind a shorter
    // new one. This matters where one command receives several replies in a row, as in
    // ElementAssignmentsFoundByDescriptorLength.
    auto& buffer = command.GetDataBuffer().bytes;
    std::fill(buffer.begin(), buffer.end(), 0);
    std::copy(reply.begin(), reply.end(), buffer.begin());
    // transferred is set to the reply size, not the buffer length. The cut-page case in
    // InvalidPagesFailAtTheirOwnSite expects page lookup to stop at this count rather than read
    // the zeros behind it.
    command.GetDataBuffer().transferred = static_cast<std::uint32_t>(reply.size());
}

Bytes Capture(const std::string& name) { return Emulator::ReadHexFixture("library_a/" + name); }

// A reply in a 255-byte buffer: header with `descriptors` zero bytes of block
// descriptors, then `page` (cut where the buffer ends).
Bytes ModeReply(std::uint8_t descriptors, const Bytes& page) {
    // Byte 3 of the header is the block descriptor length, so the page is sought at offset 4 +
    // descriptors. For example, 8 descriptor bytes put the 20-byte element page at bytes 12 to 31.
    Bytes reply{0, 0, 0, descriptors};
    reply.resize(4 + descriptors, 0);
    reply.insert(reply.end(), page.begin(), page.end());
    // Padding to 255 also cuts a page that runs past the buffer. With 240 descriptor bytes the
    // element page starts at 244 and loses its last 9 bytes, which is how the tests make page
    // lookup fail.
    reply.resize(255, 0);
    return reply;
}

// Page 1Dh with length 12h: 18 bytes after the two-byte page header, 20 in all. Then come
// big-endian pairs of start and count: 1 and 2 for the transport, 03E8h = 1000 and 32h = 50 for
// storage, 0Ah = 10 and 4 for import/export, 01F4h = 500 and 2 for drives. Two reserved bytes
// close the page.
const Bytes kElementPage = {0x1D, 0x12, 0x00, 0x01, 0x00, 0x02, 0x03, 0xE8, 0x00, 0x32,
                            0x00, 0x0A, 0x00, 0x04, 0x01, 0xF4, 0x00, 0x02, 0x00, 0x00};

// The line of the error's site, or 0 when nothing was thrown.
template <typename Call>
std::uint32_t ThrownLine(Call call) {
    // Errors of any other type propagate out of the test. A Common::Error of the expected kind
    // becomes the line its chain reports, so each invalid reply can be tied to the check that
    // rejected it.
    try {
        call();
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.chain->kind, Scsi::kErrorInvalidModeSenseReply);
        return error.chain->line;
    }
    return 0;
}

// Each creator's CDB is checked byte by byte: byte 1 holds DBD (08h), byte 2 the page code, byte 3
// the subpage and byte 4 the allocation length.
TEST(ModeSenseCommandTest, CreatorsPresetTheirPages) {
    auto& factory = Scsi::GetCommandsFactory();
    const struct {
        std::unique_ptr<Scsi::CommandBase> command;
        Bytes cdb;
    } cases[] = {
        {factory.CreateModeSenseCommand(0), {0x1A, 0, 0, 0, 0, 0}},
        {factory.CreateModeSenseCommand(0xC0), {0x1A, 0, 0, 0, 0xC0, 0}},
        {factory.CreateModeSenseElementAssignmentsCommand(), {0x1A, 0x08, 0x1D, 0, 0xFF, 0}},
        {factory.CreateModeSenseDeviceCapabilitiesCommand(), {0x1A, 0x08, 0x1F, 0, 0xFF, 0}},
        {factory.CreateModeSenseDeviceCapabilitiesExCommand(), {0x1A, 0x08, 0x1F, 0x41, 0xFF, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command->GetCdbBuffer().bytes, c.cdb);
        // The data buffer is 255 bytes whatever the allocation byte says, even 0.
        EXPECT_EQ(c.command->GetDataBuffer().length, 255u);
        // std::as_const reaches the const overload of GetDataBuffer; a new command's buffer is all
        // zeros.
        EXPECT_EQ(std::as_const(*c.command).GetDataBuffer().bytes, Bytes(255, 0));
    }
}

TEST(ModeSenseCommandTest, SettersAndCdbDump) {
    auto command = Scsi::GetCommandsFactory().CreateModeSenseCommand(0xFF);
    // Page control 3 goes to the top two bits of byte 2 (C0h). Page code 1F41h splits into 1Fh for
    // the low bits of byte 2, giving DFh, and 41h for byte 3. Turning block descriptors off sets
    // DBD, 08h in byte 1.
    command->SetPageControl(3);
    command->SetPageCode(0x1F41);
    command->SetReturnBlockDescriptors(false);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x1A, 0x08, 0xDF, 0x41, 0xFF, 0}));
    EXPECT_EQ(command->DumpCdb(),
              "Operation: MODE_SENSE\n"
              "OperationCode: 0x1A\n"
              "Reserved1: 0x00\n"
              "Dbd: 0x01\n"
              "Reserved2: 0x00\n"
              "LogicalUnitNumber: 0x00\n"
              "PageCode: 0x1F\n"
              "SubPage: 0x41(Device Capabilities Extended)\n"
              "Pc: 3(saved values)\n"
              "AllocationLength: 0xFF\n"
              "Control: 0x00\n");
    command->SetReturnBlockDescriptors(true);
    // Only the low two bits of 5 are kept, which is 1, so byte 2 becomes 40h | 2Ah = 6Ah. Enabling
    // block descriptors clears byte 1 again.
    command->SetPageControl(0x05);  // two low bits only
    command->SetPageCode(0x2A05);
    EXPECT_EQ(command->GetCdbBuffer().bytes, (Bytes{0x1A, 0x00, 0x6A, 0x05, 0xFF, 0}));
    const std::string dump = command->DumpCdb();
    // A subpage the tables do not know is shown as unknown, and the page control is named by its
    // value.
    EXPECT_NE(dump.find("SubPage: 0x05(unknown)\nPc: 1(changeable values)\n"), std::string::npos);
    // Page 0 is named as vendor specific; the page forwarders reach the inner command.
    auto capabilities = Scsi::GetCommandsFactory().CreateModeSenseDeviceCapabilitiesCommand();
    // 2 in the top bits plus the preset page 1Fh gives 9Fh, so the page control setter keeps the
    // page the creator set.
    capabilities->SetPageControl(2);
    EXPECT_EQ(capabilities->GetCdbBuffer().bytes[2], 0x9F);
    EXPECT_NE(capabilities->DumpCdb().find("SubPage: 0x00(Device Capabilities)\nPc: 2(default values)\n"),
              std::string::npos);
    // A plain command with page 0 gets the vendor specific name in its dump.
    EXPECT_NE(Scsi::GetCommandsFactory().CreateModeSenseCommand(0)->DumpCdb().find("(Vendor specific)"),
              std::string::npos);
}

TEST(ModeSenseHeaderTest, ByteTwoFields) {
    // Byte 2 splits into write protect in bit 7, buffered mode in bits 4 to 6 and speed in bits 0
    // to 3. So 90h gives protected with buffered 1, and 7Fh gives speed 15 and buffered 7 without
    // protection.
    const struct {
        std::uint8_t byte2;
        std::uint8_t speed, buffered;
        bool protectedFlag;
    } cases[] = {{0x90, 0, 1, true}, {0x7F, 15, 7, false}, {0x00, 0, 0, false}};
    for (const auto& c : cases) {
        // The header bytes are data length 0Bh, medium type 2Ch, the byte under test, and
        // descriptor length 8.
        const Scsi::ModeParameterHeader header = Scsi::DecodeModeParameterHeader(Bytes{0x0B, 0x2C, c.byte2, 8});
        EXPECT_EQ(header.MediumType, 0x2Cu);
        EXPECT_EQ(header.Speed, c.speed);
        EXPECT_EQ(header.BufferedMode, c.buffered);
        EXPECT_EQ(header.WriteProtected, c.protectedFlag);
    }
    // Bytes a short reply does not hold read as zero.
    EXPECT_EQ(Scsi::DecodeModeParameterHeader(Bytes{0x0B}).MediumType, 0u);
}

TEST(ModeSenseDumpTest, LayoutByDescriptorLengthAndSelectedPage) {
    const std::string header0 =
        "MODE_SENSE_HEADER:\n{\n  DataLength: 0x0\n  MediumType: 0x0\n  Speed: 0x0\n  BufferedMode: 0x0\n"
        "  WriteProtected: false\n  DescriptorsLength: 0x0\n}\n";
    auto command = Scsi::GetCommandsFactory().CreateModeSenseCommand(0xFF);
    // With no descriptors and no page laid out, everything after the 4-byte header is dumped raw:
    // 255 - 4 = 251 = FBh bytes.
    EXPECT_EQ(command->DumpData(), header0 + "  Data size: 0xfb bytes\n  Binary data: " +
                                       Scsi::DumpBytes(Bytes(251, 0), " ") + "\n");
    Bytes buffer(255, 0);
    // Eight descriptor bytes move the page to offset 4 + 8 = 12, where the element page is copied.
    buffer[3] = 8;
    std::copy(kElementPage.begin(), kElementPage.end(), buffer.begin() + 12);
    std::string dump = Scsi::DumpModeSenseData(buffer, Scsi::kPageElementAddressAssignment);
    EXPECT_NE(dump.find("BLOCK_DESCRIPTORS:\n{\n    Data size: 0x8 bytes\n  Binary data: "), std::string::npos);
    EXPECT_NE(dump.find("MODE_SENSE_ELEMENT_PAGE:\n{\n  PageCode: 0x1d\n"), std::string::npos);
    EXPECT_NE(dump.find("  StorageStart: 0x3e8\n  NumStorage: 0x32\n"), std::string::npos);
    // After the page section the rest is 255 - 12 - 20 = 223 = DFh bytes.
    EXPECT_NE(dump.find("}\n  Data size: 0xdf bytes\n"), std::string::npos);
    // Other pages are not laid out: the bytes after the descriptors are the rest.
    EXPECT_EQ(Scsi::DumpModeSenseData(buffer, 0x2A05).find("_PAGE:"), std::string::npos);

    // Descriptor lengths 252 and 255 reach past the buffer (4 + 252 = 256), so no descriptor
    // section is shown and all 251 bytes after the header are the rest. 251 fills the buffer
    // exactly and leaves no rest. 240 leaves 255 - 244 = 11 = 0Bh bytes.
    const struct {
        std::uint8_t descriptors;
        std::uint32_t page;
        bool descriptorSection;
        const char* restSize;
    } cases[] = {{252, 0x1D00, false, "0xfb"}, {255, 0x1D00, false, "0xfb"},
                 {251, 0x1F00, true, nullptr}, {240, 0x1F00, true, "0xb"}};
    for (const auto& c : cases) {
        buffer.assign(255, 0);
        buffer[3] = c.descriptors;
        dump = Scsi::DumpModeSenseData(buffer, c.page);
        EXPECT_EQ(dump.find("BLOCK_DESCRIPTORS:") != std::string::npos, c.descriptorSection) << int(c.descriptors);
        // These all-zero buffers never produce a page section, whichever page is selected.
        EXPECT_EQ(dump.find("_PAGE:"), std::string::npos);
        const std::size_t rest = dump.rfind("  Data size: 0x");
        if (c.restSize == nullptr) {
            // With no rest, the last size line found, if any, belongs to the descriptor section.
            // Its lines are indented further, so the two characters before the match are blanks
            // too.
            EXPECT_TRUE(rest == std::string::npos || dump.compare(rest - 2, 2, "  ") == 0);
        } else {
            // The offset 13 skips the two blanks and "Data size: ", leaving the hex count followed
            // by " bytes".
            EXPECT_EQ(dump.substr(rest + 13, std::string(c.restSize).size() + 6), std::string(c.restSize) + " bytes");
        }
    }
    // Replies shorter than the header: only the rest.
    EXPECT_EQ(Scsi::DumpModeSenseData(Bytes{1, 2, 3}, 0), "  Data size: 0x3 bytes\n  Binary data: 0x01 0x02 0x03 \n");
    // An empty reply dumps to an empty string.
    EXPECT_EQ(Scsi::DumpModeSenseData(Bytes{}, 0), "");
}

TEST(ModeSensePageTest, CapturedElementAssignmentsMatchTheLibraryLayout) {
    // The two captures differ in whether block descriptors precede the page, yet they decode to
    // the same assignments.
    for (const char* file : {"modesense6_1d.hex", "modesense6_1d_bd.hex"}) {
        auto command = Scsi::GetCommandsFactory().CreateModeSenseElementAssignmentsCommand();
        Receive(*command, Capture(file));
        const Scsi::ElementAddressAssignments a = command->GetElementAssignments();
        EXPECT_EQ(a.MediumTransportStart, 1);
        EXPECT_EQ(a.NumMediumTransport, 1);
        EXPECT_EQ(a.StorageStart, 1000);
        EXPECT_EQ(a.NumStorage, 8);
        EXPECT_EQ(a.ImportExportStart, 10);
        EXPECT_EQ(a.NumImportExport, 1);
        EXPECT_EQ(a.DataTransferStart, 500);
        EXPECT_EQ(a.NumDataTransfer, 2);
        EXPECT_NE(command->DumpData().find("MODE_SENSE_ELEMENT_PAGE:"), std::string::npos) << file;
    }
}

TEST(ModeSensePageTest, CapturedDeviceCapabilities) {
    auto command = Scsi::GetCommandsFactory().CreateModeSenseDeviceCapabilitiesCommand();
    // The capture is placed as if the device had transferred it, and the getter then finds page
    // 1Fh behind the header.
    Receive(*command, Capture("modesense6_1f.hex"));
    const Scsi::DeviceCapabilities c = command->GetDeviceCapabilities();
    EXPECT_TRUE(c.S2c && c.VolumeTagReaderPresent && c.AutoCleanEnabled);
    EXPECT_TRUE(c.StorageElementExist && c.ImportExportElementExist && c.DriveElementExist &&
                c.MediumTransportElementExist);
    EXPECT_TRUE(c.StorageToDrive && c.DriveToStorage && c.ImportToStorage && c.StorageToImport && c.DriveToDrive);
    // The library reports no exchange capability, and no access codes.
    EXPECT_FALSE(c.StorageAndStorage || c.StorageAndDrive || c.DriveAndDrive || c.TransportAndTransport);
    EXPECT_EQ(c.StorageToRa, 0u);
}

TEST(ModeSensePageTest, ElementAssignmentsFoundByDescriptorLength) {
    auto command = Scsi::GetCommandsFactory().CreateModeSenseElementAssignmentsCommand();
    // The same command is reused. Receive clears its buffer between the two replies, so the page
    // at offset 4 and the one at offset 12 are each decoded only from their own reply.
    for (std::uint8_t descriptors : {0, 8}) {
        Receive(*command, ModeReply(descriptors, kElementPage));
        const Scsi::ElementAddressAssignments a = command->GetElementAssignments();
        EXPECT_EQ(a.MediumTransportStart, 1);
        EXPECT_EQ(a.NumMediumTransport, 2);
        EXPECT_EQ(a.StorageStart, 1000);
        EXPECT_EQ(a.NumStorage, 50);
        EXPECT_EQ(a.ImportExportStart, 10);
        EXPECT_EQ(a.NumImportExport, 4);
        EXPECT_EQ(a.DataTransferStart, 500);
        EXPECT_EQ(a.NumDataTransfer, 2);
    }
}

TEST(ModeSensePageTest, InvalidPagesFailAtTheirOwnSite) {
    // FindModePage takes the reply, the page size it needs (20 for pages 1Dh and 1Fh, 19 for the
    // extended subpage) and a site. When the page does not fit, the error carries that site's line
    // (747, 775, 804); the converters' own checks report their own sites.
    const auto element = [](const Bytes& reply) {
        return ThrownLine([&] { Scsi::ConvertToElementAssignments(Scsi::FindModePage(reply, 20, {0, "f", "GetPage", 747})); });
    };
    const auto capabilities = [](const Bytes& reply) {
        return ThrownLine([&] { Scsi::ConvertToDeviceCapabilities(Scsi::FindModePage(reply, 20, {0, "f", "GetPage", 775})); });
    };
    const auto extended = [](const Bytes& reply) {
        return ThrownLine([&] { Scsi::ConvertToDeviceCapabilitiesEx(Scsi::FindModePage(reply, 19, {0, "f", "GetPage", 804})); });
    };
    Bytes page = kElementPage;
    EXPECT_EQ(element(ModeReply(0, page)), 0u);
    // 5Dh is 1Dh with the SPF bit (40h). With both SPF and the length wrong the SPF site is
    // expected, so that check comes first.
    page[0] = 0x5D;  // SPF set, and a wrong length as well: SPF decides
    page[1] = 0x14;
    EXPECT_EQ(element(ModeReply(0, page)), 463u);
    page[0] = 0x1D;
    // Clearing SPF leaves the length 14h as the only fault, reported at its own site.
    EXPECT_EQ(element(ModeReply(0, page)), 469u);
    page[1] = 0x12;
    // With the length right again, only the page code 1Eh is wrong.
    page[0] = 0x1E;
    EXPECT_EQ(element(ModeReply(0, page)), 474u);
    page[0] = 0x1D;
    // 240 descriptor bytes put the page at 244, and 244 + 20 = 264 exceeds the 255-byte reply, so
    // lookup fails at the caller's site.
    EXPECT_EQ(element(ModeReply(240, page)), 747u);
    // A reply too short for the 4-byte header fails the same way.
    EXPECT_EQ(element(Bytes{0, 0, 0}), 747u);

    Bytes caps(20, 0);
    caps[0] = 0x1F;
    caps[1] = 0x12;
    EXPECT_EQ(capabilities(ModeReply(0, caps)), 0u);
    // The capabilities page is checked in the same order: SPF first, then length 10h, then page
    // code 1Dh.
    caps[0] = 0x5F;
    EXPECT_EQ(capabilities(ModeReply(0, caps)), 494u);
    caps[0] = 0x1F;
    caps[1] = 0x10;
    EXPECT_EQ(capabilities(ModeReply(0, caps)), 500u);
    caps[1] = 0x12;
    caps[0] = 0x1D;
    EXPECT_EQ(capabilities(ModeReply(0, caps)), 505u);

    // In subpage format the page code byte carries SPF (5Fh), byte 1 is subpage 41h, and bytes 2
    // and 3 hold a two-byte length 0Fh. The page is therefore 4 + 15 = 19 bytes.
    Bytes ex{0x5F, 0x41, 0x00, 0x0F};
    ex.resize(19, 0);
    EXPECT_EQ(extended(ModeReply(0, ex)), 0u);
    EXPECT_EQ(extended(ModeReply(232, ex)), 0u);  // 4 + 232 + 19 = 255 still fits
    // One more descriptor byte makes 4 + 233 + 19 = 256, which no longer fits.
    EXPECT_EQ(extended(ModeReply(233, ex)), 804u);
    // A length other than 0Fh fails at the length check, and subpage 40h fails at the subpage
    // check.
    ex[3] = 0x13;
    EXPECT_EQ(extended(ModeReply(0, ex)), 583u);
    ex[3] = 0x0F;
    ex[1] = 0x40;
    EXPECT_EQ(extended(ModeReply(0, ex)), 588u);
    // Page 1Dh in the page format, read as the subpage: it fails on SPF.
    EXPECT_EQ(extended(ModeReply(0, kElementPage)), 576u);

    // Through the commands: a never-run command has received nothing, so
    // there is no page to find.
    auto never = Scsi::GetCommandsFactory().CreateModeSenseElementAssignmentsCommand();
    EXPECT_EQ(ThrownLine([&] { never->GetElementAssignments(); }), 747u);
    // A page cut by the transfer is not read from the bytes behind it.
    auto cut = Scsi::GetCommandsFactory().CreateModeSenseElementAssignmentsCommand();
    Receive(*cut, Emulator::ReadHexFixture("library_a/modesense6_1d_alloc12.hex"));
    EXPECT_EQ(ThrownLine([&] { cut->GetElementAssignments(); }), 747u);
    auto tooFar = Scsi::GetCommandsFactory().CreateModeSenseDeviceCapabilitiesExCommand();
    // With 240 descriptor bytes the 19-byte subpage would need 263 bytes, so the extended getter
    // fails at its lookup site even though zero padding fills the buffer.
    Receive(*tooFar, ModeReply(240, {}));
    EXPECT_EQ(ThrownLine([&] { tooFar->GetDeviceCapabilitiesEx(); }), 804u);
}

TEST(ModeSensePageTest, CapabilityBitsAndAccessCodes) {
    // The capabilities page is built from raw bytes: 1Fh and 12h as its header, and bytes 5, 6 and
    // 14 holding move flags and two-bit medium access codes; all other bytes stay zero.
    Bytes caps(20, 0);
    caps[0] = 0x1F;
    caps[1] = 0x12;
    caps[5] = 0x46;
    caps[6] = 0xC0;
    caps[14] = 0x80;
    const Scsi::DeviceCapabilities c = Scsi::ConvertToDeviceCapabilities(caps);
    EXPECT_TRUE(c.StorageToStorage && c.StorageToImport);
    EXPECT_FALSE(c.StorageToTransport || c.StorageToDrive);
    EXPECT_EQ(c.StorageToRa, 1u);
    EXPECT_EQ(c.ImportToRa, 3u);
    EXPECT_EQ(c.ImportToWa, 2u);
    // The text form decodes the same bytes and names each access code after its value.
    const std::string text = Scsi::DumpDeviceCapabilitiesPage(caps);
    EXPECT_NE(text.find("  StorageToStorage: true\n"), std::string::npos);
    EXPECT_NE(text.find("  StorageToRa: 0x1 (MAC_NO_RESOURCES_REQUIRED)\n"), std::string::npos);
    EXPECT_NE(text.find("  ImportToWa: 0x2 (MAC_REQUIRED_ACCESS_TO_TRANSPORT_ELEMENT)\n"), std::string::npos);
    // Lines come in page order, so each reserved field is checked next to the field that follows
    // it.
    EXPECT_NE(text.find("  Reserved4: 0x0\n  StorageToRa"), std::string::npos);
    EXPECT_NE(text.find("  DriveToWa: 0x0 (MAC_NOT_ACCESSIBLE)\n  Reserved12[4]: "), std::string::npos);
    EXPECT_EQ(text.rfind("  PageCode: 0x1f\n", 0), 0u);
    // The expected count sums the page's groups of lines, so adding or dropping a field in the
    // text fails here.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 4 + 1 + 3 + 1 + 4 * 6 + 1 + 4 * 6 + 1);
    const struct {
        Scsi::MediumAccessCapability code;
        const char* name;
    } names[] = {{0, "MAC_NOT_ACCESSIBLE"},
                 {1, "MAC_NO_RESOURCES_REQUIRED"},
                 {2, "MAC_REQUIRED_ACCESS_TO_TRANSPORT_ELEMENT"},
                 {3, "MAC_REQUIRED_ACCESS_TO_TRANSPORT_AND_DRIVE_ELEMENT"},
                 {7, "MAC_NOT_ACCESSIBLE"}};
    // Codes 0 to 3 have their own names; 7, which is not among them, shares the name of 0.
    for (const auto& n : names) EXPECT_STREQ(Scsi::GetMediumAccessCapabilityName(n.code), n.name);
    // A wrong page code is reported in the text, which does not throw.
    caps[0] = 0x5D;
    const std::string warned = Scsi::DumpDeviceCapabilitiesPage(caps);
    // rfind at position 0 checks that the text starts with these lines. The SPF error comes before
    // the page code warning, and neither stops the dump.
    EXPECT_EQ(warned.rfind("  ERROR: Received answer in SubPage format. Requires page format. \n"
                           "  WARNING: Invalid PageCode. Expected 0x1F.\n", 0),
              0u);
}

TEST(ModeSensePageTest, ElementPageTextWarnsAndGoesOn) {
    Bytes page = kElementPage;
    // The length is 10h instead of 12h. The dump warns right after the length and still lays out
    // every field up to the reserved bytes at the end.
    page[1] = 0x10;
    const std::string text = Scsi::DumpElementAssignmentsPage(page);
    EXPECT_NE(text.find("  PageLength: 0x10\n WARNING: invalid PageLength in response. It must be 0x12\n"),
              std::string::npos);
    EXPECT_NE(text.find("  NumDataTransfer: 0x2\n  Reserved2: 0x00 0x00 \n"), std::string::npos);
}

TEST(ModeSensePageTest, ExtendedCapabilitiesFlagsAndText) {
    // Byte 4 = 3Fh sets the six low flag bits the first check expects, and bytes 5 and 8 carry one
    // set flag each. The length 0Fh is correct, so the text has no error or warning.
    Bytes ex{0x5F, 0x41, 0x00, 0x0F, 0x3F, 0x08, 0x00, 0x00, 0x01};
    ex.resize(19, 0);
    Scsi::DeviceCapabilitiesEx c = Scsi::ConvertToDeviceCapabilitiesEx(ex);
    EXPECT_TRUE(c.AbilityToDetectMediumPresenseInImport && c.RequiredManualOpeningClosedImport &&
                c.RequiredManualClosingOpenedImport && c.MoveOpensImport && c.MoveClosesImport &&
                c.SecuresMoveToImportWhenPreventedMediaRemoval);
    EXPECT_TRUE(c.NeedReturnMediumToSource && c.UnassignedCleaningStorage);
    EXPECT_FALSE(c.UsesMagazinesForStorage || c.UsesTraysForMedia || c.TrueExchange || c.EjectBeforeMoveFromDrive);
    std::string text = Scsi::DumpDeviceCapabilitiesExPage(ex);
    EXPECT_EQ(text.find("ERROR"), std::string::npos);
    EXPECT_EQ(text.find("WARNING"), std::string::npos);
    EXPECT_NE(text.find("  SubPageCode: 0x41\n  PageLength: 0xf\n  AbilityToDetectMediumPresenseInImport: true\n"),
              std::string::npos);
    EXPECT_NE(text.find("  SecuresMoveToImportWhenPreventedMediaRemoval: true\n  Reserved1: 0x0\n"), std::string::npos);
    EXPECT_NE(text.find("  UnassignedCleaningStorage: true\n  Reserved5: 0x0\n  Reserved6[10]: "), std::string::npos);
    // C0h clears the six flags and leaves only the top two bits, shown as Reserved1 = 3. Length
    // 13h is wrong, so the warning becomes the text's first line.
    ex[4] = 0xC0;
    ex[3] = 0x13;
    c = Scsi::DeviceCapabilitiesEx{};
    text = Scsi::DumpDeviceCapabilitiesExPage(ex);
    EXPECT_NE(text.find("  MoveClosesImport: false\n  SecuresMoveToImportWhenPreventedMediaRemoval: false\n"
                        "  Reserved1: 0x3\n"),
              std::string::npos);
    EXPECT_EQ(text.rfind("  WARNING: Invalid PageLength in response. It must be 0xf\n", 0), 0u);
}

class ModeSenseOnDeviceTest : public Emulator::EmulatedHostTest {};

TEST_F(ModeSenseOnDeviceTest, RunsOnADrive) {
    // Load sets up the emulated host from a configuration, and the device is then opened at
    // /dev/sg0.
    Load("one_drive.json");
    auto device = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    auto command = Scsi::GetCommandsFactory().CreateModeSenseCommand(0xFF);
    const auto result = command->Execute(*device, 300);
    EXPECT_FALSE(result->HasSense());
    // The host records each transfer. The last one must carry the CDB as built and the full
    // 255-byte data length.
    ASSERT_FALSE(host.Transfers().empty());
    EXPECT_EQ(host.Transfers().back().cdb, (Bytes{0x1A, 0, 0, 0, 0xFF, 0}));
    EXPECT_EQ(host.Transfers().back().dxferLen, 255u);
}

}  // namespace
