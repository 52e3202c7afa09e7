// MODE SENSE(6): the command, its header, its dumps, and the page commands
// that wrap one MODE SENSE command preset with their page.
#include "enterprise/rsm/scsi/include/mode_sense.h"

#include <utility>

#include "core/common/message_catalog.h"
#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"
#include "enterprise/rsm/scsi/impl/commands/mode_sense_unit.h"

namespace Scsi {
namespace {

constexpr std::uint8_t kOpModeSense6 = 0x1A;
// Each page command has its own error site in the mode sense unit, so a failed page lookup can be
// told apart by site.
constexpr Common::ErrorSite kElementPageSite = UnitSite(kModeSenseUnit, "GetPage", 747);
constexpr Common::ErrorSite kCapabilitiesPageSite = UnitSite(kModeSenseUnit, "GetPage", 775);
constexpr Common::ErrorSite kCapabilitiesExPageSite = UnitSite(kModeSenseUnit, "GetPage", 804);

// The CDB dump combines the page code and subpage into one number before looking up the name; 0 is
// named as vendor specific.
const char* PageName(std::uint32_t page) {
    switch (page) {
        case kPageElementAddressAssignment: return "Element Address Assignments";
        case kPageDeviceCapabilities: return "Device Capabilities";
        case kPageDeviceCapabilitiesEx: return "Device Capabilities Extended";
        case 0: return "Vendor specific";
        default: return "unknown";
    }
}

const char* PageControlName(std::uint8_t pageControl) {
    static constexpr const char* kNames[] = {"current values", "changeable values", "default values", "saved values"};
    // Masking to two bits keeps any input inside the four-name table.
    return kNames[pageControl & 0x03];
}

// Prints the size in lowercase hex, then all the bytes separated by spaces.
std::string BinaryDataLines(std::span<const std::uint8_t> bytes) {
    return "  Data size: 0x" + Dump::LowerHexText(static_cast<std::uint32_t>(bytes.size())) + " bytes\n" +
           "  Binary data: " + DumpBytes(bytes, " ") + "\n";
}

class ModeSenseCommand final : public InputCommand<Commands::ModeSense, MODE_SENSE, MODE_SENSE_HEADER> {
public:
    // The data buffer is always kModeSenseReplyBytes long, whatever allocation length goes into
    // byte 4.
    explicit ModeSenseCommand(std::uint8_t allocationLength) : InputCommand(kModeSenseReplyBytes) {
        SetCdbByte(0, kOpModeSense6);
        SetCdbByte(4, allocationLength);
    }

    // Bits 8 to 13 of code go into the low six bits of byte 2, keeping page control in bits 6 and
    // 7, and the low byte goes into byte 3. For example, 0x0203 gives page 0x02 and subpage 0x03.
    // The whole code is also stored for DumpData.
    void SetPageCode(std::uint32_t code) override {
        selectedPage_ = code;
        SetCdbByte(3, static_cast<std::uint8_t>(code & 0xFF));
        SetCdbByte(2, Fields::WithBits(CdbByte(2), 0x3F, 0, (code >> 8) & 0x3F));
    }
    void SetReturnBlockDescriptors(bool returnDescriptors) override {
        // The Dbd bit (bit 3 of byte 1) has the inverse sense: asking for descriptors clears it,
        // and false sets it.
        SetCdbByte(1, Fields::WithBits(CdbByte(1), 0x08, 3, returnDescriptors ? 0 : 1));
    }
    void SetPageControl(std::uint8_t pageControl) override {
        // Page control fills the top two bits of byte 2; for example, 3 sets 0xC0.
        SetCdbByte(2, Fields::WithBits(CdbByte(2), 0xC0, 6, pageControl & 0x03));
    }
    ModeParameterHeader GetHeader() const override { return DecodeModeParameterHeader(ReplyBytes(GetDataBuffer())); }

    std::string DumpCdb() const override { return DumpModeSenseCdb(BytesInUse(Cdb())); }
    std::string DumpData() const override { return DumpModeSenseData(BytesInUse(GetDataBuffer()), selectedPage_); }

private:
    // Holds the last code given to SetPageCode, or 0 if none was given; DumpData decodes only the
    // page section that matches it.
    std::uint32_t selectedPage_ = 0;
};

// Forwards every common operation to the inner MODE SENSE command, which runs
// the request, holds the reply and writes the dumps.
template <typename Interface>
class ModeSenseImpl : public Interface {
public:
    // The inner command asks for up to 0xFF bytes with block descriptors turned off. FindModePage
    // still skips whatever descriptor length the reply reports.
    explicit ModeSenseImpl(std::uint32_t page) : inner_(std::make_unique<ModeSenseCommand>(0xFF)) {
        inner_->SetReturnBlockDescriptors(false);
        inner_->SetPageCode(page);
    }

