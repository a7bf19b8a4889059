#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "updates/HttpClient.h"
#include "updates/Installation.h"
#include "updates/UpdateCrypto.h"
#include "updates/UpdateManager.h"

namespace kavelo {

// The update framework over a signed HTTP release feed: the feed folder holds
// releases.<channel>.json and (usually) the packages. Thread-safe: it only holds references
// to thread-safe platform objects.
class FeedUpdateFramework final : public UpdateFramework {
public:
    FeedUpdateFramework(std::string runningVersion, HttpClient& http, UpdateCrypto& crypto,
                        Installation& installation, const std::atomic<bool>* cancel = nullptr);

    Result<std::unique_ptr<UpdateManager>> createManager(const std::string& feedUrl,
                                                         const UpdateOptions& options) override;

private:
    std::string m_runningVersion;
    HttpClient& m_http;
    UpdateCrypto& m_crypto;
    Installation& m_installation;
    const std::atomic<bool>* m_cancel;
};

// One manager per check or install; used by one thread.
class FeedUpdateManager final : public UpdateManager {
public:
    FeedUpdateManager(std::string feedUrl, UpdateOptions options, std::string runningVersion,
                      HttpClient& http, UpdateCrypto& crypto, Installation& installation,
                      const std::atomic<bool>* cancel);

    std::string currentVersion() const override { return m_runningVersion; }
    Result<std::optional<Release>> checkForUpdates() override;
    Status downloadUpdate(const Release& release, ProgressChannel& progress) override;
    Status applyAndRestart(const Release& release) override;

private:
    std::string m_feedUrl;
    UpdateOptions m_options;
    std::string m_runningVersion;
    HttpClient& m_http;
    UpdateCrypto& m_crypto;
    Installation& m_installation;
    const std::atomic<bool>* m_cancel;
};

// Largest feed document accepted; a real feed is a few kilobytes.
inline constexpr std::uint64_t kMaxFeedBytes = 4 * 1024 * 1024;

}  // namespace kavelo
