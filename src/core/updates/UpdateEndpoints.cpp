#include "updates/UpdateEndpoints.h"

#ifndef KAVELO_VERSION
#error "KAVELO_VERSION must be defined by the build"
#endif
#ifndef KAVELO_UPDATE_BASE_URL
#error "KAVELO_UPDATE_BASE_URL must be defined by the build"
#endif

namespace kavelo {

UpdateEndpoints UpdateEndpoints::fromBaseUrl(std::string_view baseUrl) {
    std::string base(baseUrl);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    UpdateEndpoints endpoints;
#ifdef _WIN32
    endpoints.feedUrl = base + "/windows/";
    endpoints.channel = "win";
#else
    endpoints.feedUrl = base + "/linux/";
    endpoints.channel = "linux";
#endif
    // The policy document keeps its Windows name everywhere: the UI's fallback fetch and
    // the update server share it.
    endpoints.policyUrl = base + "/update-policy-windows.json";
    return endpoints;
}

std::string_view buildVersion() {
    return KAVELO_VERSION;
}
std::string_view defaultUpdateBaseUrl() {
    return KAVELO_UPDATE_BASE_URL;
}

}  // namespace kavelo
