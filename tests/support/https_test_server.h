#pragma once
// A local HTTPS server standing in for the report service: it runs
// tests/support/https_server.py on 127.0.0.1 with a certificate from a CA made
// for the test, challenges requests for a Basic credential and records every
// request it receives.
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/child_process.h"

namespace TestSupport {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool chunked = false;
    bool authorized = false;
};

class HttpsTestServer {
public:
    // Makes the CA and the server certificate and starts the server; throws
    // std::runtime_error when either fails.
    explicit HttpsTestServer(const std::string& credential);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // "https://127.0.0.1:<port>"
    std::string BaseAddress() const;
    std::string CaFile() const { return dir_.File("ca.pem"); }

    void SetGetReply(const std::string& body, int status = 200);
    void SetPutStatus(int status);

    // Every request received so far, in order.
    std::vector<RecordedRequest> Requests() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
int FindClosedLocalPort();

}  // namespace TestSupport
