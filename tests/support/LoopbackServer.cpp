#include "support/LoopbackServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Ravelith::ML::test {

using Clock = std::chrono::steady_clock;

CannedAnswer CannedAnswer::ok(std::string body)
{
    CannedAnswer a;
    a.body = std::move(body);
    return a;
}

CannedAnswer CannedAnswer::withStatus(int code, std::string body)
{
    CannedAnswer a;
    a.status = code;
    a.body = std::move(body);
    return a;
}

CannedAnswer CannedAnswer::chunked(std::string body)
{
    CannedAnswer a;
    a.kind = Kind::Chunked;
    a.body = std::move(body);
    return a;
}

CannedAnswer CannedAnswer::redirect(std::string location, int code)
{
    CannedAnswer a;
    a.kind = Kind::Redirect;
    a.status = code;
    a.location = std::move(location);
    return a;
}

CannedAnswer CannedAnswer::drip(std::string body, std::chrono::milliseconds interval)
{
    CannedAnswer a;
    a.kind = Kind::Drip;
    a.body = std::move(body);
    a.interval = interval;
    return a;
}

CannedAnswer CannedAnswer::truncated(std::string body, size_t claimedLength)
{
    CannedAnswer a;
    a.kind = Kind::Truncated;
    a.body = std::move(body);
    a.claimedLength = claimedLength;
    return a;
}

CannedAnswer CannedAnswer::silent()
{
    CannedAnswer a;
    a.kind = Kind::Silent;
    return a;
}

CannedAnswer CannedAnswer::repeated(std::string piece, size_t repeats)
{
    CannedAnswer a;
    a.kind = Kind::Repeated;
    a.body = std::move(piece);
    a.repeats = repeats;
    return a;
}

CannedAnswer CannedAnswer::raw(std::string text)
{
    CannedAnswer a;
    a.kind = Kind::Raw;
    a.body = std::move(text);
    return a;
}

