// Commands every emulated device answers (SCSI Primary Commands): INQUIRY,
// TEST UNIT READY, REQUEST SENSE and REPORT LUNS here; MODE SENSE, REPORT
// SUPPORTED OPERATION CODES and READ ATTRIBUTE in files of their own.
#include <algorithm>

#include "emulated_bytes.h"
#include "emulated_handlers.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpRequestSense = 0x03;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpPreventAllowMediumRemoval = 0x1E;
constexpr std::uint8_t kOpReportLuns = 0xA0;
constexpr std::uint8_t kPageSupportedPages = 0x00;
constexpr std::uint8_t kPageUnitSerialNumber = 0x80;
constexpr std::uint8_t kPageDeviceIdentification = 0x83;
constexpr std::size_t kStandardInquiryLength = 96;
constexpr std::size_t kFixedSenseLength = 18;

// Copies text left-aligned into a field of exactly width bytes, filling the rest with spaces and
// dropping anything past width. For example, vendor "ACME" in width 8 becomes "ACME" followed by
// four spaces. The caller must already have sized reply to cover offset + width.
void PutPadded(std::vector<std::uint8_t>& reply, std::size_t offset, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i)
        reply[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// Builds the standard INQUIRY data. Bytes 0-4 hold the device type, removable bit, version,
// response format and additional length. Then come the vendor in bytes 8-15, the product in 16-31
// and the revision in 32-35, with everything else zero.
std::vector<std::uint8_t> StandardInquiryData(const EmulatedDevice& device) {
    const DeviceIdentity& identity = device.Identity();
    std::vector<std::uint8_t> reply(kStandardInquiryLength, 0);
    reply[0] = PeripheralDeviceType(identity.kind);
    // Only disks report a fixed medium; tape drives and changers set bit 7.
    reply[1] = identity.kind == DeviceKind::Disk ? 0x00 : 0x80;  // removable medium
    reply[2] = 0x06;                                             // SPC-4
    reply[3] = 0x12;                                             // HiSup, response data format 2
    // The additional length counts the bytes after byte 4: 96 - 5 = 91.
    reply[4] = static_cast<std::uint8_t>(kStandardInquiryLength - 5);
    PutPadded(reply, 8, 8, identity.vendor);
    PutPadded(reply, 16, 16, identity.product);
    PutPadded(reply, 32, 4, identity.revision);
    return reply;
}

// The four-byte VPD header is device type, page code and a two-byte page length left at zero for
// SetPageLength to fill.
std::vector<std::uint8_t> PageHeader(const EmulatedDevice& device, std::uint8_t page) {
    return {PeripheralDeviceType(device.Identity().kind), page, 0, 0};
}

// This must run after the whole page body is appended, since it counts every byte past the
// four-byte header.
void SetPageLength(std::vector<std::uint8_t>& page) {
    PutBigEndian(page, 2, 2, page.size() - 4);
}

// An unknown page code ends the command with INVALID FIELD IN CDB pointing at byte 2, before any
// length is set.
std::vector<std::uint8_t> VitalProductDataPage(const EmulatedDevice& device, std::uint8_t code) {
    std::vector<std::uint8_t> page = PageHeader(device, code);
    if (code == kPageSupportedPages) {
        // Page 00h lists exactly these three codes, so a new page needs both an entry here and a
        // branch below.
        page.insert(page.end(), {kPageSupportedPages, kPageUnitSerialNumber, kPageDeviceIdentification});
    } else if (code == kPageUnitSerialNumber) {
        const std::string& serial = device.Identity().serial;
        // The serial is cut to 251 bytes, which keeps the whole page, header included, within 255
        // bytes.
        page.insert(page.end(), serial.begin(), serial.begin() + std::min<std::ptrdiff_t>(serial.size(), 251));
    } else if (code == kPageDeviceIdentification) {
        // The T10 vendor ID designator is always present; the NAA designator follows only when the
        // identity carries an NAA value.
        const auto vendorId = T10VendorIdDesignator(device.Identity());
        page.insert(page.end(), vendorId.begin(), vendorId.end());
        if (device.Identity().naa) {
            // Binary code set, NAA designator, associated with the logical unit.
            const std::uint8_t header[4] = {0x01, 0x03, 0x00, 0x08};
            page.insert(page.end(), header, header + 4);
            // The eight NAA bytes go big-endian into room reserved after the descriptor header,
            // whose length byte 08h matches them.
            const std::size_t at = page.size();
            page.resize(at + 8);
            PutBigEndian(page, at, 8, *device.Identity().naa);
        }
    } else {
        ThrowInvalidFieldInCdb(2);
    }
    SetPageLength(page);
    return page;
}

// CDB byte 1 bit 0 (EVPD) chooses a VPD page, and bit 1 (CmdDt) is refused. Without EVPD the page
// code in byte 2 must be zero.
void Inquiry(CommandContext& context) {
    const auto cdb = context.cdb;
    const bool evpd = cdb[1] & 0x01;
    if (cdb[1] & 0x02) ThrowInvalidFieldInCdb(1, 1);  // CmdDt is obsolete
    const std::uint8_t page = cdb[2];
    if (!evpd && page != 0) ThrowInvalidFieldInCdb(2);
    context.reply = evpd ? VitalProductDataPage(context.device, page) : StandardInquiryData(context.device);
}

// The command returns no data; its outcome is whatever RequireReady decides for the current state.
void TestUnitReady(CommandContext& context) { context.RequireReady(); }

// The sense a REQUEST SENSE reports: a pending unit attention (which it
// clears), else the pollable state: an operation in progress with its
// progress, a unit that is becoming ready; else nothing.
SenseError CurrentSense(CommandContext& context) {
    // The order of checks decides what a host sees. A queued unit attention wins and is consumed,
    // then a running operation, then the becoming-ready window.
    UnitState& state = context.state;
    if (!state.unitAttentions.empty()) {
        const SenseCode attention = state.unitAttentions.front();
        state.unitAttentions.pop_front();
        return SenseError(attention);
    }
    if (state.operation) {
        // A running operation reports its polled sense when it has one, otherwise its notReady
        // code, with the device's progress attached.
        SenseError busy(state.operation->polled.value_or(state.operation->notReady));
        busy.progress = context.device.Progress();
        return busy;
    }
    // The unit reports becoming ready until NowMs reaches becomingReadyUntilMs.
    if (context.NowMs() < state.becomingReadyUntilMs) return SenseError(kBecomingReady);
    return SenseError(kNoSense);
}

void RequestSense(CommandContext& context) {
    // CDB byte 1 bit 0 (DESC) selects descriptor-format sense; otherwise the sense is fixed
    // format.
    const bool descriptorFormat = context.cdb[1] & 0x01;
    context.reply =
        BuildSenseBytes(CurrentSense(context), descriptorFormat ? SenseFormat::Descriptor : SenseFormat::Fixed);
    // Only fixed-format sense is padded, to the 18-byte fixed length; descriptor-format sense
    // keeps whatever length BuildSenseBytes gave it.
    if (!descriptorFormat && context.reply.size() < kFixedSenseLength) context.reply.resize(kFixedSenseLength);
}

// Locks the drive's cartridge in (or the library's import/export element):
// a robot or operator can then not take it out.
void PreventAllowMediumRemoval(CommandContext& context) {
    // Only bits 0-1 of byte 4 are read. Values 2 and 3 are refused, pointing at byte 4 bit 1; 1
    // prevents removal and 0 allows it.
    const std::uint8_t prevent = context.cdb[4] & 0x03;
    if (prevent > 1) ThrowInvalidFieldInCdb(4, 1);
    context.state.preventRemoval = prevent == 1;
}

void ReportLuns(CommandContext& context) {
    const std::uint8_t selectReport = context.cdb[2];
    // SELECT REPORT values 00h-02h are accepted alike and all get the same reply.
    if (selectReport > 0x02) ThrowInvalidFieldInCdb(2);
    // One logical unit, LUN 0: an eight-byte list after the header.
    context.reply.assign(16, 0);
    context.reply[3] = 8;
}

}  // namespace

