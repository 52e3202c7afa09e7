// READ ATTRIBUTE: the medium auxiliary memory of the cartridge in a drive.
#include <algorithm>

#include "emulated_bytes.h"
#include "emulated_handlers.h"

namespace Emulator {
namespace {

// READ ATTRIBUTE's service action is read from the low five bits of CDB byte 1.
constexpr std::uint8_t kOpReadAttribute = 0x8C;
// Only these five service actions are accepted; any other value, 04h included, is refused,
// pointing at byte 1 bit 4.
enum ServiceAction : std::uint8_t {
    kAttributeValues = 0x00,
    kAttributeList = 0x01,
    kLogicalVolumeList = 0x02,
    kPartitionList = 0x03,
    kSupportedAttributes = 0x05,
};

// Sorting a copy by identifier puts both the values and the list in ascending order, whatever
// order the cartridge stores them in.
std::vector<MamAttribute> SortedAttributes(const Cartridge& cartridge) {
    std::vector<MamAttribute> attributes = cartridge.attributes;
    std::sort(attributes.begin(), attributes.end(),
              [](const MamAttribute& a, const MamAttribute& b) { return a.id < b.id; });
    return attributes;
}

// Attribute values from the first identifier on: one that the medium lacks
// starts the list at the next higher one.
std::vector<std::uint8_t> AttributeValues(const std::vector<MamAttribute>& attributes, std::uint16_t first) {
    // The reply starts with a four-byte available-length field. Each attribute then gets a
    // five-byte header (identifier, read-only bit 7 with format in bits 0-1, value length)
    // followed by its value. For example, one attribute with a 6-byte value gives 15 bytes, with
    // 11 in the length field.
    std::vector<std::uint8_t> reply(4, 0);
    for (const MamAttribute& attribute : attributes) {
        if (attribute.id < first) continue;
        const std::size_t at = reply.size();
        reply.resize(at + 5, 0);
        PutBigEndian(reply, at, 2, attribute.id);
        reply[at + 2] = static_cast<std::uint8_t>((attribute.readOnly ? 0x80 : 0) | (attribute.format & 0x03));
        PutBigEndian(reply, at + 3, 2, attribute.value.size());
        reply.insert(reply.end(), attribute.value.begin(), attribute.value.end());
    }
    PutBigEndian(reply, 0, 4, reply.size() - 4);
    return reply;
}

std::vector<std::uint8_t> AttributeList(const std::vector<MamAttribute>& attributes) {
    // The reply is a four-byte length followed by two-byte identifiers; three attributes give 10
    // bytes with a length of 6.
    std::vector<std::uint8_t> reply(4 + 2 * attributes.size(), 0);
    for (std::size_t i = 0; i < attributes.size(); ++i) PutBigEndian(reply, 4 + 2 * i, 2, attributes[i].id);
    PutBigEndian(reply, 0, 4, reply.size() - 4);
    return reply;
}

constexpr SenseCode kAuxiliaryMemoryNotAccessible{0x03, 0x04, 0x10};

void ReadAttribute(CommandContext& context) {
    const auto cdb = context.cdb;
    const std::uint8_t action = cdb[1] & 0x1F;
    const std::uint8_t volume = cdb[5];
    const std::uint8_t partition = cdb[7];
    // FIRST ATTRIBUTE IDENTIFIER, in bytes 8-9, is used only by the attribute-values action.
    const auto first = static_cast<std::uint16_t>(GetBigEndian(cdb, 8, 2));
    if (action != kAttributeValues && action != kAttributeList && action != kLogicalVolumeList &&
        action != kPartitionList && action != kSupportedAttributes)
        ThrowInvalidFieldInCdb(1, 4);
    // One volume with one partition.
    if (volume != 0) ThrowInvalidFieldInCdb(5);
    if (partition != 0) ThrowInvalidFieldInCdb(7);
    // Checks run in this order: service action, volume, partition, medium present, then whether
    // the cartridge has auxiliary memory.
    if (!context.state.MediumPresent()) ThrowMediumNotPresent();
    // A cartridge is there but its auxiliary memory is not (SPC: MEDIUM ERROR,
    // LOGICAL UNIT NOT READY, AUXILIARY MEMORY NOT ACCESSIBLE).
    if (!context.state.medium.cartridge->hasMam) throw SenseError(kAuxiliaryMemoryNotAccessible);
    const std::vector<MamAttribute> attributes = SortedAttributes(*context.state.medium.cartridge);
    switch (action) {
        case kAttributeValues: context.reply = AttributeValues(attributes, first); break;
        case kAttributeList:
        // Supported attributes answers with the same identifier list as the attribute list, namely
        // the identifiers present on the cartridge.
        case kSupportedAttributes: context.reply = AttributeList(attributes); break;
        // The logical volume list and the partition list share this reply: a length of 2, then
        // first number 0 and a count of 1.
        default:
            // First volume (or partition) 0, one of them.
            context.reply = {0x00, 0x02, 0x00, 0x01};
    }
}

}  // namespace

void RegisterReadAttribute(EmulatedDevice& device) {
    // Devices other than tape drives get no READ ATTRIBUTE entry. The registered service actions
    // match the five that ReadAttribute accepts.
    if (device.Identity().kind != DeviceKind::TapeDrive) return;
    device.Register(kOpReadAttribute,
                    {.cdbLength = 16,
                     .allocationOffset = 10,
                     .allocationWidth = 4,
                     .serviceActions = {kAttributeValues, kAttributeList, kLogicalVolumeList, kPartitionList,
                                        kSupportedAttributes},
                     .nominalTimeoutS = 10,
                     .recommendedTimeoutS = 60,
                     .cdbUsage = {kOpReadAttribute, 0x1F, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                  0}},
                    ReadAttribute);
}

}  // namespace Emulator
