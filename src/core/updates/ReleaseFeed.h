#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "updates/Release.h"

namespace kavelo {

// The release feed of one platform and channel: a JSON document served by the update server
// (docs/updates.md describes it). Everything in it is untrusted until a package verifies.
struct ReleaseFeed {
    std::string channel;
    std::vector<Release> releases;

    // Parses the feed text; a feed of another channel or any malformed release is an error.
    static Result<ReleaseFeed> parse(std::string_view text, std::string_view expectedChannel);

    // The newest release above `runningVersion`, or none. With `allowDowngrade` the newest
    // release is offered even when it is older than the running one.
    std::optional<Release> newestUpdate(std::string_view runningVersion, bool allowDowngrade) const;
};

// The URL of the feed document inside the feed folder, e.g. ".../linux/releases.linux.json".
std::string feedDocumentUrl(std::string_view feedFolderUrl, std::string_view channel);

// A package URL from the feed, resolved against the feed folder when it is relative.
// Relative URLs may not climb out of the folder.
Result<std::string> resolvePackageUrl(std::string_view feedFolderUrl, std::string_view url);

}  // namespace kavelo
