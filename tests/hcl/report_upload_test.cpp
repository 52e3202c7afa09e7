/*
 * Tests SendWebdavReport against a local HTTPS test server that demands basic authentication and
 * records each request. An upload takes three steps in order: a GET for a report id, a PUT of the
 * metadata JSON, then a PUT of the report text, both PUTs going under the upload address followed
 * by the id. Any failure stops the sequence and comes back as a Common::Error of
 * kReportUploadKind. The fixture points the upload's environment variables at the server before
 * each test. The cases then vary replies, statuses, stalls, addresses, credential and certificate
 * trust to check where each failure stops the transfer.
 */
#include "enterprise/rsm/mtx/hcl/report_upload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "enterprise/rsm/mtx/hcl/report_metadata.h"
#include "support/https_test_server.h"

namespace {

using TestSupport::RecordedRequest;

// The user and password the server requires; the same value reaches the upload through the
// environment.
const char kCredential[] = "hcl-tester:s3cr3t-Pw";

class ReportUploadTest : public ::testing::Test {
protected:
    // One server instance serves the whole suite, so SetUp must reset every setting a test may
    // change.
    static void SetUpTestSuite() {
        // The server is local; a proxy from the environment must not be asked.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
        server = new TestSupport::HttpsTestServer(kCredential);
    }
    // Deleting the server stops it once all tests of the suite have run.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Every test starts from the same state: the server's addresses, credential and CA file in the
    // environment, a 201 answer to PUTs with no Location, no stall and no timeout overrides.
    void SetUp() override {
        // The pointer stays null if SetUpTestSuite did not finish creating the server; each test
        // then fails here instead of dereferencing it.
        ASSERT_NE(server, nullptr) << "the HTTPS test server did not start";
        setenv("QUORVEX_REPORT_ID_URL", (server->BaseAddress() + "/scripts/get_id.py").c_str(), 1);
        setenv("QUORVEX_REPORT_UPLOAD_URL", (server->BaseAddress() + "/reports/product_feedbacks").c_str(), 1);
        setenv("QUORVEX_REPORT_CREDENTIAL", kCredential, 1);
        setenv("QUORVEX_REPORT_CA_FILE", server->CaFile().c_str(), 1);
        server->SetPutStatus(201);
        server->SetPutLocation("");
        server->SetStall(TestSupport::HttpsTestServer::Stall::None);
        unsetenv("QUORVEX_REPORT_CONNECT_TIMEOUT");
        unsetenv("QUORVEX_REPORT_STALL_TIMEOUT");
        // The server keeps the requests of earlier tests, so this test's requests start at this
        // index.
        firstRequest = server->Requests().size();
    }
    // Clears any stall so that a failed test does not leave the shared server stalling the next
    // one.
    void TearDown() override {
        if (server) server->SetStall(TestSupport::HttpsTestServer::Stall::None);
    }

    // The requests of this test that carried the credential.
    std::vector<RecordedRequest> AuthorizedRequests() const {
        std::vector<RecordedRequest> result;
        const std::vector<RecordedRequest> all = server->Requests();
        for (std::size_t i = firstRequest; i < all.size(); ++i) {
            if (all[i].authorized) result.push_back(all[i]);
        }
        return result;
    }
    // Counts every request of this test, unauthorized challenges included.
    std::size_t RequestCount() const { return server->Requests().size() - firstRequest; }

    // The summary given here is the one the metadata JSON must carry.
    static Common::Error Send(bool hasErrors = false, const std::string& report = "Welcome.\nSummary:\n") {
        return SendWebdavReport("Ann", "ann@example.org", "drive (1): Successful.\n\n", report, hasErrors);
    }
    // The same upload with explicit limits, letting tests shorten timeouts and the reply bound.
    static Common::Error SendWithin(const ReportTransferLimits& limits) {
        return SendWebdavReport("Ann", "ann@example.org", "drive (1): Successful.\n\n", "Welcome.\n", false, limits);
    }

