// Accounts and sessions in the wire format of the hosted Auth API: sign-up, password and
// refresh-token grants (refresh tokens rotate and work once), the user record, sign-out,
// e-mailed one-time links (confirmation, recovery, e-mail change) and their verification.
// Shared by every HTTP worker; the only mutable state is in the Database (locked per call)
// and the failed-attempt table, guarded by `attemptsMutex_`.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Database.h"
#include "HttpReply.h"
#include "JwtSigner.h"
#include "Outbox.h"

namespace kavelo::backend {

class AuthService {
public:
    struct Config {
        std::string baseUrl;  // "http://127.0.0.1:54321"
        int accessTokenTtlSeconds = 3600;
        bool confirmSignup = false;  // true: sign-up mails a confirmation link and gives no session
    };

    AuthService(Database& db, const JwtSigner& jwt, Outbox& outbox, Config config);

    // Endpoints under /auth/v1.
    HttpReply signup(const nlohmann::json& body, const std::string& redirectTo);
    HttpReply token(const std::string& grantType, const nlohmann::json& body);
    HttpReply getUser(const Caller& caller);
    HttpReply updateUser(const Caller& caller, const nlohmann::json& body);
    HttpReply logout(const Caller& caller, const std::string& scope);
    HttpReply verify(const nlohmann::json& body);
    HttpReply verifyLink(const std::string& token, const std::string& type,
                         const std::string& redirectTo);
    HttpReply recover(const nlohmann::json& body, const std::string& redirectTo);

    // Checks a bearer token: signature, expiry and, for users, that the session still exists.
    std::optional<Caller> identify(const std::string& token, std::string& failure);

    // Shared with the server functions.
    nlohmann::json createSession(const std::string& userId, const std::string& method);
    nlohmann::json userJson(const std::string& userId);
    std::optional<std::string> userIdByEmail(const std::string& email);
    // Creates the account, its profile and any pending organisation membership. Empty password:
    // an account that signs in through a browser provider only.
    std::string createUser(const std::string& email, const std::string& password,
                           const nlohmann::json& metadata, const std::string& provider,
                           bool confirmed);
    // A one-time link secret (64 hex characters); only its hash is stored.
    std::string issueOneTimeToken(const std::string& kind, const std::string& userId,
                                  const std::string& relatesTo, int ttlSeconds);
    // Starts an e-mail change that the new address must confirm; answers the mail's send time.
    std::string startEmailChange(const std::string& userId, const std::string& newEmail);
    bool checkPassword(const std::string& userId, const std::string& password);
    std::string safeRedirect(const std::string& requested) const;
    const Config& config() const { return config_; }

    static HttpReply error(int status, const std::string& code, const std::string& message);
    static bool validEmail(const std::string& email);
    static std::string normaliseEmail(const std::string& email);

private:
    HttpReply passwordGrant(const nlohmann::json& body);
    HttpReply refreshGrant(const nlohmann::json& body);
    nlohmann::json tokenResponse(const std::string& userId, const std::string& sessionId,
                                 const std::string& refresh, const std::string& method,
                                 int64_t now);
    bool tooManyFailures(const std::string& key);
    void noteFailure(const std::string& key);

    Database& db_;
    const JwtSigner& jwt_;
    Outbox& outbox_;
    Config config_;
    std::mutex attemptsMutex_;
    std::map<std::string, std::vector<int64_t>> failedAttempts_;  // guarded by attemptsMutex_
};

}  // namespace kavelo::backend
