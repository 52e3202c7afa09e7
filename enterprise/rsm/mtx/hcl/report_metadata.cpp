/*
 * Builds the names and the metadata document of a report upload. The metadata JSON carries fixed
 * product values, the caller's report fields and, for a report with errors, a request to open an
 * issue. The time, file name and address helpers produce the text that the uploader joins into
 * each file's destination.
 */
#include "enterprise/rsm/mtx/hcl/report_metadata.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace Hcl {

// Adjacent string literals join at compile time, so the build number becomes the fourth part of
// the version.
const char* GetProductVersion() { return "1.0.0." QUORVEX_BUILD_NUMBER; }

std::string BuildMetadataJson(const ReportMetadata& metadata) {
    Json::Value root(Json::objectValue);
    // Only a report with errors carries the issue request.
    if (metadata.hasErrors) {
        Json::Value issue(Json::objectValue);
        issue["project"] = "QuorvexBackup";
        issue["issue_type"] = "Dev task";
        issue["priority"] = "LOW";
        issue["component"] = "Tapes";
        root["create_issue"] = issue;
    }
    root["description"] = "Description";
    root["instance_id"] = "";
    root["product"] = "QuorvexBackup";
    root["report_id"] = Json::Int(metadata.reportId);
    root["report_type"] = "TapeHclReport";
    root["reporter"] = metadata.reporterName;
    root["reporter_email"] = metadata.reporterEmail;
    root["sent_date"] = metadata.sentDate;
    root["summary"] = metadata.summary;
    root["version"] = GetProductVersion();

    // The compact form: no blanks or line breaks between tokens.
    Json::StreamWriterBuilder writer;
    // An empty indentation gives the one-line form, and a line feed is added after it.
    writer["indentation"] = "";
    return Json::writeString(writer, root) + "\n";
}

std::string FormatUtcTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[128];
    // strftime returns 0 when the text does not fit in 128 bytes, which yields an empty string.
    const std::size_t length = std::strftime(text, sizeof text, format, &utc);
    return std::string(text, length);
}

std::string MakeReportFileName(const std::string& utcTime, bool hasErrors) {
    return "quorvex_tape_hcl-" + utcTime + (hasErrors ? "-err" : "-succ") + ".txt";
}

std::string MakeUploadAddress(const std::string& uploadBase, std::int32_t reportId,
                              const std::string& fileName) {
    char id[32];
    // The id is widened to match PRId64, so report id 42 with "metadata.json" gives base +
    // "/42/metadata.json".
    std::snprintf(id, sizeof id, "%" PRId64, static_cast<std::int64_t>(reportId));
    return uploadBase + "/" + id + "/" + fileName;
}

}  // namespace Hcl
