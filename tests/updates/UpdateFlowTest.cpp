// The update check and install from feed to version switch, with an in-memory server and
// the real verification, package store and installation in a temporary install folder.
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <mutex>

#include "LinuxInstallation.h"
#include "SodiumUpdateCrypto.h"
#include "TarBuilder.h"
#include "TempFolder.h"
#include "updates/FeedUpdateManager.h"
#include "updates/PackageStore.h"
#include "updates/UpdateService.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;

// kFeed is releases.linux.json in the /linux/ folder of kBase. This matches what fromBaseUrl and
// feedDocumentUrl give in VersionAndFeedTest, and release() serves packages in that same folder.
constexpr const char* kBase = "https://updates.test";
constexpr const char* kFeed = "https://updates.test/linux/releases.linux.json";

// Serves fixed answers; a body can be cut off after a number of bytes.
class FakeHttpClient final : public HttpClient {
public:
    // A status of 400 or more becomes a transfer error with no response. cutAfter delivers only
    // that many body bytes and then reports the transfer as closed early.
    struct Answer {
        Answer() = default;
        Answer(std::string body, long status = 200, std::optional<size_t> cutAfter = std::nullopt)
            : body(std::move(body)), status(status), cutAfter(cutAfter) {}
        std::string body;
        long status = 200;
        std::optional<size_t> cutAfter;
    };

    // A later serve for the same URL replaces the earlier answer, which is how cases swap a
    // package or a feed.
    void serve(const std::string& url, Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers[url] = std::move(answer);
    }
    // After forget, the URL fails as an unresolvable host, the same as a URL that was never
    // served.
    void forget(const std::string& url) {
        std::lock_guard lock(m_mutex);
        m_answers.erase(url);
    }
    std::vector<HttpRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Records every request, answered or not, then passes the body to onBody in pieces of at most
    // 1000 bytes. Example: a 2500-byte body with cutAfter 1200 gives pieces of 1000 and 200 bytes
    // and then a bodyError, since 1200 is less than 2500.
    Result<HttpResponse> get(const HttpRequest& request) override {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            auto found = m_answers.find(request.url);
            if (found == m_answers.end())
                return Error{"Could not resolve host"};
            // The answer is copied under the lock and streamed outside it, so onBody runs without
            // holding the mutex.
            answer = found->second;
        }
        if (answer.status >= 400) {
            return Error{"The requested URL returned error: " + std::to_string(answer.status)};
        }
        HttpResponse response{answer.status, std::nullopt};
        const size_t end =
            std::min(answer.body.size(), answer.cutAfter.value_or(answer.body.size()));
        for (size_t offset = 0; offset < end; offset += 1000) {
            const std::string_view piece =
                std::string_view(answer.body).substr(offset, std::min<size_t>(1000, end - offset));
            // The limit is compared with the running total including this piece. So a body of
            // exactly maxBodyBytes passes, and one byte more fails even in the middle of a piece.
            if (request.maxBodyBytes && offset + piece.size() > request.maxBodyBytes) {
                response.bodyError = Error{"too large"};
                return response;
            }
            // A false from onBody stops the transfer. The status stays as served and the failure
            // is carried in bodyError.
            if (request.onBody && !request.onBody(piece)) {
                response.bodyError = Error{"refused"};
                return response;
            }
        }
        if (end < answer.body.size())
            response.bodyError = Error{"transfer closed with bytes remaining"};
        return response;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<HttpRequest> m_requests;
};

// Keeps every emitted event in order. payloads returns those of one name in emission order, which
// the progress checks rely on.
struct RecordedEvents final : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    Status emit(std::string_view name, const Json& payload, std::string_view) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), payload);
        return {};
    }
    std::vector<Json> payloads(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<Json> found;
        for (auto& [eventName, payload] : events) {
            if (eventName == name)
                found.push_back(payload);
        }
        return found;
    }
};

