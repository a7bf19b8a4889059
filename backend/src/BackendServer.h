// Owns every part of the local backend and serves them over HTTP: the routes, CORS, API-key
// and bearer-token checks, request logging, and the start-up files in the data folder.
// Threads: httplib's worker pool runs the handlers (the services are shared and lock the
// Database themselves); the report pipeline has its own thread; stop() may come from a signal
// thread. No mutable state of its own after start().
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace kavelo::backend {

struct BackendOptions {
    std::string host = "127.0.0.1";
    int port = 54321;
    std::filesystem::path dataDir;
    int paceMs = 1500;  // time per report phase
    int accessTokenTtlSeconds = 3600;
    bool confirmSignup = false;
    size_t maxBodyBytes = 16 * 1024 * 1024;
    bool quiet = false;  // no per-request log lines
};

class BackendServer {
public:
    explicit BackendServer(BackendOptions options);
    ~BackendServer();

    // Prepares the data folder, database and secrets, binds the port and writes backend.json.
    // Returns an error text, empty on success.
    std::string start();
    // Serves until stop(); returns when the server has shut down.
    void run();
    void stop();

    int port() const { return port_; }
    std::string url() const;
    const std::string& anonKey() const { return anonKey_; }

private:
    struct Parts;
    void routes();

    BackendOptions options_;
    int port_ = 0;
    std::string anonKey_;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<httplib::Server> server_;
};

}  // namespace kavelo::backend
