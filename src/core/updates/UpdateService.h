#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/EventSink.h"
#include "common/Json.h"
#include "common/Result.h"
#include "updates/HttpClient.h"
#include "updates/UpdateEndpoints.h"
#include "updates/UpdateManager.h"

namespace kavelo {

inline constexpr std::string_view kUpdateAvailableEvent = "kavelo://update-available";
inline constexpr std::string_view kUpdateProgressEvent = "kavelo://update-progress";
inline constexpr std::string_view kNoUpdateAvailable = "Geen update beschikbaar.";
// Largest policy document accepted; the real one is well under a kilobyte.
inline constexpr std::uint64_t kMaxPolicyBytes = 1024 * 1024;

// The update check result with its keys in their fixed order.
Json updateCheckResult(bool available, const std::optional<std::string>& unavailableReason,
                       const std::optional<std::string>& version,
                       const std::optional<std::string>& notesMarkdown,
                       const std::optional<std::string>& currentVersion);

// Update check, install and policy fetch: blocking operations for worker threads (never the
// event-loop thread), plus the one-off start-up check thread.
// Thread-safe: the blocking operations may run on several threads at once; m_installMutex
// lets only one install run at a time; m_startupThread is touched only by
// startStartupCheck() and the destructor (the owner's thread).
class UpdateService {
public:
    // `requestExit` ends the program with exit code 0 through the event loop; any thread may
    // call it. `cancel` (optional) aborts running transfers when the program shuts down.
    UpdateService(UpdateFramework& framework, HttpClient& http, EventSink& events,
                  UpdateEndpoints endpoints, std::function<void()> requestExit,
                  const std::atomic<bool>* cancel = nullptr);
    // Waits for the start-up check thread (set `cancel` first to make that quick).
    ~UpdateService();

    // The update check result for the feed; failures are reported inside it.
    Json checkForUpdate();
    // Downloads, verifies and applies the newest release, then asks the program to exit.
    // Answers only on failure in practice: success means the program is ending.
    Status install();
    // The policy document's text, unparsed, or a "policy-fetch: "/"policy-body: " error.
    Result<std::string> fetchPolicy();

    // Starts the background thread that checks once and announces an available update.
    void startStartupCheck();

private:
    UpdateFramework& m_framework;
    HttpClient& m_http;
    EventSink& m_events;
    UpdateEndpoints m_endpoints;
    std::function<void()> m_requestExit;
    const std::atomic<bool>* m_cancel;
    std::mutex m_installMutex;
    std::thread m_startupThread;
};

}  // namespace kavelo
