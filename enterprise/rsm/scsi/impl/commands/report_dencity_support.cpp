// REPORT DENSITY SUPPORT: densities and medium types, the probe that sizes the
// command, and the dumps.
#include "enterprise/rsm/scsi/include/report_dencity_support.h"

#include <algorithm>

#include "core/common/message_catalog.h"
#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"
#include "enterprise/rsm/scsi/impl/unit_site.h"

namespace Scsi {
namespace {

// Builds REPORT DENSITY SUPPORT commands in two forms, one asking for density descriptors and one
// that sets bit 1 of CDB byte 1 to ask for medium type descriptors, and decodes and dumps their
// replies. Both forms share DencityCommand, which writes the opcode and allocation length and
// sends dumps through DumpReportDensityCdb and DumpDensityReply. Every decode and dump first
// passes the reply through SplitReply, which cuts it into header, whole descriptors and leftover
// bytes. The density form can size itself: AdjustAllocationLength runs a small probe, reads the
// header's length field and grows its own buffer and CDB length before the real call.
constexpr std::uint8_t kOpReportDensitySupport = 0x44;
constexpr SourceUnit kUnit{"enterprise/rsm/scsi/impl/commands/report_dencity_support", 0x65C67BB0, 0xD60D5441};
constexpr Common::ErrorSite kDensitiesSite = UnitSite(kUnit, "GetDencities", 335);
constexpr Common::ErrorSite kMediumTypesSite = UnitSite(kUnit, "GetMediumTypes", 382);
constexpr Common::ErrorSite kMediaInfoSite = UnitSite(kUnit, "ToMediaInfo", 256);
constexpr std::size_t kHeaderBytes = DENSITY_SUPPORT_HEADER::kSize;
// Upper bound for the count byte at descriptor offset 4; ToMediaInfo rejects the whole reply when
// the count is larger.
constexpr std::uint8_t kMaxDensityCodes = 9;

// Every decoding error here raises the same code and message; only the site differs, telling which
// decoder rejected the reply.
[[noreturn]] void Fail(const Common::ErrorSite& site) {
    throw Common::Error(site, kErrorInvalidDensityReply, Msg::ScsiInvalidDensityReply);
}

// The reply split into its header, the descriptors of `descriptorBytes` that
// lie wholly inside it, and what remains.
struct DensityReply {
    // False only for a reply shorter than the header; then descriptors stay empty and remaining
    // holds the whole reply.
    bool hasHeader = false;
    std::vector<std::span<const std::uint8_t>> descriptors;
    std::span<const std::uint8_t> remaining;
};

// The count comes from the 16-bit big-endian length at byte 0 divided by the descriptor size, so a
// partial descriptor is not counted: with 52-byte descriptors, a length of 110 gives 2.
DensityReply SplitReply(std::span<const std::uint8_t> reply, std::size_t descriptorBytes) {
    DensityReply split;
    const std::size_t size = reply.size();
    if (size < kHeaderBytes) {
        split.remaining = reply;
        return split;
    }
    split.hasHeader = true;
    const std::size_t available = GetBigEndian16(reply, 0);
    const std::size_t count = available / descriptorBytes;
    std::size_t offset = kHeaderBytes;
    // Descriptors are taken only when the reply is at least as long as the length field and at
    // least one fits; otherwise everything after the header falls into remaining. The loop also
    // stops at the buffer end, so no descriptor is cut short.
    if (size >= available && count != 0) {
        for (std::size_t i = 0; i < count && offset + descriptorBytes <= size; ++i) {
            split.descriptors.push_back(reply.subspan(offset, descriptorBytes));
            offset += descriptorBytes;
        }
    }
    // Starts right after the last whole descriptor taken, so with none taken it is everything
    // after the header.
    split.remaining = reply.subspan(offset);
    return split;
}

// Fixed-width text fields are copied byte for byte, padding and any zero bytes included.
std::string Bytes(std::span<const std::uint8_t> field) { return std::string(field.begin(), field.end()); }

MediaInfo ToMediaInfo(std::span<const std::uint8_t> descriptor) {
    // The count is checked before anything else is read; the copy below fills the whole
    // PrimaryDensityCodes array from offset 5.
    if (descriptor[4] > kMaxDensityCodes) Fail(kMediaInfoSite);
    MediaInfo info;
    info.MediumType = descriptor[0];
    std::copy_n(descriptor.begin() + 5, info.PrimaryDensityCodes.size(), info.PrimaryDensityCodes.begin());
    info.MediaWidth = GetBigEndian16(descriptor, 14);
    info.MediumLength = GetBigEndian16(descriptor, 16);
    info.AssigningOrganization = Bytes(descriptor.subspan(20, 8));
    info.MediumTypeName = Bytes(descriptor.subspan(28, 8));
    info.Description = Bytes(descriptor.subspan(36, 20));
    return info;
}

// Labels the fields at the same offsets DecodeDensities reads, plus the bits and length it skips:
// DescriptorLengthValid, the reserved bits, Duplicated and DescriptorLength at bytes 3-4.
std::string DumpDensityDescriptor(std::span<const std::uint8_t> d) {
    using namespace Dump;
    std::string text = "DENSITY_SUPPORT_DESCRIPTOR\n{\n";
    text += HexLine("  PrimaryDensityCode:", d[0]);
    text += HexLine("  SecondaryDensityCode:", d[1]);
    text += Line("  DescriptorLengthValid:", BoolText(d[2] & 0x01));
    text += HexLine("  Reserved:", (d[2] >> 1) & 0x0F);
    text += Line("  Default:", BoolText(d[2] & 0x20));
    text += Line("  Duplicated:", BoolText(d[2] & 0x40));
    text += Line("  WriteToMediaOk:", BoolText(d[2] & 0x80));
    text += Line("  DescriptorLength:", std::to_string(GetBigEndian16(d, 3)));
    text += Line("  BitsPerMm:", std::to_string(Fields::Get24(d, 5)));
    text += Line("  MediaWidth:", std::to_string(GetBigEndian16(d, 8)));
    text += Line("  Tracks:", std::to_string(GetBigEndian16(d, 10)));
    text += Line("  Capacity:", std::to_string(Fields::Get32(d, 12)));
    text += Line("  AssigningOrganization:", DumpBytes(d.subspan(16, 8), " "));
    text += Line("  DensityName:", DumpBytes(d.subspan(24, 8), " "));
    text += Line("  Description:", DumpBytes(d.subspan(32, 20), " "));
    return text + "}\n";
}

// Medium type descriptors have no labelled form of their own: each shows as
// its raw bytes.
std::string DumpMediumTypeDescriptor(std::span<const std::uint8_t> d) {
    return "MEDIUM_TYPE_DESCRIPTOR\n{\n" + Dump::Line("  Data:", DumpBytes(d, " ")) + "}\n";
}

// Mix-in over an InputCommand base that holds the CDB setup, media bit and dumps shared by both
// command forms.
template <typename Base>
class DencityCommand : public Base {
public:
    // Only bit 0 of CDB byte 1 changes, so the medium-type bit set by
    // ReportMediumTypeSupportCommand is kept.
    void SetMedia(bool media) override { this->SetCdbByte(1, Fields::WithBits(this->CdbByte(1), 0x01, 0, media)); }
    std::string DumpCdb() const override { return DumpReportDensityCdb(BytesInUse(this->Cdb())); }
    std::string DumpData() const override {
        // The descriptor layout for the dump is picked from bit 1 of CDB byte 1, so the dump
        // matches the form that was requested.
        return DumpDensityReply(BytesInUse(this->GetDataBuffer()), (this->CdbByte(1) & 0x02) != 0);
    }

protected:
    // The buffer holds at least the header; CDB bytes 7-8 get `cdbLength`.
    DencityCommand(std::uint16_t cdbLength, std::uint16_t allocationLength)
        : Base(std::max<std::uint32_t>(allocationLength, kHeaderBytes)) {
        this->SetCdbByte(0, kOpReportDensitySupport);
        // The CDB length may differ from the buffer size: a request smaller than the header still
        // gets a header-sized buffer here.
        Fields::PutBigEndian(this->GetCdbBuffer().bytes, 7, 2, cdbLength);
    }
    std::span<const std::uint8_t> Reply() const { return ReplyBytes(this->GetDataBuffer()); }
};

using DensityInput = InputCommand<Commands::ReportDencitySupport, REPORT_DENSITY_SUPPORT, DENSITY_SUPPORT_HEADER>;
using MediumTypeInput =
    InputCommand<Commands::ReportMediumTypeSupport, REPORT_DENSITY_SUPPORT, DENSITY_SUPPORT_HEADER>;

class ReportDencitySupportCommand final : public DencityCommand<DensityInput> {
public:
    // Both the buffer and the CDB length are raised to the header size, so even a length of 0
    // requests the header.
    explicit ReportDencitySupportCommand(std::uint16_t allocationLength)
        : DencityCommand(std::max<std::uint16_t>(allocationLength, kHeaderBytes), allocationLength) {}

