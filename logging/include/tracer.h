#pragma once
// The tracing interface. In this program it is a stub: tracing is always off,
// the process-wide tracer forwards to a tracer that does nothing, so callers
// that build a trace text only when IsTraceEnabled answers true never do.
#include <atomic>
#include <cstdint>

namespace Logging {

class Tracer {
public:
    virtual ~Tracer() = default;
    // Event and data records; the program never sends either.
    virtual void TraceEvent(std::uint16_t category, std::uint16_t event, const char* text) = 0;
    virtual void TraceData(std::uint16_t category, std::uint16_t event, const void* data, std::uint32_t size) = 0;
    virtual void Write(int level, const char* text) = 0;
};

}  // namespace Logging

inline constexpr char TRACER_STUB_SIGNATURE[4] = {'t', 'r', 's', 'b'};

// The record callers reach the tracer through; every entry takes the record
// itself as its first argument.
struct TracerStub {
    void (*AddRef)(TracerStub* me);
    // Returns the count before the decrement.
    std::int32_t (*Release)(TracerStub* me);
    void (*TraceEvent)(TracerStub* me, std::uint16_t category, std::uint16_t event, const char* text);
    void (*TraceData)(TracerStub* me, std::uint16_t category, std::uint16_t event, const void* data,
                      std::uint32_t size);
    void (*Write)(TracerStub* me, const char* channel, int level, const char* text);
    char Signature[4];
    std::atomic<std::int32_t> referenceCount;  // holders beyond the first
    Logging::Tracer* inner;
    bool ownsInner;
};

struct TraceLocation {
    const char* file;
    const char* function;
    int line;
};

// The process-wide record; no reference is added.
TracerStub* GetTracer();

// Always false in this program.
bool IsTraceEnabled(const char* channel, int level);

inline TraceLocation MakeTraceLocation(const char* file, const char* function, int line) {
    return TraceLocation{file, function, line};
}
