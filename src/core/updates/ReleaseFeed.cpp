/*
 * Turns the feed text into a list of checked releases, picks the one to offer, and builds the URLs
 * of the feed document and of packages. parse is all-or-nothing: a wrong format number, another
 * channel or a single malformed release rejects the whole feed. The URL helpers only join strings
 * and never check the folder URL itself.
 */
#include "updates/ReleaseFeed.h"

#include "common/Json.h"
#include "updates/Version.h"

namespace kavelo {

Result<ReleaseFeed> ReleaseFeed::parse(std::string_view text, std::string_view expectedChannel) {
    // Parses without exceptions; invalid JSON comes back as a discarded value rather than
    // throwing.
    const Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return Error{"ongeldige updatefeed: geen JSON-object"};
    }
    const auto format = document.find("format");
    if (format == document.end() || !format->is_number_unsigned() || format->get<unsigned>() != 1) {
        return Error{"ongeldige updatefeed: onbekend formaat (verwacht \"format\": 1)"};
    }
    ReleaseFeed feed;
    const auto channel = document.find("channel");
    if (channel == document.end() || !channel->is_string()) {
        return Error{"ongeldige updatefeed: channel ontbreekt"};
    }
    feed.channel = channel->get<std::string>();
    if (feed.channel != expectedChannel) {
        return Error{"updatefeed hoort bij kanaal \"" + feed.channel + "\", verwacht \"" +
                     std::string(expectedChannel) + "\""};
    }
    const auto releases = document.find("releases");
    if (releases == document.end() || !releases->is_array()) {
        return Error{"ongeldige updatefeed: releases ontbreekt of is geen lijst"};
    }
    // The first bad entry aborts the parse, and its error text is passed on with the feed prefix.
    for (const Json& entry : *releases) {
        auto release = Release::fromJson(entry);
        if (!release)
            return Error{"ongeldige updatefeed: " + release.error().text};
        feed.releases.push_back(std::move(release.value()));
    }
    return feed;
}

// Only the single highest version is considered. With running 2.0 and releases 1.9 and 2.1, 2.1 is
// offered; with only 1.9, nothing is offered unless allowDowngrade is set. An equal version is
// never offered, and among equal versions the earliest listed is kept.
std::optional<Release> ReleaseFeed::newestUpdate(std::string_view runningVersion,
                                                 bool allowDowngrade) const {
    const Release* newest = nullptr;
    for (const Release& release : releases) {
        if (!newest || compareVersions(release.version, newest->version) > 0)
            newest = &release;
    }
    if (!newest)
        return std::nullopt;
    const int order = compareVersions(newest->version, runningVersion);
    if (order > 0 || (order < 0 && allowDowngrade))
        return *newest;
    return std::nullopt;
}

// For a folder ending in /linux and channel linux, this appends a slash and then
// releases.linux.json; the slash is added only when missing.
std::string feedDocumentUrl(std::string_view feedFolderUrl, std::string_view channel) {
    std::string url(feedFolderUrl);
    if (url.empty() || url.back() != '/')
        url += '/';
    return url + "releases." + std::string(channel) + ".json";
}

Result<std::string> resolvePackageUrl(std::string_view feedFolderUrl, std::string_view url) {
    // Any URL containing :// is returned unchanged, whatever its scheme; only relative URLs are
    // checked below.
    if (url.find("://") != std::string_view::npos)
        return std::string(url);
    if (url.front() == '/' || url.find('?') != std::string_view::npos ||
        url.find('#') != std::string_view::npos || url.find('\\') != std::string_view::npos) {
        return Error{"ongeldige pakket-URL \"" + std::string(url) + "\""};
    }
    // Refuse dot segments: the folder is the only place relative packages may come from.
    std::string_view rest = url;
    // Walks the segments between slashes. An empty segment (from a double slash), '.' or '..'
    // rejects the URL, so v2/kavelo.pkg passes while v2/../x and a//b do not.
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") {
            return Error{"ongeldige pakket-URL \"" + std::string(url) + "\""};
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    std::string resolved(feedFolderUrl);
    if (resolved.empty() || resolved.back() != '/')
        resolved += '/';
    return resolved + std::string(url);
}

}  // namespace kavelo
