#pragma once
// The frame every device test runs in. A test body writes information and
// warning lines; anything that escapes it (a device error, a message the test
// raised to end itself, anything else) becomes one error line, and the scope's
// closing line records the test's status for its device. Error lines are
// written only here, so an error line is always the last line before a test's
// result line.
//
// The running test is Hcl::CurrentTest and the guarded operations' error slot
// is Hcl::LastError (both in check_log.h).
#include <cstdint>
#include <functional>
#include <string>

#include "core/common/error.h"
#include "enterprise/rsm/mtx/hcl/message_builder.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"

namespace Hcl {

// Thrown by a test to end itself with a message of its own. It shares the
// builder's stream, so its text is whatever the stream holds when it is
// reported. Not a std::exception: only the frame catches it.
class FatalError {
public:
    // An empty message: the error line shows its tag alone.
    FatalError() = default;
    explicit FatalError(const MessageBuilder& builder) : message_(builder) {}

    std::string GetText() const { return message_.GetText(); }

private:
    MessageBuilder message_;
};

// "[ ERROR  ] " (status 2, the run's any-error flag), then the text, then a
// new line; a new line inside the text starts an untagged output line.
void ReportError(TestScope& scope, const Common::Error& error);
void ReportFatalError(TestScope& scope, const FatalError& error);
// "Internal error: unknown exception."
void ReportUnknownException(TestScope& scope);

using TestBody = std::function<void(TestScope& scope)>;

// Runs one test: opens its scope (the "[ TEST   ] " line), points
// Hcl::CurrentTest at it, runs the body, reports what escaped it, closes the
// scope (the result line) and resets Hcl::CurrentTest to null. A failure ends
// only this test, memory running out in the body or in the line of its error
// (std::bad_alloc) too: the test's last error line is then the out-of-memory
// error. Should that line itself throw, the scope is still closed and
// CurrentTest reset before the exception leaves.
void RunTest(const char* deviceDescription, const char* testName, bool errorsAsWarnings,
             const TestBody& body);

// The guarded-operation idiom: resets Hcl::LastError, runs the device
// operation, keeps the Common::Error it throws in Hcl::LastError, and when one
// was caught ends the test with that error's text, a new line and
// `failureText`. Any other exception passes on to the frame.
void RunGuarded(const std::function<void()>& operation, const char* failureText);

// Ends the test with one literal text of its own.
[[noreturn]] void Fail(const char* text);

// Now on the monotonic clock of the device-node seam (virtual in tests): wall
// time can jump, which would show as a negative or absurd speed.
std::uint64_t MonotonicNowMilliseconds();

// end - start in signed 64-bit arithmetic; an end before the start gives a
// negative count, returned as it is.
std::int64_t ElapsedMilliseconds(std::uint64_t startMs, std::uint64_t endMs);

// Bytes per second of `bytes` moved in `elapsedMs`, truncated. The clock counts
// whole milliseconds, so a transfer that took less than one (or a clock that
// did not move) counts as one millisecond instead of dividing by zero: the
// figure is then a lower bound of the real speed. No bytes give 0.
std::uint64_t BytesPerSecond(std::uint64_t bytes, std::int64_t elapsedMs);

}  // namespace Hcl
