// Commands every emulated device answers (SCSI Primary Commands).
#include <algorithm>

#include "emulated_handlers.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kPageSupportedPages = 0x00;
constexpr std::uint8_t kPageUnitSerialNumber = 0x80;
constexpr std::size_t kStandardInquiryLength = 96;

void PutPadded(std::vector<std::uint8_t>& reply, std::size_t offset, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i)
        reply[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

std::vector<std::uint8_t> StandardInquiryData(const EmulatedDevice& device) {
    const DeviceIdentity& identity = device.Identity();
    std::vector<std::uint8_t> reply(kStandardInquiryLength, 0);
    reply[0] = PeripheralDeviceType(identity.kind);
    reply[1] = identity.kind == DeviceKind::Disk ? 0x00 : 0x80;  // removable medium
    reply[2] = 0x06;                                             // SPC-4
    reply[3] = 0x12;                                             // HiSup, response data format 2
    reply[4] = static_cast<std::uint8_t>(kStandardInquiryLength - 5);
    PutPadded(reply, 8, 8, identity.vendor);
    PutPadded(reply, 16, 16, identity.product);
    PutPadded(reply, 32, 4, identity.revision);
    return reply;
}

std::vector<std::uint8_t> VitalProductDataPage(const EmulatedDevice& device, std::uint8_t page) {
    const std::uint8_t type = PeripheralDeviceType(device.Identity().kind);
    if (page == kPageSupportedPages)
        return {type, kPageSupportedPages, 0, 2, kPageSupportedPages, kPageUnitSerialNumber};
    if (page == kPageUnitSerialNumber) {
        const std::string& serial = device.Identity().serial;
        const std::size_t length = std::min<std::size_t>(serial.size(), 251);
        std::vector<std::uint8_t> reply{type, kPageUnitSerialNumber, 0, static_cast<std::uint8_t>(length)};
        reply.insert(reply.end(), serial.begin(), serial.begin() + static_cast<std::ptrdiff_t>(length));
        return reply;
    }
    ThrowInvalidFieldInCdb(2);
}

void Inquiry(CommandContext& context) {
    const auto cdb = context.cdb;
    if (cdb.size() < 6) ThrowInvalidFieldInCdb(0);
    const bool evpd = cdb[1] & 0x01;
    if (cdb[1] & 0x02) ThrowInvalidFieldInCdb(1, 1);  // CmdDt is obsolete
    const std::uint8_t page = cdb[2];
    if (!evpd && page != 0) ThrowInvalidFieldInCdb(2);
    const std::size_t allocationLength = static_cast<std::size_t>(cdb[3]) << 8 | cdb[4];
    context.reply = evpd ? VitalProductDataPage(context.device, page) : StandardInquiryData(context.device);
    if (context.reply.size() > allocationLength) context.reply.resize(allocationLength);
}

void TestUnitReady(CommandContext& context) {
    if (context.device.Identity().kind == DeviceKind::TapeDrive && !context.state.mediumLoaded) ThrowMediumNotPresent();
}

}  // namespace

std::uint8_t PeripheralDeviceType(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::TapeDrive: return 0x01;
        case DeviceKind::MediumChanger: return 0x08;
        case DeviceKind::Disk: return 0x00;
    }
    return 0x1F;
}

void RegisterSpcHandlers(EmulatedDevice& device) {
    device.Register(kOpTestUnitReady, TestUnitReady);
    device.Register(kOpInquiry, Inquiry);
}

}  // namespace Emulator
