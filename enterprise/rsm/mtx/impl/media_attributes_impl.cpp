// MediaAttributesImpl: a cartridge's MAM attributes, cartridge format and
// write protection, read once when the set is made.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/common/message_ids.h"
#include "core/common/text_helpers.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/impl/helpers.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "enterprise/rsm/mtx/include/media_attributes.h"

namespace Mtx {
namespace {

// Attribute identifiers (SPC-4 READ ATTRIBUTE).
constexpr std::uint32_t MTA_DEVICE_REMAINING_CAPACITY_IN_PARTITION = 0x0000;
// Read outside the class only by CreateMediaAttributes, as the capacity fallback.
constexpr std::uint32_t MTA_DEVICE_MAXIMUM_CAPACITY_IN_PARTITION = 0x0001;
constexpr std::uint32_t MTA_MEDIUM_MANUFACTURER = 0x0400;
constexpr std::uint32_t MTA_MEDIUM_SERIAL_NUMBER = 0x0401;
constexpr std::uint32_t MTA_MEDIUM_LENGTH = 0x0402;
constexpr std::uint32_t MTA_MEDIUM_WIDTH = 0x0403;
constexpr std::uint32_t MTA_MEDIUM_MANUFACTURE_DATE = 0x0406;
constexpr std::uint32_t MTA_MEDIUM_TYPE = 0x0408;
constexpr std::uint32_t MTA_MEDIUM_TYPE_INFORMATION = 0x0409;
constexpr std::uint32_t MTA_HOST_APPLICATION_VENDOR = 0x0800;
constexpr std::uint32_t MTA_HOST_APPLICATION_NAME = 0x0801;
constexpr std::uint32_t MTA_HOST_APPLICATION_VERSION = 0x0802;
constexpr std::uint32_t MTA_HOST_USER_MEDIUM_TEXT_LABEL = 0x0803;
constexpr std::uint32_t MTA_HOST_DATE_AND_TIME_LAST_WRITTEN = 0x0804;
constexpr std::uint32_t MTA_HOST_BARCODE = 0x0806;
constexpr std::uint32_t MTA_HOST_OWNING_HOST_TEXTUAL_NAME = 0x0807;
constexpr std::uint32_t MTA_HOST_MEDIA_POOL = 0x0808;

// MEDIUM TYPE attribute values.
constexpr std::uint8_t kMamDataMedium = 0x00;
// Any other MEDIUM TYPE byte maps to kMediaTypeUnknown in GetMediaType.
constexpr std::uint8_t kMamCleaningMedium = 0x01;
constexpr std::uint8_t kMamWriteOnceMedium = 0x80;

// The first attribute of that identifier, in the order the device sent them.
const Scsi::MamAttribute* FindAttribute(const Scsi::MamAttributesList& attributes, std::uint32_t identifier) {
    // The returned pointer points into the list and stays valid only while that list lives
    // unchanged. A later entry with the same identifier is never seen.
    const auto found = std::find_if(attributes.begin(), attributes.end(),
                                    [identifier](const Scsi::MamAttribute& a) { return a.Identifier == identifier; });
    return found == attributes.end() ? nullptr : &*found;
}

// Big-endian, at most `width` bytes; 0 when absent. A value shorter than its
// field is read only as far as it goes, as the number its bytes form.
std::uint64_t ReadNumber(const Scsi::MamAttributesList& attributes, std::uint32_t identifier, std::size_t width) {
    const Scsi::MamAttribute* attribute = FindAttribute(attributes, identifier);
    if (!attribute) return 0;
    // Bytes past `width` are ignored. Example: width 4 with bytes 01 02 gives 0x0102 = 258; width
    // 2 with bytes 01 02 03 also gives 0x0102.
    const std::size_t count = std::min(width, attribute->Value.size());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | attribute->Value[i];
    return value;
}

// Holds the attribute list, cartridge info and write-protection flag captured by
// CreateMediaAttributes. Every getter answers from them and sends nothing to the device.
class MediaAttributesImpl final : public MediaAttributes {
public:
    MediaAttributesImpl(Scsi::MamAttributesList attributes, CartridgeInfo cartridge, bool writeProtected)
        : attributes_(std::move(attributes)), cartridge_(std::move(cartridge)), writeProtected_(writeProtected) {}

    std::string GetManufacturer() const override { return Text(MTA_MEDIUM_MANUFACTURER); }
    std::string GetSerialNumber() const override { return Text(MTA_MEDIUM_SERIAL_NUMBER); }
    // Width 4 makes the cast to 32 bits lossless. A missing attribute gives 0, as it does for
    // every numeric getter.
    std::uint32_t GetLength() const override { return static_cast<std::uint32_t>(Number(MTA_MEDIUM_LENGTH, 4)); }
    std::uint32_t GetWidth() const override { return static_cast<std::uint32_t>(Number(MTA_MEDIUM_WIDTH, 4)); }
    std::string GetManufactureDate() const override { return Text(MTA_MEDIUM_MANUFACTURE_DATE); }

