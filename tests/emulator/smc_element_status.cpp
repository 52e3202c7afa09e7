// READ ELEMENT STATUS: the elements of the library from a starting address on,
// one element status page per run of elements of one type, in address order.
#include <algorithm>

#include "emulated_bytes.h"
#include "emulated_handlers.h"
#include "library.h"
#include "smc_handlers.h"

namespace Emulator {
namespace {

constexpr std::size_t kHeaderLength = 8;
constexpr std::size_t kVolumeTagLength = 36;
constexpr std::uint8_t kAllTypes = 0;

struct Request {
    std::uint8_t type = kAllTypes;
    bool primaryVolumeTag = false;
    std::uint16_t start = 0;
    std::uint16_t count = 0;
    bool deviceIdentifier = false;
};

// SMC medium type codes of element descriptor byte 9.
std::uint8_t MediumTypeCode(const Cartridge& cartridge) {
    if (cartridge.reportedMediumType) return *cartridge.reportedMediumType;
    switch (cartridge.kind) {
        case MediumKind::Data: return 1;
        case MediumKind::Cleaning: return 2;
        case MediumKind::Diagnostic: return 3;
        case MediumKind::Worm: return 4;
    }
    return 0;
}

std::uint8_t Flags(const Library& library, const Element& element) {
    const bool full = library.Full(element);
    std::uint8_t flags = full ? 0x01 : 0x00;
    switch (element.type) {
        case ElementType::Transport: break;
        case ElementType::ImportExport:
            // Import and export enabled; ImpExp: the operator put it there.
            flags |= 0x30;
            if (element.placedByOperator) flags |= 0x02;
            if (element.accessible) flags |= 0x08;
            break;
        case ElementType::Storage:
            if (element.accessible) flags |= 0x08;
            break;
        case ElementType::DataTransfer:
            // A threaded tape is out of the robot's reach until the drive lets it
            // go, whether the host unloads it or the library does on a move.
            if (element.accessible && !(full && element.drive && element.drive->State().medium.threaded))
                flags |= 0x08;
            break;
    }
    return flags;
}

std::vector<std::uint8_t> Descriptor(const Library& library, const Element& element, const Request& request) {
    std::vector<std::uint8_t> bytes(12, 0);
    PutBigEndian(bytes, 0, 2, element.address);
    bytes[2] = Flags(library, element);
    const std::shared_ptr<Cartridge> cartridge = library.CartridgeIn(element);
    if (cartridge) {
        bytes[9] = MediumTypeCode(*cartridge);
        if (element.sourceAddress) {
            bytes[9] |= 0x80;  // SVALID
            PutBigEndian(bytes, 10, 2, *element.sourceAddress);
        }
    }
    if (request.primaryVolumeTag) {
        // The volume identifier, left-aligned and blank-filled; all zero when
        // the element is empty or the label cannot be read.
        std::vector<std::uint8_t> tag(kVolumeTagLength, 0);
        if (cartridge && !cartridge->barcode.empty()) {
            std::fill(tag.begin(), tag.begin() + 32, ' ');
            std::copy_n(cartridge->barcode.begin(), std::min<std::size_t>(cartridge->barcode.size(), 32), tag.begin());
        }
        bytes.insert(bytes.end(), tag.begin(), tag.end());
    }
    // The identification descriptor fields end every descriptor; only a data
    // transfer element asked with DVCID fills them.
    if (request.deviceIdentifier && library.GetOptions().reportsDriveIdentifiers &&
        element.type == ElementType::DataTransfer && element.drive) {
        DeviceIdentity identity = element.drive->Identity();
        if (!library.GetOptions().reportsDriveSerials) identity.serial.clear();
        const std::vector<std::uint8_t> designator = T10VendorIdDesignator(identity);
        bytes.insert(bytes.end(), designator.begin(), designator.end());
    } else {
        bytes.insert(bytes.end(), 4, 0);
    }
    return bytes;
}

Request ParseRequest(std::span<const std::uint8_t> cdb) {
    Request request;
    request.type = cdb[1] & 0x0F;
    request.primaryVolumeTag = cdb[1] & 0x10;
    request.start = static_cast<std::uint16_t>(GetBigEndian(cdb, 2, 2));
    request.count = static_cast<std::uint16_t>(GetBigEndian(cdb, 4, 2));
    request.deviceIdentifier = cdb[6] & 0x01;
    if (request.type > static_cast<std::uint8_t>(ElementType::DataTransfer)) ThrowInvalidFieldInCdb(1, 3);
    return request;
}

}  // namespace

void ReadElementStatus(CommandContext& context) {
    const Request request = ParseRequest(context.cdb);
    context.RequireReady();
    const Library& library = *context.device.GetLibrary();

    std::vector<const Element*> chosen;
    for (const Element& element : library.Elements()) {
        if (chosen.size() >= request.count) break;
        if (element.address < request.start) continue;
        if (request.type != kAllTypes && static_cast<std::uint8_t>(element.type) != request.type) continue;
        chosen.push_back(&element);
    }
    // Nothing at or above the starting address: the address is out of range.
    if (chosen.empty() && request.count != 0) ThrowInvalidFieldInCdb(2);

    std::vector<std::uint8_t> reply(kHeaderLength, 0);
    for (std::size_t i = 0; i < chosen.size();) {
        const ElementType type = chosen[i]->type;
        const std::size_t pageAt = reply.size();
        reply.resize(pageAt + 8, 0);
        // One descriptor length per page: shorter descriptors are padded.
        std::vector<std::vector<std::uint8_t>> descriptors;
        std::size_t descriptorLength = 0;
        for (; i < chosen.size() && chosen[i]->type == type; ++i) {
            descriptors.push_back(Descriptor(library, *chosen[i], request));
            descriptorLength = std::max(descriptorLength, descriptors.back().size());
        }
        for (std::vector<std::uint8_t>& descriptor : descriptors) {
            descriptor.resize(descriptorLength, 0);
            reply.insert(reply.end(), descriptor.begin(), descriptor.end());
        }
        reply[pageAt] = static_cast<std::uint8_t>(type);
        reply[pageAt + 1] = request.primaryVolumeTag ? 0x80 : 0x00;
        PutBigEndian(reply, pageAt + 2, 2, descriptorLength);
        PutBigEndian(reply, pageAt + 5, 3, reply.size() - pageAt - 8);
    }
    PutBigEndian(reply, 0, 2, chosen.empty() ? 0 : chosen.front()->address);
    PutBigEndian(reply, 2, 2, chosen.size());
    PutBigEndian(reply, 5, 3, reply.size() - kHeaderLength);
    context.reply = std::move(reply);
}

}  // namespace Emulator
