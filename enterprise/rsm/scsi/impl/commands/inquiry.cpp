// INQUIRY: standard inquiry data and the unit serial number page.
#include "enterprise/rsm/scsi/include/inquiry.h"

#include <algorithm>

#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/include/byte_order.h"
#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi {
namespace {

constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kPageUnitSerialNumber = 0x80;
constexpr std::size_t kSerialNumberOffset = 4;

// Yields 0 or 1: the byte at index is shifted right by bit and masked to its lowest bit.
std::uint8_t Bit(std::span<const std::uint8_t> reply, std::size_t index, int bit) {
    return (ByteAt(reply, index) >> bit) & 0x01;
}

// The field's bytes up to the first zero byte inside it; bytes the reply does
// not hold end the field too.
std::string CutText(std::span<const std::uint8_t> reply, std::size_t offset, std::size_t width) {
    std::string text;
    // Stops at whichever comes first: the field width, the end of the reply, or a zero byte. A
    // vendor field of "ABC" followed by zero padding gives "ABC".
    for (std::size_t i = offset; i < offset + width && i < reply.size() && reply[i] != 0; ++i)
        text += static_cast<char>(reply[i]);
    return text;
}

// All bytes of the field, zero bytes included.
std::string RawText(std::span<const std::uint8_t> reply, std::size_t offset, std::size_t width) {
    std::string text;
    // No zero or size check is made here, so every byte, zero bytes included, becomes a character;
    // the dumps use this to show padding.
    for (std::size_t i = offset; i < offset + width; ++i) text += static_cast<char>(ByteAt(reply, i));
    return text;
}

// The serial number: from byte 4, at most the page length, never past the
// bytes held, cut at the first zero byte.
std::string SerialNumberText(std::span<const std::uint8_t> reply) {
    // A reply of four bytes or fewer has no serial bytes, and returning early also keeps
    // reply.size() - 4 from wrapping.
    if (reply.size() <= kSerialNumberOffset) return std::string();
    // The page length (byte 3) is capped by the bytes actually held; for example, a page length of
    // 20 in a 16-byte reply gives 12.
    const std::size_t length = std::min<std::size_t>(ByteAt(reply, 3), reply.size() - kSerialNumberOffset);
    return CutText(reply, kSerialNumberOffset, length);
}

// Standard data end after their additional length (byte 4) plus the five
// header bytes; a device may transfer more, and those bytes are not data.
std::span<const std::uint8_t> StandardDataBytes(std::span<const std::uint8_t> reply) {
    constexpr std::size_t kHeaderBytes = 5;
    // With fewer than five bytes there is no additional length byte, so the reply is used as it
    // is.
    if (reply.size() < kHeaderBytes) return reply;
    // For example, an additional length of 31 keeps 36 bytes; a 96-byte transfer is cut to 36, so
    // text fields cannot pick up trailing bytes.
    return reply.first(std::min<std::size_t>(reply.size(), kHeaderBytes + reply[4]));
}

std::string Line(const char* label, const std::string& value) { return std::string(label) + value + "\n"; }

std::string QualifierText(std::uint8_t qualifier) {
    static constexpr const char* kBinary[] = {"0b000", "0b001", "0b010", "0b011"};
    // The qualifier comes from byte >> 5, so it ranges from 0 to 7; 0 to 3 are shown as binary and
    // 4 to 7 fall back to hex.
    return qualifier < 4 ? kBinary[qualifier] : HexByteText(qualifier);
}

class CDB6Inquiry3Command final : public InputCommand<Commands::Inquiry, CDB6INQUIRY3, INQUIRYDATA> {
public:
    CDB6Inquiry3Command() : InputCommand(INQUIRYDATA::kSize) {
        SetCdbByte(0, kOpInquiry);
        // The allocation length is the INQUIRYDATA size cast to one byte, matching the data buffer
        // size passed to InputCommand.
        SetCdbByte(4, static_cast<std::uint8_t>(INQUIRYDATA::kSize));
    }
    InquiryData GetInquiryData() const override { return DecodeInquiryData(ReplyBytes(GetDataBuffer())); }
    std::string DumpCdb() const override { return DumpInquiryCdb(BytesInUse(Cdb())); }
    std::string DumpData() const override { return DumpInquiryData(ReplyBytes(GetDataBuffer())); }
};

class InquiryUnitSerialNumberCommand final
    : public InputCommand<Commands::InquiryUnitSerialNumber, CDB6INQUIRY3, VPD_SERIAL_NUMBER_PAGE> {
public:
    InquiryUnitSerialNumberCommand() : InputCommand(VPD_SERIAL_NUMBER_PAGE::kSize) {
        SetCdbByte(0, kOpInquiry);
        // Setting the EVPD bit together with page code 0x80 in byte 2 asks for the unit serial
        // number page instead of standard data.
        SetCdbByte(1, 0x01);  // EVPD
        SetCdbByte(2, kPageUnitSerialNumber);
        SetCdbByte(4, static_cast<std::uint8_t>(VPD_SERIAL_NUMBER_PAGE::kSize));
    }
    UnitSerialNumber GetSerialNumber() const override { return DecodeUnitSerialNumber(ReplyBytes(GetDataBuffer())); }
    std::string DumpCdb() const override { return DumpInquiryCdb(BytesInUse(Cdb())); }
    std::string DumpData() const override { return DumpUnitSerialNumberPage(ReplyBytes(GetDataBuffer())); }
};

}  // namespace

