#include "enterprise/rsm/mtx/hcl/check_harness.h"

#include <new>
#include <ostream>

#include "enterprise/rsm/mtx/hcl/console.h"
#include "core/linex/device_node.h"

namespace Hcl {

namespace {

// Points CurrentTest at a scope for as long as it lives; declared before the
// scope, it is destroyed after it, so CurrentTest is reset only once the
// result line is written, also when an exception leaves the frame.
class CurrentTestGuard {
public:
    explicit CurrentTestGuard(TestScope*& current) : current_(current) {}
    ~CurrentTestGuard() { current_ = nullptr; }
    CurrentTestGuard(const CurrentTestGuard&) = delete;
    CurrentTestGuard& operator=(const CurrentTestGuard&) = delete;

private:
    TestScope*& current_;
};

// Writing the prepared text makes no allocation of its own.
void ReportOutOfMemory(TestScope& scope, const std::string& text) {
    LogError(scope) << text << std::endl;
}

}  // namespace

// Each text is made before its line starts: memory running out while it is
// made leaves no bare tag behind.
void ReportError(TestScope& scope, const Common::Error& error) {
    const std::string text = Common::FormatErrorUtf8(error);
    LogError(scope) << text << std::endl;
}

void ReportFatalError(TestScope& scope, const FatalError& error) {
    const std::string text = error.GetText();
    LogError(scope) << text << std::endl;
}

void ReportUnknownException(TestScope& scope) {
    LogError(scope) << "Internal error: unknown exception." << std::endl;
}

void RunTest(const char* deviceDescription, const char* testName, bool errorsAsWarnings,
             const TestBody& body) {
    const std::string& outOfMemoryText = OutOfMemoryErrorText();
    CurrentTestGuard guard(CurrentTest);
    TestScope scope(deviceDescription, testName, errorsAsWarnings);
    CurrentTest = &scope;
    try {
        try {
            body(scope);
        } catch (const Common::Error& error) {
            ReportError(scope, error);
        } catch (const FatalError& error) {
            ReportFatalError(scope, error);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            ReportUnknownException(scope);
        }
    } catch (const std::bad_alloc&) {
        // From the body or from the line of its error. What the body held is
        // released by now, and one test's buffer is no reason to drop the
        // device's other tests. Should even this line not fit in the report
        // text, memory is gone: the exception leaves the frame and the run
        // ends with the out-of-memory error.
        ReportOutOfMemory(scope, outOfMemoryText);
    }
}

void RunGuarded(const std::function<void()>& operation, const char* failureText) {
    LastError = Common::EmptyError();
    try {
        operation();
    } catch (const Common::Error& error) {
        LastError = error;
    }
    if (!LastError.IsEmpty()) {
        MessageBuilder message;
        message << LastError << std::endl << failureText;
        throw FatalError(message);
    }
}

void Fail(const char* text) {
    MessageBuilder message;
    message << text;
    throw FatalError(message);
}

std::uint64_t MonotonicNowMilliseconds() { return Linex::DeviceNode::MonotonicMilliseconds(); }

std::int64_t ElapsedMilliseconds(std::uint64_t startMs, std::uint64_t endMs) {
    // Unsigned subtraction wraps modulo 2^64; read as signed it is the signed
    // difference for any two readings of the clock less than 2^63 ms apart.
    return static_cast<std::int64_t>(endMs - startMs);
}

std::uint64_t BytesPerSecond(std::uint64_t bytes, std::int64_t elapsedMs) {
    if (bytes == 0) return 0;
    const std::int64_t countedMs = elapsedMs < 1 ? 1 : elapsedMs;
    // Multiplying first keeps an exact quotient exact; double keeps 5 GiB and
    // more without the 64-bit overflow of bytes * 1000.
    return static_cast<std::uint64_t>(static_cast<double>(bytes) * 1000.0 / static_cast<double>(countedMs));
}

}  // namespace Hcl
