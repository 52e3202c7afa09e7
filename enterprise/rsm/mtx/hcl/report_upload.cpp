#include "enterprise/rsm/mtx/hcl/report_upload.h"

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "core/file/memory_file.h"
#include "enterprise/rsm/mtx/hcl/base64.h"
#include "enterprise/rsm/mtx/hcl/report_metadata.h"

namespace {

using Common::kReportUploadKind;

// Deployment values, kept only in encoded form.
// https://reports.quorvex.example/scripts/get_id.py
constexpr const char* kReportIdAddress = "aHR0cHM6Ly9yZXBvcnRzLnF1b3J2ZXguZXhhbXBsZS9zY3JpcHRzL2dldF9pZC5weQ==";
// https://reports.quorvex.example/reports/product_feedbacks
constexpr const char* kUploadBaseAddress =
    "aHR0cHM6Ly9yZXBvcnRzLnF1b3J2ZXguZXhhbXBsZS9yZXBvcnRzL3Byb2R1Y3RfZmVlZGJhY2tz";
constexpr const char* kCredential = "aGNsLXJlcG9ydGVyOlF2NyN0UDJ4";

std::string GetSetting(const char* variable, const char* encodedDefault) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
    return Hcl::DecodeBase64(encodedDefault);
}

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

CurlHandle Duplicate(CURL* templateHandle) {
    CurlHandle request(curl_easy_duphandle(templateHandle));
    if (!request) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Not enough memory to start the transfer.");
    return request;
}

constexpr long kLowSpeedBytesPerSecond = 100;
constexpr unsigned long kLongestTimeLimitSeconds = 3600;

// A reply body as it arrives: the first bytes are kept (the whole of a
// report-id reply, an excerpt of any other), the rest is only counted. Past
// the limit the transfer ends: an endless or oversized reply must neither run
// for ever nor exhaust the 32-bit address space.
struct ReplySink {
    std::size_t keep = 0;
    std::size_t limit = 0;
    std::size_t received = 0;
    bool overflowed = false;
    std::string text;
};

std::size_t ReceiveReply(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<ReplySink*>(userData);
    const std::size_t length = size * count;
    // Returning a short count makes libcurl end the transfer with an error; no
    // exception may travel through libcurl's C frames.
    if (length > sink->limit - sink->received) {
        sink->overflowed = true;
        return 0;
    }
    sink->received += length;
    try {
        if (sink->text.size() < sink->keep) sink->text.append(data, std::min(length, sink->keep - sink->text.size()));
    } catch (const std::exception&) {
        return 0;
    }
    return length;
}

// The first bytes of a reply for an error text, which reaches the console:
// no control or non-ASCII bytes, no leading blanks.
constexpr std::size_t kExcerptLength = 200;

std::string Excerpt(const std::string& reply) {
    std::string excerpt;
    for (std::size_t i = 0; i < reply.size() && i < kExcerptLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(reply[i]);
        excerpt += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ';
    }
    const std::size_t first = excerpt.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : excerpt.substr(first);
}

// Runs the prepared request with its reply going into the sink. Returns the
// reason it failed, or an empty text when it was answered with a 2xx status:
// a redirect is no answer, the report is not where it was sent. The caller
// raises the error, so that its site names the request.
std::string Perform(CURL* request, ReplySink& sink, const char* refusal) {
    curl_easy_setopt(request, CURLOPT_WRITEFUNCTION, ReceiveReply);
    curl_easy_setopt(request, CURLOPT_WRITEDATA, &sink);
    const CURLcode result = curl_easy_perform(request);
    long status = 0;
    curl_easy_getinfo(request, CURLINFO_RESPONSE_CODE, &status);
    if (sink.overflowed) return "The reply of the report service is longer than " + std::to_string(sink.limit) + " bytes.";
    if (result != CURLE_OK) return curl_easy_strerror(result);
    if (status >= 200 && status <= 299) return std::string();
    std::string text = std::string(refusal) + " with HTTP status " + std::to_string(status) + ".";
    const std::string excerpt = Excerpt(sink.text);
    if (!excerpt.empty()) text += " Reply: " + excerpt;
    return text;
}

