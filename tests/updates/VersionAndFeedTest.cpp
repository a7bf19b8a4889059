/*
 * Unit tests for version ordering and well-formedness, feed parsing with the choice of the newest
 * offered release, package URL resolution within the feed folder, and the endpoints derived from a
 * base URL. Each table-driven case prints its inputs on failure.
 */
#include <gtest/gtest.h>

#include "updates/ReleaseFeed.h"
#include "updates/UpdateEndpoints.h"
#include "updates/Version.h"

namespace kavelo {
namespace {

TEST(VersionTest, ComparesPartByPartAsWholeNumbers) {
    // A part with any non-digit counts as 0, so 1.2.3-beta equals 1.2.0. Missing parts count as 0,
    // so 1.2 equals 1.2.0 and "" equals 0.0. Leading zeros vanish, and an oversized part is
    // clamped yet still larger than 1.
    struct Case {
        const char* left;
        const char* right;
        int order;
    } cases[] = {
        {"1.2.3", "1.2.3", 0},      {"1.10.0", "1.9.0", 1},
        {"1.2", "1.2.0", 0},        {"1.2.1", "1.2", 1},
        {"0.9", "1.0", -1},         {"2", "10", -1},
        {"1.x.3", "1.0.3", 0},  // a part that is not a number counts 0
        {"1.2.3-beta", "1.2.0", 0}, {"", "0.0", 0},
        {"01.2", "1.2", 0},         {"99999999999999999999999", "1", 1},  // clamped, still larger
    };
    for (const Case& c : cases) {
        const int order = compareVersions(c.left, c.right);
        // Only the sign is compared, because compareVersions may return any magnitude. Each pair
        // is also checked reversed.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.left << " vs " << c.right;
        const int reverse = compareVersions(c.right, c.left);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order) << c.right << " vs " << c.left;
    }
    for (const char* good : {"1.2.3", "0.1.0-rc1", "2024.1+build5"})
        EXPECT_TRUE(isWellFormedVersion(good));
    // These are refused: empty, slashes, a leading v, an empty part, a space and a trailing
    // newline.
    for (const char* bad : {"", "../1", "1/2", "v1.0", "1..2", "1 2", "1.0\n"}) {
        EXPECT_FALSE(isWellFormedVersion(bad)) << bad;
    }
}

TEST(ReleaseFeedTest, OffersTheNewestReleaseAboveTheRunningOneOnly) {
    auto feed = ReleaseFeed::parse(R"({"format":1,"channel":"linux","releases":[
        {"version":"0.3.0","url":"a","size":1,"sha256":"%SHA%","signature":"s"},
        {"version":"0.10.0","url":"b","size":1,"sha256":"%SHA%","signature":"s","notesMarkdown":null},
        {"version":"0.9.0","url":"c","size":1,"sha256":"%SHA%","signature":"s","notesMarkdown":"n"}]})",
                                   "linux");
    // sha256 must be hex, so the %SHA% placeholders make the whole feed fail to parse.
    ASSERT_FALSE(feed) << "placeholders are not hex";
    std::string text = R"({"format":1,"channel":"linux","releases":[
        {"version":"0.3.0","url":"a","size":1,"sha256":"%SHA%","signature":"s"},
        {"version":"0.10.0","url":"b","size":1,"sha256":"%SHA%","signature":"s","notesMarkdown":null},
        {"version":"0.9.0","url":"c","size":1,"sha256":"%SHA%","signature":"s","notesMarkdown":"n"}]})";
    // Each placeholder becomes 64 'a' characters, the length of a SHA-256 in hex.
    for (size_t at; (at = text.find("%SHA%")) != std::string::npos;)
        text.replace(at, 5, std::string(64, 'a'));
    feed = ReleaseFeed::parse(text, "linux");
    ASSERT_TRUE(feed) << feed.error().text;
    // 0.10.0 beats 0.9.0 and 0.3.0 because parts compare as numbers, not text.
    EXPECT_EQ(feed.value().newestUpdate("0.9.5", false)->version, "0.10.0");
    EXPECT_EQ(feed.value().newestUpdate("0.10.0", false), std::nullopt);
    EXPECT_EQ(feed.value().newestUpdate("1.0", false), std::nullopt) << "no downgrades";
    // With the second argument true, the newest release is offered even though it is below the
    // running 1.0.
    EXPECT_EQ(feed.value().newestUpdate("1.0", true)->version, "0.10.0");
    EXPECT_EQ(ReleaseFeed::parse(text, "win").error().text.find("kanaal") != std::string::npos,
              true);
}

TEST(ReleaseFeedTest, PackageUrlsResolveInsideTheFeedFolder) {
    const std::string folder = "https://u.test/linux/";
    EXPECT_EQ(resolvePackageUrl(folder, "kavelo-1.tar.gz").value(),
              "https://u.test/linux/kavelo-1.tar.gz");
    EXPECT_EQ(resolvePackageUrl(folder, "pkg/kavelo-1.tar.gz").value(),
              "https://u.test/linux/pkg/kavelo-1.tar.gz");
    EXPECT_EQ(resolvePackageUrl(folder, "https://cdn.test/k.tgz").value(),
              "https://cdn.test/k.tgz");
    // Refused: climbing out, an absolute path, an empty segment, a dot segment and a query. A full
    // URL on another host passes unchanged.
    for (const char* bad : {"../secret", "a/../../b", "/abs", "a//b", "./a", "a?x=1"}) {
        EXPECT_FALSE(resolvePackageUrl(folder, bad)) << bad;
    }
    EXPECT_EQ(feedDocumentUrl(folder, "linux"), "https://u.test/linux/releases.linux.json");
}

TEST(UpdateEndpointsTest, DerivesFeedAndPolicyFromTheBaseUrl) {
    const UpdateEndpoints endpoints = UpdateEndpoints::fromBaseUrl("https://updates.kavelo.nl/");
    EXPECT_EQ(endpoints.feedUrl, "https://updates.kavelo.nl/linux/");
    EXPECT_EQ(endpoints.channel, "linux");
    EXPECT_EQ(endpoints.policyUrl, "https://updates.kavelo.nl/update-policy-windows.json");
    // The build's own version string must not be empty.
    EXPECT_FALSE(buildVersion().empty());
}

}  // namespace
}  // namespace kavelo
