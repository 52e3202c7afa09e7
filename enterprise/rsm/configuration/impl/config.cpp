/*
 * Finds a device's configuration by matching its serial, vendor, product and revision against each
 * entry's patterns. It returns the first entry whose four patterns all match, or else a default
 * entry holding only the global mtx settings. One LookupMatches serves a whole walk: it caches
 * each pattern's answer per field and draws every match from one MatchingBudget. A compiled form
 * from the loader is reused when its text equals the entry's pattern; otherwise the pattern is
 * compiled for that one match. Failures leave as Common::Error.
 */
#include "enterprise/rsm/configuration/impl/config.h"

#include <exception>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    // `text` is a reference, so a DeviceValue must not outlive the String it was built from; here
    // the values are always the callers' arguments, which last through the lookup.
    explicit DeviceValue(const String& value) : text(value), utf8(Common::ToUtf8(value)) {}
    const String& text;
    const std::string utf8;
};

struct Device {
    DeviceValue serial, vendor, product, revision;
};

// The four results are in the order serial, vendor, product, revision and print as 0 or 1.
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

// The outer error names the device value and the pattern through the catalog message; the engine's
// own text becomes its reason, and both carry kPatternMatchError.
Common::Error PatternMatchError(const String& value, const String& pattern, const DevicePatternError& failure) {
    Common::Error error(COMMON_ERROR_SITE, kPatternMatchError,
                        Common::FormatString(GetMessageText(Msg::ConfigPatternMatchFailed), value, pattern));
    error.SetReason(Common::Error(COMMON_ERROR_SITE, kPatternMatchError, failure.what()));
    return error;
}

// The loader's compiled form of one of the entry's patterns, or null when the
// entry was built or changed in code since.
const CompiledDevicePattern* FindCompiled(const DeviceConfiguration& entry, const String& pattern) {
    // Slots are compared by text, so an entry whose pattern was changed after loading gets null
    // rather than a compiled form that no longer fits; null slots are skipped.
    for (const auto& compiled : entry.compiledPatterns)
        if (compiled && compiled->Text() == pattern) return compiled.get();
    return nullptr;
}

// The matches of one lookup. A pattern is matched against each value once,
// however many entries hold it. When the time is spent, the backtracking
// match that spent most of it is named: the one running then may be an
// ordinary one.
class LookupMatches {
public:
    // Every match of the lookup draws on this one budget, whose time LookupMatchingTime derives
    // from the number of entries the walk may visit.
    LookupMatches(const MatchingClock& clock, std::size_t entries) : budget_(clock, LookupMatchingTime(entries)) {}

    bool Match(const DeviceConfiguration& entry, const DeviceValue& value, std::size_t field, const String& pattern) {
        // An empty pattern matches any value without compiling, spending time or being cached.
        if (pattern.empty()) return true;
        // `field` (0 to 3) picks the cache of one device value. For example, 100 entries that all
        // hold vendor pattern "ACME.*" cost one vendor match.
        auto& known = known_[field];
        if (const auto found = known.find(pattern); found != known.end()) return found->second;
        const bool matched = MatchOnce(entry, value, pattern);
        known.emplace(pattern, matched);
        return matched;
    }

private:
    bool MatchOnce(const DeviceConfiguration& entry, const DeviceValue& value, const String& pattern) {
        try {
            const CompiledDevicePattern* compiled = FindCompiled(entry, pattern);
            std::optional<CompiledDevicePattern> own;
            // `own` holds a pattern compiled only for this match; the constructor throws
            // DevicePatternError when the engine refuses it, which the handler below wraps.
            if (!compiled) compiled = &own.emplace(pattern);
            const bool matched = compiled->MatchesUtf8(value.utf8, budget_);
            // Only the backtracking matcher spends the time.
            if (compiled->Backtracks()) NoteTime(value, pattern);
            return matched;
        } catch (const MatchingTimeSpentError& failure) {
            // Noting the failing match first ensures `costliest_` is set before it is
            // dereferenced, and names this match when nothing earlier took longer.
            NoteTime(value, pattern);
            throw PatternMatchError(costliest_.value->text, *costliest_.pattern, failure);
        } catch (const DevicePatternError& failure) {
            throw PatternMatchError(value.text, pattern, failure);
        }
    }

    void NoteTime(const DeviceValue& value, const String& pattern) {
        // On a tie the earlier match stays; a later one replaces it only when its last match time
        // is strictly longer.
        if (costliest_.pattern && budget_.LastMatchTime() <= costliest_.time) return;
        costliest_ = {&value, &pattern, budget_.LastMatchTime()};
    }

    struct Costliest {
        const DeviceValue* value = nullptr;
        const String* pattern = nullptr;
        std::chrono::nanoseconds time{};
    };
    MatchingBudget budget_;
    // Per value, the answer of each pattern matched against it; the keys view
    // the entries' patterns, which outlive the lookup.
    std::unordered_map<std::u16string_view, bool> known_[4];
    Costliest costliest_;
};

bool MatchDeviceWithin(LookupMatches& matches, const DeviceConfiguration& entry, const Device& device) {
    try {
        // All four fields are matched even after one fails, so the trace shows every result; a
        // braced list evaluates its elements left to right.
        const bool results[4] = {
            matches.Match(entry, device.serial, 0, entry.serial),
            matches.Match(entry, device.vendor, 1, entry.vendor),
            matches.Match(entry, device.product, 2, entry.product),
            matches.Match(entry, device.revision, 3, entry.revision),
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
        LookupMatches matches(clock, entries.size());
        // Entries are tried in order, so where several match, the earlier one wins.
        for (const Entry& entry : entries)
            if (MatchDeviceWithin(matches, entry, device)) return entry;
        // When no entry matches, the default entry receives the global mtx settings, so callers
        // still get those.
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
    // Budgeted as a walk over one entry, on the system clock.
    LookupMatches matches(SystemMatchingClock(), 1);
    return matches.Match(DeviceConfiguration(), DeviceValue(value), 0, pattern);
}

bool MatchDevice(const DeviceConfiguration& entry, const String& serial, const String& vendor,
                 const String& product, const String& revision) {
    try {
        const Device device{DeviceValue(serial), DeviceValue(vendor), DeviceValue(product), DeviceValue(revision)};
        // A single entry is matched with its own cache and a budget sized for one entry.
        LookupMatches matches(SystemMatchingClock(), 1);
        return MatchDeviceWithin(matches, entry, device);
    } catch (const std::bad_alloc&) {
        throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
    }
}

LibraryConfiguration GetLibraryConfiguration(const DevicesConfiguration& configuration,
                                             const String& serial, const String& vendor,
                                             const String& product, const String& revision,
                                             const MatchingClock& clock) {
    // Libraries and drives share the same walk and the same global mtx fallback.
    return FindEntry(configuration.libraries, configuration.mtx, serial, vendor, product, revision, clock);
}

DriveConfiguration GetDriveConfiguration(const DevicesConfiguration& configuration,
                                         const String& serial, const String& vendor,
                                         const String& product, const String& revision,
                                         const MatchingClock& clock) {
    return FindEntry(configuration.drives, configuration.mtx, serial, vendor, product, revision, clock);
}

}  // namespace Rsm
