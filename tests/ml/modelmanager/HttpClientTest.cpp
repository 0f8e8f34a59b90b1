#include <RavelithML/modelmanager/HttpClient.h>

#include "support/LoopbackServer.h"

#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using Http::HttpClient;
using Http::TransferError;
using test::CannedAnswer;
using test::LoopbackServer;

namespace {

Http::Request requestFor(std::string url)
{
    Http::Request request;
    request.url = std::move(url);
    return request;
}

/// A request that gives up after a second without progress.
Http::Request impatientRequestFor(std::string url)
{
    Http::Request request = requestFor(std::move(url));
    request.lowSpeedTime = std::chrono::seconds(1);
    return request;
}

struct ProgressLog
{
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    uint64_t lastTotal() const { return reports.empty() ? 0 : reports.back().first; }
    uint64_t largestTotal() const
    {
        uint64_t largest = 0;
        for (const auto& report : reports)
            largest = std::max(largest, report.first);
        return largest;
    }
};

} // namespace

TEST(HttpClient, AnswersOfTheServer)
{
    LoopbackServer server;
    const std::string body = "hello from the loopback server";
    server.answer("/plain", CannedAnswer::ok(body));
    server.answer("/chunked", CannedAnswer::chunked(body));

    for (const char* path : {"/plain", "/chunked"})
    {
        SCOPED_TRACE(path);
        ProgressLog progress;
        Http::Request request = requestFor(server.url(path));
        request.onProgress = [&](uint64_t total, uint64_t received) {
            progress.reports.emplace_back(total, received);
            return true;
        };
        const Http::Response response = HttpClient::get(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, body);
        EXPECT_EQ(response.error, TransferError::None);
        EXPECT_EQ(response.errorText, "");
        ASSERT_FALSE(progress.reports.empty());
        EXPECT_EQ(progress.reports.back().second, body.size());
        // The total comes from the length; a chunked answer has none.
        EXPECT_EQ(progress.largestTotal(), std::string(path) == "/plain" ? body.size() : 0u);
    }

    // A write callback receives the body, which the response then leaves out.
    std::string streamed;
    Http::Request streaming = requestFor(server.url("/chunked"));
    streaming.onWrite = [&](std::string_view piece) {
        streamed += piece;
        return true;
    };
    const Http::Response response = HttpClient::get(streaming);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(streamed, body);
    EXPECT_EQ(response.body, "");

    EXPECT_EQ(HttpClient::get(requestFor(server.url("/missing"))).status, 404);
    // localhost is a loopback name as well.
    EXPECT_EQ(HttpClient::get(requestFor("http://localhost:" + std::to_string(server.port()) + "/plain")).body, body);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/plain", "/chunked", "/chunked", "/missing", "/plain"}));
}

