// The policy fetch through the real libcurl client against a local HTTP server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "CurlHttpClient.h"
#include "LinuxInstallation.h"
#include "SodiumUpdateCrypto.h"
#include "updates/FeedUpdateManager.h"
#include "updates/UpdateService.h"

namespace kavelo {
namespace {

// Answers one request with a body that stops half way and closes the connection, as a
// server or proxy that dies mid-transfer does.
class CutOffServer {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, which `getsockname` then reads
    // back.
    CutOffServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Serves exactly one connection. It reads the request once, promises 1000 body bytes,
        // sends 500 and closes, so the client reports 500 bytes remaining. `MSG_NOSIGNAL` keeps a
        // vanished client from raising SIGPIPE.
        m_thread = std::thread([this] {
            // A failed accept ends the thread. That is the path taken when the destructor runs
            // without any client having connected.
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, ' ');
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    // On Linux, shutting down the listener makes a blocked accept fail, so join returns. The
    // descriptor is closed only after join, so the thread never uses a closed descriptor.
    ~CutOffServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

struct NoEvents final : EventSink {
    Status emit(std::string_view, const Json&, std::string_view) override { return {}; }
};

class PolicyFetchTest : public testing::Test {
protected:
    // Binds to any free port, runs the blocking listen on its own thread, and polls until the
    // server runs, so the first request does not race the start.
    PolicyFetchTest() {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // `stop` must come first, because `listen_after_bind` blocks until the server is stopped.
    ~PolicyFetchTest() override {
        server.stop();
        thread.join();
    }

    // A new `UpdateService` per fetch takes its endpoints from the given base URL.
    Result<std::string> fetch(const std::string& base) {
        UpdateService service(framework, http, events, UpdateEndpoints::fromBaseUrl(base), [] {});
        return service.fetchPolicy();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // `framework` is declared after `http`, `crypto` and `installation` because it is constructed
    // from them, and members are built in declaration order.
    httplib::Server server;
    int port = 0;
    std::thread thread;
    CurlHttpClient http{"Kavelo/test"};
    SodiumUpdateCrypto crypto{""};
    LinuxInstallation installation{std::nullopt};
    FeedUpdateFramework framework{"0.1.0", http, crypto, installation};
    NoEvents events;
};

// The body comes back byte for byte even though it is not JSON and is served as text/html. The
// request must carry Cache-Control: no-cache.
TEST_F(PolicyFetchTest, AnswersTheBodyUnparsedAndAsksForAFreshCopy) {
    std::string cacheControl;
    const std::string notJson = "<html>onderhoud</html>\n\t{niet: json}";
    server.Get("/update-policy-windows.json",
               [&](const httplib::Request& request, httplib::Response& response) {
                   cacheControl = request.get_header_value("Cache-Control");
                   response.set_content(notJson, "text/html");
               });
    // With a trailing slash on the base, the request still lands on /update-policy-windows.json.
    auto policy = fetch(base() + "/");
    ASSERT_TRUE(policy) << policy.error().text;
    EXPECT_EQ(policy.value(), notJson);
    EXPECT_EQ(cacheControl, "no-cache");
}

// Connection and HTTP failures start with "policy-fetch:". Problems with the received body start
// with "policy-body:".
TEST_F(PolicyFetchTest, FailuresCarryTheirPrefix) {
    server.Get("/missing/update-policy-windows.json",
               [](const httplib::Request&, httplib::Response& response) {
                   response.status = 404;
                   response.set_content("not found", "text/plain");
               });
    server.Get("/huge/update-policy-windows.json",
               [](const httplib::Request&, httplib::Response& response) {
                   // One byte over `kMaxPolicyBytes`.
                   response.set_content(std::string(kMaxPolicyBytes + 1, 'x'), "application/json");
               });
    server.Get("/binary/update-policy-windows.json",
               [](const httplib::Request&, httplib::Response& response) {
                   // The bytes 0xFF and 0xFE cannot occur in valid UTF-8.
                   response.set_content(std::string("{\"a\":\"\xff\xfe\"}"), "application/json");
               });
    CutOffServer cutOff;
    // Binds to port 0, reads the port and closes the socket, so nothing is listening there.
    // Another process could still claim the port in between.
    const std::string closedPort = [] {
        // A port that was free a moment ago and has nobody listening on it.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }();
    // The plain-http loopback bases are accepted, while plain http to example.invalid fails with
    // the HTTPS-only message.
    struct Case {
        std::string base;
        std::string expectedStart;
    } cases[] = {
        {base() + "/missing", "policy-fetch: The requested URL returned error: 404"},
        {closedPort, "policy-fetch: Failed to connect"},
        {"http://example.invalid", "policy-fetch: alleen HTTPS is toegestaan"},
        {cutOff.url(), "policy-body: transfer closed with 500 bytes remaining"},
        {base() + "/huge", "policy-body: antwoord groter dan"},
        {base() + "/binary", "policy-body: antwoord is geen geldige UTF-8-tekst"},
    };
    for (const Case& c : cases) {
        auto policy = fetch(c.base);
        ASSERT_FALSE(policy) << c.base;
        // `rfind` with position 0 returning 0 means the error text starts with the expected
        // prefix.
        EXPECT_EQ(policy.error().text.rfind(c.expectedStart, 0), 0u) << policy.error().text;
    }
}

// The server sends one byte every 50 ms without end. The cancel flag is set after 300 ms, and
// `fetchPolicy` must then fail with the cancelled-transfer error.
TEST_F(PolicyFetchTest, ACancelledTransferStopsQuickly) {
    server.Get("/slow/update-policy-windows.json", [](const httplib::Request&,
                                                      httplib::Response& response) {
        // The provider always returns true, so the response never finishes by itself.
        response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sink.write("x", 1);
            return true;
        });
    });
    // Passed by pointer to the service and written from the stopper thread, hence atomic.
    std::atomic<bool> cancel{false};
    UpdateService service(
        framework, http, events, UpdateEndpoints::fromBaseUrl(base() + "/slow"), [] {}, &cancel);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    auto policy = service.fetchPolicy();
    stopper.join();
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().text.rfind("policy-fetch: overdracht afgebroken", 0), 0u)
        << policy.error().text;
}

}  // namespace
}  // namespace kavelo
