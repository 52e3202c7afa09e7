// The drive's mode parameters: what MODE SENSE reports in the header, the
// block descriptor and the tape pages, and MODE SELECT(6)/(10) changing them.
#include "ssc_handlers.h"

#include <algorithm>

#include "emulated_bytes.h"
#include "ssc_density_tables.h"
#include "ssc_state.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpModeSelect6 = 0x15;
constexpr std::uint8_t kOpModeSelect10 = 0x55;
constexpr std::uint8_t kPageDataCompression = 0x0F;
constexpr std::uint8_t kPageDeviceConfiguration = 0x10;
// Counts the bytes after the two-byte page header, so 14 + 2 gives the 16-byte pages built below
// and the stride ParseParameters uses for each page.
constexpr std::uint8_t kPageLength = 0x0E;  // both pages: 16 bytes in all
constexpr std::uint8_t kDensityUnchanged = 0x7F;
constexpr std::uint32_t kCompressionAlgorithm = 0x01;

// Medium type and density are reported only when a cartridge is both present and threaded;
// otherwise both are 0. The write-protect bit follows any cartridge in the slot, even an
// unthreaded one. Buffered mode fills bits 4-6, and the block length comes from SscState, where 0
// means variable.
ModeHeader DriveModeHeader(const EmulatedDevice& device) {
    const SscState& ssc = DriveState(device);
    const MediumSlot& slot = device.State().medium;
    ModeHeader header;
    const bool mounted = slot.cartridge && slot.threaded;
    header.mediumType = mounted ? MountedDensity(*slot.cartridge).mediumType : 0;
    header.deviceSpecific = static_cast<std::uint8_t>((slot.cartridge && slot.cartridge->writeProtected ? 0x80 : 0) |
                                                      (ssc.bufferedMode & 0x07) << 4);
    header.block = ModeHeader::BlockDescriptor{mounted ? ssc.densityCode : std::uint8_t{0}, 0, ssc.blockLength};
    return header;
}

std::vector<std::uint8_t> DataCompressionPage(const EmulatedDevice& device, PageControl control) {
    std::vector<std::uint8_t> page(16, 0);
    page[0] = kPageDataCompression;
    page[1] = kPageLength;
    // The changeable mask shows only DCE, which is the one bit of this page that ParseParameters
    // reads.
    if (control == PageControl::Changeable) {
        page[2] = 0x80;  // DCE
        return page;
    }
    // Every control other than Current reports compression on, which matches SscState's initial
    // value.
    const bool compression = control == PageControl::Current ? DriveState(device).compression : true;
    page[2] = static_cast<std::uint8_t>((compression ? 0x80 : 0) | 0x40);  // DCE, DCC
    page[3] = 0x80;                                                        // DDE
    PutBigEndian(page, 4, 4, kCompressionAlgorithm);
    PutBigEndian(page, 8, 4, kCompressionAlgorithm);
    return page;
}

// Past its header, the page is all zeros under every page control. MODE SELECT accepts it, but no
// setting changes.
std::vector<std::uint8_t> DeviceConfigurationPage(const EmulatedDevice&, PageControl) {
    std::vector<std::uint8_t> page(16, 0);
    page[0] = kPageDeviceConfiguration;
    page[1] = kPageLength;
    return page;
}

// What a MODE SELECT parameter list asks for, checked before anything changes.
struct Selection {
    std::optional<std::uint8_t> bufferedMode;
    std::optional<std::uint8_t> densityCode;
    std::optional<std::uint32_t> blockLength;
    std::optional<bool> compression;
};

