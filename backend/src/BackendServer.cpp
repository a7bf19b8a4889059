/*
 * Starts and serves the local backend. start() prepares the data folder, the signing secret and
 * the two fixed API keys, opens and migrates the database, binds the port, builds the services and
 * registers the routes; run() then blocks serving requests until stop(). Before matching a route,
 * every request passes one pre-routing handler for CORS and timing. Most routes then pass one
 * identify lambda that checks the apikey and bearer token before handing a Caller to the auth,
 * REST, RPC, function or storage service. Handlers turn each service's HttpReply into the httplib
 * response through apply(), and Parts owns the services, which hold references to one another.
 */
#include "BackendServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "AuthService.h"
#include "AuthUid.h"
#include "Clock.h"
#include "Crypto.h"
#include "Database.h"
#include "FunctionService.h"
#include "JwtSigner.h"
#include "Outbox.h"
#include "ReportPipeline.h"
#include "RestService.h"
#include "RpcService.h"
#include "Schema.h"
#include "StorageService.h"

namespace kavelo::backend {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Stamped by the pre-routing handler and read by the logger on the same worker thread, so each
// request's duration needs no shared state.
thread_local std::chrono::steady_clock::time_point tRequestStart;

// Writes `content` to `path` with owner-only permissions, through a temporary file and a rename.
bool writeFileAtomic(const fs::path& path, const std::string& content, mode_t mode) {
    // Writing beside the target and then renaming means a reader sees either the old file or the
    // complete new one; O_TRUNC empties a leftover ".tmp" from an earlier failed attempt.
    fs::path tmp = path;
    tmp += ".tmp";
    // The open mode only applies when the file is created and is reduced by the umask, so the
    // fchmod that follows enforces `mode` even on an existing temporary file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);
    size_t off = 0;
    // write may store fewer bytes than asked, so this loops until everything is out; a zero or
    // negative result closes the descriptor and returns before the rename, leaving the target
    // untouched.
    while (off < content.size()) {
        ssize_t n = ::write(fd, content.data() + off, content.size() - off);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        off += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    // rename replaces an existing target in one step, so the old content stays in place until this
    // succeeds.
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Reads the whole file as bytes; a missing or unreadable file yields an empty string rather than
// an error, which start() then treats as a secret that is too short.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool allowedOrigin(const std::string& origin) {
    if (origin == "kavelo-app://ui")
        return true;
    // Static, so the pattern is compiled once; a function-local static is initialised
    // thread-safely.
    static const std::regex local(R"(^http://(localhost|127\.0\.0\.1)(:[0-9]{1,5})?$)");
    return std::regex_match(origin, local);
}

// Sent in preflight answers as the request headers a browser may use.
const char* kAllowHeaders =
    "authorization, x-client-info, apikey, content-type, content-profile, accept-profile, prefer, "
    "range, "
    "x-upsert, cache-control, x-recording-secret, x-supabase-api-version, x-region, x-metadata, "
    "accept, "
    "content-encoding";

// Status and headers are always copied, but a body is set only when there is one or a content type
// was given, defaulting to JSON; an empty reply with no type goes out with no body.
void apply(const HttpReply& r, httplib::Response& res) {
    res.status = r.status;
    for (const auto& [k, v] : r.headers)
        res.set_header(k, v);
    if (!r.body.empty() || !r.contentType.empty()) {
        res.set_content(r.body, r.contentType.empty() ? "application/json" : r.contentType.c_str());
    }
}

// Accepts only "Bearer " or "bearer " followed by at least one character; any other scheme gives
// "", and callers then go on without a user token.
std::string bearerOf(const httplib::Request& req) {
    std::string h = req.get_header_value("Authorization");
    if (h.size() > 7 && (h.rfind("Bearer ", 0) == 0 || h.rfind("bearer ", 0) == 0))
        return h.substr(7);
    return "";
}

// Inserts the built-in templates only when no system-scope template exists yet, so restarts never
// add them twice; templates of other scopes do not count.
void seedSystemTemplates(Database& db) {
    auto any = db.queryOne("SELECT 1 AS ok FROM prompt_templates WHERE scope = 'system' LIMIT 1");
    if (any)
        return;
    struct T {
        const char* name;
        const char* description;
        const char* language;
        const char* icon;
        int order;
        bool isDefault;
    };
    // Each language has exactly one default, and its sort orders rise in steps of ten.
    const T templates[] = {
        {"Werkoverleg", "Besluiten en actiepunten van een teamoverleg", "nl", "users", 10, true},
        {"Verkoopgesprek", "Behoeften, bezwaren en vervolgafspraken met een klant", "nl",
         "briefcase", 20, false},
        {"Interview", "Vragen en antwoorden, met citaten", "nl", "mic", 30, false},
        {"Bestuursvergadering", "Formele notulen met besluitenlijst", "nl", "landmark", 40, false},
        {"Team meeting", "Decisions and action points of a team meeting", "en", "users", 10, true},
        {"Sales call", "Needs, objections and next steps with a customer", "en", "briefcase", 20,
         false},
        {"Interview", "Questions and answers, with quotes", "en", "mic", 30, false},
    };
    // One timestamp serves the whole batch as generation_completed_at, since every seeded template
    // is stored as already 'ready'.
    std::string now = Clock::isoNow();
    for (const auto& t : templates) {
        // Each row gets a fresh UUID, and its system prompt is a fixed lead-in followed by the
        // template's own name.
        db.execParams(
            "INSERT INTO prompt_templates (id, name, description, scope, language, icon, "
            "sort_order, is_default, "
            "is_active, generation_status, generation_completed_at, system_prompt) "
            "VALUES (?,?,?, 'system', ?,?,?,?, 1, 'ready', ?, ?)",
            {Crypto::uuid(), t.name, t.description, t.language, t.icon, t.order, t.isDefault, now,
             std::string("Schrijf een verslag in de vorm: ") + t.name});
    }
}

}  // namespace

// Members are filled in by start(), not here. They are destroyed in reverse declaration order, so
// functions, pipeline, storage, rpc, rest and auth go before the outbox, jwt and db they
// reference.
struct BackendServer::Parts {
    std::unique_ptr<Database> db;
    Schema schema;
    std::unique_ptr<JwtSigner> jwt;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<RestService> rest;
    std::unique_ptr<RpcService> rpc;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<ReportPipeline> pipeline;
    std::unique_ptr<FunctionService> functions;
};

// Only stores the options; no file, socket or database is touched until start().
BackendServer::BackendServer(BackendOptions options)
    : options_(std::move(options)),
      parts_(std::make_unique<Parts>()),
      server_(std::make_unique<httplib::Server>()) {}

// Stops the listener first, then the pipeline, before Parts destroys the services they use.
BackendServer::~BackendServer() {
    stop();
    if (parts_ && parts_->pipeline)
        parts_->pipeline->stop();
}

// Meaningful only after start() has bound, since option port 0 means any free port and port_ is
// set from the bind.
std::string BackendServer::url() const {
    return "http://" + options_.host + ":" + std::to_string(port_);
}

// Returns "" on success or a message naming the first step that failed. Each step needs the ones
// before it: the database must exist before the services that take it, and the port is bound
// before url() feeds its base address to the services and to backend.json.
std::string BackendServer::start() {
    if (!Crypto::init())
        return "libsodium failed to initialise";
    // The error_code overload turns a failure into a returned message instead of an exception.
    std::error_code ec;
    fs::create_directories(options_.dataDir, ec);
    if (ec)
        return "cannot create data folder " + options_.dataDir.string() + ": " + ec.message();
    ::chmod(options_.dataDir.c_str(), 0700);

    // The signing secret: made once, owner-only, never printed.
    fs::path secretFile = options_.dataDir / "jwt_secret";
    std::string secret;
    // Trailing newlines are stripped because the file is written with one, and chmod re-tightens a
    // file whose permissions were loosened.
    if (fs::exists(secretFile)) {
        secret = readFile(secretFile);
        while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
            secret.pop_back();
        ::chmod(secretFile.c_str(), 0600);
    }
    // A missing, empty or shorter-than-32-character secret is replaced by a new random one, which
    // is saved before anything is signed with it.
    if (secret.size() < 32) {
        secret = Crypto::randomHex(32);
        if (!writeFileAtomic(secretFile, secret + "\n", 0600))
            return "cannot write " + secretFile.string();
    }
    // Made before the two keys below, which it signs.
    parts_->jwt = std::make_unique<JwtSigner>(secret);
    int64_t iat = 1735689600;  // fixed, so the public key stays the same across restarts
    // The anon key is the public API key that goes into backend.json; exp lies 20 × 365 × 86400 =
    // 630,720,000 seconds after iat.
    anonKey_ = parts_->jwt->sign(json{{"iss", "kavelo-local"},
                                      {"role", "anon"},
                                      {"iat", iat},
                                      {"exp", iat + 20LL * 365 * 86400}});
    // The service key gets role service_role and is written only to an owner-only file; identify()
    // below accepts either role as a valid apikey.
    std::string serviceKey = parts_->jwt->sign(json{{"iss", "kavelo-local"},
                                                    {"role", "service_role"},
                                                    {"iat", iat},
                                                    {"exp", iat + 20LL * 365 * 86400}});
    if (!writeFileAtomic(options_.dataDir / "service_role.key", serviceKey + "\n", 0600)) {
        return "cannot write the service key";
    }

    // Opening the database, registering auth_uid(), migrating and seeding may throw, and any
    // exception becomes a "database:" message instead of leaving start().
    try {
        fs::path dbPath = options_.dataDir / "kavelo.db";
        parts_->db = std::make_unique<Database>(dbPath.string());
        ::chmod(dbPath.c_str(), 0600);
        AuthUid::install(*parts_->db);
        Schema::migrate(*parts_->db);
        // Runs after migration because it needs the prompt_templates table.
        seedSystemTemplates(*parts_->db);
    } catch (const std::exception& e) {
        return std::string("database: ") + e.what();
    }

    // httplib refuses larger bodies with 413, and the error handler registered in routes() gives
    // that refusal a JSON body.
    server_->set_payload_max_length(options_.maxBodyBytes);
    server_->set_read_timeout(30, 0);
    server_->set_write_timeout(30, 0);
    server_->set_keep_alive_max_count(1000);
    server_->set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
    // Port 0 lets the system pick a free port; bind_to_any_port returns it, or a value ≤ 0 on
    // failure, and url() then reports the real port.
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
        if (port_ <= 0)
            return "cannot bind " + options_.host;
    } else {
        // Binding happens here, not in run(), so a busy port is reported through start()'s message
        // and run() only has to listen.
        if (!server_->bind_to_port(options_.host, options_.port)) {
            return "cannot bind " + options_.host + ":" + std::to_string(options_.port);
        }
        port_ = options_.port;
    }