// Each instance draws a fresh random libsodium signing key pair. sign returns the base64 of a
// detached signature over the message.
struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPair() { crypto_sign_keypair(publicKey, secretKey); }
    std::string publicBase64() const {
        return encodeBase64(
            std::string_view(reinterpret_cast<const char*>(publicKey), sizeof publicKey));
    }
    std::string sign(const std::string& message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secretKey);
        return encodeBase64(std::string_view(reinterpret_cast<char*>(signature), sizeof signature));
    }
};

// Returns the lowercase hex of the SHA-256, 64 characters. The extra byte in hex holds the
// terminator that sodium_bin2hex writes.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

class UpdateFlowTest : public testing::Test {
protected:
    // Lays out an installed 0.1.0: the program file under versions/0.1.0 and a relative current
    // link to it, the state that nothingInstalled compares against. crypto is built on the
    // fixture's public key.
    UpdateFlowTest()
        : crypto(keys.publicBase64()),
          installation(InstallLayout{root(), root() / "versions/0.1.0", "bin/kavelo"}),
          framework("0.1.0", http, crypto, installation),
          service(framework, http, events, UpdateEndpoints::fromBaseUrl(kBase),
                  [this] { ++exitRequests; }) {
        test::writeFile(root() / "versions/0.1.0/bin/kavelo", "old");
        fs::create_directory_symlink("versions/0.1.0", root() / "current");
    }

    fs::path root() const { return folder.path(); }

    // A signed release of `package` served beside the feed.
    Release release(const std::string& version, const std::string& package,
                    const std::string& notes = "") {
        // size and sha256 describe exactly the bytes served here. Cases that later serve other
        // bytes at the same URL keep this description, and that mismatch is what they test.
        Release r;
        r.version = version;
        r.notesMarkdown = notes;
        r.url = "kavelo-" + version + ".tar.gz";
        r.size = package.size();
        r.sha256 = sha256Hex(package);
        // Signed after the other fields are set, so the statement is built from their final
        // values.
        r.signature = keys.sign(r.signedStatement("linux"));
        http.serve(std::string(kBase) + "/linux/" + r.url, {package});
        return r;
    }
    void serveFeed(const std::vector<Release>& releases) {
        // Format 1 and channel linux are what parsing accepts, as the malformed-feed cases show.
        // Each call replaces the feed served before.
        Json feed = {{"format", 1}, {"channel", "linux"}, {"releases", Json::array()}};
        for (const Release& r : releases)
            feed["releases"].push_back(r.toJson());
        http.serve(kFeed, {feed.dump()});
    }
    // The text changes the package bytes and so its hash, which keeps packages for different
    // versions apart.
    static std::string program(const std::string& text) {
        return test::TarBuilder()
            .file("bin/kavelo", "#!/bin/sh\n# " + text + "\nexit 0\n", 0755)
            .gzip();
    }
    // True only while current still points at versions/0.1.0, no versions/0.2.0 exists, packages
    // holds nothing and no exit was asked for. A missing packages folder sets the error code, so
    // the loop runs zero times and counts as empty.
    bool nothingInstalled() {
        std::error_code ignored;
        size_t packages = 0;
        for (auto it = fs::directory_iterator(root() / "packages", ignored);
             !ignored && it != fs::directory_iterator(); it.increment(ignored)) {
            ++packages;
        }
        return fs::read_symlink(root() / "current") == "versions/0.1.0" &&
               !fs::exists(root() / "versions/0.2.0") && packages == 0 && exitRequests == 0;
    }

    // Declaration order is construction order. folder and keys come before the members built from
    // root() and the public key, and framework and service come after the parts they are given.
    // Destruction runs backwards, so the folder goes last.
    test::TempFolder folder;
    KeyPair keys;
    FakeHttpClient http;
    RecordedEvents events;
    SodiumUpdateCrypto crypto;
    LinuxInstallation installation;
    FeedUpdateFramework framework;
    UpdateService service;
    // Atomic, so the test can read it whichever thread ran the exit callback.
    std::atomic<int> exitRequests{0};
};