    // Shared by all tests of the suite; null until SetUpTestSuite creates it.
    static TestSupport::HttpsTestServer* server;
    std::size_t firstRequest = 0;
};

TestSupport::HttpsTestServer* ReportUploadTest::server = nullptr;

std::string ErrorText(const Common::Error& error) { return Common::FormatErrorUtf8(error); }

// File descriptor 1 of this process, caught in a file while the object lives:
// what libcurl would print by itself lands there.
class CapturedStandardOutput {
public:
    // Flushes stdio first so that output buffered before the capture still goes to the real
    // stdout. It then saves fd 1 and puts the file in its place; O_CLOEXEC keeps the file out of
    // child processes.
    CapturedStandardOutput() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int file = open(dir_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDOUT_FILENO);
        close(file);
    }
    ~CapturedStandardOutput() { Restore(); }
    CapturedStandardOutput(const CapturedStandardOutput&) = delete;
    CapturedStandardOutput& operator=(const CapturedStandardOutput&) = delete;

    // Restores fd 1 before reading; the flush in Restore pushes buffered output into the file, so
    // the text is complete.
    std::string Text() {
        Restore();
        return TestSupport::ReadWholeFile(dir_.File("stdout"));
    }

private:
    // A saved_ of -1 marks fd 1 as already restored, so a call from Text followed by the
    // destructor's call does nothing the second time.
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }

    TestSupport::TempDir dir_;
    int saved_ = -1;
};

// The id reply may carry extra members, and the report body must arrive byte for byte, non-ASCII
// bytes included.
TEST_F(ReportUploadTest, GetsAnIdThenPutsMetadataAndReport) {
    server->SetGetReply(R"({"status": 0, "report_id": 17, "extra": "ignored"})");
    const std::string report = "Welcome to the test.\n[ PASSED ] \nSummary:\n\xc3\xa4\n";
    const Common::Error error = Send(false, report);
    ASSERT_TRUE(error.IsEmpty()) << ErrorText(error);

    const std::vector<RecordedRequest> requests = AuthorizedRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/scripts/get_id.py");

    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].path, "/reports/product_feedbacks/17/metadata.json");
    // Both uploads use chunked transfer encoding.
    EXPECT_TRUE(requests[1].chunked);
    Hcl::ReportMetadata expected;
    expected.reportId = 17;
    expected.reporterName = "Ann";
    expected.reporterEmail = "ann@example.org";
    expected.summary = "drive (1): Successful.\n\n";
    // The sent date is the current UTC date.
    expected.sentDate = Hcl::FormatUtcTime("%Y-%m-%d");
    EXPECT_EQ(requests[1].body, Hcl::BuildMetadataJson(expected));

    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_TRUE(std::regex_match(requests[2].path,
                                 std::regex(R"(/reports/product_feedbacks/17/quorvex_tape_hcl-\d{4}(-\d\d){5}-succ\.txt)")))
        << requests[2].path;
    EXPECT_TRUE(requests[2].chunked);
    EXPECT_EQ(requests[2].body, report);
}

// Basic authentication is sent only after the server challenges, so each of the three steps shows
// up once without and once with the credential.
TEST_F(ReportUploadTest, AnswersTheAuthenticationChallengeForEveryRequest) {
    server->SetGetReply(R"({"status":0,"report_id":3})");
    ASSERT_TRUE(Send().IsEmpty());
    const std::vector<RecordedRequest> all = server->Requests();
    std::size_t challenged = 0;
    for (std::size_t i = firstRequest; i < all.size(); ++i) {
        if (all[i].authorized) {
            EXPECT_NE(all[i].headers.at("authorization").find("Basic "), std::string::npos);
        } else {
            ++challenged;
            EXPECT_EQ(all[i].headers.count("authorization"), 0u);
        }
    }
    // Each request first goes out without the credential and is challenged.
    EXPECT_EQ(challenged, 3u);
    EXPECT_EQ(AuthorizedRequests().size(), 3u);
}

