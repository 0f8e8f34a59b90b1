#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

/// HTTP(S) GET requests over libcurl, safe by default: only https addresses are fetched, with the server's
/// certificate checked, and redirects are followed only to https addresses; plain http is allowed for the
/// loopback hosts alone (127.0.0.1, ::1, localhost). Any other address is refused before a connection is made.
namespace Ravelith::ML::Http {

/// Why a transfer did not complete.
enum class TransferError : int
{
    None = 0,
    NotAllowed,  ///< the address (or a redirect) is not one this client fetches
    Connect,     ///< no connection could be made
    TimedOut,    ///< connecting took too long, or the transfer stalled below the lowest speed
    Certificate, ///< the server's certificate could not be verified
    Aborted,     ///< a callback asked to stop, or the body outgrew the limit
    Truncated,   ///< the connection closed before the announced body was complete
    Other,       ///< any other failure; the text tells which
};

struct Request
{
    std::string url;
    /// Receives each piece of the body as it arrives; false aborts the transfer. Without it the body is
    /// collected into the response.
    std::function<bool(std::string_view piece)> onWrite;
    /// Receives the body's total length (0 while the server gave none) and the bytes received so far,
    /// repeatedly during the transfer; false aborts it.
    std::function<bool(uint64_t total, uint64_t received)> onProgress;
    /// Longest time to establish the connection (TLS handshake included).
    std::chrono::milliseconds connectTimeout{10'000};
    /// The transfer is aborted when it stays below lowSpeedLimit bytes per second for lowSpeedTime.
    uint32_t lowSpeedLimit = 1;
    std::chrono::seconds lowSpeedTime{30};
    /// A collected body larger than this aborts the transfer (a stream through onWrite has no limit).
    uint64_t maxBodySize = 64ull << 20;
    /// A file of trusted certificates (PEM) in place of the system's store.
    std::string caFile;
};

struct Response
{
    /// The HTTP status code of the last answer; 0 when no answer came or the transfer timed out.
    long status = 0;
    /// The body, when the request had no write callback.
    std::string body;
    TransferError error = TransferError::None;
    /// libcurl's description of the failure (or this client's, for a refused address); empty without error.
    std::string errorText;
};

/// Runs each request on one libcurl handle of its own; the callbacks run on the calling thread inside get().
/// An exception thrown by a callback aborts the transfer and leaves get().
class HttpClient
{
public:
    static Response get(const Request& request);
};

/// The text percent-encoded as one segment of an address's path: everything but letters, digits and "-._~"
/// becomes %XX, so that a '/', '?' or '#' in a name cannot change the address.
std::string escapePathSegment(std::string_view text);

/// The address as logs and messages show it: a user name and password written in it ("https://user:token@host/")
/// are shown as "***", so that no credential reaches a log. Any other text is given back as it is.
std::string addressForDisplay(std::string_view url);

} // namespace Ravelith::ML::Http