    std::int32_t GetMediaType() const override {
        const Scsi::MamAttribute* attribute = Find(MTA_MEDIUM_TYPE);
        // A MEDIUM TYPE of any length other than one byte counts as unknown; its first byte is not
        // read.
        if (!attribute || attribute->Value.size() != 1) return kMediaTypeUnknown;
        switch (attribute->Value[0]) {
            case kMamDataMedium: return kMediaTypeData;
            case kMamCleaningMedium: return kMediaTypeCleaning;
            case kMamWriteOnceMedium: return kMediaTypeWriteOnce;
            default: return kMediaTypeUnknown;
        }
    }

    std::uint16_t GetMediaTypeInformation() const override {
        // Width 2 keeps the value within 16 bits, so the cast drops nothing.
        return static_cast<std::uint16_t>(Number(MTA_MEDIUM_TYPE_INFORMATION, 2));
    }
    std::string GetLastWriteTime() const override { return Text(MTA_HOST_DATE_AND_TIME_LAST_WRITTEN); }
    // Returns a copy of the cartridge info fixed at creation, not a fresh read of the densities.
    CartridgeInfo GetCartridgeInfo() const override { return cartridge_; }
    bool IsWriteProtected() const override { return writeProtected_; }
    std::uint64_t GetRemainingCapacity() const override {
        // Reads up to eight bytes. An absent attribute gives 0, the same value as an empty
        // partition.
        return Number(MTA_DEVICE_REMAINING_CAPACITY_IN_PARTITION, 8);
    }

    std::string GetApplicationVendor() const override { return Text(MTA_HOST_APPLICATION_VENDOR); }
    void SetApplicationVendor(const std::string&) override {}
    std::string GetApplicationName() const override { return Text(MTA_HOST_APPLICATION_NAME); }
    void SetApplicationName(const std::string&) override {}
    std::string GetApplicationVersion() const override { return Text(MTA_HOST_APPLICATION_VERSION); }
    void SetApplicationVersion(const std::string&) override {}
    std::string GetTextLabel() const override { return Text(MTA_HOST_USER_MEDIUM_TEXT_LABEL); }
    void SetTextLabel(const std::string&) override {}
    std::string GetBarcode() const override { return Text(MTA_HOST_BARCODE); }
    void SetBarcode(const std::string&) override {}
    std::string GetHostName() const override { return Text(MTA_HOST_OWNING_HOST_TEXTUAL_NAME); }
    void SetHostName(const std::string&) override {}
    std::string GetMediaPool() const override { return Text(MTA_HOST_MEDIA_POOL); }
    void SetMediaPool(const std::string&) override {}

private:
    const Scsi::MamAttribute* Find(std::uint32_t identifier) const { return FindAttribute(attributes_, identifier); }

    // Text-format attributes end at their first null byte and are padded with
    // nulls after it (ASCII ones with blanks); nulls are no part of the text.
    std::string Text(std::uint32_t identifier) const {
        const Scsi::MamAttribute* attribute = Find(identifier);
        if (!attribute) return {};
        // Example: bytes 'A','B','C',0,0 give "ABC". A value that starts with a null gives an
        // empty string, and a value with no null is used whole.
        const auto end = std::find(attribute->Value.begin(), attribute->Value.end(), std::uint8_t{0});
        return Common::Trim(std::string(attribute->Value.begin(), end));
    }

    std::uint64_t Number(std::uint32_t identifier, std::size_t width) const {
        return ReadNumber(attributes_, identifier, width);
    }

    Scsi::MamAttributesList attributes_;
    CartridgeInfo cartridge_;
    bool writeProtected_ = false;
};

}  // namespace

// A cartridge or drive without MAM, densities or mode data still gets a set:
// failed reads are left out rather than raised.
std::unique_ptr<MediaAttributes> CreateMediaAttributes(Scsi::Device& device,
                                                       std::shared_ptr<ConfigurableOperations> operations) {
    // Checked first, so nothing is sent to the device when the operation set is null.
    if (!operations)
        throw Common::Error(COMMON_ERROR_SITE, kErrorInvalidArgument, Msg::MtxInvalidArgument);
    Scsi::MamAttributesList attributes;
    // The result is not checked, so a failed read does not throw. The getters then answer from
    // whatever entries the list holds, giving empty text or 0 for missing ones.
    operations->GetAttributesValues(device, attributes);

    CartridgeInfo cartridge;
    std::vector<Scsi::DensityInfo> densities;
    const Scsi::Result::AutoPtr densityResult = operations->GetSupportedDensities(device, true, densities);
    // Both conditions keep GetCartridgeInfo from throwing kErrorNoMediaFormats. Otherwise
    // cartridge keeps empty texts and capacity 0.
    if (!densityResult->HasSense() && !densities.empty()) cartridge = GetCartridgeInfo(densities);

    // A zero capacity is filled from the partition's maximum capacity attribute. That happens when
    // no density was usable or when the chosen one reported 0, and the attribute itself gives 0
    // when absent.
    if (cartridge.Capacity == 0)
        cartridge.Capacity = static_cast<std::uint32_t>(ReadNumber(attributes, MTA_DEVICE_MAXIMUM_CAPACITY_IN_PARTITION, 8));

    bool writeProtected = false;
    // This result is ignored as well. writeProtected stays false unless the operation sets it.
    operations->GetWriteProtectionInfo(device, writeProtected);

    return std::make_unique<MediaAttributesImpl>(std::move(attributes), std::move(cartridge), writeProtected);
}

}  // namespace Mtx
