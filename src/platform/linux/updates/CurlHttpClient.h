#pragma once

#include <string>

#include "updates/HttpClient.h"

namespace kavelo {

// HttpClient over libcurl. Production traffic is HTTPS only (redirects included); plain
// HTTP is accepted only towards the loopback interface, which is what the tests serve on.
// Thread-safe: every request uses its own easy handle; global set-up happens once.
class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(std::string userAgent);

    Result<HttpResponse> get(const HttpRequest& request) override;

private:
    std::string m_userAgent;
};

// True for an http:// URL whose host is 127.0.0.1, ::1 or localhost.
bool isLoopbackHttpUrl(const std::string& url);

}  // namespace kavelo
