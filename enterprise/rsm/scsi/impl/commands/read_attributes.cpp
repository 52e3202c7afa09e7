// READ ATTRIBUTE: identifier lists, attribute values, the walk over all
// attributes and the dumps.
#include "enterprise/rsm/scsi/include/read_attributes.h"

#include <algorithm>
#include <cctype>

#include "core/common/message_catalog.h"
#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"
#include "enterprise/rsm/scsi/impl/commands/mam_attribute_names.h"
#include "ext/include/logging/log.h"

namespace Scsi {
namespace {

constexpr std::uint8_t kOpReadAttribute = 0x8C;
// Service action in CDB byte 1: 0x00 returns attribute values and 0x01 the list of identifiers.
constexpr std::uint8_t kServiceActionValues = 0x00;
constexpr std::uint8_t kServiceActionList = 0x01;
// Both replies start with a four-byte count of the bytes that follow it.
constexpr std::size_t kListHeaderBytes = 4;
// Each value entry has the identifier in bytes 0-1, the read-only bit and the format in byte 2,
// and the value length in bytes 3-4.
constexpr std::size_t kAttributeHeaderBytes = 5;
// The largest 16-bit identifier; once it is received the walk stops, since the next first
// identifier would not fit the two-byte CDB field.
constexpr std::uint32_t kLastIdentifier = 0xFFFF;
// Where the trace of an invalid list says it comes from.
constexpr const char* kUnitPath = "enterprise/rsm/scsi/impl/commands/read_attributes";
constexpr int kInvalidValuesTraceLine = 353;

// Bytes 0-3: the number of bytes that follow them.
std::uint64_t AvailableData(std::span<const std::uint8_t> reply) { return Fields::Get32(reply, 0); }

// Emitted only when the tape_scsi trace is on at level 4, and always reported under the fixed unit
// path and location.
void TraceInvalidValues() {
    if (!IsTraceEnabled("tape_scsi", 4)) return;
    Logging::TraceWithLocation(MakeTraceLocation(kUnitPath, "GetAttributes", kInvalidValuesTraceLine), 4, "tape_scsi", "%s",
                               Common::ToUtf8(GetMessageText(Msg::ScsiInvalidAttributeValues)).c_str());
}

// Format 1 keeps every non-zero byte; format 2 escapes all but letters and
// digits; the others print each byte's value.
std::string ValueText(const MamAttribute& attribute) {
    std::string text;
    for (std::uint8_t byte : attribute.Value) {
        switch (attribute.Format) {
            case MamAttributeFormat::Ascii:
                // Zero bytes are dropped; every other byte is kept as it is.
                if (byte != 0) text += static_cast<char>(byte);
                break;
            case MamAttributeFormat::Text:
                // Example: in Text format 'A' is kept, and a space byte becomes & followed by its
                // hex text and #.
                if (byte < 0x80 && std::isalnum(byte))
                    text += static_cast<char>(byte);
                else
                    text += "&" + Dump::LowerHexText(byte) + "#";
                break;
            // Binary and any other format print every byte as a space followed by its hex text.
            default: text += " " + Dump::LowerHexText(byte); break;
        }
    }
    return text;
}

const char* FormatName(MamAttributeFormat format) {
    static constexpr const char* kNames[] = {"binary", "ASCIII", "text", "unknown"};
    // The mask keeps the index in 0-3 for any format value, so the table is never read past its
    // end.
    return kNames[static_cast<std::uint32_t>(format) & 0x03];
}

// The CDB and the setter both commands share.
template <typename Interface, typename ReplyLayout>
class ReadAttributeCommand : public InputCommand<Interface, READ_ATTRIBUTE, ReplyLayout> {
public:
    // Bytes 8-9 of the CDB; GetAllAttributes moves this identifier forward between requests.
    void SetFirstAttributeIdentifier(std::uint16_t identifier) override {
        Fields::PutBigEndian(this->GetCdbBuffer().bytes, 8, 2, identifier);
    }
    std::string DumpCdb() const override { return DumpReadAttributeCdb(BytesInUse(this->Cdb())); }

protected:
    // replyBytes sizes the data buffer and may differ from the allocation length written to CDB
    // bytes 10-13.
    ReadAttributeCommand(std::uint8_t serviceAction, std::uint32_t allocationLength, std::uint32_t replyBytes)
        : InputCommand<Interface, READ_ATTRIBUTE, ReplyLayout>(replyBytes) {
        this->SetCdbByte(0, kOpReadAttribute);
        this->SetCdbByte(1, serviceAction);
        Fields::PutBigEndian(this->GetCdbBuffer().bytes, 10, 4, allocationLength);
    }
    std::span<const std::uint8_t> Reply() const { return ReplyBytes(this->GetDataBuffer()); }
};

class ReadAttributeCodesCommand final
    : public ReadAttributeCommand<Commands::ReadAttributeCodes, MAM_ATTRIBUTES_LIST> {
public:
    explicit ReadAttributeCodesCommand(std::uint32_t allocationLength)
        : ReadAttributeCommand(kServiceActionList, allocationLength, allocationLength) {}
    std::vector<std::uint32_t> GetAttributeCodes() const override { return DecodeAttributeCodes(Reply()); }
    std::string DumpData() const override { return DumpAttributeCodes(BytesInUse(this->GetDataBuffer())); }
};

class ReadAttributesValuesCommand final
    : public ReadAttributeCommand<Commands::ReadAttributesValues, MAM_ATTRIBUTES_VALUES_LIST> {
public:
    explicit ReadAttributesValuesCommand(std::uint32_t allocationLength)
        : ReadAttributeCommand(kServiceActionValues, allocationLength,
                               std::max(allocationLength, kMinAttributeValuesReplyBytes)) {}

    MamAttributesList GetAttributes() const override { return DecodeAttributeValues(Reply()); }
    std::string DumpData() const override { return DumpAttributeValues(BytesInUse(this->GetDataBuffer())); }

    // Each request asks for the attributes after the last one received: a
    // device that honours FIRST ATTRIBUTE IDENTIFIER repeats nothing, and the
    // identifier grows with every request, so the walk always ends.
    Result::AutoPtr GetAllAttributes(Device& device, std::uint32_t timeoutSeconds,
                                     MamAttributesList& attributes) override {
        // Attributes already in the caller's list are kept, and new batches are appended after
        // them.
        std::uint32_t first = 0;
        for (;;) {
            SetFirstAttributeIdentifier(static_cast<std::uint16_t>(first));
            Result::AutoPtr result = Execute(device, timeoutSeconds);
            if (result->HasSense()) {
                // An invalid-field sense ends the walk with a default-constructed ResultImpl in
                // place of the sense result, and the attributes gathered so far stay in the list.
                if (result->IsInvalidFieldInCdb()) return std::make_unique<ResultImpl>();
                return result;
            }
            MamAttributesList batch = GetAttributes();
            // An empty batch returns the last result without appending anything.
            if (batch.empty()) return result;
            const std::uint32_t firstReceived = batch.front().Identifier;
            const bool repeated = std::any_of(attributes.begin(), attributes.end(), [&](const MamAttribute& a) {
                return a.Identifier == firstReceived;
            });
            // A first identifier already held, or a last identifier below the one asked for, means
            // the device did not start where asked; that batch is dropped and the walk ends.
            if (repeated || batch.back().Identifier < first) return result;
            const std::uint32_t lastReceived = batch.back().Identifier;
            attributes.insert(attributes.end(), std::make_move_iterator(batch.begin()),
                              std::make_move_iterator(batch.end()));
            if (lastReceived >= kLastIdentifier) return result;
            // Example: a batch ending at 0x0400 makes the next request start at 0x0401;
            // lastReceived is below 0xFFFF here, so the cast above never truncates.
            first = lastReceived + 1;
        }
    }
};

}  // namespace

const char* GetMamAttributeName(std::uint32_t identifier) { return LookUpMamAttributeName(identifier); }

std::vector<std::uint32_t> DecodeAttributeCodes(std::span<const std::uint8_t> reply) {
    std::vector<std::uint32_t> codes;
    const std::uint64_t available = AvailableData(reply);
    // 64-bit sums: a length near 2^32 cannot wrap round into the buffer.
    if (available <= kListHeaderBytes || available + kListHeaderBytes > reply.size()) return codes;
    // Each identifier is two bytes, so available = 6 gives three codes from offsets 4, 6 and 8; an
    // odd last byte is ignored.
    for (std::uint64_t i = 0; i < available / 2; ++i) codes.push_back(GetBigEndian16(reply, kListHeaderBytes + 2 * i));
    return codes;
}

MamAttributesList DecodeAttributeValues(std::span<const std::uint8_t> reply, bool* complete) {
    MamAttributesList attributes;
    const std::uint64_t available = AvailableData(reply);
    // held is zero for a reply shorter than the header, so the budget is zero and nothing is
    // decoded.
    const std::uint64_t held = reply.size() > kListHeaderBytes ? reply.size() - kListHeaderBytes : 0;
    // Complete: the header came and the list holds every byte it announces.
    if (complete) *complete = reply.size() >= kListHeaderBytes && available <= held;
    // Decoding stays within both what the header announces and what the buffer holds; offset +
    // budget never exceeds reply.size(), so every read below is in range.
    std::uint64_t budget = std::min(available, held);
    std::size_t offset = kListHeaderBytes;
    while (budget > 0) {
        // Size 0 marks a remainder too short for an entry header; otherwise it is the value length
        // plus the five header bytes, so a length of 3 gives 8.
        const std::uint64_t size =
            budget < kAttributeHeaderBytes ? 0 : GetBigEndian16(reply, offset + 3) + std::uint64_t{kAttributeHeaderBytes};
        // A malformed entry stops decoding, keeps the entries decoded before it and clears
        // *complete when a flag was given.
        if (size == 0 || size > budget) {
            TraceInvalidValues();
            if (complete) *complete = false;
            break;
        }
        MamAttribute attribute;
        attribute.Identifier = GetBigEndian16(reply, offset);
        attribute.ReadOnly = (reply[offset + 2] & 0x80) != 0;
        // Only the two low bits are kept, so Format is always 0-3.
        attribute.Format = static_cast<MamAttributeFormat>(reply[offset + 2] & 0x03);
        const auto value = reply.subspan(offset + kAttributeHeaderBytes, size - kAttributeHeaderBytes);
        attribute.Value.assign(value.begin(), value.end());
        attributes.push_back(std::move(attribute));
        offset += size;
        budget -= size;
    }
    return attributes;
}

std::string DumpReadAttributeCdb(std::span<const std::uint8_t> cdb) {
    using namespace Dump;
    std::string text = "Operation: READ_ATTRIBUTE\n";
    text += HexLine("OperationCode: ", ByteAt(cdb, 0));
    text += HexLine("ServiceAction: ", ByteAt(cdb, 1) & 0x1F);
    text += HexLine("Reserved1: ", ByteAt(cdb, 1) >> 5);
    text += BracketLine("ElementAddress[2]: [", Slice(cdb, 2, 2));
    text += HexLine("ElementTypeCode: ", ByteAt(cdb, 4) & 0x0F);
    text += HexLine("Reserved2: ", ByteAt(cdb, 4) >> 4);
    text += HexLine("VolumeNumber: ", ByteAt(cdb, 5));
    text += HexLine("Reserved3: ", ByteAt(cdb, 6));
    text += HexLine("PartitionNumber: ", ByteAt(cdb, 7));
    text += BracketLine("FirstAattributeIdentifier[2]: [", Slice(cdb, 8, 2));
    text += BracketLine("AllocationLength[4]: [", Slice(cdb, 10, 4));
    text += HexLine("Reserved4: ", ByteAt(cdb, 14));
    text += HexLine("Control: ", ByteAt(cdb, 15));
    return text;
}

std::string DumpAttributeCodes(std::span<const std::uint8_t> reply) {
    const std::vector<std::uint32_t> codes = DecodeAttributeCodes(reply);
    // Both dumps print "attributes absent." when decoding yields nothing, including for a short or
    // malformed reply.
    if (codes.empty()) return "attributes absent.";
    std::string text;
    for (std::uint32_t code : codes) text += std::to_string(code) + " (" + GetMamAttributeName(code) + ")\n";
    return text;
}

std::string DumpAttributeValues(std::span<const std::uint8_t> reply) {
    const MamAttributesList attributes = DecodeAttributeValues(reply);
    if (attributes.empty()) return "attributes absent.";
    std::string text;
    for (const MamAttribute& attribute : attributes) {
        const auto format = static_cast<std::uint32_t>(attribute.Format);
        text += "Attribute:\n";
        text += "  ID: " + std::to_string(attribute.Identifier) + "(" + GetMamAttributeName(attribute.Identifier) + ")\n";
        text += Dump::Line("  ReadOnly: ", Dump::BoolText(attribute.ReadOnly));
        text += "  Format: " + std::to_string(format) + "(" + FormatName(attribute.Format) + ")\n";
        text += Dump::Line("  Value: ", ValueText(attribute));
    }
    return text;
}

std::unique_ptr<Commands::ReadAttributeCodes> Creators::NewReadAttributeCodesCommand(std::uint32_t allocationLength) {
    return std::make_unique<ReadAttributeCodesCommand>(allocationLength);
}
std::unique_ptr<Commands::ReadAttributesValues> Creators::NewReadAttributesValuesCommand(
    std::uint32_t allocationLength) {
    return std::make_unique<ReadAttributesValuesCommand>(allocationLength);
}

}  // namespace Scsi