// Validates the whole list and throws before ModeSelect assigns anything, so a rejected list
// leaves the drive's settings as they were. An empty list yields an empty Selection. The header is
// 4 bytes for MODE SELECT(6) and 8 bytes for (10).
Selection ParseParameters(std::span<const std::uint8_t> list, bool ten, std::uint32_t maximumBlockLength) {
    Selection selection;
    const std::size_t headerLength = ten ? 8 : 4;
    if (list.empty()) return selection;
    if (list.size() < headerLength) ThrowInvalidFieldInParameterList(0);
    const std::size_t deviceSpecificAt = ten ? 3 : 2;
    // Taken from every non-empty list, so a list that carries only pages still sets buffered mode
    // from bits 4-6 of its header.
    selection.bufferedMode = (list[deviceSpecificAt] >> 4) & 0x07;
    const auto descriptorLength = static_cast<std::size_t>(ten ? GetBigEndian(list, 6, 2) : list[3]);
    // Only one 8-byte block descriptor or none is accepted.
    if (descriptorLength != 0 && descriptorLength != 8) ThrowInvalidFieldInParameterList(ten ? 7 : 3);
    std::size_t at = headerLength;
    if (descriptorLength == 8) {
        if (list.size() < at + 8) ThrowInvalidFieldInParameterList(static_cast<std::uint16_t>(at));
        const std::uint8_t density = list[at];
        // 0 and kDensityUnchanged pass even though they are not in the table. 0 is resolved later
        // in ModeSelect, and kDensityUnchanged leaves densityCode empty.
        if (density != 0 && density != kDensityUnchanged && !IsDriveDensity(density))
            ThrowInvalidFieldInParameterList(static_cast<std::uint16_t>(at));
        if (density != kDensityUnchanged) selection.densityCode = density;
        // A 3-byte field at descriptor offset 5. 0 selects variable-block mode; any other value
        // must lie in [kMinimumBlockLength, maximumBlockLength], so with the default maximum
        // 0x200000 the value 0x200001 is rejected.
        const auto blockLength = static_cast<std::uint32_t>(GetBigEndian(list, at + 5, 3));
        if (blockLength != 0 && (blockLength < kMinimumBlockLength || blockLength > maximumBlockLength))
            ThrowInvalidFieldInParameterList(static_cast<std::uint16_t>(at + 5));
        selection.blockLength = blockLength;
        at += 8;
    }
    while (at < list.size()) {
        // Masking with 0x3F ignores bits 6 and 7 for the code. Bit 6 is then rejected explicitly
        // below, while bit 7 is left unchecked.
        const std::uint8_t code = list[at] & 0x3F;
        const bool known = code == kPageDataCompression || code == kPageDeviceConfiguration;
        // A page must have a known code, bit 6 clear, a length byte of exactly kPageLength, and
        // all of its bytes inside the list. The error points at the page's first byte.
        if (!known || (list[at] & 0x40) || at + 2 > list.size() || list[at + 1] != kPageLength ||
            at + 2 + kPageLength > list.size())
            ThrowInvalidFieldInParameterList(static_cast<std::uint16_t>(at));
        if (code == kPageDataCompression) selection.compression = (list[at + 2] & 0x80) != 0;
        // A MODE SELECT(6) list of 4 + 8 + 16 = 28 bytes therefore holds a header, one descriptor
        // and one page.
        at += 2 + kPageLength;
    }
    return selection;
}

void ModeSelect(CommandContext& context, bool ten) {
    const auto cdb = context.cdb;
    if (cdb[1] & 0x01) ThrowInvalidFieldInCdb(1, 0);  // saved pages: none
    const auto listLength = static_cast<std::size_t>(ten ? GetBigEndian(cdb, 7, 2) : cdb[4]);
    // Uses the shorter of the CDB's list length and the data actually sent, so parsing never reads
    // past the data-out buffer.
    const auto list = context.dataOut.first(std::min(listLength, context.dataOut.size()));
    SscState& ssc = DriveState(context.device);
    const Selection selection = ParseParameters(list, ten, ssc.maximumBlockLength);
    // Settings change only here, after ParseParameters has accepted the entire list.
    if (selection.bufferedMode) ssc.bufferedMode = *selection.bufferedMode;
    if (selection.blockLength) ssc.blockLength = *selection.blockLength;
    if (selection.compression) ssc.compression = *selection.compression;
    if (selection.densityCode) {
        // With density 0 and no cartridge, the code becomes 0. With a cartridge, MountedDensity
        // supplies its code, or the table's last entry when the cartridge names none.
        const MediumSlot& slot = context.state.medium;
        // Density 0 asks for the medium's own (or the drive's default).
        ssc.densityCode = *selection.densityCode != 0 ? *selection.densityCode
                          : slot.cartridge                ? MountedDensity(*slot.cartridge).primaryCode
                                                          : std::uint8_t{0};
    }
}

}  // namespace

// The header callback and both pages serve MODE SENSE as well as the two MODE SELECT handlers
// below. In each CDB usage, only bit 0 of byte 1 and the list-length bytes are marked as used.
void RegisterSscModeParameters(EmulatedDevice& device) {
    device.SetModeHeader(DriveModeHeader);
    device.AddModePage({kPageDataCompression, 0, DataCompressionPage});
    device.AddModePage({kPageDeviceConfiguration, 0, DeviceConfigurationPage});
    device.Register(kOpModeSelect6, TapeCommand(6, 10, 60, {kOpModeSelect6, 0x01, 0, 0, 0xFF, 0}),
                    [](CommandContext& context) { ModeSelect(context, false); });
    device.Register(kOpModeSelect10, TapeCommand(10, 10, 60, {kOpModeSelect10, 0x01, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}),
                    [](CommandContext& context) { ModeSelect(context, true); });
}

}  // namespace Emulator
