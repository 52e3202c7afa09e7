#include "enterprise/rsm/configuration/impl/remembered_lookups.h"

#include <map>
#include <new>
#include <mutex>
#include <tuple>
#include <variant>

#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"

namespace Rsm {

namespace {

using Identity = std::tuple<String, String, String, String>;

// The entry found, or the error the lookup raised; each later call raises a
// copy, so that what a caller adds to it stays its own. Running out of memory
// is not kept: a later call may find memory.
template <typename Entry>
using Found = std::map<Identity, std::variant<Entry, Common::Error>>;

}  // namespace

struct RememberedLookups::Kept {
    std::mutex lock;
    Found<LibraryConfiguration> libraries;
    Found<DriveConfiguration> drives;
};

RememberedLookups::RememberedLookups() : kept_(std::make_unique<Kept>()) {}
RememberedLookups::RememberedLookups(const RememberedLookups&) : RememberedLookups() {}
RememberedLookups& RememberedLookups::operator=(const RememberedLookups&) {
    kept_ = std::make_unique<Kept>();
    return *this;
}
RememberedLookups::~RememberedLookups() = default;

namespace {

template <typename Entry>
Entry Give(const std::variant<Entry, Common::Error>& kept) {
    if (const auto* failure = std::get_if<Common::Error>(&kept)) throw Common::Error(*failure);
    return std::get<Entry>(kept);
}

// The lock guards the kept lookups only: lookups run without it, so that one
// on the changer monitor's thread and one on the main thread never wait for
// each other, however long a costly file makes one of them. Two threads that
// ask for one device at the same time may both look it up; both give what the
// first of them kept.
template <typename Entry, typename LookUp>
Entry LookUpOnce(std::mutex& lock, Found<Entry>& found, const String& serial, const String& vendor,
                 const String& product, const String& revision, LookUp lookUp) {
    try {
        Identity identity{serial, vendor, product, revision};
        {
            const std::lock_guard<std::mutex> held(lock);
            if (const auto kept = found.find(identity); kept != found.end()) return Give(kept->second);
        }
        std::variant<Entry, Common::Error> result = Common::Error();
        try {
            result = lookUp();
        } catch (const Common::Error& error) {
            if (error.Kind() == Common::kOutOfMemoryKind) throw;
            result = error;
        }
        const std::lock_guard<std::mutex> held(lock);
        return Give(found.emplace(std::move(identity), std::move(result)).first->second);
    } catch (const std::bad_alloc&) {
        throw MakeOutOfMemoryError(COMMON_ERROR_SITE);
    }
}

}  // namespace

LibraryConfiguration LookUpLibraryOnce(const DevicesConfiguration& configuration, const String& serial,
                                       const String& vendor, const String& product, const String& revision,
                                       const MatchingClock& clock) {
    RememberedLookups::Kept& kept = configuration.remembered.Get();
    return LookUpOnce(kept.lock, kept.libraries, serial, vendor, product, revision, [&] {
        return GetLibraryConfiguration(configuration, serial, vendor, product, revision, clock);
    });
}

DriveConfiguration LookUpDriveOnce(const DevicesConfiguration& configuration, const String& serial,
                                   const String& vendor, const String& product, const String& revision,
                                   const MatchingClock& clock) {
    RememberedLookups::Kept& kept = configuration.remembered.Get();
    return LookUpOnce(kept.lock, kept.drives, serial, vendor, product, revision, [&] {
        return GetDriveConfiguration(configuration, serial, vendor, product, revision, clock);
    });
}

}  // namespace Rsm