InquiryData DecodeInquiryData(std::span<const std::uint8_t> received) {
    InquiryData data;
    // An empty reply yields a default-constructed InquiryData.
    if (received.empty()) return data;
    // The decoded fields come from the reply cut to its stated length, while the dump below reads
    // the full received bytes.
    const std::span<const std::uint8_t> reply = StandardDataBytes(received);
    data.DeviceType = ByteAt(reply, 0) & 0x1F;
    data.DeviceTypeQualifier = ByteAt(reply, 0) >> 5;
    data.DeviceTypeModifier = ByteAt(reply, 1) & 0x7F;
    data.IsRemovableMedia = Bit(reply, 1, 7);
    data.AnsiVersion = ByteAt(reply, 2) & 0x07;
    data.EcmaVersion = (ByteAt(reply, 2) >> 3) & 0x07;
    // Byte 2 holds three versions: ANSI in bits 0 to 2, ECMA in bits 3 to 5 and ISO in bits 6 and
    // 7.
    data.IsoVersion = ByteAt(reply, 2) >> 6;
    data.ResponseDataFormat = ByteAt(reply, 3) & 0x0F;
    data.HiSupport = Bit(reply, 3, 4);
    data.NormACA = Bit(reply, 3, 5);
    data.TerminateTask = Bit(reply, 3, 6);
    data.AERC = Bit(reply, 3, 7);
    data.Addr16 = Bit(reply, 6, 0);
    data.Addr32 = Bit(reply, 6, 1);
    data.AckReqQ = Bit(reply, 6, 2);
    data.MediumChanger = Bit(reply, 6, 3);
    data.MultiPort = Bit(reply, 6, 4);
    data.EnclosureServices = Bit(reply, 6, 6);
    data.SoftReset = Bit(reply, 7, 0);
    data.CommandQueue = Bit(reply, 7, 1);
    data.TransferDisable = Bit(reply, 7, 2);
    data.LinkedCommands = Bit(reply, 7, 3);
    data.Synchronous = Bit(reply, 7, 4);
    data.Wide16Bit = Bit(reply, 7, 5);
    data.Wide32Bit = Bit(reply, 7, 6);
    data.RelativeAddressing = Bit(reply, 7, 7);
    data.VendorId = CutText(reply, 8, 8);
    data.ProductId = CutText(reply, 16, 16);
    data.ProductRevisionLevel = CutText(reply, 32, 4);
    // Each standard is a big-endian 16-bit word starting at byte 58 and stepping two bytes; for
    // example, entry 2 reads bytes 62 and 63.
    for (std::size_t i = 0; i < data.Standards.size(); ++i) data.Standards[i] = GetBigEndian16(reply, 58 + 2 * i);
    return data;
}

UnitSerialNumber DecodeUnitSerialNumber(std::span<const std::uint8_t> reply) {
    UnitSerialNumber serial;
    // An empty reply yields a default-constructed UnitSerialNumber, and SerialNumberText guards
    // short replies.
    if (reply.empty()) return serial;
    serial.DeviceType = ByteAt(reply, 0) & 0x1F;
    serial.DeviceTypeQualifier = ByteAt(reply, 0) >> 5;
    serial.DeviceSerialNumber = SerialNumberText(reply);
    return serial;
}

std::string DumpInquiryCdb(std::span<const std::uint8_t> cdb) {
    std::string text = "Operation: CDB6INQUIRY3\n";
    text += Line("OperationCode: ", HexByteText(ByteAt(cdb, 0)));
    text += Line("EnableVitalProductData: ", HexByteText(ByteAt(cdb, 1) & 0x01));
    text += Line("CommandSupportData: ", HexByteText((ByteAt(cdb, 1) >> 1) & 0x01));
    text += Line("Reserved1: ", HexByteText(ByteAt(cdb, 1) >> 2));
    text += Line("PageCode: ", HexByteText(ByteAt(cdb, 2)));
    text += Line("Reserved2: ", HexByteText(ByteAt(cdb, 3)));
    text += Line("AllocationLength: ", HexByteText(ByteAt(cdb, 4)));
    text += Line("Control: ", HexByteText(ByteAt(cdb, 5)));
    return text;
}

