/*
 * Trace and TraceWithLocation require a format, then pack their variable arguments into a va_list
 * for LogWrite or LogWriteV; those bodies are empty here, so nothing is ever written.
 */
#include "ext/include/logging/log.h"

#include "core/common/safe_assert.h"

namespace Logging {

void Trace(const char* channel, int level, const char* format, ...) {
    if (!format) SafeAssertFailed("format", "ext/include/logging/log", __LINE__);
    va_list arguments;
    va_start(arguments, format);
    LogWrite(channel, level, format, arguments);
    va_end(arguments);
}

void TraceWithLocation(TraceLocation location, int level, const char* channel, const char* format, ...) {
    if (!format) SafeAssertFailed("format", "ext/include/logging/log", __LINE__);
    va_list arguments;
    va_start(arguments, format);
    // The location's fields are passed one by one, and channel comes before level, the reverse of
    // this function's own parameter order.
    LogWriteV(channel, level, location.file, location.function, location.line, format, arguments);
    va_end(arguments);
}

}  // namespace Logging

void LogWrite(const char*, int, const char*, va_list) {}
void LogWriteV(const char*, int, const char*, const char*, int, const char*, va_list) {}
void LogDataWrite(const char*, int, const void*, std::uint32_t) {}