TEST_F(ReportUploadTest, ErrorFlagAddsTheIssueAndNamesTheFileErr) {
    // A negative id is accepted and used as it is in the upload path.
    server->SetGetReply(R"({"status":0,"report_id":-4})");
    ASSERT_TRUE(Send(true).IsEmpty());
    const std::vector<RecordedRequest> requests = AuthorizedRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/reports/product_feedbacks/-4/metadata.json");
    EXPECT_EQ(requests[1].body.rfind("{\"create_issue\":{\"component\":\"Tapes\",", 0), 0u) << requests[1].body;
    EXPECT_TRUE(requests[2].path.ends_with("-err.txt")) << requests[2].path;
}

// In each case only the GET is authorized, so nothing is uploaded after a bad id reply. The status
// must be the integer 0, and report_id must be an integer that fits: 17.0, a string and 2^32 are
// all rejected. A non-2xx status fails with the status and a reply excerpt even when the body is
// valid, and the 302 is not followed.
TEST_F(ReportUploadTest, BadRepliesFailBeforeAnyUpload) {
    struct Case {
        const char* reply;
        int status;
        const char* text;
    };
    const Case cases[] = {
        // An error status is an error whatever the body holds.
        {"<html><body>502 Bad Gateway</body></html>", 502,
         "answered the report id request with HTTP status 502. Reply: <html><body>502 Bad Gateway"},
        {R"({"status":0,"report_id":17})", 500, "answered the report id request with HTTP status 500."},
        {R"({"status":0,"report_id":17})", 302, "answered the report id request with HTTP status 302."},
        {"", 200, "Failed to parse the HTTP response."},
        {"[0, 17]", 200, "Invalid server response."},
        {R"({"report_id":17})", 200, "Invalid server response."},
        {R"({"status":"0","report_id":17})", 200, "Invalid server response."},
        {R"({"status":1,"report_id":17})", 200, "Internal server error."},
        {R"({"status":0})", 200, "Invalid server response."},
        {R"({"status":0,"report_id":17.5})", 200, "Invalid server response."},
        {R"({"status":0,"report_id":17.0})", 200, "Invalid server response."},
        {R"({"status":0,"report_id":"17"})", 200, "Invalid server response."},
        {R"({"status":0,"report_id":4294967296})", 200, "Invalid server response."},
        // Nested beyond the reader's limit: the reader throws rather than failing.
        {nullptr, 200, "Failed to parse the HTTP response."},
    };
    const std::string deeplyNested(1000, '[');
    // c is a copy so that a null reply can be replaced by the 1000-bracket string kept alive
    // above.
    for (Case c : cases) {
        if (!c.reply) c.reply = deeplyNested.c_str();
        // One test runs every case, so each case moves the starting index forward.
        firstRequest = server->Requests().size();
        server->SetGetReply(c.reply, c.status);
        const Common::Error error = Send();
        ASSERT_FALSE(error.IsEmpty()) << c.reply;
        EXPECT_EQ(error.Kind(), Common::kReportUploadKind);
        EXPECT_NE(ErrorText(error).find(c.text), std::string::npos) << c.reply << " -> " << ErrorText(error);
        const std::vector<RecordedRequest> requests = AuthorizedRequests();
        ASSERT_EQ(requests.size(), 1u) << c.reply;
        EXPECT_EQ(requests[0].method, "GET");
    }
}

TEST_F(ReportUploadTest, OversizedReplyIsRefusedBeforeAnyUpload) {
    // 2 << 20 is 2 MiB of padding, twice the 1048576-byte bound, so the reply is refused before
    // any upload.
    server->SetGetReply("{\"status\":0,\"report_id\":1," + std::string(2 << 20, ' ') + "}");
    const Common::Error error = Send();
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_NE(ErrorText(error).find("The reply of the report service is longer than 1048576 bytes."), std::string::npos)
        << ErrorText(error);
    EXPECT_EQ(AuthorizedRequests().size(), 1u);
}