std::string DumpInquiryData(std::span<const std::uint8_t> reply) {
    const auto bit = [&](const char* label, std::size_t index, int position) {
        return Line(label, HexByteText(Bit(reply, index, position)));
    };
    std::string text = Line("DeviceType = ", GetDeviceTypeName(ByteAt(reply, 0) & 0x1F));
    text += Line("DeviceTypeQualifier = ", QualifierText(ByteAt(reply, 0) >> 5));
    text += Line("DeviceTypeModifier = ", HexByteText(ByteAt(reply, 1) & 0x7F));
    text += bit("IsRemovableMedia = ", 1, 7);
    // Unlike the decoder, the dump prints byte 2 whole instead of splitting it into the three
    // version fields.
    text += Line("Version = ", HexByteText(ByteAt(reply, 2)));
    text += Line("ResponseDataFormat = ", HexByteText(ByteAt(reply, 3) & 0x0F));
    text += bit("HiSupport = ", 3, 4);
    text += bit("NormACA = ", 3, 5);
    text += bit("TerminateTask = ", 3, 6);
    text += bit("AERC = ", 3, 7);
    text += Line("AdditionalLength = ", HexByteText(ByteAt(reply, 4)));
    static constexpr const char* kByte6Labels[] = {
        "Addr16 = ", "Addr32 = ", "AckReqQ = ", "MediumChanger = ", "MultiPort = "};
    // Bits 0 to 4 of byte 6 are labelled from the table; bit 5 is skipped and bit 6 is printed
    // separately.
    for (int i = 0; i < 5; ++i) text += bit(kByte6Labels[i], 6, i);
    text += bit("EnclosureServices = ", 6, 6);
    static constexpr const char* kByte7Labels[] = {
        "SoftReset = ",   "CommandQueue = ", "TransferDisable = ", "LinkedCommands = ",
        "Synchronous = ", "Wide16Bit = ",    "Wide32Bit = ",       "RelativeAddressing = "};
    for (int i = 0; i < 8; ++i) text += bit(kByte7Labels[i], 7, i);
    // RawText shows the fields with their padding and zero bytes, where the decoder cuts them at
    // the first zero.
    text += "VendorId = '" + RawText(reply, 8, 8) + "'\n";
    text += "ProductId = '" + RawText(reply, 16, 16) + "'\n";
    text += "ProductRevisionLevel = '" + RawText(reply, 32, 4) + "'\n";
    // Bytes 36 to 47 are only dumped; the decoder does not read them.
    text += "VendorSpecific = '" + RawText(reply, 36, 12) + "'\n";
    // Eight standards are printed, numbered from 1, using the same offsets from byte 58 as the
    // decoder.
    for (int i = 0; i < 8; ++i) {
        const std::string label = "Standard" + std::to_string(i + 1) + " = ";
        text += Line(label.c_str(), HexWordText(GetBigEndian16(reply, 58 + 2 * i)));
    }
    return text;
}

std::string DumpUnitSerialNumberPage(std::span<const std::uint8_t> reply) {
    const std::uint8_t pageLength = ByteAt(reply, 3);
    std::string text = Line("DeviceType: ", HexByteText(ByteAt(reply, 0) & 0x1F));
    text += Line("DeviceTypeQualifier: ", HexByteText(ByteAt(reply, 0) >> 5));
    text += Line("PageCode: ", HexByteText(ByteAt(reply, 1)));
    text += Line("Reserved: ", HexByteText(ByteAt(reply, 2)));
    // The page length appears twice: as hex and then in decimal inside parentheses.
    text += Line("PageLength: ", HexByteText(pageLength) + "(" + std::to_string(pageLength) + ")");
    text += Line("DeviceSerialNumber: ", "\"" + SerialNumberText(reply) + "\"");
    return text;
}

std::unique_ptr<Commands::Inquiry> Creators::NewInquiryCommand() { return std::make_unique<CDB6Inquiry3Command>(); }

std::unique_ptr<Commands::InquiryUnitSerialNumber> Creators::NewInquiryUnitSerialNumberCommand() {
    return std::make_unique<InquiryUnitSerialNumberCommand>();
}

}  // namespace Scsi
