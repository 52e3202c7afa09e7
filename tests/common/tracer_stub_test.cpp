/*
 * Tests the tracing stub: every channel and level reports tracing off, the single process record
 * keeps its reference count at one across AddRef and Release, and calls on a record without the
 * stub's signature or with a null format are reported and ignored.
 */
#include "logging/include/tracer.h"

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ext/include/logging/log.h"

namespace {

TEST(TracerStubTest, TracingIsAlwaysOff) {
    for (const char* channel : {"tape_scsi", static_cast<const char*>(nullptr)})
        for (int level = 0; level <= 5; ++level) EXPECT_FALSE(IsTraceEnabled(channel, level));
}

TEST(TracerStubTest, ProcessRecordSurvivesAddRefAndRelease) {
    TracerStub* tracer = GetTracer();
    ASSERT_NE(tracer, nullptr);
    EXPECT_EQ(std::string(tracer->Signature, 4), "trsb");
    // The record starts at 1; AddRef raises it to 2, and Release returns 2 while bringing it back
    // to 1, so GetTracer can keep handing out the same record.
    EXPECT_EQ(tracer->referenceCount.load(), 1);
    tracer->AddRef(tracer);
    EXPECT_EQ(tracer->Release(tracer), 2);
    EXPECT_EQ(tracer->referenceCount.load(), 1);
    EXPECT_EQ(GetTracer(), tracer);
    // Write and TraceEvent are called only to show they return normally on the real record.
    tracer->Write(tracer, "tape_scsi", 1, "ignored");
    tracer->TraceEvent(tracer, 1, 2, "ignored");
}

TEST(TracerStubTest, ForeignRecordAndNullFormatAreReportedAndIgnored) {
    // A zero-initialized record lacks the stub signature, so AddRef asserts and leaves its count
    // at 0.
    TracerStub foreign{};
    ::testing::internal::CaptureStderr();
    GetTracer()->AddRef(&foreign);
    // The null format trips the format assertion.
    Logging::Trace(nullptr, 1, nullptr);
    Logging::TraceWithLocation(MakeTraceLocation(__FILE__, __func__, __LINE__), 1, "tape_scsi", "%s", "x");
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(foreign.referenceCount.load(), 0);
    if (!std::getenv("QUORVEX_SAFE_ASSERT")) {
        EXPECT_THAT(report, ::testing::HasSubstr(
                                "Assertion failed: me && me->Signature == TRACER_STUB_SIGNATURE, file logging/include/tracer"));
        EXPECT_THAT(report, ::testing::HasSubstr("Assertion failed: format, file ext/include/logging/log"));
    }
}

}  // namespace
