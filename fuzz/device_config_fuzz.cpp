// The device configuration loader over a text or binary document: it either
// gives a configuration or raises Common::Error, never anything else, and the
// identity patterns of what it gave can be matched against a device, the
// linear-time engine answering as the backtracking matcher wherever both
// answer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/include/file/buf_ifile.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"
#include "fuzz/fuzz_check.h"

namespace {

// MTX operations files named in the document stay unread: the harness looks
// at one document, not at the files of this machine.
String NoConfigurationFolder() {
    throw Common::Error(COMMON_ERROR_SITE, Rsm::kUnexpectedConfigurationError, "no configuration folder");
}

struct Identity {
    std::string Serial, Vendor, Product, Revision;
};

// Whether the pattern matches the value, or nothing where the matcher gives up.
std::optional<bool> Answer(const Rsm::CompiledDevicePattern& pattern, const std::string& value) {
    try {
        Rsm::MatchingBudget budget;
        return pattern.MatchesUtf8(value, budget);
    } catch (const Rsm::DevicePatternError&) {
        return std::nullopt;
    }
}

// Each pattern of the entry, as loaded and compiled for the backtracking
// matcher, against the device's value for it.
void CompareMatchers(const Rsm::DeviceConfiguration& entry, const Identity& device) {
    const std::pair<const String*, const std::string*> fields[] = {{&entry.serial, &device.Serial},
                                                                    {&entry.vendor, &device.Vendor},
                                                                    {&entry.product, &device.Product},
                                                                    {&entry.revision, &device.Revision}};
    for (const auto& [text, value] : fields) {
        if (text->empty()) continue;
        const Rsm::CompiledDevicePattern loaded(*text);
        if (loaded.Backtracks()) continue;
        std::unique_ptr<Rsm::CompiledDevicePattern> backtracking;
        try {
            backtracking = std::make_unique<Rsm::CompiledDevicePattern>(*text, Rsm::PatternMatcher::Backtracking);
        } catch (const Rsm::DevicePatternError&) {
            continue;  // its callouts make it too large
        }
        const std::optional<bool> byLinearEngine = Answer(loaded, *value);
        const std::optional<bool> byBacktracking = Answer(*backtracking, *value);
        // The linear-time engine never gives up.
        FUZZ_CHECK(byLinearEngine.has_value());
        if (byBacktracking) FUZZ_CHECK(*byLinearEngine == *byBacktracking);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    buf_ifile<char> file(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
    try {
        const Rsm::DevicesConfiguration configuration = Rsm::LoadConfiguration(file, NoConfigurationFolder);
        const Identity device{"HU1234ABCD", "VENDOR", "LIBRARY 01", "0100"};
        const std::size_t compiled = Rsm::DevicePatternsCompiled();
        const Rsm::LibraryConfiguration library = Rsm::GetLibraryConfiguration(configuration, device);
        const Rsm::DriveConfiguration drive = Rsm::GetDriveConfiguration(configuration, device);
        // The longest identity text a device gives: against it a costly pattern
        // must still end, matched, not matched or given up as an error.
        Rsm::GetDriveConfiguration(configuration, Identity{std::string(255, 'A'), "V", "P", "R"});
        // The loader compiled every pattern; lookups compile none.
        FUZZ_CHECK(Rsm::DevicePatternsCompiled() == compiled);
        // Without entries, a device gets the global settings.
        if (configuration.libraries.empty()) FUZZ_CHECK(library.mtx == configuration.mtx && library.vendor.empty());
        if (configuration.drives.empty()) FUZZ_CHECK(drive.mtx == configuration.mtx && drive.vendor.empty());
        for (const Rsm::LibraryConfiguration& entry : configuration.libraries) CompareMatchers(entry, device);
        for (const Rsm::DriveConfiguration& entry : configuration.drives) CompareMatchers(entry, device);
    } catch (const Common::Error&) {
    } catch (...) {
        FUZZ_CHECK(!"the loader raised something other than Common::Error");
    }
    return 0;
}