    std::vector<DensityInfo> GetDencities() const override { return DecodeDensities(Reply()); }

    // Only a separate probe of kDensityProbeBytes with the same media bit is executed; this
    // command is resized only when the probe returns no sense, and the caller runs it afterwards.
    // On sense the probe's result comes back and this command is left unchanged.
    Result::AutoPtr AdjustAllocationLength(Device& device, std::uint32_t timeoutSeconds) override {
        ReportDencitySupportCommand probe(kDensityProbeBytes);
        probe.SetMedia(CdbByte(1) & 0x01);
        Result::AutoPtr result = probe.Execute(device, timeoutSeconds);
        if (!result->HasSense()) {
            // The reply's length and the header together may exceed 16 bits;
            // such a device gets the largest request the field can carry.
            const std::uint32_t needed = GetBigEndian16(probe.Reply(), 0) + std::uint32_t{kHeaderBytes};
            const auto length = static_cast<std::uint16_t>(
                std::clamp<std::uint32_t>(needed, kDensityProbeBytes, 0xFFFF));
            CommandBuffer& data = GetDataBuffer();
            data.length = length;
            // The buffer only grows; length records the request even when earlier bytes left it
            // larger.
            if (data.bytes.size() < length) data.bytes.resize(length, 0);
            // The CDB allocation length is kept equal to the new buffer length, so the device is
            // asked for no more than fits.
            Fields::PutBigEndian(GetCdbBuffer().bytes, 7, 2, length);
        }
        return result;
    }
};

class ReportMediumTypeSupportCommand final : public DencityCommand<MediumTypeInput> {
public:
    explicit ReportMediumTypeSupportCommand(std::uint16_t allocationLength)
        : DencityCommand(allocationLength, allocationLength) {
        // Bit 1 of CDB byte 1 asks for medium type descriptors; DumpData reads this bit back.
        // Unlike the density form, the allocation length goes into the CDB unclamped.
        SetCdbByte(1, Fields::WithBits(CdbByte(1), 0x02, 1, 1));
    }
    std::vector<MediaInfo> GetMediumTypes() const override { return DecodeMediumTypes(Reply()); }
};

}  // namespace

// An empty reply or one holding only the header gives an empty vector; a reply with bytes but no
// whole descriptor, including a header cut short, throws from kDensitiesSite.
std::vector<DensityInfo> DecodeDensities(std::span<const std::uint8_t> reply) {
    const DensityReply split = SplitReply(reply, kDensityDescriptorBytes);
    if (split.descriptors.empty() && !split.remaining.empty()) Fail(kDensitiesSite);
    std::vector<DensityInfo> densities;
    for (const auto& d : split.descriptors) {
        DensityInfo info;
        info.PrimaryDensityCode = d[0];
        info.SecondaryDensityCode = d[1];
        // Only the WriteToMediaOk and Default flags are kept from byte 2.
        info.WriteToMediaOk = (d[2] & 0x80) != 0;
        info.Default = (d[2] & 0x20) != 0;
        info.BitsPerMm = Fields::Get24(d, 5);
        info.MediaWidth = GetBigEndian16(d, 8);
        info.Tracks = GetBigEndian16(d, 10);
        info.Capacity = Fields::Get32(d, 12);
        info.AssigningOrganization = Bytes(d.subspan(16, 8));
        info.DensityName = Bytes(d.subspan(24, 8));
        info.Description = Bytes(d.subspan(32, 20));
        densities.push_back(std::move(info));
    }
    return densities;
}

// Same rule for when a reply is rejected; ToMediaInfo can also throw from its own site for any
// single descriptor.
std::vector<MediaInfo> DecodeMediumTypes(std::span<const std::uint8_t> reply) {
    const DensityReply split = SplitReply(reply, kMediumTypeDescriptorBytes);
    if (split.descriptors.empty() && !split.remaining.empty()) Fail(kMediumTypesSite);
    std::vector<MediaInfo> types;
    for (const auto& d : split.descriptors) types.push_back(ToMediaInfo(d));
    return types;
}

// Media is bit 0 and MediaType bit 1 of byte 1, the bits SetMedia and
// ReportMediumTypeSupportCommand write; bytes 7-8 are the allocation length.
std::string DumpReportDensityCdb(std::span<const std::uint8_t> cdb) {
    using namespace Dump;
    std::string text = "Operation: REPORT_DENSITY_SUPPORT\n";
    text += HexLine("OperationCode: ", ByteAt(cdb, 0));
    text += HexLine("Media: ", ByteAt(cdb, 1) & 0x01);
    text += HexLine("MediaType: ", (ByteAt(cdb, 1) >> 1) & 0x01);
    text += HexLine("Reserved1: ", ByteAt(cdb, 1) >> 2);
    text += BracketLine("Reserved2[5]: [", Slice(cdb, 2, 5));
    text += BracketLine("AllocationLength[2]: [", Slice(cdb, 7, 2));
    text += HexLine("Control: ", ByteAt(cdb, 9));
    return text;
}

// Unlike the decoders this never throws: bytes that cannot be split into descriptors appear in the
// closing RemainData line, which is written even when empty.
std::string DumpDensityReply(std::span<const std::uint8_t> reply, bool mediumTypes) {
    const DensityReply split =
        SplitReply(reply, mediumTypes ? kMediumTypeDescriptorBytes : kDensityDescriptorBytes);
    std::string text;
    if (split.hasHeader) {
        text += "DENSITY_SUPPORT_HEADER\n{\n";
        text += Dump::Line("  AvailableDensitySupportLength:", std::to_string(GetBigEndian16(reply, 0)));
        text += Dump::Line("  Reserved:", DumpBytes(reply.subspan(2, 2), " "));
        text += "}\n";
    }
    for (const auto& d : split.descriptors) text += mediumTypes ? DumpMediumTypeDescriptor(d) : DumpDensityDescriptor(d);
    text += "RemainData " + std::to_string(split.remaining.size()) + "bytes: [" + DumpBytes(split.remaining, " ") +
            "]\n";
    return text;
}

// The density creator's constructor raises a too-small length to the header size; the medium-type
// creator keeps the length as given.
std::unique_ptr<Commands::ReportDencitySupport> Creators::NewReportDencitySupportCommand(
    std::uint16_t allocationLength) {
    return std::make_unique<ReportDencitySupportCommand>(allocationLength);
}
std::unique_ptr<Commands::ReportMediumTypeSupport> Creators::NewReportMediumTypeSupportCommand(
    std::uint16_t allocationLength) {
    return std::make_unique<ReportMediumTypeSupportCommand>(allocationLength);
}

}  // namespace Scsi
