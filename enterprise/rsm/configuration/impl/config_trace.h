#pragma once
// Traces of the device configuration. Tracing is off in this program, so the
// texts are built only when the tracer asks for them.
#include "ext/include/logging/log.h"

namespace Rsm {

inline constexpr const char* kConfigurationTraceChannel = "tape_scsi";
inline constexpr int kConfigurationTraceLevel = 4;

inline bool IsConfigurationTraceOn() {
    return IsTraceEnabled(kConfigurationTraceChannel, kConfigurationTraceLevel);
}

}  // namespace Rsm

#define RSM_CONFIGURATION_TRACE(...)                                                              \
    do {                                                                                          \
        if (::Rsm::IsConfigurationTraceOn())                                                      \
            ::Logging::Trace(::Rsm::kConfigurationTraceChannel, ::Rsm::kConfigurationTraceLevel,  \
                             __VA_ARGS__);                                                        \
    } while (false)