// Results are compared as dumped text, so both the key order and null in place of empty or missing
// values are checked.
TEST_F(UpdateFlowTest, CheckResultsKeepTheirKeysInOrderAndNullInsteadOfEmpty) {
    const Release current = release("0.1.0", program("current"));
    const Release older = release("0.0.9", program("older"));
    const Release withNotes = release("0.2.0", program("new"), "## Nieuw\n- sneller");
    const Release withoutNotes = release("0.2.0", program("new"));
    struct Case {
        const char* what;
        std::optional<std::vector<Release>> feed;  // none: nothing served
        std::string expected;
    } cases[] = {
        {"only the running version", std::vector{current, older},
         R"({"available":false,"unavailableReason":null,"version":null,"notesMarkdown":null,"currentVersion":"0.1.0"})"},
        {"empty feed", std::vector<Release>{},
         R"({"available":false,"unavailableReason":null,"version":null,"notesMarkdown":null,"currentVersion":"0.1.0"})"},
        {"newer with notes", std::vector{older, withNotes, current},
         R"({"available":true,"unavailableReason":null,"version":"0.2.0","notesMarkdown":"## Nieuw\n- sneller","currentVersion":"0.1.0"})"},
        {"newer without notes", std::vector{withoutNotes},
         R"({"available":true,"unavailableReason":null,"version":"0.2.0","notesMarkdown":null,"currentVersion":"0.1.0"})"},
        {"unreachable", std::nullopt,
         R"({"available":false,"unavailableReason":"updatefeed niet bereikbaar: Could not resolve host","version":null,"notesMarkdown":null,"currentVersion":"0.1.0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a feed the URL is forgotten, so the fake's Could not resolve host text shows up
        // in the reason.
        if (c.feed) {
            serveFeed(*c.feed);
        } else {
            http.forget(kFeed);
        }
        // One service is used across all cases. Each check fetches whatever feed is being served
        // at that moment.
        const Json result = service.checkForUpdate();
        EXPECT_EQ(result.dump(), c.expected);
    }
    // The feed is asked for fresh every time.
    EXPECT_EQ(http.requests().back().headers.at(0).first, "Cache-Control");
}

TEST_F(UpdateFlowTest, MalformedFeedsAndAManagerThatCannotBeCreatedAreReportedInTheResult) {
    // Each feed is paired with a fragment its reason must contain: not JSON, wrong channel,
    // unknown format, a version with path characters, and a negative size.
    const std::pair<std::string, std::string> feeds[] = {
        {"<html>not json</html>", "geen JSON-object"},
        {R"({"format":1,"channel":"win","releases":[]})", "kanaal"},
        {R"({"format":2,"channel":"linux","releases":[]})", "formaat"},
        {R"({"format":1,"channel":"linux","releases":[{"version":"../../x","url":"a","size":1,"sha256":"","signature":"s"}]})",
         "ongeldige versie"},
        {R"({"format":1,"channel":"linux","releases":[{"version":"0.2.0","url":"a","size":-1,"sha256":"","signature":"s"}]})",
         "size"},
    };
    for (const auto& [feed, reason] : feeds) {
        SCOPED_TRACE(feed);
        http.serve(kFeed, {feed});
        const Json result = service.checkForUpdate();
        EXPECT_EQ(result["available"], false);
        EXPECT_NE(result["unavailableReason"].get<std::string>().find(reason), std::string::npos)
            << result.dump();
        EXPECT_EQ(result["currentVersion"], "0.1.0");
    }

    // The ftp base is expected to leave the service without a manager. Unlike the feed errors
    // above, currentVersion then comes back null.
    UpdateService misconfigured(framework, http, events, UpdateEndpoints::fromBaseUrl("ftp://x"),
                                [] {});
    const Json result = misconfigured.checkForUpdate();
    EXPECT_EQ(result["available"], false);
    EXPECT_TRUE(result["unavailableReason"].is_string());
    EXPECT_TRUE(result["currentVersion"].is_null());
}

TEST_F(UpdateFlowTest, InstallReportsProgressInOrderEndingWith100AndSwitchesToTheNewVersion) {
    // Large enough for many progress steps (random bytes do not compress).
    std::string filler(300000, '\0');
    // Random bytes keep the gzip package near 300 KB, enough for at least ten progress events.
    randombytes_buf(filler.data(), filler.size());
    const std::string package = test::TarBuilder()
                                    .file("bin/kavelo", "#!/bin/sh\nexit 0\n", 0755)
                                    .file("share/filler", filler)
                                    .gzip();
    serveFeed({release("0.2.0", package)});

    ASSERT_TRUE(service.install());

    const std::vector<Json> progress = events.payloads(kUpdateProgressEvent);
    ASSERT_GE(progress.size(), 10u);
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i - 1].get<int>(), progress[i].get<int>()) << "at " << i;
    }
    EXPECT_EQ(progress.back(), 100);
    // A successful install asks exactly once for the program to exit.
    EXPECT_EQ(exitRequests, 1);
    EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.2.0");
    // Read through the current link, so this checks the link and the extracted contents together.
    EXPECT_EQ(test::readFile(root() / "current/share/filler"), filler);
    // The old version stays for going back by hand; the applied package is gone.
    EXPECT_TRUE(fs::exists(root() / "versions/0.1.0/bin/kavelo"));
    EXPECT_TRUE(fs::is_empty(root() / "packages"));
}

