#pragma once

#include <Ravelith/Core/Filesystem.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Ravelith::ML::test {

/// How the loopback server answers a path.
struct CannedAnswer
{
    enum class Kind
    {
        Complete,  ///< the status with a Content-Length and the whole body
        Chunked,   ///< 200, the body in chunks without a length
        Redirect,  ///< the status with a Location header
        Drip,      ///< 200 with the body's length, one byte per interval
        Truncated, ///< 200 announcing claimedLength bytes, then the body and the connection closed
        Silent,    ///< the request is read and never answered
        Repeated,  ///< 200, the body in chunks without a length, sent repeats times (0: without end)
        Raw,       ///< the body alone, as the whole answer (no status line or header of the server's), then closed
    };

    Kind kind = Kind::Complete;
    int status = 200;
    std::string body;
    std::string location;
    std::chrono::milliseconds interval{0};
    size_t claimedLength = 0;
    size_t repeats = 0;

    static CannedAnswer ok(std::string body);
    /// Any status (404, 500, ...) with a small body.
    static CannedAnswer withStatus(int code, std::string body = "no such thing");
    static CannedAnswer chunked(std::string body);
    static CannedAnswer redirect(std::string location, int code = 302);
    static CannedAnswer drip(std::string body, std::chrono::milliseconds interval);
    static CannedAnswer truncated(std::string body, size_t claimedLength);
    static CannedAnswer silent();
    /// The piece again and again, repeats times or, for 0, until the client closes the connection or the server
    /// stops.
    static CannedAnswer repeated(std::string piece, size_t repeats = 0);
    /// The text as it is, in place of an HTTP answer.
    static CannedAnswer raw(std::string text);
};

/// An HTTP/1.1 server for tests on 127.0.0.1 and a port of its own, answering each path with its canned answer
/// (404 for paths it does not know) and logging every request target. It runs on threads of its own from
/// construction until it is destroyed or its lifetime ends, whichever comes first. In TLS mode it presents a
/// self-signed certificate for 127.0.0.1 (and localhost), made at start-up, which caFile() holds.
class LoopbackServer
{
public:
    struct Options
    {
        bool tls = false;
        std::chrono::seconds lifetime{120};
    };

    LoopbackServer();
    explicit LoopbackServer(Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    /// Sets (or replaces) the answer for a request target such as "/ML/set/model.pt".
    void answer(const std::string& target, CannedAnswer answer);

    uint16_t port() const { return m_port; }
    /// "http://127.0.0.1:<port>" (https in TLS mode) followed by the target.
    std::string url(std::string_view target = {}) const;
    /// The request targets received so far, in order of arrival.
    std::vector<std::string> requests() const;
    /// How often the target was requested.
    size_t requestCount(std::string_view target) const;
    /// The PEM file of the server's certificate in TLS mode; empty otherwise.
    const std::string& caFile() const { return m_caFile; }

    /// A port on 127.0.0.1 that nothing listens on (just closed).
    static uint16_t closedPort();

private:
    struct Tls;
    void acceptLoop();
    void serve(int socket);
    bool finished() const;

    Options m_options;
    std::chrono::steady_clock::time_point m_end;
    std::unique_ptr<Tls> m_tls;
    std::unique_ptr<Filesystem::TemporaryDirectory> m_certificateFolder;
    std::string m_caFile;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex;
    std::map<std::string, CannedAnswer, std::less<>> m_answers;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

} // namespace Ravelith::ML::test
