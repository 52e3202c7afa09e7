#pragma once
// Mtx::MediaAttributes: a snapshot of a loaded cartridge's medium auxiliary
// memory (MAM) attributes, its cartridge format and its write protection.
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/non_copyable.h"
#include "enterprise/rsm/mtx/include/cartridge_info.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Mtx {

class ConfigurableOperations;

// Codes of GetMediaType.
inline constexpr std::int32_t kMediaTypeUnknown = 0;
inline constexpr std::int32_t kMediaTypeData = 1;
inline constexpr std::int32_t kMediaTypeCleaning = 2;
inline constexpr std::int32_t kMediaTypeWriteOnce = 4;

// Everything is read when the set is made; the getters answer from memory and
// give an empty text, 0 or false for what the cartridge did not report.
class MediaAttributes : private Common::NonCopyable {
public:
    virtual ~MediaAttributes() = default;
    virtual std::string GetManufacturer() const = 0;
    virtual std::string GetSerialNumber() const = 0;
    virtual std::uint32_t GetLength() const = 0;
    virtual std::uint32_t GetWidth() const = 0;
    virtual std::string GetManufactureDate() const = 0;
    virtual std::int32_t GetMediaType() const = 0;
    virtual std::uint16_t GetMediaTypeInformation() const = 0;
    virtual std::string GetLastWriteTime() const = 0;
    virtual CartridgeInfo GetCartridgeInfo() const = 0;
    virtual bool IsWriteProtected() const = 0;
    virtual std::uint64_t GetRemainingCapacity() const = 0;
    // The setters neither change the set nor write to the cartridge.
    virtual std::string GetApplicationVendor() const = 0;
    virtual void SetApplicationVendor(const std::string& value) = 0;
    virtual std::string GetApplicationName() const = 0;
    virtual void SetApplicationName(const std::string& value) = 0;
    virtual std::string GetApplicationVersion() const = 0;
    virtual void SetApplicationVersion(const std::string& value) = 0;
    virtual std::string GetTextLabel() const = 0;
    virtual void SetTextLabel(const std::string& value) = 0;
    virtual std::string GetBarcode() const = 0;
    virtual void SetBarcode(const std::string& value) = 0;
    virtual std::string GetHostName() const = 0;
    virtual void SetHostName(const std::string& value) = 0;
    virtual std::string GetMediaPool() const = 0;
    virtual void SetMediaPool(const std::string& value) = 0;
};

// Reads the attribute values, the densities of the loaded medium and the
// write protection through the drive's configured operations. Failed device
// commands leave the matching parts empty; only errors the SCSI layer throws
// by itself pass through. Never null.
std::unique_ptr<MediaAttributes> CreateMediaAttributes(Scsi::Device& device,
                                                       std::shared_ptr<ConfigurableOperations> operations);

}  // namespace Mtx
