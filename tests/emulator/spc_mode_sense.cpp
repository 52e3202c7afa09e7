// MODE SENSE(6) and (10): the parameter header, the block descriptor and the
// mode pages each command set adds to the device.
#include <algorithm>

#include "emulated_bytes.h"
#include "emulated_handlers.h"

namespace Emulator {
namespace {

constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kOpModeSense10 = 0x5A;
constexpr std::uint8_t kAllPages = 0x3F;
// Vendor specific: without a page of that code, the header and block
// descriptor alone, which is how hosts commonly read the block descriptor.
constexpr std::uint8_t kVendorPage = 0x00;
constexpr std::uint8_t kAllSubpages = 0xFF;
constexpr std::size_t kBlockDescriptorLength = 8;
// MODE SENSE(6) counts its data in one byte.
constexpr std::size_t kModeSense6Limit = 256;

std::vector<std::uint8_t> SelectedPages(const EmulatedDevice& device, std::uint8_t page, std::uint8_t subpage,
                                        PageControl control, std::size_t room) {
    std::vector<std::uint8_t> pages;
    bool found = false;
    for (const ModePage& known : device.ModePages()) {
        const bool wanted = page == kAllPages
                                ? subpage == kAllSubpages || known.subpage == 0
                                : known.page == page && (subpage == kAllSubpages || known.subpage == subpage);
        if (!wanted) continue;
        found = true;
        const std::vector<std::uint8_t> bytes = known.bytes(device, control);
        // Whole pages only: a page that does not fit in what the command
        // can report is left out rather than cut.
        if (pages.size() + bytes.size() > room) break;
        pages.insert(pages.end(), bytes.begin(), bytes.end());
    }
    if (!found && page != kAllPages && !(page == kVendorPage && subpage == 0)) {
        const bool pageKnown = std::any_of(device.ModePages().begin(), device.ModePages().end(),
                                           [&](const ModePage& known) { return known.page == page; });
        ThrowInvalidFieldInCdb(pageKnown ? 3 : 2);
    }
    return pages;
}

void ModeSense(CommandContext& context, bool tenByte) {
    const auto cdb = context.cdb;
    const bool disableBlockDescriptors = cdb[1] & 0x08;
    const auto control = static_cast<PageControl>(cdb[2] >> 6);
    const std::uint8_t page = cdb[2] & 0x3F;
    const std::uint8_t subpage = cdb[3];
    if (control == PageControl::Saved) ThrowIllegalRequest(0x39, 0x00);  // saving parameters not supported
    // All pages go with subpage 00h (pages only) or FFh (and their subpages); the rest is reserved.
    if (page == kAllPages && subpage != 0 && subpage != kAllSubpages) ThrowInvalidFieldInCdb(3);

    const ModeHeader header = context.device.CurrentModeHeader();
    const std::size_t headerLength = tenByte ? 8 : 4;
    const bool withBlock = header.block && !disableBlockDescriptors;
    std::vector<std::uint8_t> reply(headerLength + (withBlock ? kBlockDescriptorLength : 0), 0);
    const std::size_t room = tenByte ? 0xFFFF + 2 - reply.size() : kModeSense6Limit - reply.size();
    const std::vector<std::uint8_t> pages = SelectedPages(context.device, page, subpage, control, room);
    reply.insert(reply.end(), pages.begin(), pages.end());

    if (tenByte) {
        PutBigEndian(reply, 0, 2, reply.size() - 2);
        reply[2] = header.mediumType;
        reply[3] = header.deviceSpecific;
        PutBigEndian(reply, 6, 2, withBlock ? kBlockDescriptorLength : 0);
    } else {
        reply[0] = static_cast<std::uint8_t>(reply.size() - 1);
        reply[1] = header.mediumType;
        reply[2] = header.deviceSpecific;
        reply[3] = withBlock ? kBlockDescriptorLength : 0;
    }
    if (withBlock) {
        const std::size_t at = headerLength;
        reply[at] = header.block->densityCode;
        PutBigEndian(reply, at + 1, 3, std::min<std::uint32_t>(header.block->blockCount, 0xFFFFFF));
        PutBigEndian(reply, at + 5, 3, header.block->blockLength);
    }
    context.reply = std::move(reply);
}

}  // namespace

void RegisterModeSense(EmulatedDevice& device) {
    device.Register(kOpModeSense6,
                    {.cdbLength = 6,
                     .allocationOffset = 4,
                     .allocationWidth = 1,
                     .whileBusy = true,
                     .cdbUsage = {kOpModeSense6, 0x08, 0xFF, 0xFF, 0xFF, 0}},
                    [](CommandContext& context) { ModeSense(context, false); });
    device.Register(kOpModeSense10,
                    {.cdbLength = 10,
                     .allocationOffset = 7,
                     .allocationWidth = 2,
                     .whileBusy = true,
                     .cdbUsage = {kOpModeSense10, 0x08, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0}},
                    [](CommandContext& context) { ModeSense(context, true); });
}

}  // namespace Emulator
