#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "updates/ProgressChannel.h"
#include "updates/Release.h"

namespace kavelo {

struct UpdateOptions {
    std::string channel;
    bool allowDowngrade = false;
};

// The operations of the update framework for one release feed. A manager is created for
// each check or install and used by one thread at a time.
class UpdateManager {
public:
    virtual ~UpdateManager() = default;

    // The running version, as the build states it.
    virtual std::string currentVersion() const = 0;
    // The release to update to, or none when nothing newer is offered (or the feed is empty).
    virtual Result<std::optional<Release>> checkForUpdates() = 0;
    // Downloads and verifies the release's package; progress in whole percent below 100, in
    // order (the caller announces 100 once the package verified).
    // A package that fails verification is deleted.
    virtual Status downloadUpdate(const Release& release, ProgressChannel& progress) = 0;
    // Applies the downloaded package and starts the new version; the caller then exits.
    virtual Status applyAndRestart(const Release& release) = 0;
};

// Creates update managers. Thread-safe.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;

    virtual Result<std::unique_ptr<UpdateManager>> createManager(const std::string& feedUrl,
                                                                 const UpdateOptions& options) = 0;
};

}  // namespace kavelo
