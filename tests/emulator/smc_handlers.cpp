// Commands of emulated medium changers (SCSI Media Changer Commands): moving
// cartridges, the element inventory, the import/export door, and the
// changer's mode pages.
#include "smc_handlers.h"

#include "emulated_bytes.h"
#include "emulated_handlers.h"
#include "library.h"

namespace Emulator {
namespace {

// Operation codes the changer registers; 0x1B is the changer's use of START STOP UNIT's code.
constexpr std::uint8_t kOpInitializeElementStatus = 0x07;
constexpr std::uint8_t kOpOpenCloseImportExport = 0x1B;
constexpr std::uint8_t kOpMoveMedium = 0xA5;
constexpr std::uint8_t kOpExchangeMedium = 0xA6;
constexpr std::uint8_t kOpReadElementStatus = 0xB8;
constexpr std::uint8_t kOpInitializeElementStatusWithRange = 0x37;
// Actions in the low five bits of byte 4 of OPEN/CLOSE IMPORT/EXPORT ELEMENT.
constexpr std::uint8_t kActionOpen = 0x00;
constexpr std::uint8_t kActionClose = 0x01;

// Every handler here dereferences GetLibrary() unchecked, so they belong only on a device that has
// a library.
Library& TheLibrary(CommandContext& context) { return *context.device.GetLibrary(); }

// Address 0 names the default transport; any other must be a transport element.
void CheckTransport(Library& library, std::span<const std::uint8_t> cdb) {
    // Transport address from CDB bytes 2-3, big-endian.
    const auto address = static_cast<std::uint16_t>(GetBigEndian(cdb, 2, 2));
    if (address == 0) return;
    const Element* element = library.Find(address);
    if (!element || element->type != ElementType::Transport)
        throw SenseError(kInvalidElementAddress, FieldPointer{true, 2, std::nullopt});
}

void MoveMedium(CommandContext& context) {
    // The invert bit is checked before readiness, so a set bit is reported even when the changer
    // is not ready.
    if (context.cdb[10] & 0x01) ThrowInvalidFieldInCdb(10, 0);  // no medium can be turned over
    context.RequireReady();
    Library& library = TheLibrary(context);
    CheckTransport(library, context.cdb);
    // Library::Move returns the time the move took, given the per-move duration; source is bytes
    // 4-5, destination 6-7.
    context.durationMs += library.Move(static_cast<std::uint16_t>(GetBigEndian(context.cdb, 4, 2)),
                                      static_cast<std::uint16_t>(GetBigEndian(context.cdb, 6, 2)),
                                      context.device.DurationMs(Operation::Move));
}

void ExchangeMedium(CommandContext& context) {
    // Byte 10 holds two invert bits; the field pointer names bit 1 when it is set, else bit 0
    // (0x03 points at bit 1).
    if (context.cdb[10] & 0x03) ThrowInvalidFieldInCdb(10, context.cdb[10] & 0x02 ? 1 : 0);
    context.RequireReady();
    Library& library = TheLibrary(context);
    CheckTransport(library, context.cdb);
    // Source is bytes 4-5, first destination 6-7, second destination 8-9.
    context.durationMs += library.Exchange(static_cast<std::uint16_t>(GetBigEndian(context.cdb, 4, 2)),
                                          static_cast<std::uint16_t>(GetBigEndian(context.cdb, 6, 2)),
                                          static_cast<std::uint16_t>(GetBigEndian(context.cdb, 8, 2)),
                                          context.device.DurationMs(Operation::Move));
}

void InitializeElementStatus(CommandContext& context) {
    context.RequireReady();
    // Time grows with the whole inventory: 50 elements at 20 ms each add 1000 ms.
    context.durationMs += static_cast<std::uint64_t>(TheLibrary(context).Elements().size()) *
                          context.device.DurationMs(Operation::Initialize);
}

void InitializeElementStatusWithRange(CommandContext& context) {
    context.RequireReady();
    const Library& library = TheLibrary(context);
    std::uint64_t count = library.Elements().size();
    // With the range bit set, only elements at or above the starting address count, up to the
    // number in bytes 6-7; a number of 0 counts none and adds no time.
    if (context.cdb[1] & 0x01) {
        const auto start = static_cast<std::uint16_t>(GetBigEndian(context.cdb, 2, 2));
        const auto wanted = GetBigEndian(context.cdb, 6, 2);
        count = 0;
        for (const Element& element : library.Elements())
            if (element.address >= start && count < wanted) ++count;
    }
    context.durationMs += count * context.device.DurationMs(Operation::Initialize);
}

// OPEN/CLOSE IMPORT/EXPORT ELEMENT, the changer's use of operation code 1Bh:
// an open element is the operator's, and closing it tells the host that the
// operator may have changed what is inside.
void OpenCloseImportExport(CommandContext& context) {
    // Element address from bytes 2-3; the action from the low five bits of byte 4.
    const auto address = static_cast<std::uint16_t>(GetBigEndian(context.cdb, 2, 2));
    const std::uint8_t action = context.cdb[4] & 0x1F;
    Library& library = TheLibrary(context);
    const Element* element = library.Find(address);
    // Address 0 is not special here as it is for a transport; the address is checked first, then
    // the action, then readiness.
    if (!element || element->type != ElementType::ImportExport)
        throw SenseError(kInvalidElementAddress, FieldPointer{true, 2, std::nullopt});
    if (action != kActionOpen && action != kActionClose) ThrowInvalidFieldInCdb(4, 4);
    context.RequireReady();
    // True hands the element to the operator; false closes it.
    library.OperatorAccess(address, action == kActionOpen);
}

// Page 1Dh: a 2-byte header and 18 bytes (0x12) of first address and count pairs, 20 in all.
std::vector<std::uint8_t> ElementAddressAssignment(const EmulatedDevice& device, PageControl control) {
    std::vector<std::uint8_t> page(20, 0);
    page[0] = 0x1D;
    page[1] = 0x12;
    // The changeable form is all zero past the header: no field can be changed.
    if (control == PageControl::Changeable) return page;
    const Library& library = *device.GetLibrary();
    const ElementType order[] = {ElementType::Transport, ElementType::Storage, ElementType::ImportExport,
                                 ElementType::DataTransfer};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [first, count] = library.Range(order[i]);
        // Pair i sits at bytes 2+4i to 5+4i: import/export (i = 2) has its first address at 10-11
        // and its count at 12-13.
        PutBigEndian(page, 2 + 4 * i, 2, first);
        PutBigEndian(page, 4 + 4 * i, 2, count);
    }
    return page;
}

std::vector<std::uint8_t> TransportGeometry(const EmulatedDevice& device, PageControl control) {
    const std::uint16_t transports = device.GetLibrary()->Range(ElementType::Transport).second;
    // Two bytes per transport after the 2-byte header: 3 transports give 8 bytes and a page length
    // of 6.
    std::vector<std::uint8_t> page(2 + 2 * transports, 0);
    page[0] = 0x1E;
    page[1] = static_cast<std::uint8_t>(2 * transports);
    if (control == PageControl::Changeable) return page;
    // No transport can turn a medium over; each is its own set member.
    for (std::uint16_t i = 0; i < transports; ++i) page[3 + 2 * i] = static_cast<std::uint8_t>(i);
    return page;
}

std::vector<std::uint8_t> DeviceCapabilities(const EmulatedDevice& device, PageControl control) {
    std::vector<std::uint8_t> page(20, 0);
    page[0] = 0x1F;
    page[1] = 0x12;
    if (control == PageControl::Changeable) return page;
    // Storage and import/export elements keep media; every element type can
    // be a source, and storage, import/export and drives destinations of a
    // move and, where the changer has EXCHANGE MEDIUM, of an exchange.
    page[2] = 0x06;
    // Bytes 12-15, the exchange destinations, depend on whether EXCHANGE MEDIUM is registered on
    // this device.
    const bool exchanges = device.Supports(kOpExchangeMedium);
    for (std::size_t i = 0; i < 4; ++i) {
        page[4 + i] = 0x0E;
        page[12 + i] = exchanges ? 0x0E : 0x00;
    }
    return page;
}

std::vector<std::uint8_t> ExtendedDeviceCapabilities(const EmulatedDevice& device, PageControl control) {
    std::vector<std::uint8_t> page(19, 0);
    // Page 1Fh in subpage format: subpage 41h, and a 2-byte page length of 15 bytes after the
    // 4-byte header, 19 in all.
    page[0] = 0x40 | 0x1F;  // subpage format
    page[1] = 0x41;
    page[3] = 0x0F;
    if (control == PageControl::Changeable) return page;
    page[4] = 0x01;  // detects a medium in the import/export element
    if (device.GetLibrary()->GetOptions().opensImportExportByCommand) page[4] |= 0x02;  // a closed one opens by command
    if (device.Supports(kOpExchangeMedium)) page[6] = 0x04;  // a true exchange
    if (device.GetLibrary()->GetOptions().unloadBeforeMove) page[7] = 0x04;  // eject before a move from a drive
    return page;
}

}  // namespace