std::size_t SendBody(char* buffer, std::size_t size, std::size_t count, void* userData) {
    auto* body = static_cast<Common::MemoryFile*>(userData);
    // A failed file would otherwise end the body early and the server would
    // store a truncated report as if it were whole.
    if (body->HasFailed()) return CURL_READFUNC_ABORT;
    const std::size_t wanted = size * count;
    const std::uint32_t request = wanted > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::uint32_t>(wanted);
    std::uint32_t got = 0;
    body->Read(buffer, request, &got);
    if (body->HasFailed()) return CURL_READFUNC_ABORT;
    return got;
}

// libcurl rewinds the body when it has to send it again, as after an
// authentication challenge.
int SeekBody(void* userData, curl_off_t offset, int origin) {
    auto* body = static_cast<Common::MemoryFile*>(userData);
    if (origin != SEEK_SET || offset < 0 || body->HasFailed()) return CURL_SEEKFUNC_CANTSEEK;
    body->Seek(static_cast<std::uint64_t>(offset));
    return CURL_SEEKFUNC_OK;
}

std::string HttpGet(CURL* templateHandle, const std::string& address, std::size_t replyLimit) {
    CurlHandle request = Duplicate(templateHandle);
    curl_easy_setopt(request.get(), CURLOPT_URL, address.c_str());
    ReplySink reply;
    reply.keep = replyLimit;
    reply.limit = replyLimit;
    const std::string failure = Perform(request.get(), reply, "The report service answered the report id request");
    if (!failure.empty()) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, failure.c_str());
    return reply.text;
}

void HttpPut(CURL* templateHandle, const std::string& address, const char* body, std::uint64_t length,
             std::size_t replyLimit) {
    CurlHandle request = Duplicate(templateHandle);
    curl_easy_setopt(request.get(), CURLOPT_URL, address.c_str());

    std::unique_ptr<Common::MemoryFile> file = Common::CreateMemoryFile();
    for (std::uint64_t written = 0; written < length && !file->HasFailed();) {
        const std::uint64_t left = length - written;
        const std::uint32_t part = left > 0x10000000 ? 0x10000000 : static_cast<std::uint32_t>(left);
        Write(*file, body + written, part);
        written += part;
    }
    // A body the memory file could not take whole is never sent in part.
    if (file->HasFailed()) throw file->TakeLastError();
    file->Seek(0);

    curl_easy_setopt(request.get(), CURLOPT_READFUNCTION, SendBody);
    curl_easy_setopt(request.get(), CURLOPT_READDATA, file.get());
    curl_easy_setopt(request.get(), CURLOPT_SEEKFUNCTION, SeekBody);
    curl_easy_setopt(request.get(), CURLOPT_SEEKDATA, file.get());
    // An upload over HTTP is a PUT; without a size the body goes out chunked.
    curl_easy_setopt(request.get(), CURLOPT_UPLOAD, 1L);
    // The reply body is dropped but for an excerpt, so a large error page
    // neither reaches standard output nor grows memory.
    ReplySink reply;
    reply.keep = kExcerptLength;
    reply.limit = replyLimit;
    const std::string failure = Perform(request.get(), reply, "The report service refused the upload");
    request.reset();
    if (failure.empty()) return;
    if (file->HasFailed()) throw file->TakeLastError();
    throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, failure.c_str());
}

bool IsJsonInteger(const Json::Value& value) {
    // A number written with a fraction or an exponent is no report id, even
    // when its value happens to be whole.
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

}  // namespace

std::int32_t GetReportID(const std::string& reply) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string parseErrors;
    bool parsed = false;
    // The reader throws on some malformed input (nesting beyond its limit);
    // however the reply fails to parse, the user gets the same text.
    try {
        parsed = reader->parse(reply.data(), reply.data() + reply.size(), &root, &parseErrors);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Failed to parse the HTTP response.");
    if (!root.isObject()) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Invalid server response.");
    const Json::Value& status = root["status"];
    if (!IsJsonInteger(status)) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Invalid server response.");
    if (status.asInt() != 0) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Internal server error.");
    const Json::Value& reportId = root["report_id"];
    if (!IsJsonInteger(reportId)) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Invalid server response.");
    return reportId.asInt();
}

