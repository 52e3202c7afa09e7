#pragma once
// The device configuration: per-library and per-drive quirks, each entry with
// four identity patterns and the settings of the nineteen changer and drive
// operations, and the lookup of the entry that belongs to one device.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/error.h"
#include "core/common/utf16_string.h"
#include "enterprise/rsm/configuration/impl/remembered_lookups.h"

namespace Rsm {

inline constexpr Common::ErrorKind kUnexpectedConfigurationError = 0x150001B;
inline constexpr Common::ErrorKind kPatternMatchError = 0x150009F;

class CompiledDevicePattern;
class MatchingClock;
const MatchingClock& SystemMatchingClock();

inline constexpr std::uint32_t kDefaultTimeoutSeconds = 300;
inline constexpr std::uint32_t kEraseTimeoutSeconds = 86400;   // one day
inline constexpr std::uint32_t kUnloadTimeoutSeconds = 3600;   // one hour

// One sub-record per operation, named like the element of the MTX operations
// document that configures it. Timeouts are whole seconds.
struct GetElementStatusSettings {
    bool override_curdata = false;
    bool all_elements = false;
    std::uint32_t timeout = kDefaultTimeoutSeconds;
    bool disable_drive_info = false;
    bool operator==(const GetElementStatusSettings&) const = default;
};
struct EraseMediaSettings {
    bool immediate = true;
    std::uint32_t method = 0;
    bool long_mode = true;
    std::uint32_t timeout = kEraseTimeoutSeconds;
    bool operator==(const EraseMediaSettings&) const = default;
};
struct TimeoutSettings {
    std::uint32_t timeout = kDefaultTimeoutSeconds;
    bool operator==(const TimeoutSettings&) const = default;
};
struct ImmediateSettings {
    bool immediate = true;
    std::uint32_t timeout = kDefaultTimeoutSeconds;
    bool operator==(const ImmediateSettings&) const = default;
};
struct UnloadMediaFromDriveSettings {
    bool is_load = false;
    bool is_reten = false;
    std::uint32_t timeout = kUnloadTimeoutSeconds;
    bool operator==(const UnloadMediaFromDriveSettings&) const = default;
};
struct UnloadMediaFromChangerSettings {
    bool is_start = false;
    bool is_load = false;
    std::uint32_t timeout = kUnloadTimeoutSeconds;
    bool operator==(const UnloadMediaFromChangerSettings&) const = default;
};
struct GetAttributesValuesSettings {
    bool exclude_barcode = false;
    bool exclude_serial = false;
    std::uint32_t timeout = kDefaultTimeoutSeconds;
    std::uint32_t buffer_size = 4096;
    bool operator==(const GetAttributesValuesSettings&) const = default;
};

struct MtxConfiguration {
    GetElementStatusSettings get_element_status;
    EraseMediaSettings erase_media;
    TimeoutSettings get_device_inquiry_data;
    TimeoutSettings get_device_serial_number;
    TimeoutSettings load_media_to_drive;
    ImmediateSettings rewind_media;
    TimeoutSettings test_unit_ready;
    TimeoutSettings inventory;
    UnloadMediaFromDriveSettings unload_media_from_drive;
    UnloadMediaFromChangerSettings unload_media_from_changer;
    TimeoutSettings get_element_assignments_page;
    TimeoutSettings get_device_capabilities_page;
    TimeoutSettings get_device_capabilities_ex_page;
    GetAttributesValuesSettings get_attributes_values;
    ImmediateSettings move_media;
    TimeoutSettings exchange_media;
    TimeoutSettings get_supported_densities;
    TimeoutSettings get_write_protection_info;
    TimeoutSettings get_device_type;
    bool operator==(const MtxConfiguration&) const = default;
};

// Mode of the drive settings rewind, set_position, write_filemarks and
// skip_filemarks.
enum class OperationMode : std::uint32_t { Auto = 0, Sync = 1, Async = 2 };

struct DriveSlotLink {
    std::uint32_t index = 0;
    String serial;
    bool operator==(const DriveSlotLink&) const = default;
};

// What library and drive entries share: the identity patterns (an empty one
// matches every value) and the operation settings.
struct DeviceConfiguration {
    String vendor;
    String product;
    String revision;
    String serial;
    MtxConfiguration mtx;
    // The patterns as the loader compiled them, so that a lookup compiles
    // nothing; copies of the entry share them. A pattern found here by its
    // text is matched with its compiled form, any other one is compiled when
    // it is matched.
    std::vector<std::shared_ptr<const CompiledDevicePattern>> compiledPatterns;
};

struct LibraryConfiguration : DeviceConfiguration {
    std::vector<DriveSlotLink> drives;
    // The drive ejects the tape before the changer takes it out of the drive.
    bool eject_before_unmount = false;
    bool inject_before_mount = false;
};

struct DriveConfiguration : DeviceConfiguration {
    std::uint32_t default_block_size = 0;
    std::uint32_t read_cache_size = 0;
    std::uint32_t write_cache_size = 0;
    OperationMode set_position = OperationMode::Auto;
    OperationMode rewind = OperationMode::Auto;
    OperationMode write_filemarks = OperationMode::Auto;
    OperationMode skip_filemarks = OperationMode::Auto;
};

struct DevicesConfiguration {
    bool scan_scsi_adapters = true;
    // The global settings, given to devices that match no entry.
    MtxConfiguration mtx;
    std::vector<LibraryConfiguration> libraries;  // in file order
    std::vector<DriveConfiguration> drives;       // in file order
    // What LookUpLibraryOnce and LookUpDriveOnce found.
    RememberedLookups remembered;
};

// Whether `pattern` (ECMAScript, case-insensitive) matches the whole `value`;
// an empty pattern matches anything. A pattern the regular-expression library
// refuses, or a match it gives up, raises kind 0x150009F.
bool RegexMatch(const String& value, const String& pattern);

// Whether all four patterns of `entry` match; all four are always evaluated.
bool MatchDevice(const DeviceConfiguration& entry, const String& serial, const String& vendor,
                 const String& product, const String& revision);

// A copy of the first entry in file order that matches the device, else an
// entry with empty patterns and the configuration's global `mtx`. The lookup
// may spend LookupMatchingTime(entries of the list) matching, read on `clock`;
// when that time is spent, the pattern that spent most of it raises kind
// 0x150009F. A pattern is matched against a value once per lookup, however
// many entries hold it.
LibraryConfiguration GetLibraryConfiguration(const DevicesConfiguration& configuration,
                                             const String& serial, const String& vendor,
                                             const String& product, const String& revision,
                                             const MatchingClock& clock = SystemMatchingClock());
DriveConfiguration GetDriveConfiguration(const DevicesConfiguration& configuration,
                                         const String& serial, const String& vendor,
                                         const String& product, const String& revision,
                                         const MatchingClock& clock = SystemMatchingClock());

// A device identity of four UTF-8 fields (Mtx::DeviceInfo).
template <typename T>
concept DeviceIdentity = requires(const T& info) {
    Common::FromUtf8(info.Serial);
    Common::FromUtf8(info.Vendor);
    Common::FromUtf8(info.Product);
    Common::FromUtf8(info.Revision);
};

// The same over a device identity.
template <DeviceIdentity DeviceInfo>
LibraryConfiguration GetLibraryConfiguration(const DevicesConfiguration& configuration,
                                             const DeviceInfo& info) {
    return GetLibraryConfiguration(configuration, Common::FromUtf8(info.Serial),
                                   Common::FromUtf8(info.Vendor), Common::FromUtf8(info.Product),
                                   Common::FromUtf8(info.Revision));
}
template <DeviceIdentity DeviceInfo>
DriveConfiguration GetDriveConfiguration(const DevicesConfiguration& configuration,
                                         const DeviceInfo& info) {
    return GetDriveConfiguration(configuration, Common::FromUtf8(info.Serial),
                                 Common::FromUtf8(info.Vendor), Common::FromUtf8(info.Product),
                                 Common::FromUtf8(info.Revision));
}

// The same, looked up once per configuration, kind and device (all four
// fields): a later call gives what the first one found, or raises what it
// raised. Running out of memory raises the error of kind
// Common::kOutOfMemoryKind, and is not kept.
LibraryConfiguration LookUpLibraryOnce(const DevicesConfiguration& configuration, const String& serial,
                                       const String& vendor, const String& product, const String& revision,
                                       const MatchingClock& clock = SystemMatchingClock());
DriveConfiguration LookUpDriveOnce(const DevicesConfiguration& configuration, const String& serial,
                                   const String& vendor, const String& product, const String& revision,
                                   const MatchingClock& clock = SystemMatchingClock());

template <DeviceIdentity DeviceInfo>
LibraryConfiguration LookUpLibraryOnce(const DevicesConfiguration& configuration, const DeviceInfo& info) {
    return LookUpLibraryOnce(configuration, Common::FromUtf8(info.Serial), Common::FromUtf8(info.Vendor),
                             Common::FromUtf8(info.Product), Common::FromUtf8(info.Revision));
}
template <DeviceIdentity DeviceInfo>
DriveConfiguration LookUpDriveOnce(const DevicesConfiguration& configuration, const DeviceInfo& info) {
    return LookUpDriveOnce(configuration, Common::FromUtf8(info.Serial), Common::FromUtf8(info.Vendor),
                           Common::FromUtf8(info.Product), Common::FromUtf8(info.Revision));
}

}  // namespace Rsm
