// READ ELEMENT STATUS: CDB, allocation-length sizing, reply parsing, decoding
// into element status records and dumps.
#include "enterprise/rsm/scsi/include/read_element_status.h"

#include <algorithm>

#include "core/common/message_catalog.h"
#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"
#include "enterprise/rsm/scsi/impl/unit_site.h"

namespace Scsi {
namespace {

// Operation code written to CDB byte 0.
constexpr std::uint8_t kOpReadElementStatus = 0xB8;
constexpr SourceUnit kUnit{"enterprise/rsm/scsi/impl/commands/read_element_status", 0x60D06319, 0x0E44B84F};
// Site of every invalid-reply error this file throws.
constexpr Common::ErrorSite kInvalidReplySite = UnitSite(kUnit, "GetElementStatus", 228);

// Each page of the reply starts with an eight-byte header: element type and tag flags in bytes
// 0-1, descriptor length in bytes 2-3, byte count in bytes 5-7.
constexpr std::size_t kPageHeaderBytes = 8;
// The part of each descriptor that comes before the optional tags: the address in bytes 0-1, the
// flags in byte 2 and the medium type in byte 9.
constexpr std::size_t kFixedDescriptorBytes = 12;
// A page with shorter descriptors ends the walk, which also keeps the walk's division by the
// descriptor length away from zero.
constexpr std::size_t kMinDescriptorBytes = 16;
constexpr std::size_t kVolumeTagBytes = 36;
constexpr std::size_t kIdentificationHeaderBytes = 4;
// Vendor (8), product (16) and serial (10) fields at offsets 0, 8 and 24.
constexpr std::size_t kT10IdentifierBytes = 34;
constexpr std::uint8_t kCodeSetAscii = 2;
constexpr std::uint8_t kIdentifierVendorSpecific = 0;
constexpr std::uint8_t kIdentifierT10 = 1;

// Bits 7 and 6 of the page header's byte 1: whether each descriptor carries a primary and an
// alternate volume tag.
struct PageFlags {
    bool primaryTag;
    bool alternateTag;
};

// Reads the identifier that follows an identification header at `offset`;
// false when the descriptor is too short for an identifier it announces as
// vendor specific (the split then fails).
bool TakeIdentifier(std::span<const std::uint8_t> reply, std::size_t start, std::size_t length, std::size_t& offset,
                    ElementDescriptorParts& parts) {
    // offset is relative to the descriptor start and already past the four-byte header, so the
    // header begins four bytes back.
    const std::size_t header = start + offset - kIdentificationHeaderBytes;
    const std::uint8_t codeSet = ByteAt(reply, header) & 0x0F;
    const std::uint8_t identifierType = ByteAt(reply, header + 1) & 0x0F;
    const std::size_t identifierLength = ByteAt(reply, header + 3);
    // An empty identifier, or one not in the ASCII code set, is not read, but the split does not
    // fail.
    if (identifierLength == 0 || codeSet != kCodeSetAscii) return true;
    if (identifierType == kIdentifierVendorSpecific) {
        // A vendor-specific identifier must fit whole.
        if (length < offset + identifierLength) return false;
        parts.asciiIdentifier = ReplyView{start + offset, identifierLength};
        offset += identifierLength;
    } else if (identifierType == kIdentifierT10) {
        // A library may announce fewer bytes than the 34 of the layout (a
        // shorter serial number); what follows them is not part of the serial.
        const std::size_t taken = std::min(identifierLength, kT10IdentifierBytes);
        // A T10 identifier that does not fit is left out without failing the split, and its bytes
        // fall into the remainder.
        if (length >= offset + taken) {
            parts.t10Identifier = ReplyView{start + offset, taken};
            offset += taken;
        }
    }
    return true;
}

// A field of a T10 identifier, cut at the identifier's announced length.
std::span<const std::uint8_t> IdentifierField(std::span<const std::uint8_t> identifier, std::size_t from,
                                              std::size_t count) {
    // Example: for a 20-byte identifier, field (8, 16) gives bytes 8-19 and field (24, 10) gives
    // an empty span.
    if (from >= identifier.size()) return {};
    return identifier.subspan(from, std::min(count, identifier.size() - from));
}

void SetRemainder(std::size_t start, std::size_t length, std::size_t offset, ElementDescriptorParts& parts) {
    // Only bytes that no view took are recorded; a descriptor used up exactly has no remainder.
    if (offset < length) parts.remainder = ReplyView{start + offset, length - offset};
}

// The layout the standard gives: tags as the page announces them, then the
// identification descriptor. Returns false when the split failed.
bool SplitStandard(std::span<const std::uint8_t> reply, std::size_t start, std::size_t length, PageFlags flags,
                   ElementDescriptorParts& parts) {
    // The walk passes only descriptors of at least 16 bytes, so the 12 fixed bytes always fit.
    parts.descriptor = ReplyView{start, kFixedDescriptorBytes};
    std::size_t offset = kFixedDescriptorBytes;
    if (flags.primaryTag) {
        // A primary tag needs 48 bytes and an alternate tag after it needs 84; a descriptor too
        // short for a tag its page announces fails the split.
        if (length < kFixedDescriptorBytes + kVolumeTagBytes) return false;
        parts.primaryTag = ReplyView{start + offset, kVolumeTagBytes};
        offset += kVolumeTagBytes;
    }
    if (flags.alternateTag) {
        if (length < offset + kVolumeTagBytes) return false;
        parts.alternateTag = ReplyView{start + offset, kVolumeTagBytes};
        offset += kVolumeTagBytes;
    }
    // A missing identification header is not a failure; the bytes left go to the remainder.
    if (length >= offset + kIdentificationHeaderBytes) {
        parts.identificationHeader = ReplyView{start + offset, kIdentificationHeaderBytes};
        offset += kIdentificationHeaderBytes;
        if (!TakeIdentifier(reply, start, length, offset, parts)) return false;
    }
    SetRemainder(start, length, offset, parts);
    return true;
}

// Drives that announce an alternate tag but leave it out: the identification
// header follows the primary tag directly. Empty when this reading finds no
// identifier either.
std::optional<ElementDescriptorParts> SplitWithoutAlternateTag(std::span<const std::uint8_t> reply, std::size_t start,
                                                               std::size_t length, bool primaryTag) {
    ElementDescriptorParts parts;
    parts.descriptor = ReplyView{start, kFixedDescriptorBytes};
    std::size_t offset = kFixedDescriptorBytes;
    if (primaryTag) {
        if (length < kFixedDescriptorBytes + kVolumeTagBytes) return std::nullopt;
        parts.primaryTag = ReplyView{start + offset, kVolumeTagBytes};
        offset += kVolumeTagBytes;
    }
    // Unlike the standard split, this reading is rejected unless it finds both the header and an
    // identifier.
    if (length < offset + kIdentificationHeaderBytes) return std::nullopt;
    parts.identificationHeader = ReplyView{start + offset, kIdentificationHeaderBytes};
    offset += kIdentificationHeaderBytes;
    if (!TakeIdentifier(reply, start, length, offset, parts)) return std::nullopt;
    if (!parts.t10Identifier && !parts.asciiIdentifier) return std::nullopt;
    SetRemainder(start, length, offset, parts);
    return parts;
}

ElementDescriptorParts SplitDescriptor(std::span<const std::uint8_t> reply, std::size_t start, std::size_t length,
                                       PageFlags flags, std::uint8_t elementType) {
    ElementDescriptorParts parts;
    // A failed split keeps the views taken before the failure, but no remainder.
    const bool complete = SplitStandard(reply, start, length, flags, parts);
    if (!complete) parts.remainder.reset();
    const bool identified = parts.t10Identifier || parts.asciiIdentifier;
    // Only data transfer descriptors on pages announcing an alternate tag get the second reading,
    // and only when the first one failed or found no identifier. Example: at length 86 with both
    // tags, the standard split puts the tags at 12-47 and 48-83, finds no room for a header and
    // leaves two bytes; the second reading finds the header at 48-51 and a 34-byte T10 identifier
    // at 52-85.
    if (elementType == kElementDataTransfer && flags.alternateTag && (!complete || !identified)) {
        // If the second reading fails too, the standard parts are returned as they are.
        if (auto replacement = SplitWithoutAlternateTag(reply, start, length, flags.primaryTag)) return *replacement;
    }
    return parts;
}

std::span<const std::uint8_t> View(std::span<const std::uint8_t> reply, const ReplyView& view) {
    return reply.subspan(view.offset, view.length);
}

// An absent tag gives an empty string; a present tag is cut at its first zero byte.
std::string TagText(std::span<const std::uint8_t> reply, const std::optional<ReplyView>& tag) {
    return tag ? Dump::TextUpToZero(View(reply, *tag)) : std::string();
}

ElementStatus ToElementStatus(std::span<const std::uint8_t> reply, std::uint8_t elementType,
                              const ElementDescriptorParts& parts) {
    // Guard before bytes 2 and 9 of the descriptor are read.
    if (parts.descriptor.length < kFixedDescriptorBytes)
        throw Common::Error(kInvalidReplySite, kErrorInvalidElementStatusReply, Msg::ScsiInvalidElementStatusReply);
    const auto descriptor = View(reply, parts.descriptor);
    const std::uint8_t flags = descriptor[2];
    ElementStatus status;
    status.Type = elementType;
    status.ElementAddress = GetBigEndian16(descriptor, 0);
    // Bits 0, 2 and 3 of byte 2 apply to every element type.
    status.IsFull = flags & 0x01;
    status.IsException = flags & 0x04;
    status.IsMediaAccessible = flags & 0x08;
    // Bits 1 and 4-7 are read only for import/export elements; for other types those members keep
    // the record's defaults.
    if (elementType == kElementImportExport) {
        status.IsMediaPlacedByOperator = flags & 0x02;
        status.IsExportEnabled = flags & 0x10;
        status.IsImportEnabled = flags & 0x20;
        status.IsCmc = flags & 0x40;
        status.IsOir = flags & 0x80;
    }
    // The low three bits of byte 9.
    status.MediaType = descriptor[9] & 0x07;
    status.PrimaryTag = TagText(reply, parts.primaryTag);
    status.AlternateTag = TagText(reply, parts.alternateTag);
    // A T10 identifier gives the vendor, product and serial fields; a vendor-specific ASCII
    // identifier is taken whole as the serial number.
    if (parts.t10Identifier) {
        const auto identifier = View(reply, *parts.t10Identifier);
        status.VendorId = Dump::TextUpToZero(IdentifierField(identifier, 0, 8));
        status.ProductId = Dump::TextUpToZero(IdentifierField(identifier, 8, 16));
        status.SerialNumber = Dump::TextUpToZero(IdentifierField(identifier, 24, 10));
    } else if (parts.asciiIdentifier) {
        status.SerialNumber = Dump::TextUpToZero(View(reply, *parts.asciiIdentifier));
    }
    return status;
}

std::string DumpDescriptor(std::span<const std::uint8_t> reply, std::uint8_t elementType,
                           const ElementDescriptorParts& parts) {
    using Dump::BoolText;
    using Dump::Line;
    const auto descriptor = View(reply, parts.descriptor);
    const std::uint8_t flags = descriptor[2];
    const auto bit = [&](const char* label, int position) { return Line(label, BoolText((flags >> position) & 1)); };
    std::string text = "  ELEMENT_STATUS_DESCRIPTOR\n  {\n";
    text += Line("    ElementAddress: ", HexWordText(GetBigEndian16(descriptor, 0)));
    text += bit("    Full: ", 0);
    // Other element types print bit 1 and bits 4-7 as reserved; import/export elements name bits
    // 1-7 in kLabels order.
    if (elementType != kElementImportExport) {
        text += bit("    Reserved1: ", 1);
        text += bit("    Except: ", 2);
        text += bit("    Access: ", 3);
        text += Line("    Reserved2: ", std::to_string(flags >> 4));
    } else {
        static constexpr const char* kLabels[] = {"    ImpExp: ", "    Except: ", "    Access: ", "    ExeNab: ",
                                                  "    IneNab: ", "    Cmc: ",    "    Oir: "};
        for (int i = 0; i < 7; ++i) text += bit(kLabels[i], i + 1);
    }
    const std::uint8_t mediumType = descriptor[9] & 0x07;
    text += Line("    MediumType: ", std::to_string(mediumType) + "(" + GetMediumTypeName(mediumType) + ")");
    text += Line("    PVolTag: ", "\"" + TagText(reply, parts.primaryTag) + "\"");
    text += Line("    AVolTag: ", "\"" + TagText(reply, parts.alternateTag) + "\"");
    if (parts.identificationHeader) {
        const auto header = View(reply, *parts.identificationHeader);
        text += "    IDENTIFICATION_DESCRIPTOR_HEADER\n    {\n";
        text += Line("      CodeSet: ", HexWordText(header[0] & 0x0F));
        text += Line("      Reserved1: ", HexWordText(header[0] >> 4));
        text += Line("      IdentifierType: ", HexWordText(header[1] & 0x0F));
        text += Line("      Reserved2: ", HexWordText(header[1] >> 4));
        text += Line("      Reserved3: ", HexWordText(header[2]));
        text += Line("      IdentifierLength: ", HexWordText(header[3]));
        text += "    }\n";
    }
    if (parts.t10Identifier) {
        const auto identifier = View(reply, *parts.t10Identifier);
        text += "    IDENTIFICATION_DESCRIPTOR_DATA_T10\n    {\n";
        text += Line("      VendorId: ", Dump::TextUpToZero(IdentifierField(identifier, 0, 8)));
        text += Line("      ProductId: ", Dump::TextUpToZero(IdentifierField(identifier, 8, 16)));
        text += Line("      SerialNumber: ", Dump::TextUpToZero(IdentifierField(identifier, 24, 10)));
        text += "    }\n";
    }
    if (parts.asciiIdentifier) {
        text += "    IDENTIFICATION_DESCRIPTOR_DATA_ASCII\n    {\n";
        text += Line("      Data: ", Dump::TextUpToZero(View(reply, *parts.asciiIdentifier)));
        text += "    }\n";
    }
    // Bytes the split left over are printed raw with their count.
    if (parts.remainder && parts.remainder->length > 0) {
        text += "    Remain data in descriptor.\n    {\n";
        text += "      Data[" + std::to_string(parts.remainder->length) +
                " bytes]: " + DumpBytes(View(reply, *parts.remainder), " ") + "\n";
        text += "    }\n";
    }
    text += "  }\n";
    return text;
}

class ReadElementStatusCommand final
    : public InputCommand<Commands::ReadElementStatus, READ_ELEMENT_STATUS, ELEMENT_STATUS_DATA_HEADER> {
public:
    explicit ReadElementStatusCommand(std::uint32_t allocationLength)
        : InputCommand(std::clamp(allocationLength, kElementStatusHeaderBytes, kMaxElementStatusAllocationLength)) {
        SetCdbByte(0, kOpReadElementStatus);
        // By default volume tags, current data and device identifiers are requested for one
        // element.
        SetVolTag(true);
        SetCurData(true);
        SetDvcId(true);
        // Setting the count may raise the allocation length to fit one element; the write that
        // follows puts the length into the CDB even when no raise happened.
        SetNumberOfElements(1);
        WriteAllocationLength();
    }

    // Bit 4 of CDB byte 1; the element type takes the low four bits of the same byte.
    void SetVolTag(bool volTag) override { SetCdbByte(1, Fields::WithBits(CdbByte(1), 0x10, 4, volTag)); }
    void SetElementType(std::uint8_t elementType) override {
        SetCdbByte(1, Fields::WithBits(CdbByte(1), 0x0F, 0, elementType));
    }
    void SetStartingElementAddress(std::uint16_t address) override {
        Fields::PutBigEndian(GetCdbBuffer().bytes, 2, 2, address);
    }
    void SetNumberOfElements(std::uint16_t count) override {
        Fields::PutBigEndian(GetCdbBuffer().bytes, 4, 2, count);
        // The count is read back from the CDB just written: 3 elements need 3 times
        // kElementStatusBytesPerElement plus the header. The length only grows, so lowering the
        // count keeps the larger buffer.
        RaiseAllocationLength(kElementStatusBytesPerElement * GetBigEndian16(BytesInUse(Cdb()), 4) +
                              kElementStatusHeaderBytes);
    }
    void SetCurData(bool curData) override { SetCdbByte(6, Fields::WithBits(CdbByte(6), 0x02, 1, curData)); }
    void SetDvcId(bool dvcId) override { SetCdbByte(6, Fields::WithBits(CdbByte(6), 0x01, 0, dvcId)); }

    std::vector<ElementStatus> GetElementStatus() const override {
        return DecodeElementStatus(ReplyBytes(GetDataBuffer()));
    }

    Result::AutoPtr AdjustAllocationLength(Device& device, std::uint32_t timeoutSeconds) override {
        // The probe copies the starting address, the count and the DvcId and CurData bits; its own
        // count setter raises its buffer in the same way as this command's.
        ReadElementStatusCommand probe(kElementStatusHeaderBytes);
        const auto cdb = BytesInUse(Cdb());
        probe.SetStartingElementAddress(GetBigEndian16(cdb, 2));
        probe.SetNumberOfElements(GetBigEndian16(cdb, 4));
        probe.SetDvcId(cdb[6] & 0x01);
        probe.SetCurData((cdb[6] >> 1) & 0x01);
        Result::AutoPtr result = probe.Execute(device, timeoutSeconds);
        if (!result->HasSense()) {
            // The byte count is a 24-bit field, so the sum cannot wrap; a device
            // that reports more than the CDB can ask for gets the largest request.
            const std::uint32_t available = Fields::Get24(ReplyBytes(probe.GetDataBuffer()), 5);
            // The length only grows: a device reporting less than the current length leaves it as
            // it is, and with a sense result nothing changes before the result is returned.
            RaiseAllocationLength(available + kElementStatusHeaderBytes);
        }
        return result;
    }

    std::string DumpCdb() const override { return DumpReadElementStatusCdb(BytesInUse(Cdb())); }
    std::string DumpData() const override { return DumpElementStatusReply(BytesInUse(GetDataBuffer())); }

private:
    void RaiseAllocationLength(std::uint32_t required) {
        // Capped at kMaxElementStatusAllocationLength; a request that is not above the current
        // length changes nothing.
        required = std::min(required, kMaxElementStatusAllocationLength);
        CommandBuffer& data = GetDataBuffer();
        if (required <= data.length) return;
        data.length = required;
        // The byte vector is grown, zero-filled, only when it is too small; data.length is what
        // the CDB announces.
        if (data.bytes.size() < required) data.bytes.resize(required, 0);
        WriteAllocationLength();
    }
    // CDB bytes 7-9, a 24-bit big-endian field.
    void WriteAllocationLength() { Fields::PutBigEndian(GetCdbBuffer().bytes, 7, 3, GetDataBuffer().length); }
};

}  // namespace

namespace {

// The walk over the reply that both the parse and the decoding follow: calls
// `onPage` with each page header's view and `onDescriptor` with the page's
// element type and each descriptor's parts; returns where the walk ended.
template <typename OnPage, typename OnDescriptor>
std::size_t WalkElementStatusReply(std::span<const std::uint8_t> reply, OnPage onPage, OnDescriptor onDescriptor) {
    const std::size_t size = reply.size();
    // A reply shorter than the element status header gives no pages and an end of 0, so the parser
    // marks the whole reply as trailing.
    if (size < kElementStatusHeaderBytes) return 0;
    std::size_t position = kElementStatusHeaderBytes;
    // Bytes 2-3 hold the number of elements available; the walk stops once it has passed that many
    // descriptors.
    const std::uint32_t available = GetBigEndian16(reply, 2);
    std::uint32_t total = 0;
    // The walk also stops when no full page header fits in what is left.
    while (available != 0 && total < available && position + kPageHeaderBytes <= size) {
        const ReplyView headerView{position, kPageHeaderBytes};
        const auto header = reply.subspan(position, kPageHeaderBytes);
        position += kPageHeaderBytes;
        const std::uint32_t byteCount = Fields::Get24(header, 5);
        const std::size_t descriptorLength = GetBigEndian16(header, 2);
        // The length is checked before it divides or indexes anything.
        if (descriptorLength < kMinDescriptorBytes || byteCount / descriptorLength == 0) {
            // An unusable page still reaches onPage, with a count of zero, so the dump shows its
            // header.
            onPage(headerView, 0);
            break;
        }
        const std::size_t declared = byteCount / descriptorLength;
        // Example: a byte count of 100 and a descriptor length of 50 declare 2 descriptors; with
        // 60 bytes left only 1 fits, so it is walked and the check below then ends the walk.
        const std::size_t count = std::min<std::size_t>(declared, (size - position) / descriptorLength);
        onPage(headerView, count);
        const PageFlags flags{(header[1] & 0x80) != 0, (header[1] & 0x40) != 0};
        const std::uint8_t elementType = header[0] & 0x0F;
        for (std::size_t i = 0; i < count; ++i) {
            onDescriptor(elementType, SplitDescriptor(reply, position, descriptorLength, flags, elementType));
            position += descriptorLength;
        }
        // A page with no whole descriptor left ends the walk.
        if (count == 0) break;
        total += static_cast<std::uint32_t>(count);
        // A page cut short by the end of the reply ends the walk: the bytes after
        // its last whole descriptor are the rest of that descriptor, not a page header.
        if (count < declared) break;
    }
    // position lies just past the last header or descriptor walked.
    return position;
}

}  // namespace

ElementStatusReply ParseElementStatusReply(std::span<const std::uint8_t> reply) {
    ElementStatusReply parsed;
    if (reply.size() >= kElementStatusHeaderBytes) parsed.header = ReplyView{0, kElementStatusHeaderBytes};
    const std::size_t end = WalkElementStatusReply(
        reply,
        [&](const ReplyView& header, std::size_t count) {
            parsed.pages.push_back(ElementStatusPage{header, {}});
            parsed.pages.back().descriptors.reserve(count);
        },
        [&](std::uint8_t, ElementDescriptorParts parts) { parsed.pages.back().descriptors.push_back(std::move(parts)); });
    // Bytes after the end of the walk, such as a partial descriptor, are kept as trailing.
    if (end < reply.size()) parsed.trailing = ReplyView{end, reply.size() - end};
    return parsed;
}

std::vector<ElementStatus> DecodeElementStatus(std::span<const std::uint8_t> reply) {
    std::vector<ElementStatus> records;
    WalkElementStatusReply(
        reply, [&](const ReplyView&, std::size_t count) { records.reserve(records.size() + count); },
        [&](std::uint8_t elementType, const ElementDescriptorParts& parts) {
            records.push_back(ToElementStatus(reply, elementType, parts));
        });
    return records;
}

std::string DumpElementStatusReply(std::span<const std::uint8_t> reply) {
    using Dump::BoolText;
    using Dump::Line;
    const ElementStatusReply parsed = ParseElementStatusReply(reply);
    // A reply too short for its header dumps as an empty string.
    if (!parsed.header) return std::string();
    std::string text = "ELEMENT_STATUS_DATA_HEADER\n{\n";
    // Header fields: the first element address in bytes 0-1, the elements available in 2-3,
    // reserved byte 4 and the report byte count in 5-7.
    text += Line("  FirstElementAddressReported: ", HexWordText(GetBigEndian16(reply, 0)));
    text += Line("  NumberOfElementsAvailable: ", HexWordText(GetBigEndian16(reply, 2)));
    text += Line("  Reserved: ", HexByteText(reply[4]));
    text += Line("  ByteCountOfReportAvailable: ", Dump::HexDwordText(Fields::Get24(reply, 5)));
    text += "}\n";
    for (const ElementStatusPage& page : parsed.pages) {
        const auto header = View(reply, page.header);
        const std::uint8_t elementType = header[0] & 0x0F;
        text += "ELEMENT_STATUS_ENTRY\n{\n";
        text += Line("  ElementTypeCode: ",
                     std::to_string(elementType) + "(" + GetElementTypeName(elementType) + ")");
        // The high nibble of byte 0 and the low six bits of byte 1 are reserved.
        text += Line("  Reserved1: ", std::to_string(header[0] >> 4));
        text += Line("  Reserved2: ", std::to_string(header[1] & 0x3F));
        text += Line("  PVolTag: ", BoolText(header[1] & 0x80));
        text += Line("  AVolTag: ", BoolText(header[1] & 0x40));
        text += Line("  ElementDescriptorLength: ", HexWordText(GetBigEndian16(header, 2)));
        text += Line("  Reserved3: ", std::to_string(header[4]));
        text += Line("  ByteCountOfDescriptorDataAvailable: ", Dump::HexDwordText(Fields::Get24(header, 5)));
        for (const ElementDescriptorParts& parts : page.descriptors) text += DumpDescriptor(reply, elementType, parts);
        text += "}\n";
    }
    return text;
}

std::string DumpReadElementStatusCdb(std::span<const std::uint8_t> cdb) {
    using Dump::BracketLine;
    using Dump::HexLine;
    using Dump::Slice;
    // Byte 1 holds the element type (bits 0-3), VolTag (bit 4) and the LUN (bits 5-7); byte 6
    // holds DvcId (bit 0) and CurData (bit 1).
    const std::uint8_t byte1 = ByteAt(cdb, 1);
    const std::uint8_t byte6 = ByteAt(cdb, 6);
    std::string text = "Operation: READ_ELEMENT_STATUS\n";
    text += HexLine("OperationCode: ", ByteAt(cdb, 0));
    text += HexLine("ElementType: ", byte1 & 0x0F);
    text += HexLine("VolTag: ", (byte1 >> 4) & 0x01);
    text += HexLine("LogicalUnitNumber: ", byte1 >> 5);
    text += BracketLine("StartingElementAddress[2]: [", Slice(cdb, 2, 2));
    text += BracketLine("NumberOfElements[2]: [", Slice(cdb, 4, 2));
    text += HexLine("DeviceID: ", byte6 & 0x01);
    text += HexLine("CurData: ", (byte6 >> 1) & 0x01);
    text += HexLine("Reserved1: ", byte6 >> 2);
    text += BracketLine("AllocationLength[3]: [", Slice(cdb, 7, 3));
    text += HexLine("Reserved2: ", ByteAt(cdb, 10));
    text += HexLine("Control: ", ByteAt(cdb, 11));
    return text;
}

std::unique_ptr<Commands::ReadElementStatus> Creators::NewReadElementStatusCommand(std::uint32_t allocationLength) {
    // The constructor clamps allocationLength, so the command is built for any value.
    return std::make_unique<ReadElementStatusCommand>(allocationLength);
}

}  // namespace Scsi
