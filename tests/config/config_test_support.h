#pragma once
// Shared pieces of the device configuration tests: loading from a text, the
// records of a raised error, and a scratch application-data folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "core/include/file/buf_ifile.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"

namespace ConfigTest {

struct ErrorLink {
    Common::ErrorKind kind;
    std::string text;
    bool operator==(const ErrorLink&) const = default;
};

inline void PrintTo(const ErrorLink& link, std::ostream* out) {
    *out << std::hex << "0x" << link.kind << std::dec << " \"" << link.text << "\"";
}

inline std::vector<ErrorLink> Chain(const Common::Error& error) {
    std::vector<ErrorLink> links;
    for (const Common::ErrorRecord* record = error.chain; record; record = record->next) {
        String text;
        record->type->GetText(text, record);
        links.push_back({record->kind, Common::ToUtf8(text)});
    }
    return links;
}

// An identity pattern refused at load: the attribute, its value as the error
// shows it, and the reason the pattern check gives.
inline ErrorLink RefusedPattern(const std::string& name, const std::string& shown, const std::string& reason) {
    return {Rsm::kInvalidConfigurationContent, "Invalid XML attribute '" + name + "' with value '" + shown + "'. " + reason};
}

// A count as the load's refusals give it, its thousands apart, by the
// stream's own grouping.
inline std::string Grouped(std::size_t count) {
    struct Thousands : std::numpunct<char> {
        char do_thousands_sep() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::ostringstream text;
    text.imbue(std::locale(std::locale::classic(), new Thousands));
    text << count;
    return text.str();
}

// Why a pattern that takes a load's patterns past one of its bounds is
// refused: `patterns` counts them, `bound` and `share` as the bound's unit
// gives them.
inline std::string BoundPassed(const std::string& patterns, const std::string& bound, const std::string& share) {
    return "Up to and with this one, the file holds " + patterns + ", which together take more than the " + bound +
           "; this one takes " + share +
           ". Fewer distinct patterns, or shorter ones with smaller repetition counts, would bring the file under "
           "that bound.";
}

// A folder below the tests' working directory, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        char name[] = "config-scratch-XXXXXX";
        path_ = std::filesystem::absolute(mkdtemp(name));
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }
    // The application-data source of the code under test.
    Rsm::AppDataPathSource AppData(const std::string& below = "appdata") const {
        const std::string path = (path_ / below).string();
        return [path] { return Common::FromUtf8(path); };
    }

private:
    std::filesystem::path path_;
};

// The clocks of a lookup's matching time, moved by the readings themselves:
// each reading of Now() moves it by `nowStep` and the thread's processor time
// by `threadStep`, as if the thread had worked that long in between. With both
// at zero, only the engine's own limits end a match. Now() starts at `start`.
class SteppingClock final : public Rsm::MatchingClock {
public:
    explicit SteppingClock(std::chrono::nanoseconds nowStep = {}, std::chrono::nanoseconds threadStep = {},
                           std::chrono::nanoseconds start = {})
        : nowStep_(nowStep), threadStep_(threadStep), now_(start) {}
    std::chrono::nanoseconds Now() const override {
        threadTime_ += threadStep_;
        return now_ += nowStep_;
    }
    std::chrono::nanoseconds ThreadTime() const override { return threadTime_; }
    // What Now() gave last.
    std::chrono::nanoseconds LastNow() const { return now_; }

private:
    const std::chrono::nanoseconds nowStep_, threadStep_;
    mutable std::chrono::nanoseconds now_, threadTime_{};
};

// Tests that name no MTX operations file never reach the folder.
inline String NoAppDataFolder() {
    ADD_FAILURE() << "the application-data folder was asked for";
    return u"/nonexistent-application-data";
}

inline Rsm::DevicesConfiguration Load(const std::string& xml,
                                      const Rsm::AppDataPathSource& appData = NoAppDataFolder) {
    buf_ifile<char> file(xml.data(), static_cast<std::uint32_t>(xml.size()));
    return Rsm::LoadConfiguration(file, appData);
}

// The error the load raises; an empty chain (and a test failure) when it loads.
inline std::vector<ErrorLink> LoadFailure(const std::string& xml,
                                          const Rsm::AppDataPathSource& appData = NoAppDataFolder) {
    try {
        Load(xml, appData);
    } catch (const Common::Error& error) {
        return Chain(error);
    }
    ADD_FAILURE() << "loaded: " << xml;
    return {};
}

}  // namespace ConfigTest
