#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Result.h"

namespace kavelo {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // A body larger than this fails as a body error (0 = no limit).
    std::uint64_t maxBodyBytes = 0;
    // Receives the body piece by piece; answer false to stop the transfer (a body error).
    std::function<bool(std::string_view piece)> onBody;
    // When set and true, the transfer stops soon with an error.
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
    long status = 0;
    // Set when the server answered successfully but the body could not be read whole.
    std::optional<Error> bodyError;
};

// A blocking HTTP client. Thread-safe: every call is independent, any thread may call.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // A GET. Fails (with the client's own error text) when no successful response arrives:
    // no connection, TLS failure, a refused URL or an error status. Problems after a
    // successful status line are reported in HttpResponse::bodyError.
    virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

// Reads a whole body into a string; the error is the fetch error or the body error.
struct HttpText {
    std::optional<Error> fetchError;
    std::optional<Error> bodyError;
    std::string body;
};
inline HttpText getText(HttpClient& client, HttpRequest request) {
    HttpText text;
    request.onBody = [&text](std::string_view piece) {
        text.body.append(piece);
        return true;
    };
    auto response = client.get(request);
    if (!response) {
        text.fetchError = response.error();
    } else if (response.value().bodyError) {
        text.bodyError = response.value().bodyError;
    }
    return text;
}

// Reads a document that must not come from a cache on the way (the feed, the policy).
inline HttpText getFreshText(HttpClient& client, std::string url, std::uint64_t maxBodyBytes,
                             const std::atomic<bool>* cancel) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"Cache-Control", "no-cache"}};
    request.maxBodyBytes = maxBodyBytes;
    request.cancel = cancel;
    return getText(client, std::move(request));
}

}  // namespace kavelo
