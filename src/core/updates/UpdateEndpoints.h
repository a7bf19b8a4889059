#pragma once

#include <string>
#include <string_view>

namespace kavelo {

// Where updates come from, derived from the update server's base URL (a build setting).
struct UpdateEndpoints {
    std::string feedUrl;    // the release feed folder of this platform
    std::string channel;    // the update channel of this platform
    std::string policyUrl;  // the update policy document (same name on every platform)

    static UpdateEndpoints fromBaseUrl(std::string_view baseUrl);
};

// The running version, fixed by the build.
std::string_view buildVersion();
// The update server's base URL fixed by the build.
std::string_view defaultUpdateBaseUrl();

}  // namespace kavelo
