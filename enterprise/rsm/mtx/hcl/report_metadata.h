#pragma once
// The documents and names of a report upload: "metadata.json", the report file
// name and the upload address of a file.
#include <cstdint>
#include <string>

namespace Hcl {

// What "metadata.json" describes besides the fixed product values.
struct ReportMetadata {
    std::int32_t reportId = 0;
    std::string reporterName;
    std::string reporterEmail;
    std::string summary;
    std::string sentDate;  // UTC "%Y-%m-%d"
    bool hasErrors = false;
};

// Compact JSON, members in ascending key order, one line feed at the end;
// "create_issue" only for a report with errors.
std::string BuildMetadataJson(const ReportMetadata& metadata);

// The current UTC time through strftime.
std::string FormatUtcTime(const char* format);

// "quorvex_tape_hcl-<UTC time>-err.txt" or "...-succ.txt".
std::string MakeReportFileName(const std::string& utcTime, bool hasErrors);

// base + "/" + id + "/" + file name.
std::string MakeUploadAddress(const std::string& uploadBase, std::int32_t reportId,
                              const std::string& fileName);

// The product's four-part version text.
const char* GetProductVersion();

}  // namespace Hcl
