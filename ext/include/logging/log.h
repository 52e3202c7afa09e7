#pragma once
// printf-style traces. The sinks do nothing in this program; the format is
// still checked, by the compiler and, for a null format, at run time.
#include <cstdarg>
#include <cstdint>

#include "logging/include/tracer.h"

namespace Logging {

void Trace(const char* channel, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void TraceWithLocation(TraceLocation location, int level, const char* channel, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace Logging

void LogWrite(const char* channel, int level, const char* format, va_list arguments);
void LogWriteV(const char* channel, int level, const char* file, const char* function, int line, const char* format,
               va_list arguments);
// The data-dump sink of the SCSI transfer code.
void LogDataWrite(const char* channel, int level, const void* data, std::uint32_t size);
