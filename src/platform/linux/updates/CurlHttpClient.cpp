/*
 * Performs HTTP GET requests with a fresh libcurl easy handle for each call, streaming the body
 * into the request's own onBody callback instead of keeping it. A Transfer on the caller's stack
 * is shared by the write and progress callbacks. They use it to enforce the size limit, pass
 * chunks on and watch the cancel flag. get then sorts the outcome into a plain response, a
 * response carrying a bodyError, or an Error. isLoopbackHttpUrl decides where plain HTTP is
 * allowed.
 */
#include "CurlHttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kavelo {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// State shared with libcurl's callbacks during one transfer (on the calling thread).
struct Transfer {
    const HttpRequest* request = nullptr;
    std::uint64_t received = 0;
    bool tooLarge = false;
    bool refusedByReceiver = false;
};

size_t onWrite(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    const std::uint64_t limit = transfer.request->maxBodyBytes;
    // A limit of 0 means no limit. Returning fewer bytes than given makes libcurl stop with a
    // write error: with a limit of 1000 and 900 already received, a 200-byte chunk brings the
    // total to 1100 and fails.
    if (limit && transfer.received + length > limit) {
        transfer.tooLarge = true;
        return 0;
    }
    transfer.received += length;
    if (transfer.request->onBody && !transfer.request->onBody(std::string_view(data, length))) {
        transfer.refusedByReceiver = true;
        return 0;
    }
    return length;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::atomic<bool>* cancel = transfer.request->cancel;
    // Any non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
    return cancel && cancel->load() ? 1 : 0;
}

void initialiseOnce() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so it runs once however many clients are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool isLoopbackHttpUrl(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    bool loopback = false;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string hostText = host;
        loopback = std::string(scheme) == "http" &&
                   (hostText == "127.0.0.1" || hostText == "[::1]" || hostText == "localhost");
    }
    curl_free(scheme);
    curl_free(host);
    return loopback;
}

CurlHttpClient::CurlHttpClient(std::string userAgent) : m_userAgent(std::move(userAgent)) {
    initialiseOnce();
}

Result<HttpResponse> CurlHttpClient::get(const HttpRequest& request) {
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return Error{"HTTP-client kon niet starten"};
    CURL* handle = easy.get();

    // Plain HTTP leaves the machine never; redirects may not downgrade either.
    const char* protocols = isLoopbackHttpUrl(request.url) ? "http,https" : "https";
    if (!request.url.starts_with("https://") && !isLoopbackHttpUrl(request.url)) {
        return Error{"alleen HTTPS is toegestaan: " + request.url};
    }

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // curl_slist_append returns the list head; the old pointer is released only after the
        // append succeeds, so on failure headers still frees what was built.
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended)
            return Error{"HTTP-client: geen geheugen"};
        (void)headers.release();
        headers.reset(extended);
    }

    Transfer transfer;
    transfer.request = &request;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    // With FAILONERROR, a status of 400 or more ends the transfer as CURLE_HTTP_RETURNED_ERROR.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // NOSIGNAL stops libcurl from using signals for timeouts, which matters when several threads
    // make requests.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    // A stalled transfer (under 1 byte/s for 30 s) fails instead of hanging a worker.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, m_userAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are only made while NOPROGRESS is off; without them the cancel flag would
    // never be read.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(handle);
    HttpResponse response;
    // The status is read before the outcome is judged, so a response that carries a bodyError
    // still has it.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (code == CURLE_OK)
        return response;

    const std::string text = errorText[0] ? std::string(errorText) : curl_easy_strerror(code);
    // Checked first, so a cancel is reported as an error whatever had already arrived.
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return Error{"overdracht afgebroken: het programma sluit af"};
    if (transfer.tooLarge) {
        response.bodyError =
            Error{"antwoord groter dan " + std::to_string(request.maxBodyBytes) + " bytes"};
        return response;
    }
    if (transfer.refusedByReceiver) {
        response.bodyError = Error{"antwoord kon niet worden verwerkt"};
        return response;
    }
    // An error status or a failure before any of the body arrived means no response at all.
    const bool bodyStarted = transfer.received > 0 || code == CURLE_PARTIAL_FILE;
    if (code != CURLE_HTTP_RETURNED_ERROR && bodyStarted) {
        response.bodyError = Error{text};
        return response;
    }
    return Error{text};
}

}  // namespace kavelo
