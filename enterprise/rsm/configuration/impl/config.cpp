#include "enterprise/rsm/configuration/impl/config.h"

#include <exception>
#include <new>
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/config_trace.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace Rsm {

namespace {

// One value of the device, also in UTF-8, converted once for all the entries
// a lookup walks.
struct DeviceValue {
    explicit DeviceValue(const String& value) : text(value), utf8(Common::ToUtf8(value)) {}
    const String& text;
    const std::string utf8;
};

struct Device {
    DeviceValue serial, vendor, product, revision;
};

void TraceMatch(const DeviceConfiguration& entry, const Device& device, const bool (&results)[4]) {
    using Common::ToUtf8;
    RSM_CONFIGURATION_TRACE("Result of matching device ('%s','%s','%s','%s') to configuration "
                            "('%s','%s','%s','%s') = (%d, %d, %d, %d)",
                            device.serial.utf8.c_str(), device.vendor.utf8.c_str(), device.product.utf8.c_str(),
                            device.revision.utf8.c_str(), ToUtf8(entry.serial).c_str(),
                            ToUtf8(entry.vendor).c_str(), ToUtf8(entry.product).c_str(),
                            ToUtf8(entry.revision).c_str(), results[0], results[1], results[2],
                            results[3]);
}

// `compiled` is the pattern's compiled form, or null to compile it here.
bool MatchPattern(const DeviceValue& value, const String& pattern, const CompiledDevicePattern* compiled,
                  MatchingBudget& budget) {
    if (pattern.empty()) return true;
    try {
        if (compiled) return compiled->MatchesUtf8(value.utf8, budget);
        return CompiledDevicePattern(pattern).MatchesUtf8(value.utf8, budget);
    } catch (const DevicePatternError& failure) {
        Common::Error error(COMMON_ERROR_SITE, kPatternMatchError,
                            Common::FormatString(GetMessageText(Msg::ConfigPatternMatchFailed),
                                                 value.text, pattern));
        error.SetReason(Common::Error(COMMON_ERROR_SITE, kPatternMatchError, failure.what()));
        throw error;
    }
}

// The loader's compiled form of one of the entry's patterns, or null when the
// entry was built or changed in code since.
const CompiledDevicePattern* FindCompiled(const DeviceConfiguration& entry, const String& pattern) {
    for (const auto& compiled : entry.compiledPatterns)
        if (compiled && compiled->Text() == pattern) return compiled.get();
    return nullptr;
}

bool MatchEntryPattern(const DeviceConfiguration& entry, const DeviceValue& value, const String& pattern,
                       MatchingBudget& budget) {
    return MatchPattern(value, pattern, FindCompiled(entry, pattern), budget);
}

bool MatchDeviceWithin(MatchingBudget& budget, const DeviceConfiguration& entry, const Device& device) {
    try {
        const bool results[4] = {
            MatchEntryPattern(entry, device.serial, entry.serial, budget),
            MatchEntryPattern(entry, device.vendor, entry.vendor, budget),
            MatchEntryPattern(entry, device.product, entry.product, budget),
            MatchEntryPattern(entry, device.revision, entry.revision, budget),
        };
        TraceMatch(entry, device, results);
        return results[0] && results[1] && results[2] && results[3];
    } catch (const Common::Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
    } catch (const std::exception& failure) {
        throw Common::Error(COMMON_ERROR_SITE, kUnexpectedConfigurationError, failure.what());
    }
}

// One budget for the whole walk: the time bounds the lookup, not each match.
template <typename Entry>
Entry FindEntry(const std::vector<Entry>& entries, const MtxConfiguration& globalMtx,
                const String& serial, const String& vendor, const String& product,
                const String& revision, const MatchingClock& clock) {
    try {
        const Device device{DeviceValue(serial), DeviceValue(vendor), DeviceValue(product), DeviceValue(revision)};
        MatchingBudget budget(clock);
        for (const Entry& entry : entries)
            if (MatchDeviceWithin(budget, entry, device)) return entry;
        Entry fallback;
        fallback.mtx = globalMtx;
        return fallback;
    } catch (const std::bad_alloc&) {
        throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
    }
}

}  // namespace

bool RegexMatch(const String& value, const String& pattern) {
    if (pattern.empty()) return true;
    MatchingBudget budget;
    return MatchPattern(DeviceValue(value), pattern, nullptr, budget);
}

bool MatchDevice(const DeviceConfiguration& entry, const String& serial, const String& vendor,
                 const String& product, const String& revision) {
    try {
        const Device device{DeviceValue(serial), DeviceValue(vendor), DeviceValue(product), DeviceValue(revision)};
        MatchingBudget budget;
        return MatchDeviceWithin(budget, entry, device);
    } catch (const std::bad_alloc&) {
        throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
    }
}

LibraryConfiguration GetLibraryConfiguration(const DevicesConfiguration& configuration,
                                             const String& serial, const String& vendor,
                                             const String& product, const String& revision,
                                             const MatchingClock& clock) {
    return FindEntry(configuration.libraries, configuration.mtx, serial, vendor, product, revision, clock);
}

DriveConfiguration GetDriveConfiguration(const DevicesConfiguration& configuration,
                                         const String& serial, const String& vendor,
                                         const String& product, const String& revision,
                                         const MatchingClock& clock) {
    return FindEntry(configuration.drives, configuration.mtx, serial, vendor, product, revision, clock);
}

}  // namespace Rsm
