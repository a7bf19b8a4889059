/*
 * Serves email-and-password authentication: signup, password and refresh-token grants, reading and
 * updating the user, logout, one-time-token verification (as JSON or as a redirect) and password
 * recovery. Every secret handed out, whether a refresh token or a one-time token, is stored only
 * as its SHA-256 hex hash. createSession writes a session and refresh-token row, and tokenResponse
 * signs a JWT naming that session. identify accepts a user JWT only while its session row still
 * exists, so deleting sessions (logout, refresh reuse) cuts off access tokens before they expire.
 * Failed password attempts are counted in memory per address under attemptsMutex_.
 */
#include "AuthService.h"

#include <algorithm>
#include <cctype>

#include "Clock.h"
#include "Crypto.h"
#include "UrlEncoding.h"

namespace kavelo::backend {

using nlohmann::json;

namespace {
// Length bounds are checked on byte counts, so a 6-byte UTF-8 string passes even with fewer
// characters.
constexpr int kMinPassword = 6;
constexpr size_t kMaxPassword = 1024;
constexpr int kMaxFailures = 10;
constexpr int64_t kFailureWindowMs = 5 * 60 * 1000;

std::string tokenHash(const std::string& secret) {
    return Crypto::sha256Hex(secret);
}

// Only lowercase hex passes, so an uppercase copy of a valid token is refused before any lookup.
bool isHex64(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

AuthService::AuthService(Database& db, const JwtSigner& jwt, Outbox& outbox, Config config)
    : db_(db), jwt_(jwt), outbox_(outbox), config_(std::move(config)) {}

HttpReply AuthService::error(int status, const std::string& code, const std::string& message) {
    // Both shapes of the hosted Auth API: the 2024-01-01 one ("code" as text) and the older
    // one ("error_code", "msg").
    HttpReply r = HttpReply::json(
        status, json{{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
    r.header("X-Supabase-Api-Version", "2024-01-01");
    return r;
}

std::string AuthService::normaliseEmail(const std::string& email) {
    std::string s = email;
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool AuthService::validEmail(const std::string& s) {
    if (s.empty() || s.size() > 254)
        return false;
    auto at = s.find('@');
    if (at == std::string::npos || at == 0 || s.find('@', at + 1) != std::string::npos)
        return false;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x21)
            return false;
    }
    auto dot = s.rfind('.');
    return dot != std::string::npos && dot > at + 1 && s.size() - dot - 1 >= 2;
}

// Returns the requested URL only if it uses an app scheme, lies under baseUrl, or points at a
// loopback host; anything else, including empty, falls back to baseUrl + "/auth/v1/done".
std::string AuthService::safeRedirect(const std::string& requested) const {
    auto allowed = [&](const std::string& u) {
        if (u.rfind("kavelo-app://ui", 0) == 0 || u.rfind("kavelo://", 0) == 0)
            return true;
        if (u.rfind(config_.baseUrl + "/", 0) == 0)
            return true;
        for (const char* host : {"http://localhost", "http://127.0.0.1"}) {
            std::string h(host);
            if (u.rfind(h, 0) == 0) {
                char next = u.size() > h.size() ? u[h.size()] : '/';
                if (next == ':' || next == '/' || next == '#' || next == '?')
                    return true;
            }
        }
        return false;
    };
    if (!requested.empty() && allowed(requested))
        return requested;
    return config_.baseUrl + "/auth/v1/done";
}

// Sliding window: drops stamps older than five minutes, then blocks once ten remain. Only
// noteFailure adds stamps, so successful sign-ins never count.
bool AuthService::tooManyFailures(const std::string& key) {
    std::lock_guard<std::mutex> guard(attemptsMutex_);
    auto& v = failedAttempts_[key];
    int64_t now = Clock::nowMs();
    v.erase(
        std::remove_if(v.begin(), v.end(), [&](int64_t t) { return now - t > kFailureWindowMs; }),
        v.end());
    return v.size() >= static_cast<size_t>(kMaxFailures);
}

void AuthService::noteFailure(const std::string& key) {
    std::lock_guard<std::mutex> guard(attemptsMutex_);
    failedAttempts_[key].push_back(Clock::nowMs());
    if (failedAttempts_.size() > 10000)
        failedAttempts_.clear();  // bounded memory under a flood
}

// Returns JSON null when no user row exists. Stored metadata that does not parse to an object
// becomes {}, and a missing provider defaults to "email".
json AuthService::userJson(const std::string& userId) {
    auto u = db_.queryOne("SELECT * FROM users WHERE id = ?", {userId});
    if (!u)
        return nullptr;
    json meta = json::parse(u->value("raw_user_meta_data", "{}"), nullptr, false);
    if (!meta.is_object())
        meta = json::object();
    std::string provider = u->value("provider", "email");
    json user = {{"id", (*u)["id"]},
                 {"aud", "authenticated"},
                 {"role", "authenticated"},
                 {"email", (*u)["email"]},
                 {"email_confirmed_at", (*u)["email_confirmed_at"]},
                 {"confirmed_at", (*u)["email_confirmed_at"]},
                 {"phone", ""},
                 {"last_sign_in_at", (*u)["last_sign_in_at"]},
                 {"app_metadata", {{"provider", provider}, {"providers", json::array({provider})}}},
                 {"user_metadata", meta},
                 {"identities", json::array()},
                 {"created_at", (*u)["created_at"]},
                 {"updated_at", (*u)["updated_at"]},
                 {"is_anonymous", false}};
    // A pending address from startEmailChange is shown as new_email until verify applies it.
    if (!(*u)["pending_email"].is_null()) {
        user["new_email"] = (*u)["pending_email"];
        user["email_change_sent_at"] = (*u)["email_change_sent_at"];
    }
    return user;
}

// The refresh token is returned in plain text once and stored only hashed. The session, token row
// and sign-in time are committed together.
json AuthService::createSession(const std::string& userId, const std::string& method) {
    std::string sessionId = Crypto::uuid();
    std::string refresh = Crypto::randomHex(24);
    int64_t now = Clock::nowSeconds();
    {
        Transaction tx(db_);
        db_.execParams("INSERT INTO sessions (id, user_id) VALUES (?, ?)", {sessionId, userId});
        db_.execParams("INSERT INTO refresh_tokens (token_hash, session_id) VALUES (?, ?)",
                       {tokenHash(refresh), sessionId});
        db_.execParams("UPDATE users SET last_sign_in_at = ? WHERE id = ?",
                       {Clock::isoNow(), userId});
        tx.commit();
    }
    return tokenResponse(userId, sessionId, refresh, method, now);
}

// The session answer of sign-in and refresh: a signed access token and the user.
json AuthService::tokenResponse(const std::string& userId, const std::string& sessionId,
                                const std::string& refresh, const std::string& method,
                                int64_t now) {
    json user = userJson(userId);
    // exp and expires_at use the same now, so with now = 1000 and a 3600 s TTL both are 4600.
    json claims = {{"aud", "authenticated"},
                   {"exp", now + config_.accessTokenTtlSeconds},
                   {"iat", now},
                   {"iss", config_.baseUrl + "/auth/v1"},
                   {"sub", userId},
                   {"email", user["email"]},
                   {"phone", ""},
                   {"app_metadata", user["app_metadata"]},
                   {"user_metadata", user["user_metadata"]},
                   {"role", "authenticated"},
                   {"aal", "aal1"},
                   {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
                   {"session_id", sessionId},
                   {"is_anonymous", false}};
    return {{"access_token", jwt_.sign(claims)},
            {"token_type", "bearer"},
            {"expires_in", config_.accessTokenTtlSeconds},
            {"expires_at", now + config_.accessTokenTtlSeconds},
            {"refresh_token", refresh},
            {"user", user}};
}

// anon and service_role tokens are accepted on signature alone. Authenticated tokens also need
// string sub and session_id claims and a live session owned by that same user, otherwise failure
// is set and nullopt returned.
std::optional<Caller> AuthService::identify(const std::string& token, std::string& failure) {
    auto v = jwt_.verify(token, Clock::nowSeconds());
    if (!v.claims) {
        failure = v.failure == JwtSigner::Failure::Expired ? "JWT expired" : "invalid JWT";
        return std::nullopt;
    }
    const json& c = *v.claims;
    Caller caller;
    caller.role = c.value("role", "");
    if (caller.role == "anon" || caller.role == "service_role")
        return caller;
    if (caller.role != "authenticated" || !c.contains("sub") || !c["sub"].is_string() ||
        !c.contains("session_id") || !c["session_id"].is_string()) {
        failure = "invalid JWT";
        return std::nullopt;
    }
    caller.userId = c["sub"];
    caller.sessionId = c["session_id"];
    auto s = db_.queryOne(
        "SELECT s.user_id, u.email FROM sessions s JOIN users u ON u.id = s.user_id "
        "WHERE s.id = ?",
        {caller.sessionId});
    if (!s || (*s)["user_id"] != caller.userId) {
        failure = "session_not_found";
        return std::nullopt;
    }
    caller.email = (*s)["email"];
    return caller;
}

std::optional<std::string> AuthService::userIdByEmail(const std::string& email) {
    auto r = db_.queryOne("SELECT id FROM users WHERE email = ?", {normaliseEmail(email)});
    if (!r)
        return std::nullopt;
    return (*r)["id"].get<std::string>();
}

// An empty password, or one hashPassword cannot hash, stores NULL, and passwordGrant then always
// fails for that user. All inserts share one transaction. The invite lookup compares lower(email)
// with email as given, so callers pass the normalised address.
std::string AuthService::createUser(const std::string& email, const std::string& password,
                                    const json& metadata, const std::string& provider,
                                    bool confirmed) {
    std::string hash;
    if (!password.empty())
        hash = Crypto::hashPassword(password).value_or("");
    std::string id = Crypto::uuid();
    std::string now = Clock::isoNow();
    Transaction tx(db_);
    db_.execParams(
        "INSERT INTO users (id, email, encrypted_password, provider, email_confirmed_at, "
        "raw_user_meta_data) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, email, hash.empty() ? json(nullptr) : json(hash), provider,
         confirmed ? json(now) : json(nullptr), metadata.is_object() ? metadata.dump() : "{}"});
    json fullName =
        metadata.is_object() && metadata.contains("full_name") && metadata["full_name"].is_string()
            ? metadata["full_name"]
            : json(nullptr);
    db_.execParams("INSERT INTO profiles (id, user_id, email, full_name) VALUES (?, ?, ?, ?)",
                   {Crypto::uuid(), id, email, fullName});
    // Join the organisation that invited this address, else the one owning its verified domain.
    std::string orgId;
    // A pending invite, newest first, takes precedence over a verified domain match.
    auto invite = db_.queryOne(
        "SELECT id, organization_id, can_record FROM organization_invites "
        "WHERE lower(email) = ? AND status = 'pending' ORDER BY created_at DESC LIMIT 1",
        {email});
    if (invite) {
        orgId = (*invite)["organization_id"];
        db_.execParams(
            "UPDATE organization_invites SET status = 'accepted', accepted_at = ? WHERE id = ?",
            {now, (*invite)["id"]});
    } else {
        std::string domain = email.substr(email.find('@') + 1);
        auto sso = db_.queryOne(
            "SELECT organization_id FROM organization_sso_domains WHERE domain = ? AND verified = "
            "1 LIMIT 1",
            {domain});
        if (sso)
            orgId = (*sso)["organization_id"];
    }
    if (!orgId.empty()) {
        // INSERT OR IGNORE skips a conflicting membership row instead of aborting the transaction.
        db_.execParams(
            "INSERT OR IGNORE INTO organization_members (id, organization_id, user_id, role) "
            "VALUES (?, ?, ?, 'member')",
            {Crypto::uuid(), orgId, id});
        db_.execParams("UPDATE profiles SET organization_id = ? WHERE user_id = ?", {orgId, id});
    }
    tx.commit();
    return id;
}

// Returns the plain secret for the mail link and stores only its hash with an absolute expiry in
// seconds. Empty userId or relatesTo are stored as NULL, and verify refuses tokens with no user.
std::string AuthService::issueOneTimeToken(const std::string& kind, const std::string& userId,
                                           const std::string& relatesTo, int ttlSeconds) {
    std::string secret = Crypto::randomHex(32);
    db_.execParams(
        "INSERT INTO one_time_tokens (token_hash, user_id, kind, relates_to, expires_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {tokenHash(secret), userId.empty() ? json(nullptr) : json(userId), kind,
         relatesTo.empty() ? json(nullptr) : json(relatesTo), Clock::nowSeconds() + ttlSeconds});
    return secret;
}

bool AuthService::checkPassword(const std::string& userId, const std::string& password) {
    auto u = db_.queryOne("SELECT encrypted_password FROM users WHERE id = ?", {userId});
    if (!u || !(*u)["encrypted_password"].is_string())
        return false;
    return Crypto::verifyPassword((*u)["encrypted_password"], password);
}

// Marks earlier email_change tokens used so only the newest link works. The address itself changes
// only when verify consumes the token, and the mail goes to the new address.
std::string AuthService::startEmailChange(const std::string& userId, const std::string& newEmail) {
    std::string now = Clock::isoNow();
    db_.execParams(
        "UPDATE one_time_tokens SET used = 1 WHERE user_id = ? AND kind = 'email_change'",
        {userId});
    db_.execParams(
        "UPDATE users SET pending_email = ?, email_change_sent_at = ?, "
        "email_change_confirm_status = 0, updated_at = ? WHERE id = ?",
        {newEmail, now, now, userId});
    std::string token = issueOneTimeToken("email_change", userId, newEmail, 24 * 3600);
    std::string link = config_.baseUrl + "/auth/v1/verify?token=" + token +
                       "&type=email_change&redirect_to=" + urlEncode(safeRedirect(""));
    outbox_.send({newEmail}, "Bevestig je nieuwe e-mailadres",
                 "Hallo,\n\nJe hebt gevraagd om je Kavelo-account aan dit adres te koppelen.\n"
                 "Open deze link om je nieuwe e-mailadres te bevestigen:\n\n" +
                     link + "\n\ntoken_hash: " + token + "\n\nDe link is 24 uur geldig.\n",
                 "email_change");
    return now;
}

// Validation order decides which error a bad body gets: object, email, email format, password,
// password length, metadata. The existence check is repeated by catching any DatabaseError from
// the insert.
HttpReply AuthService::signup(const json& body, const std::string& redirectTo) {
    if (!body.is_object())
        return error(400, "validation_failed", "Request body must be a JSON object");
    if (!body.contains("email") || !body["email"].is_string()) {
        return error(400, "validation_failed", "To signup, please provide your email");
    }
    std::string email = normaliseEmail(body["email"]);
    if (!validEmail(email))
        return error(400, "validation_failed", "Unable to validate email address: invalid format");
    if (!body.contains("password") || !body["password"].is_string()) {
        return error(400, "validation_failed", "Signup requires a valid password");
    }
    std::string password = body["password"];
    if (password.size() < kMinPassword || password.size() > kMaxPassword) {
        // Unlike error(), this reply adds weak_password.reasons = ["length"].
        HttpReply r =
            HttpReply::json(422, json{{"code", "weak_password"},
                                      {"error_code", "weak_password"},
                                      {"msg", "Password should be at least 6 characters."},
                                      {"message", "Password should be at least 6 characters."},
                                      {"weak_password", {{"reasons", json::array({"length"})}}}});
        r.header("X-Supabase-Api-Version", "2024-01-01");
        return r;
    }
    json meta = body.value("data", json::object());
    if (!meta.is_object())
        return error(400, "validation_failed", "data must be an object");
    if (meta.dump().size() > 16 * 1024)
        return error(400, "validation_failed", "user metadata is too large");
    if (userIdByEmail(email))
        return error(422, "user_already_exists", "User already registered");
    std::string id;
    try {
        id = createUser(email, password, meta, "email", !config_.confirmSignup);
    } catch (const DatabaseError&) {
        return error(422, "user_already_exists", "User already registered");
    }
    // With confirmation on, the user is created unconfirmed and only the user object is returned;
    // with it off, the user is confirmed and gets a session at once.
    if (config_.confirmSignup) {
        std::string token = issueOneTimeToken("signup", id, email, 24 * 3600);
        std::string link = config_.baseUrl + "/auth/v1/verify?token=" + token +
                           "&type=signup&redirect_to=" + urlEncode(safeRedirect(redirectTo));
        outbox_.send({email}, "Bevestig je e-mailadres",
                     "Welkom bij Kavelo!\n\nOpen deze link om je e-mailadres te bevestigen:\n\n" +
                         link + "\n\ntoken_hash: " + token + "\n",
                     "signup");
        return HttpReply::json(200, userJson(id));
    }
    return HttpReply::json(200, createSession(id, "password"));
}

HttpReply AuthService::token(const std::string& grantType, const json& body) {
    if (!body.is_object())
        return error(400, "validation_failed", "Request body must be a JSON object");
    if (grantType == "password")
        return passwordGrant(body);
    if (grantType == "refresh_token")
        return refreshGrant(body);
    return error(400, "unsupported_grant_type", "unsupported grant_type: " + grantType);
}

HttpReply AuthService::passwordGrant(const json& body) {
    if (!body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
        !body["password"].is_string()) {
        return error(400, "validation_failed", "An email address and a password are required");
    }
    std::string email = normaliseEmail(body["email"]);
    std::string password = body["password"];
    // Checked before the lookup, so a blocked address gets 429 even with the right password.
    if (tooManyFailures(email)) {
        return error(429, "over_request_rate_limit", "Request rate limit reached");
    }
    auto u = db_.queryOne(
        "SELECT id, encrypted_password, email_confirmed_at FROM users WHERE email = ?", {email});
    // Over-long passwords fail without reaching verifyPassword. Unknown addresses record a failure
    // too, so both cases answer the same.
    bool ok = u && (*u)["encrypted_password"].is_string() && password.size() <= kMaxPassword &&
              Crypto::verifyPassword((*u)["encrypted_password"], password);
    if (!ok) {
        noteFailure(email);
        return error(400, "invalid_credentials", "Invalid login credentials");
    }
    // Checked after the password, so only someone with the right password learns the address is
    // unconfirmed.
    if ((*u)["email_confirmed_at"].is_null())
        return error(400, "email_not_confirmed", "Email not confirmed");
    return HttpReply::json(200, createSession((*u)["id"], "password"));
}

// Rotation: the presented token is revoked and a fresh one stored for the same session in one
// transaction. Because the lookup joins sessions, tokens of a deleted session read as not found.
HttpReply AuthService::refreshGrant(const json& body) {
    if (!body.contains("refresh_token") || !body["refresh_token"].is_string()) {
        return error(400, "validation_failed", "refresh_token is required");
    }
    std::string hash = tokenHash(body["refresh_token"]);
    std::string userId, sessionId;
    std::string fresh = Crypto::randomHex(24);
    {
        Transaction tx(db_);
        auto row = db_.queryOne(
            "SELECT r.session_id, r.revoked, s.user_id FROM refresh_tokens r "
            "JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?",
            {hash});
        if (!row)
            return error(400, "refresh_token_not_found",
                         "Invalid Refresh Token: Refresh Token Not Found");
        if ((*row)["revoked"].get<int64_t>() != 0) {
            // A second use of a rotated token means it leaked: end the whole session.
            db_.execParams("DELETE FROM sessions WHERE id = ?", {(*row)["session_id"]});
            tx.commit();
            return error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
        }
        sessionId = (*row)["session_id"];
        userId = (*row)["user_id"];
        db_.execParams("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?", {hash});
        db_.execParams("INSERT INTO refresh_tokens (token_hash, session_id) VALUES (?, ?)",
                       {tokenHash(fresh), sessionId});
        tx.commit();
    }
    // The amr method of a refreshed token is always "password", whatever created the session.
    return HttpReply::json(
        200, tokenResponse(userId, sessionId, fresh, "password", Clock::nowSeconds()));
}

HttpReply AuthService::getUser(const Caller& caller) {
    if (!caller.signedIn())
        return error(401, "no_authorization", "This endpoint requires a valid Bearer token");
    json u = userJson(caller.userId);
    if (u.is_null())
        return error(403, "user_not_found", "User from sub claim in JWT does not exist");
    return HttpReply::json(200, u);
}

// Only the listed keys are allowed; nonce and code_challenge fields are accepted but unused. data,
// password and email are applied in that order, each written on its own, so a later validation
// error still leaves earlier changes saved.
HttpReply AuthService::updateUser(const Caller& caller, const json& body) {
    if (!caller.signedIn())
        return error(401, "no_authorization", "This endpoint requires a valid Bearer token");
    if (!body.is_object())
        return error(400, "validation_failed", "Request body must be a JSON object");
    for (auto& [k, v] : body.items()) {
        if (k != "data" && k != "password" && k != "email" && k != "nonce" &&
            k != "code_challenge" && k != "code_challenge_method") {
            return error(400, "validation_failed", "Unknown field: " + k);
        }
    }
    if (body.contains("data")) {
        if (!body["data"].is_object())
            return error(400, "validation_failed", "data must be an object");
        auto u = db_.queryOne("SELECT raw_user_meta_data FROM users WHERE id = ?", {caller.userId});
        json meta = json::parse(u ? u->value("raw_user_meta_data", "{}") : "{}", nullptr, false);
        if (!meta.is_object())
            meta = json::object();
        // Top-level merge: a null value deletes the key and anything else replaces it, so {"a":1}
        // with {"a":null,"b":2} becomes {"b":2}.
        for (auto& [k, v] : body["data"].items()) {
            if (v.is_null()) {
                meta.erase(k);
            } else {
                meta[k] = v;
            }
        }
        // The 16 KiB cap applies to the merged result, not to the request alone.
        if (meta.dump().size() > 16 * 1024)
            return error(400, "validation_failed", "user metadata is too large");
        Transaction tx(db_);
        db_.execParams("UPDATE users SET raw_user_meta_data = ?, updated_at = ? WHERE id = ?",
                       {meta.dump(), Clock::isoNow(), caller.userId});
        if (meta.contains("full_name") && meta["full_name"].is_string()) {
            db_.execParams("UPDATE profiles SET full_name = ?, updated_at = ? WHERE user_id = ?",
                           {meta["full_name"], Clock::isoNow(), caller.userId});
        }
        tx.commit();
    }
    if (body.contains("password")) {
        if (!body["password"].is_string())
            return error(400, "validation_failed", "password must be a string");
        std::string pw = body["password"];
        if (pw.size() < kMinPassword || pw.size() > kMaxPassword) {
            return error(422, "weak_password", "Password should be at least 6 characters.");
        }
        auto hash = Crypto::hashPassword(pw);
        if (!hash)
            return error(500, "unexpected_failure", "could not hash the password");
        db_.execParams("UPDATE users SET encrypted_password = ?, updated_at = ? WHERE id = ?",
                       {*hash, Clock::isoNow(), caller.userId});
    }
    if (body.contains("email")) {
        if (!body["email"].is_string())
            return error(400, "validation_failed", "email must be a string");
        std::string email = normaliseEmail(body["email"]);
        if (!validEmail(email))
            return error(400, "validation_failed",
                         "Unable to validate email address: invalid format");
        // Setting the same address in any case is a no-op; a new one only becomes pending until
        // verified.
        if (email != normaliseEmail(caller.email)) {
            if (userIdByEmail(email))
                return error(422, "email_exists",
                             "A user with this email address has already been registered");
            startEmailChange(caller.userId, email);
        }
    }
    return HttpReply::json(200, userJson(caller.userId));
}

// global ends every session of the user, others all but the caller's, and local or empty only the
// caller's. The removed sessions' access tokens then fail identify.
HttpReply AuthService::logout(const Caller& caller, const std::string& scope) {
    if (!caller.signedIn())
        return error(401, "no_authorization", "This endpoint requires a valid Bearer token");
    if (scope == "global") {
        db_.execParams("DELETE FROM sessions WHERE user_id = ?", {caller.userId});
    } else if (scope == "others") {
        db_.execParams("DELETE FROM sessions WHERE user_id = ? AND id <> ?",
                       {caller.userId, caller.sessionId});
    } else if (scope.empty() || scope == "local") {
        db_.execParams("DELETE FROM sessions WHERE id = ?", {caller.sessionId});
    } else {
        return error(400, "validation_failed", "scope must be global, local or others");
    }
    return HttpReply::empty(204);
}

// token_hash is preferred over token; both carry the plain secret from the mail, which is hashed
// here for the lookup.
HttpReply AuthService::verify(const json& body) {
    if (!body.is_object())
        return error(400, "validation_failed", "Request body must be a JSON object");
    std::string type = body.value("type", "");
    std::string hash = body.contains("token_hash") && body["token_hash"].is_string()
                           ? body["token_hash"].get<std::string>()
                           : "";
    if (hash.empty() && body.contains("token") && body["token"].is_string())
        hash = body["token"];
    if (type.empty() || hash.empty())
        return error(400, "validation_failed", "Verify requires a type and a token_hash");
    // Malformed tokens get the same 403 as unknown ones, so the reply does not tell the two apart.
    if (!isHex64(hash))
        return error(403, "otp_expired", "Token has expired or is invalid");
    // "email" is treated as "signup", and signup and magiclink tokens are accepted for each other
    // below.
    std::string kind = type == "email" ? "signup" : type;
    if (kind != "signup" && kind != "recovery" && kind != "email_change" && kind != "magiclink" &&
        kind != "invite") {
        return error(400, "validation_failed", "Verify requires a valid type");
    }
    std::string userId;
    {
        Transaction tx(db_);
        auto row =
            db_.queryOne("SELECT * FROM one_time_tokens WHERE token_hash = ?", {tokenHash(hash)});
        bool kindOk =
            row && ((*row)["kind"] == kind || (kind == "magiclink" && (*row)["kind"] == "signup") ||
                    (kind == "signup" && (*row)["kind"] == "magiclink"));
        // Rejects unknown, wrong-kind, used or expired tokens, and tokens without a user. An
        // expiry equal to now still passes.
        if (!row || !kindOk || (*row)["used"].get<int64_t>() != 0 ||
            (*row)["expires_at"].get<int64_t>() < Clock::nowSeconds() ||
            (*row)["user_id"].is_null()) {
            return error(403, "otp_expired", "Token has expired or is invalid");
        }
        userId = (*row)["user_id"];
        db_.execParams("UPDATE one_time_tokens SET used = 1 WHERE token_hash = ?",
                       {tokenHash(hash)});
        std::string now = Clock::isoNow();
        if (kind == "email_change") {
            // For email_change, relates_to holds the new address. Ownership is checked again
            // because another account may have taken it since the mail was sent.
            std::string newEmail = (*row)["relates_to"];
            auto owner = db_.queryOne("SELECT id FROM users WHERE email = ? AND id <> ?",
                                      {newEmail, userId});
            if (owner)
                return error(422, "email_exists",
                             "A user with this email address has already been registered");
            db_.execParams(
                "UPDATE users SET email = ?, pending_email = NULL, email_change_sent_at = NULL, "
                "email_change_confirm_status = 2, updated_at = ? WHERE id = ?",
                {newEmail, now, userId});
            db_.execParams("UPDATE profiles SET email = ?, updated_at = ? WHERE user_id = ?",
                           {newEmail, now, userId});
        } else {
            // COALESCE keeps the first confirmation time; recovery, magiclink and invite tokens
            // confirm the address as well.
            db_.execParams(
                "UPDATE users SET email_confirmed_at = COALESCE(email_confirmed_at, ?) WHERE id = "
                "?",
                {now, userId});
        }
        // For invite tokens, relates_to is the invite id. The profile only takes the organisation
        // if it has none yet.
        if (kind == "invite" && (*row)["relates_to"].is_string()) {
            auto invite = db_.queryOne(
                "SELECT organization_id FROM organization_invites WHERE id = ? AND status = "
                "'pending'",
                {(*row)["relates_to"]});
            if (invite) {
                db_.execParams(
                    "INSERT OR IGNORE INTO organization_members (id, organization_id, user_id, "
                    "role) "
                    "VALUES (?, ?, ?, 'member')",
                    {Crypto::uuid(), (*invite)["organization_id"], userId});
                db_.execParams(
                    "UPDATE organization_invites SET status = 'accepted', accepted_at = ? WHERE id "
                    "= ?",
                    {now, (*row)["relates_to"]});
                db_.execParams(
                    "UPDATE profiles SET organization_id = COALESCE(organization_id, ?) WHERE "
                    "user_id = ?",
                    {(*invite)["organization_id"], userId});
            }
        }
        tx.commit();
    }
    return HttpReply::json(200, createSession(userId, kind == "recovery" ? "otp" : "otp"));
}

HttpReply AuthService::verifyLink(const std::string& token, const std::string& type,
                                  const std::string& redirectTo) {
    HttpReply inner = verify(json{{"type", type}, {"token_hash", token}});
    std::string target = safeRedirect(redirectTo);
    std::string fragment;
    if (inner.status == 200) {
        json s = json::parse(inner.body);
        fragment = "access_token=" + s["access_token"].get<std::string>() +
                   "&expires_at=" + std::to_string(s["expires_at"].get<int64_t>()) +
                   "&expires_in=" + std::to_string(s["expires_in"].get<int>()) +
                   "&refresh_token=" + s["refresh_token"].get<std::string>() +
                   "&token_type=bearer&type=" + urlEncode(type);
    } else {
        fragment = "error=access_denied&error_code=otp_expired&error_description=" +
                   urlEncode("Email link is invalid or has expired");
    }
    HttpReply r = HttpReply::empty(303);
    r.header("Location", target + (target.find('#') == std::string::npos ? "#" : "&") + fragment);
    return r;
}

HttpReply AuthService::recover(const json& body, const std::string& redirectTo) {
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
        return error(400, "validation_failed", "To recover a password, please provide your email");
    }
    std::string email = normaliseEmail(body["email"]);
    if (!validEmail(email))
        return error(400, "validation_failed", "Unable to validate email address: invalid format");
    // The answer never tells whether the address has an account.
    if (auto id = userIdByEmail(email)) {
        // Recovery links last one hour, against 24 hours for signup and email change.
        std::string token = issueOneTimeToken("recovery", *id, email, 3600);
        std::string link = config_.baseUrl + "/auth/v1/verify?token=" + token +
                           "&type=recovery&redirect_to=" + urlEncode(safeRedirect(redirectTo));
        outbox_.send(
            {email}, "Stel een nieuw wachtwoord in",
            "Hallo,\n\nWe kregen een verzoek om het wachtwoord van je Kavelo-account opnieuw in te "
            "stellen.\nOpen deze link om een nieuw wachtwoord te kiezen:\n\n" +
                link + "\n\ntoken_hash: " + token +
                "\n\nDe link is 1 uur geldig. Heb je dit niet gevraagd? Dan kun je deze mail "
                "negeren.\n",
            "recovery");
    }
    return HttpReply::json(200, json::object());
}

}  // namespace kavelo::backend