    Result::AutoPtr Execute(Device& device, std::uint32_t timeoutSeconds) override {
        return inner_->Execute(device, timeoutSeconds);
    }
    void Cancel() override { inner_->Cancel(); }
    CommandBuffer& GetCdbBuffer() override { return inner_->GetCdbBuffer(); }
    CommandBuffer& GetDataBuffer() override { return inner_->GetDataBuffer(); }
    // std::as_const picks the inner command's const overload, so the const wrapper returns the
    // same buffer as the non-const one.
    const CommandBuffer& GetDataBuffer() const override { return std::as_const(*inner_).GetDataBuffer(); }
    std::string DumpCdb() const override { return inner_->DumpCdb(); }
    std::string DumpData() const override { return inner_->DumpData(); }
    void SetPageControl(std::uint8_t pageControl) override { inner_->SetPageControl(pageControl); }

protected:
    std::span<const std::uint8_t> Reply() const { return ReplyBytes(GetDataBuffer()); }

private:
    std::unique_ptr<ModeSenseCommand> inner_;
};

class ModeSenseElementsAssingments final : public ModeSenseImpl<Commands::ModeSenseElementAssignments> {
public:
    ModeSenseElementsAssingments() : ModeSenseImpl(kPageElementAddressAssignment) {}
    ElementAddressAssignments GetElementAssignments() const override {
        // FindModePage throws when the reply is too short to hold the page, so the conversion only
        // sees a page of full size.
        return ConvertToElementAssignments(FindModePage(Reply(), kElementPageBytes, kElementPageSite));
    }
};

class ModeSenseDeviceCapabilitiesCommand final : public ModeSenseImpl<Commands::ModeSenseDeviceCapabilities> {
public:
    ModeSenseDeviceCapabilitiesCommand() : ModeSenseImpl(kPageDeviceCapabilities) {}
    DeviceCapabilities GetDeviceCapabilities() const override {
        return ConvertToDeviceCapabilities(FindModePage(Reply(), kCapabilitiesPageBytes, kCapabilitiesPageSite));
    }
};

class ModeSenseDeviceCapabilitiesExCommand final : public ModeSenseImpl<Commands::ModeSenseDeviceCapabilitiesEx> {
public:
    ModeSenseDeviceCapabilitiesExCommand() : ModeSenseImpl(kPageDeviceCapabilitiesEx) {}
    DeviceCapabilitiesEx GetDeviceCapabilitiesEx() const override { return ConvertToDeviceCapabilitiesEx(GetPage()); }
    std::span<const std::uint8_t> GetPage() const {
        return FindModePage(Reply(), kCapabilitiesExPageBytes, kCapabilitiesExPageSite);
    }
};

}  // namespace

ModeParameterHeader DecodeModeParameterHeader(std::span<const std::uint8_t> reply) {
    ModeParameterHeader header;
    header.MediumType = ByteAt(reply, 1);
    header.Speed = ByteAt(reply, 2) & 0x0F;
    header.BufferedMode = (ByteAt(reply, 2) >> 4) & 0x07;
    header.WriteProtected = (ByteAt(reply, 2) & 0x80) != 0;
    return header;
}

std::span<const std::uint8_t> FindModePage(std::span<const std::uint8_t> reply, std::size_t pageBytes,
                                           const Common::ErrorSite& site) {
    const auto fail = [&]() -> std::span<const std::uint8_t> {
        throw Common::Error(site, kErrorInvalidModeSenseReply, Msg::ScsiInvalidModeSenseReply);
    };
    // A reply shorter than the mode parameter header cannot give a descriptor length, so it is
    // rejected.
    if (reply.size() < MODE_SENSE_HEADER::kSize) return fail();
    // The page starts after the header and the block descriptors, whose length is byte 3; for
    // example, a length of 8 puts it at the header size plus 8.
    const std::size_t start = MODE_SENSE_HEADER::kSize + reply[3];
    // Once start is known to be within the reply, comparing against reply.size() - start cannot
    // wrap.
    if (start > reply.size() || pageBytes > reply.size() - start) return fail();
    return reply.subspan(start, pageBytes);
}

std::string DumpModeSenseCdb(std::span<const std::uint8_t> cdb) {
    using Dump::HexLine;
    using Dump::Line;
    const std::uint8_t byte1 = ByteAt(cdb, 1);
    const std::uint8_t byte2 = ByteAt(cdb, 2);
    // Rebuilds the combined page number the way SetPageCode split it, so that PageName can look it
    // up.
    const std::uint32_t page = std::uint32_t{static_cast<std::uint8_t>(byte2 & 0x3F)} << 8 | ByteAt(cdb, 3);
    std::string text = "Operation: MODE_SENSE\n";
    text += HexLine("OperationCode: ", ByteAt(cdb, 0));
    text += HexLine("Reserved1: ", byte1 & 0x07);
    text += HexLine("Dbd: ", (byte1 >> 3) & 0x01);
    text += HexLine("Reserved2: ", (byte1 >> 4) & 0x01);
    text += HexLine("LogicalUnitNumber: ", byte1 >> 5);
    text += HexLine("PageCode: ", byte2 & 0x3F);
    text += Line("SubPage: ", HexByteText(ByteAt(cdb, 3)) + "(" + PageName(page) + ")");
    // Page control is printed as its number followed by its name.
    text += Line("Pc: ", std::to_string(byte2 >> 6) + "(" + PageControlName(byte2 >> 6) + ")");
    text += HexLine("AllocationLength: ", ByteAt(cdb, 4));
    text += HexLine("Control: ", ByteAt(cdb, 5));
    return text;
}

std::string DumpModeSenseData(std::span<const std::uint8_t> reply, std::uint32_t selectedPage) {
    using Dump::Line;
    const std::size_t length = reply.size();
    std::string text;
    std::size_t position = 0;
    // If the header is missing, nothing is decoded and position stays 0, so the whole reply is
    // printed as raw bytes at the end.
    if (length >= MODE_SENSE_HEADER::kSize) {
        const std::uint8_t byte2 = reply[2];
        const std::size_t descriptorsLength = reply[3];
        text += "MODE_SENSE_HEADER:\n{\n";
        text += Line("  DataLength: 0x", Dump::LowerHexText(reply[0]));
        text += Line("  MediumType: 0x", Dump::LowerHexText(reply[1]));
        text += Line("  Speed: 0x", Dump::LowerHexText(byte2 & 0x0F));
        text += Line("  BufferedMode: 0x", Dump::LowerHexText((byte2 >> 4) & 0x07));
        text += Line("  WriteProtected: ", Dump::BoolText(byte2 & 0x80));
        text += Line("  DescriptorsLength: 0x", Dump::LowerHexText(descriptorsLength));
        text += "}\n";
        position = MODE_SENSE_HEADER::kSize;
        // The descriptors fit when the header plus their stated length stays within the reply.
        const bool descriptorsFit = descriptorsLength + MODE_SENSE_HEADER::kSize <= length;
        if (descriptorsLength > 0 && descriptorsFit) {
            text += "BLOCK_DESCRIPTORS:\n{\n  " +
                    BinaryDataLines(reply.subspan(MODE_SENSE_HEADER::kSize, descriptorsLength)) + "}\n";
            position += descriptorsLength;
        }
        // If the stated descriptors overrun the reply, the page sections are skipped and
        // everything after the header is printed raw.
        if (descriptorsLength == 0 || descriptorsFit) {
            struct PageSection {
                std::uint32_t page;
                std::size_t size;
                const char* heading;
                std::string (*dump)(std::span<const std::uint8_t>);
            };
            static constexpr PageSection kSections[] = {
                {kPageElementAddressAssignment, kElementPageBytes, "MODE_SENSE_ELEMENT_PAGE:\n",
                 DumpElementAssignmentsPage},
                {kPageDeviceCapabilities, kCapabilitiesPageBytes, "MODE_DEVICE_CAPABILITIES_PAGE:\n",
                 DumpDeviceCapabilitiesPage},
                {kPageDeviceCapabilitiesEx, kCapabilitiesExPageBytes, "MODE_DEVICE_CAPABILITIES_EX_PAGE:\n",
                 DumpDeviceCapabilitiesExPage},
            };
            for (const PageSection& section : kSections) {
                // Only the section whose page equals selectedPage, and which fits in the remaining
                // bytes, is decoded.
                if (section.page != selectedPage || position + section.size > length) continue;
                text += section.heading;
                text += "{\n" + section.dump(reply.subspan(position, section.size)) + "}\n";
                position += section.size;
            }
        }
    }
    // Any bytes left after the header, the descriptors and the decoded page are printed as raw
    // data.
    if (position < length) text += BinaryDataLines(reply.subspan(position));
    return text;
}

std::unique_ptr<Commands::ModeSense> Creators::NewModeSenseCommand(std::uint8_t allocationLength) {
    // allocationLength only sets CDB byte 4; the reply buffer size is fixed by the constructor.
    return std::make_unique<ModeSenseCommand>(allocationLength);
}
std::unique_ptr<Commands::ModeSenseElementAssignments> Creators::NewModeSenseElementAssignmentsCommand() {
    return std::make_unique<ModeSenseElementsAssingments>();
}
std::unique_ptr<Commands::ModeSenseDeviceCapabilities> Creators::NewModeSenseDeviceCapabilitiesCommand() {
    return std::make_unique<ModeSenseDeviceCapabilitiesCommand>();
}
std::unique_ptr<Commands::ModeSenseDeviceCapabilitiesEx> Creators::NewModeSenseDeviceCapabilitiesExCommand() {
    return std::make_unique<ModeSenseDeviceCapabilitiesExCommand>();
}

}  // namespace Scsi
