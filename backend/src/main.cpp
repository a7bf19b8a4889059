// kavelo-backend: the local stand-in for the hosted backend.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>

#include "BackendServer.h"

namespace {

// Printed to stdout by --help, which then exits with code 0; the ranges it states match the
// parseInt bounds below.
const char* kHelp =
    "Usage: kavelo-backend [options]\n"
    "\n"
    "Serves the Auth, REST, RPC, server-function and Storage APIs that the Kavelo UI uses,\n"
    "on SQLite, for running and testing Kavelo on one machine.\n"
    "\n"
    "Options:\n"
    "  --host HOST            address to listen on (default 127.0.0.1)\n"
    "  --port PORT            port to listen on (default 54321; 0 picks a free port)\n"
    "  --data-dir DIR         data folder: database, secrets, stored objects, outbox\n"
    "                         (default ./kavelo-backend-data)\n"
    "  --pace-ms MS           time each report phase takes (default 1500)\n"
    "  --access-token-ttl S   lifetime of access tokens in seconds (default 3600)\n"
    "  --confirm-signup       new accounts must confirm their address by the e-mailed link\n"
    "  --quiet                no log line per request\n"
    "  --help                 show this text\n"
    "\n"
    "Once listening it writes DIR/backend.json with {\"url\", \"anonKey\"} and prints both.\n"
    "DIR/service_role.key holds a key that passes every row rule (for seeding and tests).\n"
    "E-mails are written to DIR/outbox/.\n";

// Accepts a whole base-10 number within [lo, hi] and writes out only on success; for --port, "80x"
// and "70000" are refused.
bool parseInt(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!end || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kavelo::backend::BackendOptions opt;
    opt.dataDir = "kavelo-backend-data";
    // Options are read left to right, and a repeated option overwrites the earlier value. The
    // first bad option ends the program with exit code 2.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this option's value by advancing i, so the loop skips it; an
        // option at the end with no value exits with code 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kavelo-backend: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--host") {
            opt.host = value("--host");
        } else if (a == "--port") {
            if (!parseInt(value("--port"), 0, 65535, n)) {
                std::fprintf(stderr, "kavelo-backend: --port must be 0 to 65535\n");
                return 2;
            }
            opt.port = static_cast<int>(n);
        } else if (a == "--data-dir") {
            opt.dataDir = value("--data-dir");
        } else if (a == "--pace-ms") {
            if (!parseInt(value("--pace-ms"), 0, 3600000, n)) {
                std::fprintf(stderr, "kavelo-backend: --pace-ms must be 0 to 3600000\n");
                return 2;
            }
            opt.paceMs = static_cast<int>(n);
        } else if (a == "--access-token-ttl") {
            if (!parseInt(value("--access-token-ttl"), 1, 7 * 24 * 3600, n)) {
                std::fprintf(stderr, "kavelo-backend: --access-token-ttl must be 1 to 604800\n");
                return 2;
            }
            opt.accessTokenTtlSeconds = static_cast<int>(n);
        } else if (a == "--confirm-signup") {
            opt.confirmSignup = true;
        } else if (a == "--quiet") {
            opt.quiet = true;
        } else {
            std::fprintf(stderr, "kavelo-backend: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }

    // Signals go to one thread that stops the server; every other thread has them blocked.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before the server starts its threads so they inherit this mask; sigwait below
    // receives SIGINT and SIGTERM reliably only when no thread has them unblocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a closed connection then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    kavelo::backend::BackendServer server(opt);
    // An empty string means the server is listening.
    std::string err = server.start();
    if (!err.empty()) {
        std::fprintf(stderr, "kavelo-backend: %s\n", err.c_str());
        return 1;
    }
    // The set is copied into the thread, which waits for SIGINT or SIGTERM and calls stop, making
    // run return.
    std::thread signals([&server, set] {
        int sig = 0;
        sigwait(&set, &sig);
        std::fprintf(stderr, "kavelo-backend: stopping\n");
        server.stop();
    });
    server.run();
    // run() also returns when the listener fails; make sure the signal thread can end.
    pthread_kill(signals.native_handle(), SIGTERM);
    // Joined before server leaves scope, since the thread holds a reference to it; the exit code
    // is 0 here, 1 when start fails and 2 for usage errors.
    signals.join();
    return 0;
}
