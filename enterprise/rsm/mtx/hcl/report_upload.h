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
// are always verified.
#include <string>

#include "core/common/error.h"

// Returns an empty error on success, else an error of kind 0xFFFFFFFE with a
// plain English text; nothing is printed here. The credential never appears in
// the returned text.
Common::Error SendWebdavReport(const std::string& senderName, const std::string& senderEmail,
                               const std::string& summary, const std::string& report, bool hasErrors);
