#pragma once
// Sends a finished run's report to the report service over HTTPS: a GET that
// hands out a report id, then PUT uploads of "metadata.json" and of the report
// text under that id.
//
// Settings (environment variables; the defaults are built in):
//   QUORVEX_REPORT_ID_URL      address of the report-id request
//   QUORVEX_REPORT_UPLOAD_URL  base address of the uploads
//   QUORVEX_REPORT_CREDENTIAL  "user:password" for HTTP authentication
//   QUORVEX_REPORT_CA_FILE     an extra CA certificate file to trust besides
//                              the system's store
//   QUORVEX_REPORT_CONNECT_TIMEOUT  seconds allowed to connect, TLS handshake
//                              included (default 30)
//   QUORVEX_REPORT_STALL_TIMEOUT    seconds a transfer may run below 100 bytes
//                              a second before it is given up (default 60)
// Only https addresses are used, and the server's certificate and host name
// are always verified. A request counts as answered only with a 2xx status;
// redirects are not followed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/error.h"

// Bounds of every request of one upload. A server that crawls, stalls, never
// ends its reply or sends more than any reply of the service can hold is given
// up, and the upload fails.
struct ReportTransferLimits {
    // Connecting, the TLS handshake included.
    std::chrono::milliseconds connect{30'000};
    // How long a transfer may stay below 100 bytes a second.
    std::chrono::seconds stall{60};
    // The whole of one request: connecting, sending and receiving.
    std::chrono::milliseconds total{600'000};
    // The reply body of any request, whether kept (the report id) or dropped
    // (the reply to an upload).
    std::size_t replyBytes = 1 << 20;

    // The defaults, with the connect and stall times of the environment.
    static ReportTransferLimits FromEnvironment();
};

// Returns an empty error on success, else an error of kind 0xFFFFFFFE with a
// plain English text; nothing is printed here. The credential never appears in
// the returned text.
Common::Error SendWebdavReport(const std::string& senderName, const std::string& senderEmail,
                               const std::string& summary, const std::string& report, bool hasErrors,
                               const ReportTransferLimits& limits = ReportTransferLimits::FromEnvironment());

// The report id in the service's reply to the report-id request. Raises kind
// 0xFFFFFFFE: "Failed to parse the HTTP response." for a reply that is no JSON,
// "Internal server error." for a status other than 0, and "Invalid server
// response." for a missing or non-integer status or id.
std::int32_t GetReportID(const std::string& reply);