void AddSmcModePages(EmulatedDevice& device) {
    // 1Fh is added twice, told apart by subpage 00h and 41h.
    device.AddModePage({0x1D, 0x00, ElementAddressAssignment});
    device.AddModePage({0x1E, 0x00, TransportGeometry});
    device.AddModePage({0x1F, 0x00, DeviceCapabilities});
    device.AddModePage({0x1F, 0x41, ExtendedDeviceCapabilities});
}

void RegisterSmcHandlers(EmulatedDevice& device) {
    // cdbUsage gives, byte by byte, the CDB bits the command uses; they match what the handlers
    // read, such as MOVE MEDIUM's byte 10 bit 0, the invert bit it refuses.
    device.Register(kOpInitializeElementStatus,
                    {.cdbLength = 6,
                     .nominalTimeoutS = 300,
                     .recommendedTimeoutS = 1800,
                     .cdbUsage = {kOpInitializeElementStatus, 0, 0, 0, 0, 0}},
                    InitializeElementStatus);
    device.Register(kOpOpenCloseImportExport,
                    {.cdbLength = 6,
                     .nominalTimeoutS = 60,
                     .recommendedTimeoutS = 300,
                     .cdbUsage = {kOpOpenCloseImportExport, 0, 0xFF, 0xFF, 0x1F, 0}},
                    OpenCloseImportExport);
    device.Register(kOpMoveMedium,
                    {.cdbLength = 12,
                     .nominalTimeoutS = 120,
                     .recommendedTimeoutS = 900,
                     .cdbUsage = {kOpMoveMedium, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x01, 0}},
                    MoveMedium);
    device.Register(kOpExchangeMedium,
                    {.cdbLength = 12,
                     .nominalTimeoutS = 240,
                     .recommendedTimeoutS = 1800,
                     .cdbUsage = {kOpExchangeMedium, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0}},
                    ExchangeMedium);
    // The allocation length is bytes 7-9; byte 1's 0x1F mask covers the volume tag bit (0x10) and
    // element type (0x0F), byte 6's bit 0 is DVCID.
    device.Register(kOpReadElementStatus,
                    {.cdbLength = 12,
                     .allocationOffset = 7,
                     .allocationWidth = 3,
                     .nominalTimeoutS = 60,
                     .recommendedTimeoutS = 600,
                     .cdbUsage = {kOpReadElementStatus, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0, 0}},
                    ReadElementStatus);
    // Byte 1 bit 0 is the range bit; bytes 2-3 hold the start and 6-7 the count, as
    // InitializeElementStatusWithRange reads them.
    device.Register(kOpInitializeElementStatusWithRange,
                    {.cdbLength = 10,
                     .nominalTimeoutS = 300,
                     .recommendedTimeoutS = 1800,
                     .cdbUsage = {kOpInitializeElementStatusWithRange, 0x01, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0}},
                    InitializeElementStatusWithRange);
    // The mode pages follow the commands, so a changer that registers these handlers also answers
    // MODE SENSE for its pages.
    AddSmcModePages(device);
}

}  // namespace Emulator
