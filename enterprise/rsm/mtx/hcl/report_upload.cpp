#include "enterprise/rsm/mtx/hcl/report_upload.h"

#include <curl/curl.h>
#include <json/json.h>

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

// Transfer limits: the connection must stand within the connect timeout, and
// a transfer slower than the low speed for the stall timeout is given up.
constexpr long kDefaultConnectTimeoutSeconds = 30;
constexpr long kDefaultStallTimeoutSeconds = 60;
constexpr long kLowSpeedBytesPerSecond = 100;
constexpr unsigned long kLongestTimeLimitSeconds = 3600;

// The id request's reply is a small JSON object; a larger one is refused
// before it can exhaust the 32-bit address space.
constexpr std::size_t kReplyLimit = 1 << 20;

std::size_t ReceiveReply(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* reply = static_cast<std::string*>(userData);
    const std::size_t length = size * count;
    // Returning a short count makes libcurl end the transfer with an error; no
    // exception may travel through libcurl's C frames.
    if (length > kReplyLimit - reply->size()) return 0;
    try {
        reply->append(data, length);
    } catch (const std::exception&) {
        return 0;
    }
    return length;
}

// What a PUT's reply body leaves behind: the first bytes, for the error text
// of a refused upload. The rest is dropped, so a large error page neither
// reaches standard output nor grows memory.
struct ReplyExcerpt {
    static constexpr std::size_t kLimit = 200;
    std::string text;
};

std::size_t KeepExcerpt(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* excerpt = static_cast<ReplyExcerpt*>(userData);
    const std::size_t length = size * count;
    const std::size_t room = ReplyExcerpt::kLimit - excerpt->text.size();
    for (std::size_t i = 0; i < length && i < room; ++i) {
        // The excerpt reaches the console: no control or non-ASCII bytes.
        const unsigned char c = static_cast<unsigned char>(data[i]);
        excerpt->text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ';
    }
    return length;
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

std::string HttpGet(CURL* templateHandle, const std::string& address) {
    std::string reply;
    CurlHandle request = Duplicate(templateHandle);
    curl_easy_setopt(request.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, ReceiveReply);
    curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &reply);
    const CURLcode result = curl_easy_perform(request.get());
    request.reset();
    if (result != CURLE_OK) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, curl_easy_strerror(result));
    return reply;
}

void HttpPut(CURL* templateHandle, const std::string& address, const char* body, std::uint64_t length) {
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
    ReplyExcerpt excerpt;
    curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, KeepExcerpt);
    curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &excerpt);
    const CURLcode result = curl_easy_perform(request.get());
    long status = 0;
    curl_easy_getinfo(request.get(), CURLINFO_RESPONSE_CODE, &status);
    request.reset();
    if (result != CURLE_OK) {
        if (file->HasFailed()) throw file->TakeLastError();
        throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, curl_easy_strerror(result));
    }
    // The service refusing the file must not read as a delivered report.
    if (status >= 400) {
        std::string text = "The report service refused the upload with HTTP status " + std::to_string(status) + ".";
        const std::size_t first = excerpt.text.find_first_not_of(' ');
        if (first != std::string::npos) text += " Reply: " + excerpt.text.substr(first);
        throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, text.c_str());
    }
}

bool IsJsonInteger(const Json::Value& value) {
    // A number written with a fraction or an exponent is no report id, even
    // when its value happens to be whole.
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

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

CurlHandle CreateTemplateHandle(const std::string& credential) {
    CurlHandle handle(curl_easy_init());
    if (!handle) throw Common::Error(COMMON_ERROR_SITE, kReportUploadKind, "Not enough memory to start the transfer.");
    curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 1L);
    // The credential may go out with any authentication scheme, Basic
    // included: never over anything but HTTPS, redirects included.
    curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A silent or crawling server must not hold the end of a long tape run:
    // the connection (TLS handshake included) and every stretch of transfer
    // have a limit.
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT,
                     GetSecondsSetting("QUORVEX_REPORT_CONNECT_TIMEOUT", kDefaultConnectTimeoutSeconds));
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME,
                     GetSecondsSetting("QUORVEX_REPORT_STALL_TIMEOUT", kDefaultStallTimeoutSeconds));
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

Common::Error SendWebdavReport(const std::string& senderName, const std::string& senderEmail,
                               const std::string& summary, const std::string& report, bool hasErrors) {
    try {
        curl_global_init(CURL_GLOBAL_ALL);
        const std::string credential = GetSetting("QUORVEX_REPORT_CREDENTIAL", kCredential);
        CurlHandle templateHandle = CreateTemplateHandle(credential);

        const std::string uploadBase = GetSetting("QUORVEX_REPORT_UPLOAD_URL", kUploadBaseAddress);
        const std::string reply = HttpGet(templateHandle.get(), GetSetting("QUORVEX_REPORT_ID_URL", kReportIdAddress));
        Hcl::ReportMetadata metadata;
        metadata.reportId = GetReportID(reply);
        metadata.reporterName = senderName;
        metadata.reporterEmail = senderEmail;
        metadata.summary = summary;
        metadata.hasErrors = hasErrors;
        metadata.sentDate = Hcl::FormatUtcTime("%Y-%m-%d");
        const std::string metadataJson = Hcl::BuildMetadataJson(metadata);
        HttpPut(templateHandle.get(), Hcl::MakeUploadAddress(uploadBase, metadata.reportId, "metadata.json"),
                metadataJson.data(), metadataJson.size());

        const std::string fileName = Hcl::MakeReportFileName(Hcl::FormatUtcTime("%Y-%m-%d-%H-%M-%S"), hasErrors);
        HttpPut(templateHandle.get(), Hcl::MakeUploadAddress(uploadBase, metadata.reportId, fileName), report.data(),
                report.size());
        return Common::Error();
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::exception& exception) {
        return Common::Error(COMMON_ERROR_SITE, kReportUploadKind, exception.what());
    }
}