    // base carries the bound port, so links built by auth, storage and the pipeline point back to
    // this server.
    std::string base = url();
    parts_->outbox = std::make_unique<Outbox>(options_.dataDir / "outbox");
    // The order follows the references: outbox and auth exist before functions, which takes auth,
    // storage, pipeline and outbox.
    parts_->auth = std::make_unique<AuthService>(
        *parts_->db, *parts_->jwt, *parts_->outbox,
        AuthService::Config{base, options_.accessTokenTtlSeconds, options_.confirmSignup});
    parts_->rest = std::make_unique<RestService>(*parts_->db, parts_->schema);
    parts_->rpc = std::make_unique<RpcService>(*parts_->db);
    parts_->storage = std::make_unique<StorageService>(*parts_->db, *parts_->jwt,
                                                       options_.dataDir / "storage", base);
    parts_->pipeline = std::make_unique<ReportPipeline>(*parts_->db, *parts_->outbox, *parts_->jwt,
                                                        base, options_.paceMs);
    parts_->functions = std::make_unique<FunctionService>(
        *parts_->db, *parts_->auth, *parts_->storage, *parts_->pipeline, *parts_->outbox,
        options_.dataDir.string());
    // Routes are registered only once every part exists, because handlers reach the services
    // through Parts; the pipeline starts after that.
    routes();
    parts_->pipeline->start();