TEST_F(UpdateFlowTest, RefusedOrBrokenDownloadsInstallNothing) {
    const std::string package = program("new");
    KeyPair otherKeys;
    struct Case {
        const char* what;
        std::function<Release()> prepare;
        std::string errorPart;
        bool verifies = false;  // the download verifies; applying it fails
    };
    // The address release() serves 0.2.0 at, so cases can replace the package after its release
    // was described.
    const std::string url = std::string(kBase) + "/linux/kavelo-0.2.0.tar.gz";
    std::vector<Case> cases = {
        {"no update", [&] { return release("0.1.0", package); }, "Geen update beschikbaar."},
        {"tampered package",
         [&] {
             Release r = release("0.2.0", package);
             std::string tampered = package;
             // XOR with 0x55 flips four bits of one middle byte. The size stays right and only the
             // hash differs.
             tampered[tampered.size() / 2] ^= 0x55;
             http.serve(url, {tampered});
             return r;
         },
         "SHA-256 klopt niet"},
        {"signed by another key",
         [&] {
             Release r = release("0.2.0", package);
             // A valid signature, but from a key the service was not given.
             r.signature = otherKeys.sign(r.signedStatement("linux"));
             return r;
         },
         "handtekening klopt niet"},
        {"signature of another version",
         [&] {
             Release r = release("0.2.0", package);
             Release relabelled = r;
             relabelled.version = "0.1.5";
             // A signature over the same release relabelled 0.1.5, made with the genuine key. The
             // test expects the version to be covered, so it must not pass for 0.2.0.
             r.signature = keys.sign(relabelled.signedStatement("linux"));
             return r;
         },
         "handtekening klopt niet"},
        {"longer than announced",
         [&] {
             Release r = release("0.2.0", package);
             // Going over the announced size is expected to fail as a download, unlike the short
             // package below.
             http.serve(url, {package + "extra bytes"});
             return r;
         },
         "download mislukt"},
        {"shorter than announced",
         [&] {
             Release r = release("0.2.0", package);
             // One byte short: the transfer completes, so the refusal is expected from the package
             // check rather than from the download.
             http.serve(url, {package.substr(0, package.size() - 1)});
             return r;
         },
         "pakket geweigerd"},
        {"cut off half way",
         [&] {
             Release r = release("0.2.0", package);
             // cutAfter makes the fake stop halfway and report transfer closed, and that text is
             // expected after the download prefix.
             http.serve(url, {package, 200, package.size() / 2});
             return r;
         },
         "download mislukt: transfer closed"},
        {"package gone",
         [&] {
             Release r = release("0.2.0", package);
             // A 404 makes the fake return an error with no response.
             http.serve(url, {"", 404});
             return r;
         },
         "download mislukt"},
        {"package without the program",
         [&] { return release("0.2.0", test::TarBuilder().file("bin/other", "x", 0755).gzip()); },
         "bevat het programma bin/kavelo niet", true},
        {"package that is not an archive", [&] { return release("0.2.0", std::string(4096, 'x')); },
         "kan niet worden uitgepakt", true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        serveFeed({c.prepare()});
        events.events.clear();
        Status installed = service.install();
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().text.find(c.errorPart), std::string::npos)
            << installed.error().text;
        // A refused install leaves the 0.1.0 layout, an empty packages folder and no exit request.
        EXPECT_TRUE(nothingInstalled());
        // 100 is announced only for a package that arrived whole and verified.
        const std::vector<Json> progress = events.payloads(kUpdateProgressEvent);
        // The last two cases verify and reach 100 before applying fails. Every other case must not
        // end on 100.
        EXPECT_EQ(!progress.empty() && progress.back() == 100, c.verifies);
    }
}

