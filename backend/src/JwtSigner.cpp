/*
 * Builds and checks compact three-part tokens. sign() joins the base64url header and the claims,
 * then appends an HMAC-SHA256 of that text under secret_. verify() splits on exactly two dots,
 * decodes all three parts, requires alg HS256, compares the MAC in constant time, and only then
 * parses the claims and checks "exp".
 */
#include "JwtSigner.h"

#include "Crypto.h"

namespace kavelo::backend {

std::string JwtSigner::sign(const nlohmann::json& claims) const {
    static const std::string header = Crypto::base64Url(R"({"alg":"HS256","typ":"JWT"})");
    std::string body = header + "." + Crypto::base64Url(claims.dump());
    return body + "." + Crypto::base64Url(Crypto::hmacSha256(secret_, body));
}

JwtSigner::Verified JwtSigner::verify(const std::string& token, long long now) const {
    Verified out;
    auto d1 = token.find('.');
    if (d1 == std::string::npos)
        return out;
    auto d2 = token.find('.', d1 + 1);
    // A third dot means more than three parts, so such a token is reported with the default
    // Malformed failure.
    if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos)
        return out;
    auto header = Crypto::fromBase64Url(token.substr(0, d1));
    auto payload = Crypto::fromBase64Url(token.substr(d1 + 1, d2 - d1 - 1));
    auto sig = Crypto::fromBase64Url(token.substr(d2 + 1));
    if (!header || !payload || !sig)
        return out;
    auto h = nlohmann::json::parse(*header, nullptr, false);
    if (!h.is_object() || h.value("alg", "") != "HS256")
        return out;
    // The MAC covers the encoded text before the second dot, not the decoded JSON, so a token
    // whose parts were re-encoded differently fails here.
    std::string expected = Crypto::hmacSha256(secret_, token.substr(0, d2));
    if (!Crypto::equalConstantTime(expected, *sig)) {
        out.failure = Failure::BadSignature;
        return out;
    }
    auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object())
        return out;
    if (claims.contains("exp")) {
        if (!claims["exp"].is_number() || claims["exp"].get<double>() <= static_cast<double>(now)) {
            out.failure = Failure::Expired;
            return out;
        }
    }
    out.claims = std::move(claims);
    return out;
}

}  // namespace kavelo::backend