namespace {

std::runtime_error tlsError(const char* what)
{
    return std::runtime_error(std::string("Loopback server TLS set-up failed: ") + what);
}

/// A self-signed certificate for 127.0.0.1 and localhost with a fresh P-256 key, installed in the context;
/// gives the certificate as PEM text.
std::string installCertificate(SSL_CTX* context)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        throw tlsError("key");
    // The field counts from zero, so 2 means X.509 version 3, which certificates with extensions
    // need.
    X509_set_version(cert.get(), 2);
    // The mask keeps 31 bits of the clock's count, so the serial is not negative and usually
    // differs between servers, whose certificates share one issuer name.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     static_cast<long>(Clock::now().time_since_epoch().count() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equals subject, as in any self-signed certificate. The name is copied, so its entry
    // has to be added before this call.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX extensionContext;
    X509V3_set_ctx_nodb(&extensionContext);
    X509V3_set_ctx(&extensionContext, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
    };
    for (const auto& [nid, value] : extensions)
    {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &extensionContext, nid, value);
        if (!extension)
            throw tlsError("certificate extension");
        // The certificate stores a copy, so the extension made here is still ours to free.
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers every field set above. The context takes
    // references of its own to certificate and key, so both smart pointers may let go on return.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()) || SSL_CTX_use_certificate(context, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, key.get()) != 1)
        throw tlsError("certificate");

    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    if (!pem || PEM_write_bio_X509(pem.get(), cert.get()) != 1)
        throw tlsError("PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);
    // The data pointer leads into the BIO's own buffer, so the text is copied before the BIO is
    // freed.
    return std::string(data, static_cast<size_t>(size));
}

std::string reasonPhrase(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Each line in `headers` must bring its own CRLF; the empty line added here ends the head.
// "Connection: close" fits serve(), which answers one request per connection.
std::string head(int status, const std::string& headers)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n" + headers +
           "Connection: close\r\n\r\n";
}

/// One accepted connection, plain or TLS; every wait ends when the server stops or its lifetime ends.
class Connection
{
public:
    Connection(int socket, SSL* ssl, int wake, Clock::time_point end)
        : m_socket(socket)
        , m_ssl(ssl)
        , m_wake(wake)
        , m_end(end)
    {
    }
    // TLS says goodbye first, while the socket can still be written; then the sending side is shut
    // and the descriptor closed. SSL_free leaves a descriptor given by SSL_set_fd open, so it is
    // closed exactly once, here.
    ~Connection()
    {
        if (m_ssl)
        {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        shutdown(m_socket, SHUT_WR);
        close(m_socket);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// True when the socket can be read before the given time; false when the server stops first.
    bool waitReadable(Clock::time_point until)
    {
        // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would not
        // report them and the wait could run out with data at hand.
        if (m_ssl && SSL_pending(m_ssl) > 0)
            return true;
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // A wake-up wins over data that arrived at the same time. A hang-up or socket error also
        // counts as readable, so that the following read() reports it.
        return poll(fds, 2, millisecondsUntil(until)) > 0 && !fds[1].revents && fds[0].revents;
    }
    /// Bytes read, 0 at the end of the stream, negative on error.
    long read(char* buffer, size_t size)
    {
        if (m_ssl)
        {
            const int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
            // Only the peer's orderly TLS close counts as the end of the stream; a timeout or a
            // broken connection gives -1.
            return n > 0 ? n : (SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        return ::recv(m_socket, buffer, size, 0);
    }
    bool send(std::string_view data)
    {
        // One write may take just part of the data, so the rest is sent in further rounds. Empty
        // data sends nothing and succeeds.
        while (!data.empty())
        {
            const long n = m_ssl ? SSL_write(m_ssl, data.data(), static_cast<int>(data.size()))
                                 : ::send(m_socket, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    /// Waits for the interval; false when the server stops first.
    bool pause(std::chrono::milliseconds interval)
    {
        pollfd fd{m_wake, POLLIN, 0};
        // Poll gives 0 only when the time ran out without a wake-up. The deadline is checked too,
        // because the wait is cut short at m_end and would otherwise look like a full interval. An
        // interval of 0 makes this a mere check.
        return poll(&fd, 1, millisecondsUntil(Clock::now() + interval)) == 0 && Clock::now() < m_end;
    }

private:
    int millisecondsUntil(Clock::time_point until) const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(until, m_end) - Clock::now());
        // The lower bound matters: poll takes a negative timeout as "wait without end", so a
        // moment already past must become 0.
        return static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
    }

    int m_socket;
    SSL* m_ssl;
    int m_wake;
    Clock::time_point m_end;
};

void respond(Connection& connection, const CannedAnswer& answer, Clock::time_point end)
{
    using Kind = CannedAnswer::Kind;
    const std::string length = "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    switch (answer.kind)
    {
        case Kind::Complete: connection.send(head(answer.status, length) + answer.body); break;
        case Kind::Chunked:
        {
            std::string text = head(200, "Transfer-Encoding: chunked\r\n");
            constexpr size_t chunk = 7;
            // A body of 16 bytes goes out as chunks of 7, 7 and 2 bytes, each after its size in
            // hexadecimal; the chunk of size 0 then ends it. An empty body sends that last chunk
            // alone.
            for (size_t at = 0; at < answer.body.size(); at += chunk)
            {
                const std::string piece = answer.body.substr(at, chunk);
                char size[20];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                text += size + piece + "\r\n";
            }
            connection.send(text + "0\r\n\r\n");
            break;
        }
        case Kind::Redirect:
            connection.send(head(answer.status, "Location: " + answer.location + "\r\nContent-Length: 0\r\n"));
            break;
        case Kind::Drip:
            if (!connection.send(head(200, length)))
                return;
            for (char byte : answer.body)
                if (!connection.send(std::string_view(&byte, 1)) || !connection.pause(answer.interval))
                    return;
            break;
        case Kind::Truncated:
            connection.send(head(200, "Content-Length: " + std::to_string(answer.claimedLength) + "\r\n") +
                            answer.body);
            break;
        case Kind::Repeated:
        {
            char size[20];
            std::snprintf(size, sizeof size, "%zx\r\n", answer.body.size());
            const std::string chunk = size + answer.body + "\r\n";
            // An empty piece would give a chunk of size 0, which ends a chunked body, so the
            // connection is closed without an answer instead.
            if (answer.body.empty() || !connection.send(head(200, "Transfer-Encoding: chunked\r\n")))
                return;
            // The pause of 0 ms costs no time but ends an endless answer when the server stops or
            // its lifetime is over.
            for (size_t sent = 0; answer.repeats == 0 || sent < answer.repeats; ++sent)
                if (!connection.send(chunk) || !connection.pause(std::chrono::milliseconds(0)))
                    return;
            connection.send("0\r\n\r\n");
            break;
        }
        case Kind::Raw: connection.send(answer.body); break;
        case Kind::Silent:
            // Until the client gives up (or the server stops).
            while (connection.waitReadable(end))
            {
                char buffer[256];
                // What the client still sends is dropped; reading it is how its closing of the
                // connection is noticed.
                if (connection.read(buffer, sizeof buffer) <= 0)
                    return;
            }
            break;
    }
}

} // namespace

struct LoopbackServer::Tls
{
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : m_options(options), m_end(Clock::now() + options.lifetime)
{
    if (m_options.tls)
    {
        m_tls = std::make_unique<Tls>();
        m_tls->context = SSL_CTX_new(TLS_server_method());
        if (!m_tls->context)
            throw tlsError("context");
        const std::string pem = installCertificate(m_tls->context);
        m_certificateFolder = std::make_unique<Filesystem::TemporaryDirectory>();
        m_caFile = (m_certificateFolder->path() / "loopback-server.pem").string();
        if (!Filesystem::File(m_caFile).writeText(pem))
            throw tlsError("certificate file");
    }

    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which asks the kernel for a free one; getsockname below tells which it
    // chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0)
    {
        // The destructor does not run when a constructor throws, so the listener has to be closed
        // by hand.
        if (m_listener >= 0)
            close(m_listener);
        throw std::runtime_error("Loopback server could not listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Started last, since the new thread uses the listener, the wake pipe and the TLS context at
    // once.
    m_acceptor = std::thread(&LoopbackServer::acceptLoop, this);
}

LoopbackServer::~LoopbackServer()
{
    m_stopping = true;
    [[maybe_unused]] const auto written = write(m_wake[1], "x", 1);
    // Once the acceptor has ended, no thread can be added to m_connections, so the list taken
    // below is complete.
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    // Joined without holding the mutex: serve() locks it to log its request, and would otherwise
    // block for ever.
    for (std::thread& connection : connections)
        connection.join();
    // The pipe goes only after all threads that poll it have ended.
    close(m_wake[0]);
    close(m_wake[1]);
}

void LoopbackServer::answer(const std::string& target, CannedAnswer answer)
{
    std::lock_guard lock(m_mutex);
    // A connection that has already copied the earlier answer still sends that one.
    m_answers.insert_or_assign(target, std::move(answer));
}

std::string LoopbackServer::url(std::string_view target) const
{
    return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           std::string(target);
}

std::vector<std::string> LoopbackServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t LoopbackServer::requestCount(std::string_view target) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count(m_requests.begin(), m_requests.end(), target));
}

uint16_t LoopbackServer::closedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    // Binding without listen() is enough to be given a free port number. The result is 0 when a
    // step fails.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

bool LoopbackServer::finished() const
{
    return m_stopping || Clock::now() >= m_end;
}

void LoopbackServer::acceptLoop()
{
    while (!finished())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - Clock::now()).count();
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // An interrupted poll leaves revents at their initial 0, so the loop simply goes round
        // again.
        if (poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()))) < 0 &&
            errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int s = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            continue;
        // Finished threads stay in the list until the destructor joins them.
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back(&LoopbackServer::serve, this, s);
    }
    // Later connections are refused rather than left waiting.
    close(m_listener);
    m_listener = -1;
}

void LoopbackServer::serve(int socket)
{
    // A client that went away must not end the test process through SIGPIPE (TLS writes use write()).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // The mask belongs to this thread alone; the rest of the process keeps its own.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // Bounds the blocking TLS calls.
    const timeval limit{5, 0};
    // The handshake does not watch the wake pipe, so without these limits a client that stalls in
    // it would hold up this thread and the destructor that joins it.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    SSL* ssl = nullptr;
    if (m_tls)
    {
        ssl = SSL_new(m_tls->context);
        if (!ssl || SSL_set_fd(ssl, socket) != 1 || SSL_accept(ssl) != 1)
        {
            SSL_free(ssl);
            ERR_clear_error();
            close(socket);
            return;
        }
    }
    // From here on the connection object owns the socket and the TLS state, so each return below
    // closes both; the failed handshake above had to do it by hand.
    Connection connection(socket, ssl, m_wake[0], m_end);

    std::string request;
    // One limit for the whole request head, not for each read, so a client that sends it byte by
    // byte gains no time.
    const Clock::time_point readUntil = Clock::now() + std::chrono::seconds(10);
    while (request.find("\r\n\r\n") == std::string::npos)
    {
        char buffer[4096];
        if (request.size() > 65536 || !connection.waitReadable(readUntil))
            return;
        const long n = connection.read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
    // "GET /target HTTP/1.1"
    const size_t targetStart = request.find(' ');
    const size_t targetEnd = targetStart == std::string::npos ? std::string::npos : request.find(' ', targetStart + 1);
    if (targetEnd == std::string::npos)
        return;
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from position 4 are
    // taken: "/a". A query string stays part of the target, and so of the lookup.
    const std::string target = request.substr(targetStart + 1, targetEnd - targetStart - 1);
    CannedAnswer answer = CannedAnswer::withStatus(404);
    {
        // Unknown targets are logged as well and keep the 404. The answer is copied so that a slow
        // one is sent without holding the mutex. Logging before sending means that a client that
        // has its answer finds its request in requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(target);
        if (const auto it = m_answers.find(target); it != m_answers.end())
            answer = it->second;
    }
    respond(connection, answer, m_end);
    ERR_clear_error();
}

} // namespace Ravelith::ML::test
