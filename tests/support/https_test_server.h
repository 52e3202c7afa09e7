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
    void SetPutStatus(int status, const std::string& replyBody = std::string());
    // A Location header on the replies to PUTs (empty: none), for redirects.
    void SetPutLocation(const std::string& location);
    // How the server answers from now on: at once, never, two bytes a second,
    // 1,000 bytes a second without end, or an endless body as fast as it goes;
    // with a method ("PUT"), only requests of that method misbehave.
    enum class Stall { None, Silent, Trickle, Steady, Endless };
    void SetStall(Stall stall, const std::string& method = std::string());

    // Every request received so far, in order.
    std::vector<RecordedRequest> Requests() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
int FindClosedLocalPort();

// A socket listening on 127.0.0.1 that never accepts: the kernel completes a
// client's TCP connection, and nothing ever answers on it.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return port_; }
    // Whether a client has connected since the listener was made.
    bool WasConnected() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace TestSupport
