#include <RavelithML/modelmanager/HttpClient.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace Ravelith::ML::Http {

namespace {

constexpr std::string_view httpLogCategory = "ML.Http";

struct CurlUrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlEasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curlUrlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

bool isLoopbackHost(const std::string& host)
{
    const std::string name = String::toLowerCopy(host);
    return name == "127.0.0.1" || name == "[::1]" || name == "localhost";
}

/// What a transfer's callbacks share with get().
struct CurlTransfer
{
    const Request& request;
    Response& response;
    std::exception_ptr failure;
};

size_t receiveBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<CurlTransfer*>(user);
    const size_t length = size * count;
    try
    {
        if (transfer.request.onWrite)
            return transfer.request.onWrite(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
        std::string& body = transfer.response.body;
        if (length > transfer.request.maxBodySize - std::min<uint64_t>(body.size(), transfer.request.maxBodySize))
        {
            transfer.response.errorText = "The answer is larger than " + std::to_string(transfer.request.maxBodySize) +
                                          " bytes";
            return CURL_WRITEFUNC_ERROR;
        }
        body.append(data, length);
        return length;
    }
    catch (...)
    {
        transfer.failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

int reportTransferProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<CurlTransfer*>(user);
    try
    {
        const auto count = [](curl_off_t n) { return static_cast<uint64_t>(std::max<curl_off_t>(n, 0)); };
        return transfer.request.onProgress(count(total), count(received)) ? 0 : 1;
    }
    catch (...)
    {
        transfer.failure = std::current_exception();
        return 1;
    }
}

TransferError classifyCurlResult(CURLcode code)
{
    switch (code)
    {
        case CURLE_OK: return TransferError::None;
        case CURLE_UNSUPPORTED_PROTOCOL: return TransferError::NotAllowed;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return TransferError::Connect;
        case CURLE_OPERATION_TIMEDOUT: return TransferError::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return TransferError::Certificate;
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK: return TransferError::Aborted;
        case CURLE_PARTIAL_FILE: return TransferError::Truncated;
        default: return TransferError::Other;
    }
}

/// Whether the transfer stopped at a redirect that it did not follow: one was taken, and the address it led to is
/// not https.
bool endedAtRefusedRedirect(CURL* handle)
{
    long redirects = 0;
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK || redirects <= 0 ||
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
        return false;
    CurlUrl url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return true;
    return String::toLowerCopy(curlUrlPart(url.get(), CURLUPART_SCHEME)) != "https";
}

Response refuseAddress(const std::string& url, const char* reason)
{
    Log::write(Log::Error, httpLogCategory, "Refused to fetch '{}': {}", addressForDisplay(url), reason);
    Response response;
    response.error = TransferError::NotAllowed;
    response.errorText = reason;
    return response;
}

} // namespace

std::string escapePathSegment(std::string_view text)
{
    // libcurl reads a length of 0 as "up to the first NUL".
    if (text.empty())
        return {};
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("Address segment too long");
    initCurlOnce();
    std::unique_ptr<char, decltype(&curl_free)> escaped(curl_easy_escape(nullptr, text.data(),
                                                                         static_cast<int>(text.size())),
                                                        curl_free);
    if (!escaped)
        throw std::bad_alloc();
    return std::string(escaped.get());
}

std::string addressForDisplay(std::string_view url)
{
    // The credentials stand between the scheme's "//" (the text's start without one) and the last '@' before the
    // path, query or fragment; the text is read as written, so that one libcurl would not take is hidden too.
    const size_t schemeEnd = url.find("://");
    const size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

Response HttpClient::get(const Request& request)
{
    initCurlOnce();

    // The address is checked as libcurl reads it, and that parsed form is what the handle fetches.
    CurlUrl url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
        return refuseAddress(request.url, "not a valid address");
    const std::string scheme = String::toLowerCopy(curlUrlPart(url.get(), CURLUPART_SCHEME));
    const bool loopback = isLoopbackHost(curlUrlPart(url.get(), CURLUPART_HOST));
    if (scheme != "https" && !(scheme == "http" && loopback))
        return refuseAddress(request.url, "only https addresses, or plain http to this computer, are fetched");

    CurlEasy handle(curl_easy_init());
    if (!handle)
    {
        Response response;
        response.error = TransferError::Other;
        response.errorText = "Could not start a transfer";
        return response;
    }
    Response response;
    CurlTransfer transfer{request, response, nullptr};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile.c_str());
    if (loopback)
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*"); // this computer is never reached through a proxy
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.lowSpeedLimit));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.onProgress)
    {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, reportTransferProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }

    const CURLcode code = curl_easy_perform(h);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.error = classifyCurlResult(code);
    // libcurl also names an answer that is not HTTP/1.x (an HTTP/0.9 reply, an unknown version or status line) an
    // unsupported protocol: that is a refused address only where a redirect led to an address that is not https.
    if (response.error == TransferError::NotAllowed && !endedAtRefusedRedirect(h))
        response.error = TransferError::Other;
    if (response.error == TransferError::TimedOut)
        response.status = 0;
    if (code != CURLE_OK && response.errorText.empty())
        response.errorText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    if (response.error == TransferError::NotAllowed)
    {
        // The address itself was checked above.
        response.errorText = "a redirect to an address that is not https was not followed (" + response.errorText + ")";
        Log::write(Log::Error, httpLogCategory, "Refused to fetch '{}': {}", addressForDisplay(request.url),
                   response.errorText);
    }
    return response;
}

} // namespace Ravelith::ML::Http
