// HS256 JSON Web Tokens signed with the backend's secret. Immutable after construction, so
// any thread may sign and verify.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kavelo::backend {

class JwtSigner {
public:
    explicit JwtSigner(std::string secret) : secret_(std::move(secret)) {}

    std::string sign(const nlohmann::json& claims) const;

    enum class Failure { Malformed, BadSignature, Expired };
    struct Verified {
        std::optional<nlohmann::json> claims;
        Failure failure = Failure::Malformed;
    };
    // Checks the header (HS256 only), the signature and, when present, "exp" against now.
    Verified verify(const std::string& token, long long nowSeconds) const;

private:
    std::string secret_;
};

}  // namespace kavelo::backend