TEST(HttpClient, FailedTransfersSayWhy)
{
    LoopbackServer server;
    server.answer("/big", CannedAnswer::ok(std::string(300'000, 'x')));
    server.answer("/truncated", CannedAnswer::truncated("only part", 1000));
    server.answer("/drip", CannedAnswer::drip(std::string(100, 'd'), std::chrono::milliseconds(3000)));
    server.answer("/silent", CannedAnswer::silent());

    const Http::Response closed =
        HttpClient::get(requestFor("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/x"));
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.error, TransferError::Connect);
    EXPECT_NE(closed.errorText, "");

    // A body cut short keeps the status that came, with the transfer's error beside it.
    const Http::Response truncated = HttpClient::get(requestFor(server.url("/truncated")));
    EXPECT_EQ(truncated.status, 200);
    EXPECT_EQ(truncated.error, TransferError::Truncated);
    EXPECT_NE(truncated.errorText, "");

    // A stalled transfer and a server that never answers time out, which reads as no answer.
    for (const char* path : {"/drip", "/silent"})
    {
        SCOPED_TRACE(path);
        const Http::Response response = HttpClient::get(impatientRequestFor(server.url(path)));
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, TransferError::TimedOut);
        EXPECT_NE(response.errorText, "");
    }

    // An answer that is not HTTP/1.x is a failed transfer, not a refused address.
    const std::vector<std::pair<std::string, std::string>> garbled = {
        {"/no-status-line", "no status line at all\r\n\r\n"},
        {"/unknown-version", "HTTP/1.5 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"/unknown-status", "HTTP/1.1 99999 OK\r\nContent-Length: 2\r\n\r\nok"},
    };
    for (const auto& [path, text] : garbled)
    {
        SCOPED_TRACE(path);
        server.answer(path, CannedAnswer::raw(text));
        Log::CaptureSink log;
        const Http::Response response = HttpClient::get(requestFor(server.url(path)));
        EXPECT_EQ(response.error, TransferError::Other);
        EXPECT_NE(response.errorText, "");
        EXPECT_EQ(response.errorText.find("redirect"), std::string::npos) << response.errorText;
        EXPECT_FALSE(log.contains("Refused to fetch"));
    }

    struct Abort
    {
        const char* name;
        std::function<void(Http::Request&)> setUp;
    };
    const std::vector<Abort> aborts = {
        {"write callback", [](Http::Request& r) { r.onWrite = [](std::string_view) { return false; }; }},
        {"progress callback", [](Http::Request& r) { r.onProgress = [](uint64_t, uint64_t) { return false; }; }},
        {"body limit", [](Http::Request& r) { r.maxBodySize = 1000; }},
    };
    for (const Abort& abort : aborts)
    {
        SCOPED_TRACE(abort.name);
        Http::Request request = requestFor(server.url("/big"));
        abort.setUp(request);
        const Http::Response response = HttpClient::get(request);
        EXPECT_EQ(response.error, TransferError::Aborted);
        EXPECT_NE(response.errorText, "");
        EXPECT_LE(response.body.size(), 1000u);
    }

    // An exception of a callback leaves get() after the transfer has been ended.
    Http::Request throwing = requestFor(server.url("/big"));
    throwing.onWrite = [](std::string_view) -> bool { throw std::runtime_error("disk gone"); };
    EXPECT_THROW(HttpClient::get(throwing), std::runtime_error);
}

TEST(HttpClient, OnlySafeAddressesAreFetched)
{
    LoopbackServer server;
    server.answer("/old", CannedAnswer::redirect(server.url("/new")));
    server.answer("/new", CannedAnswer::ok("moved here"));
    const std::string port = std::to_string(server.port());

    const std::vector<std::string> refused = {
        "http://example.com/ml_models.json",
        "http://10.0.0.1:" + port + "/new",
        "http://127.0.0.2:" + port + "/new",
        "http://127.0.0.1.example.com:" + port + "/new",
        "http://localhost.example.com:" + port + "/new",
        "ftp://127.0.0.1:" + port + "/new",
        "file:///etc/passwd",
        "127.0.0.1:" + port + "/new",
        "not an address",
        "",
    };
    for (const std::string& url : refused)
    {
        SCOPED_TRACE(url);
        Log::CaptureSink log;
        const Http::Response response = HttpClient::get(requestFor(url));
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, TransferError::NotAllowed);
        EXPECT_NE(response.errorText, "");
        EXPECT_EQ(log.count("Refused to fetch", Log::Error), 1u);
        EXPECT_EQ(log.entries().size(), 1u);
    }

    // A redirect from the loopback host to a plain http address is not followed.
    Log::CaptureSink log;
    const Http::Response redirected = HttpClient::get(requestFor(server.url("/old")));
    EXPECT_EQ(redirected.error, TransferError::NotAllowed);
    EXPECT_EQ(redirected.body, "");
    EXPECT_EQ(log.count("Refused to fetch", Log::Error), 1u);
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/old"});
}

TEST(HttpClient, HttpsNeedsATrustedCertificate)
{
    LoopbackServer server(LoopbackServer::Options{.tls = true});
    server.answer("/secure", CannedAnswer::ok("secret"));
    server.answer("/old", CannedAnswer::redirect(server.url("/secure")));
    ASSERT_NE(server.caFile(), "");

    Http::Request trusted = requestFor(server.url("/secure"));
    trusted.caFile = server.caFile();
    const Http::Response response = HttpClient::get(trusted);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "secret");
    EXPECT_EQ(response.error, TransferError::None);

    // Redirects to https are followed.
    trusted.url = server.url("/old");
    EXPECT_EQ(HttpClient::get(trusted).body, "secret");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/secure", "/old", "/secure"}));

    // After a redirect that was followed, an answer that is not HTTP is a failed transfer, while a further redirect
    // to plain http is refused.
    server.answer("/to-garbled", CannedAnswer::redirect(server.url("/garbled")));
    server.answer("/garbled", CannedAnswer::raw("no status line at all\r\n\r\n"));
    server.answer("/to-plain", CannedAnswer::redirect(server.url("/plain")));
    server.answer("/plain", CannedAnswer::redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/secure"));
    for (const auto& [path, error] :
         {std::pair("/to-garbled", TransferError::Other), std::pair("/to-plain", TransferError::NotAllowed)})
    {
        SCOPED_TRACE(path);
        Log::CaptureSink log;
        trusted.url = server.url(path);
        const Http::Response response = HttpClient::get(trusted);
        EXPECT_EQ(response.error, error) << response.errorText;
        EXPECT_EQ(log.count("Refused to fetch", Log::Error), error == TransferError::NotAllowed ? 1u : 0u);
    }

    // The system's store does not know the test's certificate: nothing is fetched.
    const Http::Response untrusted = HttpClient::get(requestFor(server.url("/secure")));
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_EQ(untrusted.error, TransferError::Certificate);
    EXPECT_NE(untrusted.errorText, "");
    EXPECT_EQ(untrusted.body, "");
    EXPECT_EQ(server.requestCount("/secure"), 2u);
}

TEST(HttpClient, PathSegmentsArePercentEncoded)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"liver-v1.2_x~y.pt", "liver-v1.2_x~y.pt"},
        {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"},
        {"..", ".."},
        {std::string("nul\0byte", 8), "nul%00byte"},
        {"Ünï", "%C3%9Cn%C3%AF"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(Http::escapePathSegment(text), escaped) << text;
}

TEST(HttpClient, CredentialsInAddressesAreNeverLogged)
{
    LoopbackServer server;
    const std::string port = std::to_string(server.port());
    // Every address this client logs: one refused as written, and one a redirect gave.
    server.answer("/old", CannedAnswer::redirect("http://bob:hunter2@127.0.0.1:" + port + "/new"));
    const std::vector<std::string> logged = {
        "http://alice:s3cret@example.com/ml_models.json",
        "ftp://alice:s3cret@127.0.0.1:" + port + "/new",
        "http://s3cret@127.0.0.1.example.com/new",
        "http://alice:s3cret@127.0.0.1:" + port + "/old",
    };
    for (const std::string& url : logged)
    {
        SCOPED_TRACE(url);
        Log::CaptureSink log;
        const Http::Response response = HttpClient::get(requestFor(url));
        EXPECT_EQ(response.error, TransferError::NotAllowed);
        ASSERT_EQ(log.count("Refused to fetch '", Log::Error), 1u);
        EXPECT_EQ(log.count("***@"), 1u);
        for (const std::string secret : {"s3cret", "alice", "hunter2"})
        {
            EXPECT_FALSE(log.contains(secret)) << log.entries().front().text;
            EXPECT_EQ(response.errorText.find(secret), std::string::npos) << response.errorText;
        }
    }

    // What stands before the host goes, whatever the address looks like; the rest stays as written.
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"https://user:token@host:8443/a/b?c=d", "https://***@host:8443/a/b?c=d"},
        {"https://token@host", "https://***@host"},
        {"https://a@b:c@host/", "https://***@host/"},
        {"user:pw@host/x", "***@host/x"},
        {"https://host/path@with/at?q=x@y#f@g", "https://host/path@with/at?q=x@y#f@g"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& [url, display] : shown)
        EXPECT_EQ(Http::addressForDisplay(url), display) << url;
}