// A 403 on the metadata ends the upload before the report is sent.
TEST_F(ReportUploadTest, RefusedPutFailsWithItsStatusAndStopsTheUpload) {
    server->SetGetReply(R"({"status":0,"report_id":9})");
    server->SetPutStatus(403);
    const Common::Error error = Send();
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_EQ(error.Kind(), Common::kReportUploadKind);
    EXPECT_NE(ErrorText(error).find("HTTP status 403"), std::string::npos) << ErrorText(error);
    // The report is not sent after the metadata was refused.
    const std::vector<RecordedRequest> requests = AuthorizedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].path.ends_with("/metadata.json"));
}

// Reply bodies must stay off fd 1, so fd 1 is captured for a successful and a refused upload
// alike.
TEST_F(ReportUploadTest, ReplyBodiesOfUploadsNeverReachStandardOutput) {
    server->SetGetReply(R"({"status":0,"report_id":9})");
    // Far longer than the excerpt, within the bound on reply bodies.
    const std::string errorPage =
        "<html><body>\x1b[31mInternal\x01" "error\x7f</body></html>" + std::string(512 << 10, 'x');
    struct Case {
        int status;
        bool fails;
    };
    for (const Case c : {Case{201, false}, Case{500, true}}) {
        server->SetPutStatus(c.status, errorPage);
        CapturedStandardOutput output;
        const Common::Error error = Send();
        EXPECT_EQ(output.Text(), "") << c.status;
        ASSERT_EQ(error.IsEmpty(), !c.fails) << ErrorText(error);
        if (!c.fails) continue;
        // A short excerpt of the reply, with control bytes (DEL among them)
        // blanked, explains the refusal.
        const std::string text = ErrorText(error);
        // ESC, \x01 and \x7f each become a blank, and the excerpt stops long before the padding
        // ends.
        EXPECT_NE(text.find("HTTP status 500. Reply: <html><body> [31mInternal error </body></html>xxx"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("\x1b"), std::string::npos);
        EXPECT_LT(text.size(), 1000u);
    }
}

// Only statuses 200 through 299 count as delivered. Any 3xx is a refusal even with a Location
// header, whether that points at the same server, at a relative path or at a plain HTTP listener.
TEST_F(ReportUploadTest, OnlyA2xxAnswerDeliversAnUpload) {
    server->SetGetReply(R"({"status":0,"report_id":9})");
    TestSupport::SilentListener plain;
    const std::string plainAddress = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/reports/9/metadata.json";
    struct Case {
        int status;
        std::string location;
        bool delivered;
    };
    const Case cases[] = {
        {204, "", true},
        {299, "", true},
        {300, "", false},
        {302, server->BaseAddress() + "/elsewhere/metadata.json", false},
        {303, "/elsewhere/metadata.json", false},
        {307, plainAddress, false},
    };
    for (const Case& c : cases) {
        firstRequest = server->Requests().size();
        server->SetPutStatus(c.status);
        server->SetPutLocation(c.location);
        const Common::Error error = Send();
        ASSERT_EQ(error.IsEmpty(), c.delivered) << c.status << ": " << ErrorText(error);
        const std::vector<RecordedRequest> requests = AuthorizedRequests();
        if (c.delivered) {
            EXPECT_EQ(requests.size(), 3u) << c.status;
            continue;
        }
        EXPECT_EQ(error.Kind(), Common::kReportUploadKind);
        EXPECT_NE(ErrorText(error).find("refused the upload with HTTP status " + std::to_string(c.status) + "."),
                  std::string::npos)
            << ErrorText(error);
        EXPECT_NE(ErrorText(error).find("HttpPut"), std::string::npos) << ErrorText(error);
        // The redirect is not followed, and the report is not sent after the refused metadata.
        ASSERT_EQ(requests.size(), 2u) << c.status;
        EXPECT_TRUE(requests[1].path.ends_with("/9/metadata.json")) << requests[1].path;
        // No request of the whole run reached the redirect target.
        for (const RecordedRequest& request : server->Requests()) EXPECT_NE(request.path, "/elsewhere/metadata.json");
    }
    // The plain listener was never contacted, so the 307 to it was not followed either.
    EXPECT_FALSE(plain.WasConnected());
}

// The production limits are tens of seconds and a mebibyte; the tests that
// reach them use a second and a few kibibytes instead.
TEST_F(ReportUploadTest, SilentOrCrawlingServerEndsTheTransfer) {
    // Only the stall limit is shortened; the other limits keep their defaults.
    ReportTransferLimits limits;
    limits.stall = std::chrono::seconds(1);
    server->SetGetReply(R"({"status":0,"report_id":9})");
    // Silent sends nothing and Trickle sends too slowly; both trip the stall limit and report
    // libcurl's timeout text.
    for (const auto stall : {TestSupport::HttpsTestServer::Stall::Silent, TestSupport::HttpsTestServer::Stall::Trickle}) {
        server->SetStall(stall);
        const Common::Error error = SendWithin(limits);
        ASSERT_FALSE(error.IsEmpty());
        EXPECT_EQ(error.Kind(), Common::kReportUploadKind);
        EXPECT_NE(ErrorText(error).find(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)), std::string::npos)
            << ErrorText(error);
    }
}

