#include "meeting_detect/MeetingCatalog.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "common/UnicodeText.h"

namespace kavelo {
namespace {

constexpr std::pair<std::string_view, std::string_view> kApplications[] = {
    {"zoom", "Zoom"},
    {"zoomit", "Zoom"},
    {"teams", "Microsoft Teams"},
    {"msteams", "Microsoft Teams"},
    {"ms-teams", "Microsoft Teams"},
    {"webex", "Webex"},
    {"atmgr", "Webex"},
    {"webexmta", "Webex"},
    {"ciscocollabhost", "Webex"},
    {"slack", "Slack"},
};

constexpr std::string_view kBrowsers[] = {
    "arc", "brave", "opera", "chrome", "msedge", "firefox", "vivaldi", "opera_gx",
};

// Sources, checked against the vendors' Linux packages:
// - Chromium: Debian runs /usr/lib/chromium/chromium, Fedora and older Ubuntu
//   /usr/lib64/chromium-browser/chromium-browser (its comm, cut to 15 bytes, is
//   "chromium-browse"). The Ubuntu snap and the Chrome flatpak run a binary named "chrome".
// - Google Chrome: /opt/google/chrome/chrome. "google-chrome[-stable|-beta|-unstable]" are
//   the launcher scripts in /usr/bin; only their comm carries the name.
// - Microsoft Edge: /opt/microsoft/msedge/msedge (already "msedge"); "microsoft-edge[-stable|
//   -beta|-dev]" are the launchers.
// - Brave: /opt/brave.com/brave/brave (already "brave"); "brave-browser[-stable]" launchers.
// - Firefox: Debian's ESR runs /usr/lib/firefox-esr/firefox-esr; Mozilla's tarball has
//   firefox and firefox-bin.
// - Vivaldi: /opt/vivaldi/vivaldi-bin, launcher "vivaldi-stable".
// - Opera: /usr/lib/x86_64-linux-gnu/opera/opera (already "opera").
// - Microsoft Teams: the discontinued Linux client ran /usr/share/teams/teams (already
//   "teams") and /usr/share/teams-insiders/teams-insiders; the community client
//   teams-for-linux runs /opt/teams-for-linux/teams-for-linux.
// - Zoom: /opt/zoom/zoom (already "zoom"). Webex: /opt/Webex/bin/CiscoCollabHost (already
//   "ciscocollabhost"). Slack: /usr/lib/slack/slack (already "slack").
constexpr NameAlias kLinuxAliases[] = {
    {"chromium", "chrome"},
    {"chromium-browser", "chrome"},
    {"chromium-browse", "chrome"},
    {"google-chrome", "chrome"},
    {"google-chrome-stable", "chrome"},
    {"google-chrome-beta", "chrome"},
    {"google-chrome-unstable", "chrome"},
    {"microsoft-edge", "msedge"},
    {"microsoft-edge-stable", "msedge"},
    {"microsoft-edge-beta", "msedge"},
    {"microsoft-edge-dev", "msedge"},
    {"brave-browser", "brave"},
    {"brave-browser-stable", "brave"},
    {"firefox-esr", "firefox"},
    {"firefox-bin", "firefox"},
    {"vivaldi-bin", "vivaldi"},
    {"vivaldi-stable", "vivaldi"},
    {"teams-for-linux", "teams"},
    {"teams-insiders", "teams"},
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string_view MeetingCatalog::canonical(std::string_view name) const {
    for (const NameAlias& alias : m_aliases) {
        if (alias.name == name)
            return alias.canonical;
    }
    return name;
}

std::optional<std::string_view> MeetingCatalog::applicationService(std::string_view name) const {
    const std::string_view key = canonical(name);
    for (const auto& [process, service] : kApplications) {
        if (process == key)
            return service;
    }
    return std::nullopt;
}

bool MeetingCatalog::isBrowser(std::string_view name) const {
    const std::string_view key = canonical(name);
    return std::find(std::begin(kBrowsers), std::end(kBrowsers), key) != std::end(kBrowsers);
}

std::optional<std::string_view> MeetingCatalog::titleService(std::string_view title) {
    // "Meet – " with an en dash (U+2013) is how Google Meet names its tab before the code.
    if (contains(title, "google meet") || title.starts_with("meet \xE2\x80\x93 ") ||
        title.starts_with("meet - ")) {
        return "Google Meet";
    }
    if (contains(title, "microsoft teams"))
        return "Microsoft Teams";
    if (contains(title, "zoom meeting") || contains(title, "- zoom") ||
        contains(title, "zoom workplace")) {
        return "Zoom";
    }
    if (contains(title, "webex"))
        return "Webex";
    return std::nullopt;
}

std::string MeetingCatalog::normalizeProcessName(std::string_view executableName) {
    std::string name = lowercaseUtf8(executableName);
    if (name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return name;
}

std::string MeetingCatalog::normalizeTitle(std::string_view title) {
    return lowercaseUtf8(title, kMaxTitleCharacters);
}

std::span<const NameAlias> linuxNameAliases() {
    return kLinuxAliases;
}

}  // namespace kavelo
