// INQUIRY replies, the standard data and the unit serial number page, decoded
// from the same bytes. Bytes a reply does not hold read as zero, so a reply
// padded with zeros decodes and dumps the same, except the empty reply, which
// has no device type at all; fields keep their widths; the serial number page
// reads nothing past its page length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "enterprise/rsm/scsi/include/inquiry.h"
#include "fuzz/fuzz_check.h"

namespace {

bool SameInquiry(const Scsi::InquiryData& a, const Scsi::InquiryData& b) {
    return a.DeviceType == b.DeviceType && a.DeviceTypeQualifier == b.DeviceTypeQualifier &&
           a.VendorId == b.VendorId && a.ProductId == b.ProductId &&
           a.ProductRevisionLevel == b.ProductRevisionLevel && a.Standards == b.Standards;
}

bool SameSerial(const Scsi::UnitSerialNumber& a, const Scsi::UnitSerialNumber& b) {
    return a.DeviceType == b.DeviceType && a.DeviceTypeQualifier == b.DeviceTypeQualifier &&
           a.DeviceSerialNumber == b.DeviceSerialNumber;
}

bool HasNoZero(const std::string& text) { return text.find('\0') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 255) return 0;
    // A copy of exactly the reply, so that a read past it is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::span<const std::uint8_t> reply(bytes);
    std::vector<std::uint8_t> padded(bytes);
    padded.resize(256, 0);

    const Scsi::InquiryData inquiry = Scsi::DecodeInquiryData(reply);
    const Scsi::UnitSerialNumber serial = Scsi::DecodeUnitSerialNumber(reply);
    if (size == 0) {
        // Nothing came back: no device type, not the zero bytes of a padded reply.
        FUZZ_CHECK(inquiry.DeviceType == Scsi::kNoDeviceType && serial.DeviceType == Scsi::kNoDeviceType);
        FUZZ_CHECK(inquiry.VendorId.empty() && serial.DeviceSerialNumber.empty());
        (void)Scsi::DumpInquiryData(reply);
        (void)Scsi::DumpUnitSerialNumberPage(reply);
        (void)Scsi::DumpInquiryCdb(reply);
        return 0;
    }
    FUZZ_CHECK(inquiry.DeviceType <= 0x1F && inquiry.DeviceTypeQualifier <= 7);
    FUZZ_CHECK(inquiry.VendorId.size() <= 8 && inquiry.ProductId.size() <= 16 &&
               inquiry.ProductRevisionLevel.size() <= 4);
    FUZZ_CHECK(HasNoZero(inquiry.VendorId) && HasNoZero(inquiry.ProductId) && HasNoZero(inquiry.ProductRevisionLevel));
    FUZZ_CHECK(SameInquiry(inquiry, Scsi::DecodeInquiryData(padded)));
    FUZZ_CHECK(Scsi::DumpInquiryData(reply) == Scsi::DumpInquiryData(padded));
    (void)Scsi::DumpInquiryCdb(reply);

    FUZZ_CHECK(serial.DeviceSerialNumber.size() <= (size > 4 ? std::min<std::size_t>(bytes[3], size - 4) : 0));
    FUZZ_CHECK(HasNoZero(serial.DeviceSerialNumber));
    FUZZ_CHECK(SameSerial(serial, Scsi::DecodeUnitSerialNumber(padded)));
    if (size > 4 && size > 4u + bytes[3]) {
        const auto page = reply.first(4u + bytes[3]);
        FUZZ_CHECK(SameSerial(serial, Scsi::DecodeUnitSerialNumber(page)));
        FUZZ_CHECK(Scsi::DumpUnitSerialNumberPage(reply) == Scsi::DumpUnitSerialNumberPage(page));
    }
    return 0;
}