namespace {

// A whole number of seconds from the environment, or the default when the
// variable is unset or holds anything else.
long GetSecondsSetting(const char* variable, long defaultSeconds) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return defaultSeconds;
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(value, &end, 10);
    if (*end != '\0' || value[0] == '-' || seconds == 0 || seconds > kLongestTimeLimitSeconds) return defaultSeconds;
    return static_cast<long>(seconds);
}

CurlHandle CreateTemplateHandle(const std::string& credential, const ReportTransferLimits& limits) {
    CurlHandle handle(curl_easy_init());
    if (!handle) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Not enough memory to start the transfer.");
    curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 1L);
    // The credential may go out with any authentication scheme, Basic
    // included: never over anything but HTTPS, redirects included.
    curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A silent, crawling or endless server must not hold the end of a long
    // tape run: the connection (TLS handshake included), every stretch of
    // transfer and the whole request have a limit.
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // An answer elsewhere is no delivery; libcurl's default, made explicit.
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // The extra CA file replaces only the bundle file; the system's certificate
    // folder stays in use, so public certificates are still trusted.
    if (const char* caFile = std::getenv("QUORVEX_REPORT_CA_FILE"); caFile && *caFile) {
        curl_easy_setopt(handle.get(), CURLOPT_CAINFO, caFile);
    }
    curl_easy_setopt(handle.get(), CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    curl_easy_setopt(handle.get(), CURLOPT_USERPWD, credential.c_str());
    return handle;
}

}  // namespace

ReportTransferLimits ReportTransferLimits::FromEnvironment() {
    ReportTransferLimits limits;
    const long connectSeconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(limits.connect).count());
    limits.connect = std::chrono::seconds(GetSecondsSetting("QUORVEX_REPORT_CONNECT_TIMEOUT", connectSeconds));
    limits.stall = std::chrono::seconds(
        GetSecondsSetting("QUORVEX_REPORT_STALL_TIMEOUT", static_cast<long>(limits.stall.count())));
    return limits;
}

Common::Error SendWebdavReport(const std::string& senderName, const std::string& senderEmail,
                               const std::string& summary, const std::string& report, bool hasErrors,
                               const ReportTransferLimits& limits) {
    try {
        curl_global_init(CURL_GLOBAL_ALL);
        const std::string credential = GetSetting("QUORVEX_REPORT_CREDENTIAL", kCredential);
        CurlHandle templateHandle = CreateTemplateHandle(credential, limits);

        const std::string uploadBase = GetSetting("QUORVEX_REPORT_UPLOAD_URL", kUploadBaseAddress);
        const std::string reply = HttpGet(templateHandle.get(), GetSetting("QUORVEX_REPORT_ID_URL", kReportIdAddress),
                                            limits.replyBytes);
        Hcl::ReportMetadata metadata;
        metadata.reportId = GetReportID(reply);
        metadata.reporterName = senderName;
        metadata.reporterEmail = senderEmail;
        metadata.summary = summary;
        metadata.hasErrors = hasErrors;
        metadata.sentDate = Hcl::FormatUtcTime("%Y-%m-%d");
        const std::string metadataJson = Hcl::BuildMetadataJson(metadata);
        HttpPut(templateHandle.get(), Hcl::MakeUploadAddress(uploadBase, metadata.reportId, "metadata.json"),
                metadataJson.data(), metadataJson.size(), limits.replyBytes);

        const std::string fileName = Hcl::MakeReportFileName(Hcl::FormatUtcTime("%Y-%m-%d-%H-%M-%S"), hasErrors);
        HttpPut(templateHandle.get(), Hcl::MakeUploadAddress(uploadBase, metadata.reportId, fileName), report.data(),
                report.size(), limits.replyBytes);
        return Common::Error();
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::exception& exception) {
        return Common::Error(COMMON_ERROR_SITE, kReportUploadKind, exception.what());
    }
}
