/*
 * Runs update checks, installs and the policy fetch for the commands and the start-up hook. Each
 * check or install creates a fresh manager for the platform feed and channel, with downgrades off.
 * install is guarded by a try-lock and sends download progress as events through a ProgressChannel
 * and a forwarder thread. It then applies the release and asks the program to exit. The start-up
 * check runs on its own thread, which the destructor joins.
 */
#include "updates/UpdateService.h"

namespace kavelo {
namespace {

// True when `text` is well-formed UTF-8 (the policy travels to the UI as a JSON string).
bool isValidUtf8(std::string_view text) {
    // Reads one sequence at a time. The lead byte fixes the length and the first payload bits, and
    // each continuation byte must be 10xxxxxx and adds six bits. A result is refused when it is
    // overlong, above U+10FFFF or a surrogate; for example, C0 80 decodes to 0, which is below
    // 0x80 and refused.
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned minimum = 0;
        unsigned codePoint = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, codePoint = byte & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before any continuation byte is
        // read.
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

Json nullable(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// All five keys are always present, with null for absent values, so the UI sees one shape for
// every outcome.
Json updateCheckResult(bool available, const std::optional<std::string>& unavailableReason,
                       const std::optional<std::string>& version,
                       const std::optional<std::string>& notesMarkdown,
                       const std::optional<std::string>& currentVersion) {
    Json result = Json::object();
    result["available"] = available;
    result["unavailableReason"] = nullable(unavailableReason);
    result["version"] = nullable(version);
    result["notesMarkdown"] = nullable(notesMarkdown);
    result["currentVersion"] = nullable(currentVersion);
    return result;
}

UpdateService::UpdateService(UpdateFramework& framework, HttpClient& http, EventSink& events,
                             UpdateEndpoints endpoints, std::function<void()> requestExit,
                             const std::atomic<bool>* cancel)
    : m_framework(framework),
      m_http(http),
      m_events(events),
      m_endpoints(std::move(endpoints)),
      m_requestExit(std::move(requestExit)),
      m_cancel(cancel) {}

UpdateService::~UpdateService() {
    if (m_startupThread.joinable())
        m_startupThread.join();
}

Json UpdateService::checkForUpdate() {
    // A fresh manager for each call, with allowDowngrade off.
    auto manager = m_framework.createManager(m_endpoints.feedUrl, {m_endpoints.channel, false});
    if (!manager) {
        return updateCheckResult(false, manager.error().text, std::nullopt, std::nullopt,
                                 std::nullopt);
    }
    const std::string current = manager.value()->currentVersion();
    auto update = manager.value()->checkForUpdates();
    if (!update) {
        return updateCheckResult(false, update.error().text, std::nullopt, std::nullopt, current);
    }
    // A successful check with no release reports not available without a reason; a failed check
    // carries the error text instead.
    if (!update.value()) {
        return updateCheckResult(false, std::nullopt, std::nullopt, std::nullopt, current);
    }
    const Release& release = *update.value();
    std::optional<std::string> notes;
    // Empty notes are sent as null, not as an empty string.
    if (!release.notesMarkdown.empty())
        notes = release.notesMarkdown;
    return updateCheckResult(true, std::nullopt, release.version, notes, current);
}

Status UpdateService::install() {
    // Two installs at once would write the same package file; the second one is refused.
    std::unique_lock lock(m_installMutex, std::try_to_lock);
    if (!lock)
        return Error{"er wordt al een update geïnstalleerd"};

    // The install checks the feed again rather than reusing an earlier check result, so it
    // installs whatever the feed offers now.
    auto manager = m_framework.createManager(m_endpoints.feedUrl, {m_endpoints.channel, false});
    if (!manager)
        return manager.error();
    auto update = manager.value()->checkForUpdates();
    if (!update)
        return update.error();
    if (!update.value())
        return Error{std::string(kNoUpdateAvailable)};
    const Release release = *update.value();

    ProgressChannel progress;
    // The forwarder ends once close() is called and the queue is drained. It holds a reference to
    // progress, so the join below must come before progress goes out of scope.
    std::thread forwarder([this, &progress] {
        while (auto percent = progress.receive()) {
            (void)m_events.emit(kUpdateProgressEvent, Json(*percent));
        }
    });
    Status downloaded = manager.value()->downloadUpdate(release, progress);
    progress.close();
    // Joined before the final 100 so that it is really the last progress event.
    forwarder.join();
    if (!downloaded)
        return downloaded;
    (void)m_events.emit(kUpdateProgressEvent, Json(100));

    // Exit is requested only after applyAndRestart succeeds. On failure the error is returned and
    // the program keeps running.
    if (auto restarted = manager.value()->applyAndRestart(release); !restarted)
        return restarted;
    m_requestExit();
    return {};
}

Result<std::string> UpdateService::fetchPolicy() {
    // The prefixes tell a transport failure from a bad response body.
    HttpText text = getFreshText(m_http, m_endpoints.policyUrl, kMaxPolicyBytes, m_cancel);
    if (text.fetchError)
        return Error{"policy-fetch: " + text.fetchError->text};
    if (text.bodyError)
        return Error{"policy-body: " + text.bodyError->text};
    // A body that is not valid UTF-8 is refused whole; it is never repaired.
    if (!isValidUtf8(text.body))
        return Error{"policy-body: antwoord is geen geldige UTF-8-tekst"};
    return std::move(text.body);
}

void UpdateService::startStartupCheck() {
    // A second call does nothing even after the first check has finished, because a finished
    // thread stays joinable until it is joined.
    if (m_startupThread.joinable())
        return;
    m_startupThread = std::thread([this] {
        Json result;
        try {
            result = checkForUpdate();
        } catch (const std::exception&) {
            return;  // nothing is shown for a failed start-up check
        }
        // If cancellation was requested during the check, no event is sent.
        if (m_cancel && m_cancel->load())
            return;
        // Only an available update produces an event; errors and the nothing-newer case stay
        // silent.
        if (result["available"] == true)
            (void)m_events.emit(kUpdateAvailableEvent, result);
    });
}

}  // namespace kavelo
