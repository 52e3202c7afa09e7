#include "enterprise/rsm/configuration/impl/remembered_lookups.h"

#include <map>
#include <mutex>
#include <tuple>
#include <variant>

#include "enterprise/rsm/configuration/impl/config.h"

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

// The lock is held through the lookup, so that threads asking for one device
// at the same time look it up once.
template <typename Entry, typename LookUp>
Entry LookUpOnce(std::mutex& lock, Found<Entry>& found, const String& serial, const String& vendor,
                 const String& product, const String& revision, LookUp lookUp) {
    const std::lock_guard<std::mutex> held(lock);
    Identity identity{serial, vendor, product, revision};
    auto kept = found.find(identity);
    if (kept == found.end()) {
        try {
            kept = found.emplace(identity, lookUp()).first;
        } catch (const Common::Error& error) {
            if (error.Kind() == Common::kOutOfMemoryKind) throw;
            kept = found.emplace(std::move(identity), error).first;
        }
    }
    if (const auto* failure = std::get_if<Common::Error>(&kept->second)) throw Common::Error(*failure);
    return std::get<Entry>(kept->second);
}

}  // namespace

LibraryConfiguration LookUpLibraryOnce(const DevicesConfiguration& configuration, const String& serial,
                                       const String& vendor, const String& product, const String& revision) {
    RememberedLookups::Kept& kept = configuration.remembered.Get();
    return LookUpOnce(kept.lock, kept.libraries, serial, vendor, product, revision, [&] {
        return GetLibraryConfiguration(configuration, serial, vendor, product, revision);
    });
}

DriveConfiguration LookUpDriveOnce(const DevicesConfiguration& configuration, const String& serial,
                                   const String& vendor, const String& product, const String& revision) {
    RememberedLookups::Kept& kept = configuration.remembered.Get();
    return LookUpOnce(kept.lock, kept.drives, serial, vendor, product, revision, [&] {
        return GetDriveConfiguration(configuration, serial, vendor, product, revision);
    });
}

}  // namespace Rsm
