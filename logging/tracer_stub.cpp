/*
 * Provides the one process-wide TracerStub record, a table of function pointers whose entries
 * check the record's signature and then forward to its inner tracer, skipping the call when that
 * inner tracer is the do-nothing DummyTracer. The record starts with a reference count of 1 and
 * the dummy as its unowned inner tracer. A release that finds the count at zero deletes an owned
 * inner tracer and puts the dummy back. IsTraceEnabled answers false for every channel and level.
 */
#include "logging/include/tracer.h"

#include <cstring>

#include "core/common/safe_assert.h"

namespace {

class DummyTracer final : public Logging::Tracer {
public:
    void TraceEvent(std::uint16_t, std::uint16_t, const char*) override {}
    void TraceData(std::uint16_t, std::uint16_t, const void*, std::uint32_t) override {}
    void Write(int, const char*) override {}
};

DummyTracer g_dummyTracer;

// A null record, or one whose four signature bytes differ, goes to SafeAssertFailed and is
// refused, and every entry point then returns without touching it.
bool CheckRecord(const TracerStub* me) {
    if (me && std::memcmp(me->Signature, TRACER_STUB_SIGNATURE, sizeof me->Signature) == 0) return true;
    SafeAssertFailed("me && me->Signature == TRACER_STUB_SIGNATURE", "logging/include/tracer", __LINE__);
    return false;
}

bool IsDummy(const Logging::Tracer* tracer) { return tracer == &g_dummyTracer; }

void StubAddRef(TracerStub* me) {
    if (!CheckRecord(me)) return;
    me->referenceCount.fetch_add(1);
}

std::int32_t StubRelease(TracerStub* me) {
    if (!CheckRecord(me)) return 0;
    const std::int32_t before = me->referenceCount.fetch_sub(1);
    if (before < 0) {
        SafeAssertFailed("n >= 0", "logging/include/tracer", __LINE__);
        return before;
    }
    // From the initial count of 1, the first release returns 1 and changes nothing; the second
    // returns 0 and swaps the inner tracer for the dummy.
    if (before == 0) {
        if (me->ownsInner) delete me->inner;
        me->inner = &g_dummyTracer;
        me->ownsInner = false;
        // The only record is the static process-wide one; its memory is never
        // released.
    }
    return before;
}

void StubTraceEvent(TracerStub* me, std::uint16_t category, std::uint16_t event, const char* text) {
    if (!CheckRecord(me) || IsDummy(me->inner)) return;
    me->inner->TraceEvent(category, event, text);
}

void StubTraceData(TracerStub* me, std::uint16_t category, std::uint16_t event, const void* data,
                   std::uint32_t size) {
    if (!CheckRecord(me) || IsDummy(me->inner)) return;
    me->inner->TraceData(category, event, data, size);
}

void StubWrite(TracerStub* me, const char*, int level, const char* text) {
    if (!CheckRecord(me) || IsDummy(me->inner)) return;
    me->inner->Write(level, text);
}

// Constant-initialised, so it is ready before any static constructor runs.
constinit TracerStub g_processTracer{StubAddRef, StubRelease, StubTraceEvent, StubTraceData, StubWrite,
                                     {'t', 'r', 's', 'b'}, 1, &g_dummyTracer, false};

// Releases an owned inner tracer at exit (the process-wide record owns none).
struct ProcessTracerRelease {
    // Runs at static destruction; the flag is cleared after the delete so that a later release
    // cannot delete the same tracer again.
    ~ProcessTracerRelease() {
        if (g_processTracer.ownsInner) delete g_processTracer.inner;
        g_processTracer.ownsInner = false;
    }
} g_processTracerRelease;

}  // namespace

TracerStub* GetTracer() { return &g_processTracer; }

bool IsTraceEnabled(const char*, int) { return false; }
