#pragma once
// The test log: every device test runs inside one TestScope, writes its lines
// through the tag writers below and ends with a status tag. The worst status of
// each device's tests is kept for the summary and the report.
#include <cstdint>
#include <map>
#include <string>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "enterprise/rsm/mtx/hcl/console.h"

namespace Hcl {

// Test statuses; a higher value is worse.
inline constexpr std::int32_t kStatusSuccess = 0;
inline constexpr std::int32_t kStatusWarning = 1;
inline constexpr std::int32_t kStatusError = 2;

class TestScope : private Common::NonCopyable {
public:
    // Writes an empty line, then "[ TEST   ] " and the test name.
    TestScope(const char* deviceDescription, const char* testName, bool errorsAsWarnings = false);
    // Records the status for the device and writes the closing tag; a closing
    // line the console cannot take is dropped, never thrown.
    ~TestScope();

    std::string testName;
    std::string deviceDescription;
    std::int32_t status = kStatusSuccess;
    // An error makes the test end as a warning instead of a failure.
    bool errorsAsWarnings = false;
};

// Device description -> worst status recorded for it, in byte order of the
// descriptions.
using TestResultMap = std::map<std::string, std::int32_t>;

// Process-wide state of the test log, created before main.
extern TestResultMap TestResults;
extern bool ErrorLogged;            // set by every LogError, never cleared
extern TestScope* CurrentTest;      // the running test, null between tests
extern Common::Error LastError;     // the last error a test caught

// Each writes its tag and returns the mirror for the rest of the line. A status
// only ever gets worse: a warning after an error leaves the test failed. An
// error line starts on a line of its own, whatever the failure left half
// written.
TeeStream& LogInfo(const TestScope& scope);
TeeStream& LogWarning(TestScope& scope);
TeeStream& LogError(TestScope& scope);

// Keeps the higher of the stored and the given status for the scope's device.
void RecordTestResult(const TestScope& scope, std::int32_t status);

// "<description>: <status text>" per device in colour, then an empty line.
void PrintSummary();
void PrintSummary(const TestResultMap& results);
// The same lines without colour; empty when no test ran.
std::string GetSummaryText();
std::string GetSummaryText(const TestResultMap& results);
bool HasErrors();

}  // namespace Hcl
