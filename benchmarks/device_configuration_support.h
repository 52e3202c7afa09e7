#pragma once
// What the benchmarks of identity patterns and of the device configuration
// build their patterns, values and files with, and where they load and
// compile them. Where they compile a pattern, and only there, the engine's
// refusal becomes a refusal at load (benchmark_support.h); a file they load
// must load.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/benchmark_support.h"
#include "core/include/file/buf_ifile.h"
#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"

namespace DeviceConfigurationBenchmarks {

inline std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// One character in UTF-8.
inline std::string Utf8Of(char16_t character) { return Common::ToUtf8(String(1, character)); }

// A file of drive entries, one per serial pattern.
inline std::string DrivesWithSerials(const std::vector<std::string>& serials) {
    std::string xml = "<vord_devices version='1'>";
    for (const std::string& serial : serials) xml += "<drive serial='" + serial + "'/>";
    return xml + "</vord_devices>";
}

// Drive entries that each name one serial; a device whose serial is none of
// them walks them all.
inline std::string OrdinaryConfiguration(int entries) {
    std::string xml = "<vord_devices version='1'>";
    for (int i = 0; i < entries; ++i) {
        xml += "<drive serial='SN" + std::to_string(i) + "' vendor='IBM|HP' product='ULT3580-.*' "
               "revision='[0-9A-F]{4}'/>";
    }
    return xml + "</vord_devices>";
}

// A file the benchmark expects to load: an error is a fault.
inline Rsm::DevicesConfiguration Load(const std::string& xml) {
    buf_ifile<char> file(xml.data(), static_cast<std::uint32_t>(xml.size()));
    return Rsm::LoadConfiguration(file, [] { return String(u"/nonexistent"); });
}

// One call's wall and processor time in milliseconds, read from the clocks a
// lookup's matching time is read from, as the counters `name`_ms and
// `name`_cpu_ms: for a call that the benchmark's own loop would not show,
// such as the first of the lookups it times.
template <typename Call>
void TimeOnce(benchmark::State& state, const std::string& name, Call&& call) {
    const Rsm::MatchingClock& clock = Rsm::SystemMatchingClock();
    const std::chrono::nanoseconds wallStart = clock.Now();
    const std::chrono::nanoseconds threadStart = clock.ThreadTime();
    call();
    const std::chrono::nanoseconds thread = clock.ThreadTime() - threadStart;
    const std::chrono::nanoseconds wall = clock.Now() - wallStart;
    state.counters[name + "_ms"] = std::chrono::duration<double, std::milli>(wall).count();
    state.counters[name + "_cpu_ms"] = std::chrono::duration<double, std::milli>(thread).count();
}

// A pattern that the engine may refuse to compile, as the load would.
inline std::unique_ptr<const Rsm::CompiledDevicePattern> CompileOrRefuse(
    const std::string& pattern, Rsm::PatternMatcher matcher = Rsm::PatternMatcher::Chosen) {
    try {
        return std::make_unique<const Rsm::CompiledDevicePattern>(Common::FromUtf8(pattern), matcher);
    } catch (const Rsm::DevicePatternError& refusal) {
        throw BenchmarkSupport::RefusedAtLoad(refusal.what());
    }
}

}  // namespace DeviceConfigurationBenchmarks