TEST_F(ReportUploadTest, EndlessOrNeverFinishedRepliesAreBounded) {
    using Stall = TestSupport::HttpsTestServer::Stall;
    // A 700 ms total and a 16 KiB reply bound keep every case short.
    ReportTransferLimits limits;
    limits.total = std::chrono::milliseconds(700);
    limits.replyBytes = 16 << 10;
    server->SetGetReply(R"({"status":0,"report_id":9})");
    struct Case {
        Stall stall;
        const char* method;
        std::string text;
        const char* site;
    };
    // 16 << 10 is 16384, the number the refusal must quote.
    const std::string tooLong = "The reply of the report service is longer than 16384 bytes.";
    // "steady" stays above the stall limit: only the total time ends it.
    const Case cases[] = {
        {Stall::Endless, "PUT", tooLong, "HttpPut"},
        {Stall::Endless, "GET", tooLong, "HttpGet"},
        {Stall::Steady, "PUT", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), "HttpPut"},
        {Stall::Steady, "GET", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), "HttpGet"},
    };
    for (const Case& c : cases) {
        // The stall applies only to the named method, so each case fails at the GET or at the
        // metadata PUT, and the error names HttpGet or HttpPut accordingly.
        server->SetStall(c.stall, c.method);
        const auto start = std::chrono::steady_clock::now();
        const Common::Error error = SendWithin(limits);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(error.IsEmpty()) << c.method;
        EXPECT_EQ(error.Kind(), Common::kReportUploadKind);
        EXPECT_NE(ErrorText(error).find(c.text), std::string::npos) << ErrorText(error);
        EXPECT_NE(ErrorText(error).find(c.site), std::string::npos) << ErrorText(error);
        // 5 s is far above the 700 ms limit: it leaves room for a slow machine while still
        // catching an unbounded transfer.
        EXPECT_LT(elapsed, std::chrono::seconds(5)) << c.method;
    }
}

TEST_F(ReportUploadTest, ConnectionThatNeverCompletesItsHandshakeTimesOut) {
    // The environment sets the connect limit of a default upload.
    setenv("QUORVEX_REPORT_CONNECT_TIMEOUT", "1", 1);
    // The listener accepts the TCP connection but never answers the TLS handshake, so only the
    // connect limit can end the wait.
    TestSupport::SilentListener listener;
    setenv("QUORVEX_REPORT_ID_URL", ("https://127.0.0.1:" + std::to_string(listener.Port()) + "/get_id.py").c_str(), 1);
    const Common::Error error = Send();
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_NE(ErrorText(error).find(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)), std::string::npos)
        << ErrorText(error);
    EXPECT_TRUE(listener.WasConnected());
}