std::uint8_t PeripheralDeviceType(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::TapeDrive: return 0x01;
        case DeviceKind::MediumChanger: return 0x08;
        case DeviceKind::Disk: return 0x00;
    }
    // This is reached only for a DeviceKind value outside the three cases above.
    return 0x1F;
}

// The designator has a four-byte header, then vendor (8 bytes), product (16 bytes) and the serial.
// Its body is capped at 255 bytes so that its length fits byte 3. For example, a 10-byte serial
// gives 24 + 10 = 34 in byte 3.
std::vector<std::uint8_t> T10VendorIdDesignator(const DeviceIdentity& identity) {
    // ASCII code set, T10 vendor ID based, associated with the logical unit.
    std::vector<std::uint8_t> designator{0x02, 0x01, 0x00, 0x00};
    designator.resize(4 + 24);
    PutPadded(designator, 4, 8, identity.vendor);
    PutPadded(designator, 12, 16, identity.product);
    designator.insert(designator.end(), identity.serial.begin(), identity.serial.end());
    designator.resize(std::min<std::size_t>(designator.size(), 4 + 255));
    designator[3] = static_cast<std::uint8_t>(designator.size() - 4);
    return designator;
}

// Each call pairs an opcode with its CommandSpec and handler. allocationOffset and allocationWidth
// mark the CDB's allocation length field. cdbUsage is the per-byte bit mask that REPORT SUPPORTED
// OPERATION CODES returns, with the last byte replaced by the NACA bit.
void RegisterSpcHandlers(EmulatedDevice& device) {
    device.Register(kOpTestUnitReady,
                    {.cdbLength = 6,
                     .nominalTimeoutS = 10,
                     .recommendedTimeoutS = 60,
                     .cdbUsage = {kOpTestUnitReady, 0, 0, 0, 0, 0}},
                    TestUnitReady);
    device.Register(kOpRequestSense,
                    {.cdbLength = 6,
                     .allocationOffset = 4,
                     .allocationWidth = 1,
                     .whileBusy = true,
                     .cdbUsage = {kOpRequestSense, 0x01, 0, 0, 0xFF, 0}},
                    RequestSense);
    device.Register(kOpInquiry,
                    {.cdbLength = 6,
                     .allocationOffset = 3,
                     .allocationWidth = 2,
                     .whileBusy = true,
                     .cdbUsage = {kOpInquiry, 0x01, 0xFF, 0xFF, 0xFF, 0}},
                    Inquiry);
    device.Register(kOpReportLuns,
                    {.cdbLength = 12,
                     .allocationOffset = 6,
                     .allocationWidth = 4,
                     .whileBusy = true,
                     .cdbUsage = {kOpReportLuns, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
                    ReportLuns);
    device.Register(kOpPreventAllowMediumRemoval,
                    {.cdbLength = 6,
                     .nominalTimeoutS = 10,
                     .recommendedTimeoutS = 60,
                     .cdbUsage = {kOpPreventAllowMediumRemoval, 0, 0, 0, 0x03, 0}},
                    PreventAllowMediumRemoval);
    // The remaining primary commands register last; RegisterReadAttribute adds READ ATTRIBUTE only
    // for tape drives.
    RegisterModeSense(device);
    RegisterReportSupportedOperationCodes(device);
    RegisterReadAttribute(device);
}

}  // namespace Emulator
