/*
 * Implements updating from an HTTP release feed. The framework checks the feed URL and channel and
 * hands out a manager. The manager fetches and parses the channel's feed to find a newer release,
 * streams the package into the store's partial file, and later verifies, installs and restarts.
 * Each call builds its PackageStore afresh from the installation's package directory, so
 * downloadUpdate and applyAndRestart share state only through files on disk. After the partial
 * file is opened, every failure path calls store.remove for the release. The shared cancel flag
 * goes into every HTTP request.
 */
#include "updates/FeedUpdateManager.h"

#include <algorithm>
#include <fstream>

#include "updates/PackageStore.h"
#include "updates/ReleaseFeed.h"

namespace kavelo {

FeedUpdateFramework::FeedUpdateFramework(std::string runningVersion, HttpClient& http,
                                         UpdateCrypto& crypto, Installation& installation,
                                         const std::atomic<bool>* cancel)
    : m_runningVersion(std::move(runningVersion)),
      m_http(http),
      m_crypto(crypto),
      m_installation(installation),
      m_cancel(cancel) {}

Result<std::unique_ptr<UpdateManager>> FeedUpdateFramework::createManager(
    const std::string& feedUrl, const UpdateOptions& options) {
    const bool web = feedUrl.starts_with("https://") || feedUrl.starts_with("http://");
    if (!web || feedUrl.size() <= std::string_view("https://").size()) {
        return Error{"ongeldig adres van de updateserver: \"" + feedUrl + "\""};
    }
    if (options.channel.empty())
        return Error{"geen updatekanaal ingesteld"};
    // The manager is converted explicitly to a pointer to the base class so it fits the Result
    // type.
    return std::unique_ptr<UpdateManager>(std::make_unique<FeedUpdateManager>(
        feedUrl, options, m_runningVersion, m_http, m_crypto, m_installation, m_cancel));
}

FeedUpdateManager::FeedUpdateManager(std::string feedUrl, UpdateOptions options,
                                     std::string runningVersion, HttpClient& http,
                                     UpdateCrypto& crypto, Installation& installation,
                                     const std::atomic<bool>* cancel)
    : m_feedUrl(std::move(feedUrl)),
      m_options(std::move(options)),
      m_runningVersion(std::move(runningVersion)),
      m_http(http),
      m_crypto(crypto),
      m_installation(installation),
      m_cancel(cancel) {}

Result<std::optional<Release>> FeedUpdateManager::checkForUpdates() {
    // The feed is read with a no-cache header and a 4 MiB limit. A larger feed comes back as a
    // body error.
    HttpText text = getFreshText(m_http, feedDocumentUrl(m_feedUrl, m_options.channel),
                                 kMaxFeedBytes, m_cancel);
    if (text.fetchError)
        return Error{"updatefeed niet bereikbaar: " + text.fetchError->text};
    if (text.bodyError)
        return Error{"updatefeed onvolledig: " + text.bodyError->text};
    auto feed = ReleaseFeed::parse(text.body, m_options.channel);
    if (!feed)
        return feed.error();
    return feed.value().newestUpdate(m_runningVersion, m_options.allowDowngrade);
}

Status FeedUpdateManager::downloadUpdate(const Release& release, ProgressChannel& progress) {
    auto directory = m_installation.packageDirectory();
    if (!directory)
        return directory.error();
    PackageStore store(directory.value(), m_crypto, m_options.channel);
    // A package already verified on disk skips the download entirely, and no progress is sent.
    if (store.hasVerified(release))
        return {};
    auto url = resolvePackageUrl(m_feedUrl, release.url);
    if (!url)
        return url.error();

    const std::filesystem::path partial = store.partialPath(release);
    // Truncating means a partial file left over from an earlier attempt is rewritten from its
    // first byte.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out)
        return Error{"kan het pakket niet opslaan in " + directory.value().string()};

    std::uint64_t received = 0;
    int lastPercent = -1;
    HttpRequest request;
    request.url = url.value();
    // A body larger than the release's declared size fails as a body error.
    request.maxBodyBytes = release.size;
    request.cancel = m_cancel;
    request.onBody = [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        // Returning false stops the transfer. The failed stream is caught again below through
        // writeFailed.
        if (!out)
            return false;
        received += piece.size();
        // 100 is for a package that arrived whole and verified: the caller announces it.
        const int percent = std::min(99, static_cast<int>(received * 100 / release.size));
        // Progress is sent only when the whole percentage changes, so a long download sends at
        // most one message per percent.
        if (percent != lastPercent) {
            lastPercent = percent;
            progress.send(percent);
        }
        return true;
    };
    auto response = m_http.get(request);
    // Closing flushes the stream. A failed flush sets the stream's fail state, so it counts as a
    // write failure.
    out.close();
    const bool writeFailed = !out;
    // A transport error is reported first, then a write failure, then a body error.
    if (!response || response.value().bodyError || writeFailed) {
        store.remove(release);
        if (!response)
            return Error{"download mislukt: " + response.error().text};
        if (writeFailed)
            return Error{"kan het pakket niet opslaan in " + directory.value().string()};
        return Error{"download mislukt: " + response.value().bodyError->text};
    }
    // The partial file becomes the package only through commit, whose status is the download's
    // result.
    return store.commit(partial, release);
}

Status FeedUpdateManager::applyAndRestart(const Release& release) {
    auto directory = m_installation.packageDirectory();
    if (!directory)
        return directory.error();
    PackageStore store(directory.value(), m_crypto, m_options.channel);
    // Checked again right before it is unpacked: the file sat on disk since the download.
    if (auto verified = store.verify(store.packagePath(release), release); !verified) {
        store.remove(release);
        return verified;
    }
    if (auto installed = m_installation.install(store.packagePath(release), release); !installed) {
        // It would fail the same way at the next start; a fresh download may succeed.
        store.remove(release);
        return installed;
    }
    // The package is removed before restart, so it is gone whether or not restart succeeds.
    store.remove(release);
    return m_installation.restart(release);
}

}  // namespace kavelo