// A plain http address in either variable fails with libcurl's unsupported-protocol error before
// any connection is made, and the error text never shows the credential.
TEST_F(ReportUploadTest, OnlyHttpsAddressesAreUsed) {
    server->SetGetReply(R"({"status":0,"report_id":9})");
    TestSupport::SilentListener plain;
    const std::string plainBase = "http://127.0.0.1:" + std::to_string(plain.Port());
    for (const char* variable : {"QUORVEX_REPORT_ID_URL", "QUORVEX_REPORT_UPLOAD_URL"}) {
        // The value is copied before setenv, which may invalidate the pointer getenv returned, and
        // it is put back at the end of each round.
        const std::string httpsAddress = std::getenv(variable);
        setenv(variable, (plainBase + "/reports").c_str(), 1);
        const Common::Error error = Send();
        ASSERT_FALSE(error.IsEmpty()) << variable;
        EXPECT_NE(ErrorText(error).find(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)), std::string::npos)
            << ErrorText(error);
        EXPECT_FALSE(plain.WasConnected()) << variable;
        // The password part of the credential must never appear in the error.
        EXPECT_EQ(ErrorText(error).find("s3cr3t"), std::string::npos);
        setenv(variable, httpsAddress.c_str(), 1);
    }
}

// A wrong credential draws a 401 on the GET; the error quotes the status but not the wrong
// password, and nothing gets through authorized.
TEST_F(ReportUploadTest, WrongCredentialIsRefusedWithoutRevealingIt) {
    server->SetGetReply(R"({"status":0,"report_id":9})");
    setenv("QUORVEX_REPORT_CREDENTIAL", "hcl-tester:wrong-Secret", 1);
    const Common::Error getError = Send();
    EXPECT_NE(ErrorText(getError).find("report id request with HTTP status 401."), std::string::npos)
        << ErrorText(getError);
    EXPECT_EQ(ErrorText(getError).find("wrong-Secret"), std::string::npos);
    EXPECT_EQ(AuthorizedRequests().size(), 0u);
}

TEST_F(ReportUploadTest, UntrustedCertificateIsRefused) {
    server->SetGetReply(R"({"status":0,"report_id":9})");
    // Without the test CA file the server's certificate cannot be verified, and the TLS failure
    // means no request reaches the server at all.
    unsetenv("QUORVEX_REPORT_CA_FILE");
    const Common::Error error = Send();
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_NE(ErrorText(error).find(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)), std::string::npos)
        << ErrorText(error);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ReportUploadTest, CertificateForAnotherHostIsRefused) {
    // The certificate names 127.0.0.1 only; reached as "localhost" it must fail.
    server->SetGetReply(R"({"status":0,"report_id":9})");
    std::string address = server->BaseAddress();
    // Replaces the 9 characters of the IP address with the host name, keeping the scheme and port.
    address.replace(address.find("127.0.0.1"), 9, "localhost");
    setenv("QUORVEX_REPORT_ID_URL", (address + "/scripts/get_id.py").c_str(), 1);
    const Common::Error error = Send();
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_NE(ErrorText(error).find(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)), std::string::npos)
        << ErrorText(error);
    EXPECT_EQ(RequestCount(), 0u);
}

// FindClosedLocalPort gives a port with no listener, so the GET cannot connect and the error names
// HttpGet.
TEST_F(ReportUploadTest, NoListenerGivesTheTransferErrorOfTheGet) {
    const std::string address = "https://127.0.0.1:" + std::to_string(TestSupport::FindClosedLocalPort());
    setenv("QUORVEX_REPORT_ID_URL", (address + "/scripts/get_id.py").c_str(), 1);
    const Common::Error error = Send();
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_EQ(error.Kind(), Common::kReportUploadKind);
    EXPECT_NE(ErrorText(error).find(curl_easy_strerror(CURLE_COULDNT_CONNECT)), std::string::npos)
        << ErrorText(error);
    EXPECT_NE(ErrorText(error).find("HttpGet"), std::string::npos) << ErrorText(error);
}

}  // namespace
