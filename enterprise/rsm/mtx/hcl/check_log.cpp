#include "enterprise/rsm/mtx/hcl/check_log.h"

#include <algorithm>
#include <new>
#include <sstream>

namespace Hcl {

TestResultMap TestResults;
bool ErrorLogged = false;
TestScope* CurrentTest = nullptr;
Common::Error LastError;

namespace {

struct StatusLine {
    StreamManipulator color;
    const char* text;
};

StatusLine GetStatusLine(std::int32_t status) {
    switch (status) {
        case kStatusSuccess: return {Green, "Successful."};
        case kStatusWarning: return {Yellow, "Finished with warnings."};
        default: return {Red, "Finished with errors."};
    }
}

}  // namespace

TestScope::TestScope(const char* deviceDescription, const char* testName, bool errorsAsWarnings)
    : testName(testName ? testName : ""),
      deviceDescription(deviceDescription ? deviceDescription : ""),
      errorsAsWarnings(errorsAsWarnings) {
    // The device's entry is made now, while the test has memory, so that
    // recording its status at the end needs none.
    TestResults.try_emplace(this->deviceDescription, kStatusSuccess);
    Console() << std::endl;
    WriteTag(Console(), kTestTag) << this->testName << std::endl;
}

TestScope::~TestScope() {
    // The console throws when its report text cannot grow; out of a
    // destructor, maybe while memory running out unwinds the test, that would
    // end the process. The run's end writes the out-of-memory error instead.
    try {
        // Before the line, which may not be written; the entry made at the
        // start takes it without memory.
        RecordTestResult(*this, status == kStatusError && errorsAsWarnings ? kStatusWarning : status);
        if (status == kStatusError && errorsAsWarnings) {
            // The bare tag, as the other two closing lines: readers of the log
            // tell a test's verdict from a warning line by the text after the tag.
            WriteTag(Console(), kWarnTag);
        } else if (status == kStatusError) {
            WriteTag(Console(), kFailedTag);
        } else {
            WriteTag(Console(), kPassedTag);
        }
        Console() << std::endl;
    } catch (const std::bad_alloc&) {
    }
}

TeeStream& LogInfo(const TestScope&) { return WriteTag(Console(), kInfoTag); }

TeeStream& LogWarning(TestScope& scope) {
    TeeStream& console = WriteTag(Console(), kWarnTag);
    scope.status = std::max(scope.status, kStatusWarning);
    return console;
}

TeeStream& LogError(TestScope& scope) {
    scope.status = kStatusError;
    // The failure an error line reports may have abandoned a line half
    // written; the error starts a line of its own.
    Console().EndOpenLine();
    TeeStream& console = WriteTag(Console(), kErrorTag);
    ErrorLogged = true;
    return console;
}

void RecordTestResult(const TestScope& scope, std::int32_t status) {
    std::int32_t& stored = TestResults[scope.deviceDescription];
    stored = std::max(stored, status);
}

void PrintSummary() { PrintSummary(TestResults); }

void PrintSummary(const TestResultMap& results) {
    TeeStream& console = Console();
    for (const auto& [description, status] : results) {
        const StatusLine line = GetStatusLine(status);
        // The key is the device's description as read; only the line escapes it.
        console << ShowOutsideText(description) << ": " << ColoredText(line.text, line.color) << std::endl;
    }
    console << std::endl;
}

std::string GetSummaryText() { return GetSummaryText(TestResults); }

std::string GetSummaryText(const TestResultMap& results) {
    if (results.empty()) return {};
    std::ostringstream text;
    for (const auto& [description, status] : results) {
        text << description << ": " << GetStatusLine(status).text << '\n';
    }
    text << '\n';
    return text.str();
}

bool HasErrors() { return ErrorLogged; }

}  // namespace Hcl