TEST_F(UpdateFlowTest, ADownloadedPackageWaitsForTheNextStartAndIsCheckedAgainThen) {
    const Release newer = release("0.3.0", program("0.3.0"));
    const Release middle = release("0.2.0", program("0.2.0"));
    const Release older = release("0.0.5", program("0.0.5"));
    for (const Release& r : {newer, middle, older}) {
        // A fresh manager per release downloads that release, so three downloaded packages exist
        // before the store is opened.
        auto manager = framework.createManager(std::string(kBase) + "/linux/", {"linux", false});
        ProgressChannel progress;
        ASSERT_TRUE(manager.value()->downloadUpdate(r, progress));
    }
    // A partial download of another version and an unrelated file sit beside them.
    test::writeFile(root() / "packages/kavelo-9.9.9.pkg.part", "half");
    test::writeFile(root() / "packages/stray.txt", "?");

    // A new store over the same folder, as would be opened at the next start.
    PackageStore store(root() / "packages", crypto, "linux");
    // With 0.1.0 running, the highest downloaded version, 0.3.0, is expected.
    auto pending = store.takePending("0.1.0");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->version, "0.3.0");
    // The others are cleared away; a partial download may belong to a running instance.
    EXPECT_FALSE(fs::exists(store.packagePath(middle)));
    EXPECT_FALSE(fs::exists(store.packagePath(older)));
    EXPECT_FALSE(fs::exists(root() / "packages/stray.txt"));
    EXPECT_TRUE(fs::exists(root() / "packages/kavelo-9.9.9.pkg.part"));

    // A package changed on disk after its download is not applied.
    test::writeFile(store.packagePath(newer), "changed");
    EXPECT_FALSE(store.takePending("0.1.0"));
    EXPECT_FALSE(fs::exists(store.packagePath(newer)));
    EXPECT_FALSE(fs::exists(store.manifestPath(newer)));
}

TEST_F(UpdateFlowTest, NotInstalledCopiesCheckButCannotInstall) {
    // No install layout: this copy can check for updates, but install must fail naming the install
    // folder and must not request an exit.
    LinuxInstallation loose(std::nullopt);
    FeedUpdateFramework looseFramework("0.1.0", http, crypto, loose);
    UpdateService looseService(looseFramework, http, events, UpdateEndpoints::fromBaseUrl(kBase),
                               [this] { ++exitRequests; });
    serveFeed({release("0.2.0", program("new"))});
    EXPECT_EQ(looseService.checkForUpdate()["available"], true);
    Status installed = looseService.install();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().text.find("installatiemap"), std::string::npos);
    EXPECT_EQ(exitRequests, 0);
}

}  // namespace
}  // namespace kavelo