    json info = {{"url", base}, {"anonKey", anonKey_}};
    // Mode 0644, unlike the other files, because it holds only the url and the anon key.
    if (!writeFileAtomic(options_.dataDir / "backend.json", info.dump(2) + "\n", 0644)) {
        return "cannot write backend.json";
    }
    std::fprintf(stderr, "kavelo-backend listening on %s\nanon key: %s\n", base.c_str(),
                 anonKey_.c_str());
    return "";
}

// Blocks the calling thread serving requests until stop() is called from elsewhere; it relies on
// the socket that start() bound.
void BackendServer::run() {
    server_->listen_after_bind();
}

// Ends run()'s listen loop; the destructor calls it as well.
void BackendServer::stop() {
    if (server_)
        server_->stop();
}

// Handlers capture the Parts object through p, so parts_ has to outlive the server's handling of
// requests.
void BackendServer::routes() {
    httplib::Server& s = *server_;
    Parts& p = *parts_;
    bool quiet = options_.quiet;

    // Runs for every request before route matching. It stamps the start time and adds CORS headers
    // only for allowed origins. It answers every OPTIONS request itself with 204, so no route
    // needs its own OPTIONS handler. A preflight from an origin that is not allowed still gets
    // 204, but without Allow headers, and browsers treat that as a refusal.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        tRequestStart = std::chrono::steady_clock::now();
        std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && allowedOrigin(origin)) {
            res.set_header("Access-Control-Allow-Origin", origin);
            // The allowed-origin header differs from origin to origin, so caches must not reuse
            // one answer for another origin.
            res.set_header("Vary", "Origin");
            res.set_header("Access-Control-Expose-Headers",
                           "Content-Range, Content-Length, X-Supabase-Api-Version, Content-Type");
        }
        if (req.method == "OPTIONS") {
            if (!origin.empty() && allowedOrigin(origin)) {
                res.set_header("Access-Control-Allow-Methods",
                               "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
                res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
                // Browsers may reuse this preflight answer for 600 seconds.
                res.set_header("Access-Control-Max-Age", "600");
            }
            res.status = 204;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_logger([quiet](const httplib::Request& req, const httplib::Response& res) {
        if (quiet)
            return;
        // Milliseconds since the pre-routing stamp, printed with one decimal, e.g. 12.3ms.
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              tRequestStart)
                        .count();
        // The path only: query strings can hold tokens.
        std::fprintf(stderr, "%s %s %d %.1fms\n", req.method.c_str(), req.path.c_str(), res.status,
                     ms);
    });
    // Fills in a body only when the reply has none, so service errors keep their own JSON.
    // httplib's own failures, such as 413 or 404 for an unmatched path, get a {code, message,
    // error} object with code e.g. "413".
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            std::string msg = res.status == 413   ? "Payload too large"
                              : res.status == 404 ? "Not found"
                                                  : "Request failed";
            res.set_content(
                json{{"code", std::to_string(res.status)}, {"message", msg}, {"error", msg}}.dump(),
                "application/json");
        }
    });
    // Catches anything a handler throws: method, path and reason go to stderr, while the client
    // sees only a generic 500 internal_error. A non-standard exception is logged as "unknown".
    s.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown";
            try {
                if (ep)
                    std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "error in %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                         what.c_str());
            res.status = 500;
            res.set_content(json{{"code", "internal_error"}, {"message", "Internal error"}}.dump(),
                            "application/json");
        });

    // API key and bearer token, as the hosted gateway checks them.
    struct Identity {
        // Set when the apikey, or a bearer token, verifies with role anon or service_role.
        bool keyOk = false;
        Caller caller;
        // When set, the handler answers with it and goes no further.
        std::optional<HttpReply> failure;
    };
    // Reads the apikey header, falling back to the apikey query parameter, then the optional
    // bearer token. needKey turns a missing or unrecognised key into a 401, and authStyle chooses
    // the auth endpoints' error shape over the REST codes. With no bearer the Caller stays
    // default-constructed.
    auto identify = [&p](const httplib::Request& req, bool needKey, bool authStyle) {
        Identity id;
        std::string key = req.get_header_value("apikey");
        if (key.empty() && req.has_param("apikey"))
            key = req.get_param_value("apikey");
        std::string failure;
        if (!key.empty()) {
            auto c = p.auth->identify(key, failure);
            // The key must verify and carry role anon or service_role, so a user's access token
            // sent as apikey does not count.
            id.keyOk = c && (c->role == "anon" || c->role == "service_role");
        }
        if (needKey && key.empty()) {
            id.failure = HttpReply::json(
                401, json{{"message", "No API key found in request"},
                          {"hint", "No `apikey` request header or url param was found."}});
            return id;
        }
        // Without needKey, a bad or absent key is no error; it only leaves keyOk false for the
        // function route to judge.
        if (needKey && !id.keyOk) {
            id.failure = HttpReply::json(
                401,
                json{{"message", "Invalid API key"},
                     {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
            return id;
        }
        std::string bearer = bearerOf(req);
        if (bearer.empty())
            return id;
        auto c = p.auth->identify(bearer, failure);
        if (!c) {
            // Auth routes answer session_not_found or bad_jwt with the reason. REST-style routes
            // answer PGRST303 for an expired token and PGRST301 for anything else, e.g. failure
            // "JWT expired" gives 401 PGRST303.
            if (authStyle) {
                id.failure = AuthService::error(
                    401, failure == "session_not_found" ? "session_not_found" : "bad_jwt",
                    failure == "session_not_found"
                        ? "Session from session_id claim in JWT does not exist"
                        : "invalid JWT: " + failure);
            } else {
                id.failure = RestService::error(
                    401, failure == "JWT expired" ? "PGRST303" : "PGRST301", failure);
            }
            return id;
        }
        id.caller = *c;
        // Comes after the key checks, so it cannot make up for a missing apikey under needKey; it
        // only sets keyOk for later use, such as the function route's hasApiKey.
        if (c->role == "anon" || c->role == "service_role")
            id.keyOk = true;
        return id;
    };
    // An empty body becomes {}. A non-empty body needs no Content-Type or one containing "json" or
    // "text/plain", else 415, so "application/vnd.api+json" passes and "multipart/form-data" does
    // not. Malformed JSON gives 400, and success returns nullopt.
    auto parseJson = [](const httplib::Request& req, json& out) -> std::optional<HttpReply> {
        if (req.body.empty()) {
            out = json::object();
            return std::nullopt;
        }
        std::string ct = req.get_header_value("Content-Type");
        if (!ct.empty() && ct.find("json") == std::string::npos &&
            ct.find("text/plain") == std::string::npos) {
            return HttpReply::json(415, json{{"code", "unsupported_media_type"},
                                             {"message", "Content-Type must be application/json"},
                                             {"error", "Content-Type must be application/json"}});
        }
        // With exceptions off, bad input yields a discarded value instead of throwing.
        out = json::parse(req.body, nullptr, false);
        if (out.is_discarded()) {
            return HttpReply::json(400, json{{"code", "invalid_json"},
                                             {"error_code", "invalid_json"},
                                             {"message", "The request body is not valid JSON"},
                                             {"error", "The request body is not valid JSON"}});
        }
        return std::nullopt;
    };

    // ---- Auth ----
    auto authRoute =
        [&, identify, parseJson](
            const std::string& method, const std::string& pattern,
            std::function<HttpReply(const httplib::Request&, const Identity&, const json&)> fn) {
            // Every auth route requires a valid apikey and uses auth-style errors. The body is
            // parsed for GET too, where it is normally empty and becomes {}, and each reply gets
            // the API-version header.
            auto handler = [identify, parseJson, fn](const httplib::Request& req,
                                                     httplib::Response& res) {
                Identity id = identify(req, true, true);
                if (id.failure)
                    return apply(*id.failure, res);
                json body;
                if (auto e = parseJson(req, body))
                    return apply(*e, res);
                HttpReply r = fn(req, id, body);
                r.header("X-Supabase-Api-Version", "2024-01-01");
                apply(r, res);
            };
            // Only GET, POST and PUT are wired; any other method string registers nothing.
            if (method == "GET")
                s.Get(pattern, handler);
            if (method == "POST")
                s.Post(pattern, handler);
            if (method == "PUT")
                s.Put(pattern, handler);
        };
    authRoute("POST", "/auth/v1/signup",
              [&p](const httplib::Request& req, const Identity&, const json& b) {
                  return p.auth->signup(b, req.get_param_value("redirect_to"));
              });
    authRoute("POST", "/auth/v1/token",
              [&p](const httplib::Request& req, const Identity&, const json& b) {
                  return p.auth->token(req.get_param_value("grant_type"), b);
              });
    authRoute("GET", "/auth/v1/user",
              [&p](const httplib::Request&, const Identity& id, const json&) {
                  return p.auth->getUser(id.caller);
              });
    authRoute("PUT", "/auth/v1/user",
              [&p](const httplib::Request&, const Identity& id, const json& b) {
                  return p.auth->updateUser(id.caller, b);
              });
    authRoute("POST", "/auth/v1/logout",
              [&p](const httplib::Request& req, const Identity& id, const json&) {
                  return p.auth->logout(id.caller, req.get_param_value("scope"));
              });
    authRoute("POST", "/auth/v1/verify",
              [&p](const httplib::Request&, const Identity&, const json& b) {
                  return p.auth->verify(b);
              });
    authRoute("POST", "/auth/v1/recover",
              [&p](const httplib::Request& req, const Identity&, const json& b) {
                  return p.auth->recover(b, req.get_param_value("redirect_to"));
              });
    authRoute("GET", "/auth/v1/settings",
              [](const httplib::Request&, const Identity&, const json&) {
                  // A fixed answer that reads nothing from Config or the request.
                  return HttpReply::json(
                      200, json{{"external", {{"email", true}, {"google", true}, {"azure", true}}},
                                {"disable_signup", false},
                                {"mailer_autoconfirm", true}});
              });
    // This route and the ones below up to the REST section are registered directly, so no apikey
    // or bearer is checked for them.
    s.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& res) {
        apply(HttpReply::json(200, json{{"name", "kavelo-auth"}, {"description", "local auth"}}),
              res);
    });
    // The e-mailed link arrives as a plain GET, so token, type and redirect_to all come from the
    // query string.
    s.Get("/auth/v1/verify", [&p](const httplib::Request& req, httplib::Response& res) {
        apply(p.auth->verifyLink(req.get_param_value("token"), req.get_param_value("type"),
                                 req.get_param_value("redirect_to")),
              res);
    });
    // A fixed page with nothing from the request in it.
    s.Get("/auth/v1/done", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!doctype html><meta charset=utf-8><title>Kavelo</title><p>Gelukt. Je kunt dit "
            "venster sluiten "
            "en teruggaan naar Kavelo.</p>",
            "text/html; charset=utf-8");
    });
    s.Get("/auth/v1/oauth/authorize", [&p](const httplib::Request& req, httplib::Response& res) {
        apply(p.functions->signInPage(req.get_param_value("state")), res);
    });
    s.Post("/auth/v1/oauth/authorize", [&p](const httplib::Request& req, httplib::Response& res) {
        // Accepts only form posts. The body is parsed into a multimap, so a repeated field name
        // keeps every value.
        if (req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") ==
            std::string::npos) {
            return apply(FunctionService::error(415, "unsupported_media_type", "expected a form"),
                         res);
        }
        std::multimap<std::string, std::string> form;
        httplib::detail::parse_query_text(req.body, form);
        apply(p.functions->signInSubmit(form), res);
    });

    // ---- REST ----
    auto restHandler = [&p, identify](const httplib::Request& req, httplib::Response& res) {
        // Passes the method, the table name captured by the route and the raw query, headers and
        // body to RestService without interpreting them.
        Identity id = identify(req, true, false);
        if (id.failure)
            return apply(*id.failure, res);
        RestRequest r;
        r.method = req.method;
        r.table = req.matches[1];
        r.params = req.params;
        // Removed so a key sent in the URL does not reach RestService as a query parameter.
        r.params.erase("apikey");
        r.prefer = req.get_header_value("Prefer");
        r.accept = req.get_header_value("Accept");
        r.range = req.get_header_value("Range");
        r.contentType = req.get_header_value("Content-Type");
        r.body = req.body;
        apply(p.rest->handle(r, id.caller), res);
    };
    auto rpcHandler = [&p, identify, parseJson](const httplib::Request& req,
                                                httplib::Response& res) {
        Identity id = identify(req, true, false);
        if (id.failure)
            return apply(*id.failure, res);
        json args = json::object();
        // POST takes its arguments from the JSON body, while other methods take them from the
        // query string.
        if (req.method == "POST") {
            if (auto e = parseJson(req, args))
                return apply(*e, res);
        } else {
            // Query values stay strings, e.g. ?limit=5 gives {"limit":"5"}, and apikey is left
            // out.
            for (const auto& [k, v] : req.params) {
                if (k != "apikey")
                    args[k] = v;
            }
        }
        // While the call runs on this thread, auth_uid() in its SQL returns this caller's id, and
        // an empty id yields NULL.
        AuthUid::Scope scope(id.caller.userId);
        HttpReply r = p.rpc->call(req.matches[1], args, id.caller);
        // httplib serves HEAD through the GET route, so the body is dropped here while status and
        // headers remain.
        if (req.method == "HEAD")
            r.body.clear();
        apply(r, res);
    };
    s.Post(R"(/rest/v1/rpc/([A-Za-z0-9_]+))", rpcHandler);
    s.Get(R"(/rest/v1/rpc/([A-Za-z0-9_]+))", rpcHandler);
    // Table names may hold only letters, digits and underscores, so any other path segment falls
    // through to 404.
    s.Get(R"(/rest/v1/([A-Za-z0-9_]+))", restHandler);
    s.Post(R"(/rest/v1/([A-Za-z0-9_]+))", restHandler);
    s.Patch(R"(/rest/v1/([A-Za-z0-9_]+))", restHandler);
    s.Delete(R"(/rest/v1/([A-Za-z0-9_]+))", restHandler);

    // ---- Functions ----
    s.Post(R"(/functions/v1/([A-Za-z0-9_-]+))",
           [&p, identify, parseJson](const httplib::Request& req, httplib::Response& res) {
               // A key is optional here. Any bearer failure becomes the same 401 "Invalid JWT",
               // and hasApiKey and the recording-secret header are left to the function to judge.
               Identity id = identify(req, false, false);
               if (id.failure) {
                   return apply(FunctionService::error(401, "unauthorized", "Invalid JWT"), res);
               }
               FunctionCall call;
               call.name = req.matches[1];
               call.caller = id.caller;
               call.hasApiKey = id.keyOk;
               call.recordingSecret = req.get_header_value("x-recording-secret");
               if (auto e = parseJson(req, call.body))
                   return apply(*e, res);
               apply(p.functions->invoke(call), res);
           });

    // ---- Storage ----
    auto uploadOf = [](const httplib::Request& req, const std::string& bucket,
                       const std::string& path) {
        // Overwriting is allowed only when x-upsert is exactly "true". For multipart bodies the
        // first entry that has a file name, or an empty field name, supplies data and type, and
        // other fields are ignored. Raw bodies are used as they are.
        StorageUpload up;
        up.bucket = bucket;
        up.path = path;
        std::string upsert = req.get_header_value("x-upsert");
        up.upsert = upsert == "true";
        if (req.is_multipart_form_data()) {
            for (const auto& [name, file] : req.files) {
                if (!file.filename.empty() || name.empty()) {
                    up.data = file.content;
                    up.contentType = file.content_type;
                    break;
                }
            }
        } else {
            up.data = req.body;
            up.contentType = req.get_header_value("Content-Type");
        }
        return up;
    };
    s.Post(R"(/storage/v1/object/upload/sign/([A-Za-z0-9_-]+)/(.+))",
           [&p, identify, parseJson](const httplib::Request& req, httplib::Response& res) {
               // Creating a signed upload URL needs a key and a caller, while the PUT that uses it
               // needs only the token query parameter.
               Identity id = identify(req, true, false);
               if (id.failure)
                   return apply(*id.failure, res);
               apply(p.storage->createSignedUploadUrl(id.caller, req.matches[1], req.matches[2],
                                                      req.get_header_value("x-upsert") == "true"),
                     res);
           });
    s.Put(R"(/storage/v1/object/upload/sign/([A-Za-z0-9_-]+)/(.+))",
          [&p, uploadOf](const httplib::Request& req, httplib::Response& res) {
              // A missing token is answered with 400 before storage is touched.
              if (!req.has_param("token"))
                  return apply(StorageService::error(400, "InvalidJWT", "token is required"), res);
              apply(p.storage->uploadWithToken(req.get_param_value("token"),
                                               uploadOf(req, req.matches[1], req.matches[2])),
                    res);
          });
    s.Get(R"(/storage/v1/object/public/([A-Za-z0-9_-]+)/(.+))",
          [&p](const httplib::Request& req, httplib::Response& res) {
              // No apikey or bearer is checked here; StorageService alone decides what is public.
              apply(p.storage->downloadPublic(req.matches[1], req.matches[2]), res);
          });
    s.Post(R"(/storage/v1/object/sign/([A-Za-z0-9_-]+)/(.+))",
           [&p, identify, parseJson](const httplib::Request& req, httplib::Response& res) {
               Identity id = identify(req, true, false);
               if (id.failure)
                   return apply(*id.failure, res);
               json b;
               if (auto e = parseJson(req, b))
                   return apply(*e, res);
               // expiresIn must be a JSON integer; anything else, a float or a string such as
               // "60", becomes 0 and is left to createSignedUrl.
               int64_t expires = b.contains("expiresIn") && b["expiresIn"].is_number_integer()
                                     ? b["expiresIn"].get<int64_t>()
                                     : 0;
               apply(p.storage->createSignedUrl(id.caller, req.matches[1], req.matches[2], expires),
                     res);
           });
    s.Get(R"(/storage/v1/object/sign/([A-Za-z0-9_-]+)/(.+))",
          [&p](const httplib::Request& req, httplib::Response& res) {
              // Authorised by the token query parameter alone, with no apikey.
              apply(p.storage->downloadSigned(req.get_param_value("token"), req.matches[1],
                                              req.matches[2]),
                    res);
          });
    auto downloadHandler = [&p, identify](const httplib::Request& req, httplib::Response& res) {
        Identity id = identify(req, true, false);
        if (id.failure)
            return apply(*id.failure, res);
        apply(p.storage->download(id.caller, req.matches[1], req.matches[2]), res);
    };
    // httplib tries patterns in registration order, so the public, sign and authenticated paths,
    // registered first, win over the generic pattern, which would otherwise read "authenticated"
    // as a bucket name.
    s.Get(R"(/storage/v1/object/authenticated/([A-Za-z0-9_-]+)/(.+))", downloadHandler);
    s.Get(R"(/storage/v1/object/([A-Za-z0-9_-]+)/(.+))", downloadHandler);
    auto uploadHandler = [&p, identify, uploadOf](const httplib::Request& req,
                                                  httplib::Response& res) {
        Identity id = identify(req, true, false);
        if (id.failure)
            return apply(*id.failure, res);
        StorageUpload up = uploadOf(req, req.matches[1], req.matches[2]);
        // PUT always overwrites whatever x-upsert says, while POST follows the header.
        if (req.method == "PUT")
            up.upsert = true;  // PUT replaces an existing object
        apply(p.storage->upload(id.caller, up), res);
    };
    s.Post(R"(/storage/v1/object/([A-Za-z0-9_-]+)/(.+))", uploadHandler);
    s.Put(R"(/storage/v1/object/([A-Za-z0-9_-]+)/(.+))", uploadHandler);

    // ---- Report audio (the link in the report e-mail) ----
    s.Get(R"(/reports/v1/audio/([0-9a-f-]{36})\.aac)",
          [&p](const httplib::Request& req, httplib::Response& res) {
              // Needs no apikey. The token query parameter must verify at the current time, carry
              // typ report_audio and name the same meeting id as the path, otherwise the answer is
              // 403.
              auto v = p.jwt->verify(req.get_param_value("token"), Clock::nowSeconds());
              std::string meeting = req.matches[1];
              if (!v.claims || v.claims->value("typ", "") != "report_audio" ||
                  v.claims->value("meeting", "") != meeting) {
                  return apply(StorageService::error(403, "InvalidSignature",
                                                     "The link is invalid or has expired"),
                               res);
              }
              // The file path comes from the meeting row, not from the request, so the URL can
              // only select a meeting id; a missing row or a non-string path gives 404.
              auto m = p.db->queryOne("SELECT audio_path FROM meetings WHERE id = ?", {meeting});
              if (!m || !(*m)["audio_path"].is_string())
                  return apply(StorageService::error(404, "not_found", "Audio not found"), res);
              // The whole file is read into memory and sent as a single body.
              std::string data = readFile((*m)["audio_path"].get<std::string>());
              res.set_content(data, "audio/aac");
          });

    // Answers the service name and url, with no key or token checked.
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        apply(HttpReply::json(200, json{{"name", "kavelo-backend"}, {"url", url()}}), res);
    });
}

}  // namespace kavelo::backend
