#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_paths.h"

namespace TestSupport {
namespace {

// Runs openssl with workDir as its working directory, so the relative key and certificate names
// land in that directory. A nonzero exit becomes a runtime_error carrying openssl's output, which
// the constructor lets propagate.
void RunOpenssl(const std::vector<std::string>& arguments, const std::string& workDir) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProcessResult result = RunProcess(argv, workDir, {}, true);
    if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.output);
}

void MakeCertificates(const std::string& dir) {
    const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"req", "-x509", "-days", "2", "-subj", "/CN=Quorvex test CA", "-keyout", "ca.key",
                                "-out", "ca.pem"};
    // Index 2 puts the EC key options right after "req -x509", giving "req -x509 -newkey ec ...
    // -nodes -days 2 ...".
    ca.insert(ca.begin() + 2, ecKey.begin(), ecKey.end());
    RunOpenssl(ca, dir);
    std::vector<std::string> request{"req", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"};
    // Index 1 puts the same key options right after "req", since this request has no -x509.
    request.insert(request.begin() + 1, ecKey.begin(), ecKey.end());
    RunOpenssl(request, dir);
    WriteWholeFile(dir + "/server.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
                "2", "-extfile", "server.ext", "-out", "server.pem"},
               dir);
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::string& credential) {
    MakeCertificates(dir_.Path());
    const std::string script = TestPaths::SourceDir() + "/tests/support/https_server.py";
    const std::vector<std::string> command = {"python3", script, dir_.Path(), credential};
    // The child runs the script through ExecuteCommand; if that call returns, the child leaves at
    // once with status 127.
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ExecuteCommand(command);
        _exit(127);
    }
    // Python starts in well under a second; the limit only guards a broken set-up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms. An empty read means the port file does not exist or has no content yet;
    // once it has content, stoi parses the port and the loop ends.
    while (port_ == 0) {
        const std::string port = ReadWholeFile(dir_.File("port"));
        if (!port.empty()) {
            port_ = std::stoi(port);
            break;
        }
        int status = 0;
        // With WNOHANG, waitpid returns the child's pid only when the child has already ended,
        // which means the script exited without writing a port. That call also reaps the child.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the HTTPS test server did not start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run for a constructor that throws.
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            throw std::runtime_error("the HTTPS test server timed out");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// pid_ is positive only for a started child that has not been reaped. SIGTERM followed by a
// blocking waitpid ends and reaps the child before dir_, a member, is destroyed and removes the
// files the server used.
HttpsTestServer::~HttpsTestServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string HttpsTestServer::BaseAddress() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Each call replaces both files, because WriteWholeFile truncates.
void HttpsTestServer::SetGetReply(const std::string& body, int status) {
    WriteWholeFile(dir_.File("get_reply"), body);
    WriteWholeFile(dir_.File("get_status"), std::to_string(status));
}

void HttpsTestServer::SetPutStatus(int status, const std::string& replyBody) {
    WriteWholeFile(dir_.File("put_status"), std::to_string(status));
    WriteWholeFile(dir_.File("put_reply"), replyBody);
}

void HttpsTestServer::SetPutLocation(const std::string& location) {
    WriteWholeFile(dir_.File("put_location"), location);
}

void HttpsTestServer::SetStall(Stall stall, const std::string& method) {
    const char* mode = "";
    switch (stall) {
        case Stall::None: break;
        case Stall::Silent: mode = "silent"; break;
        case Stall::Trickle: mode = "trickle"; break;
        case Stall::Steady: mode = "steady"; break;
        case Stall::Endless: mode = "endless"; break;
    }
    // Stall::None writes an empty file, even when a method is given, because *mode is then false.
    // Trickle with "PUT" writes "trickle PUT"; Trickle with no method writes just "trickle".
    WriteWholeFile(dir_.File("stall"), *mode && !method.empty() ? std::string(mode) + " " + method : mode);
}

// Re-reads the whole log on each call. Lines that fail to parse as JSON are skipped. A body file
// that cannot be read yields an empty body.
std::vector<RecordedRequest> HttpsTestServer::Requests() const {
    std::vector<RecordedRequest> requests;
    std::istringstream lines(ReadWholeFile(dir_.File("requests.jsonl")));
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(lines, line);) {
        Json::Value entry;
        std::string errors;
        std::istringstream lineStream(line);
        if (!Json::parseFromStream(builder, lineStream, &entry, &errors)) continue;
        RecordedRequest request;
        request.method = entry["method"].asString();
        request.path = entry["path"].asString();
        // Header names are copied as the log holds them.
        for (const std::string& name : entry["headers"].getMemberNames()) {
            request.headers[name] = entry["headers"][name].asString();
        }
        request.body = ReadWholeFile(dir_.File(entry["body_file"].asString()));
        request.chunked = entry["chunked"].asBool();
        request.authorized = entry["authorized"].asBool();
        requests.push_back(std::move(request));
    }
    return requests;
}

// The zero-initialised sin_port asks the kernel for a free port. getsockname writes the chosen
// port back into address before the socket is closed.
int FindClosedLocalPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Uses the same port-0 binding, but listens with a backlog of 8 and never calls accept.
SilentListener::SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Each step runs only if the one before succeeded. On any failure the socket is closed here,
    // because the destructor does not run for a constructor that throws.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { close(fd_); }

// A zero-timeout poll. A listening socket reports POLLIN while a completed connection waits to be
// accepted; since nothing accepts, it stays readable once any client has connected.
bool SilentListener::WasConnected() const {
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

}  // namespace TestSupport
