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

void TraceMatch(const DeviceConfiguration& entry, const String& serial, const String& vendor,
                const String& product, const String& revision, const bool (&results)[4]) {
    using Common::ToUtf8;
    RSM_CONFIGURATION_TRACE("Result of matching device ('%s','%s','%s','%s') to configuration "
                            "('%s','%s','%s','%s') = (%d, %d, %d, %d)",
                            ToUtf8(serial).c_str(), ToUtf8(vendor).c_str(), ToUtf8(product).c_str(),
                            ToUtf8(revision).c_str(), ToUtf8(entry.serial).c_str(),
                            ToUtf8(entry.vendor).c_str(), ToUtf8(entry.product).c_str(),
                            ToUtf8(entry.revision).c_str(), results[0], results[1], results[2],
                            results[3]);
}

// `compiled` is the pattern's compiled form, or null to compile it here.
bool MatchPattern(const String& value, const String& pattern, const CompiledDevicePattern* compiled,
                  MatchingBudget& budget) {
    if (pattern.empty()) return true;
    try {
        if (compiled) return compiled->Matches(value, budget);
        return CompiledDevicePattern(pattern).Matches(value, budget);
    } catch (const DevicePatternError& failure) {
        Common::Error error(COMMON_ERROR_SITE, kPatternMatchError,
                            Common::FormatString(GetMessageText(Msg::ConfigPatternMatchFailed),
                                                 value, pattern));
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

bool MatchEntryPattern(const DeviceConfiguration& entry, const String& value, const String& pattern,
                       MatchingBudget& budget) {
    return MatchPattern(value, pattern, FindCompiled(entry, pattern), budget);
}

bool MatchDeviceWithin(MatchingBudget& budget, const DeviceConfiguration& entry, const String& serial,
                       const String& vendor, const String& product, const String& revision) {
    try {
        const bool results[4] = {
            MatchEntryPattern(entry, serial, entry.serial, budget),
            MatchEntryPattern(entry, vendor, entry.vendor, budget),
            MatchEntryPattern(entry, product, entry.product, budget),
            MatchEntryPattern(entry, revision, entry.revision, budget),
        };
        TraceMatch(entry, serial, vendor, product, revision, results);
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
        MatchingBudget budget(clock);
        for (const Entry& entry : entries)
            if (MatchDeviceWithin(budget, entry, serial, vendor, product, revision)) return entry;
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
    return MatchPattern(value, pattern, nullptr, budget);
}

bool MatchDevice(const DeviceConfiguration& entry, const String& serial, const String& vendor,
                 const String& product, const String& revision) {
    try {
        MatchingBudget budget;
        return MatchDeviceWithin(budget, entry, serial, vendor, product, revision);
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
