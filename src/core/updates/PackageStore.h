#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "updates/Release.h"
#include "updates/UpdateCrypto.h"

namespace kavelo {

// The folder of downloaded packages. A package counts as downloaded only when it verified
// and its manifest (the release entry it was checked against) sits beside it:
//   kavelo-<version>.pkg        the package
//   kavelo-<version>.json       {"channel": ..., "release": {...}}
//   kavelo-<version>.pkg.part   a download in progress (never removed by takePending)
// Used by one thread at a time (the install worker or the start-up hook).
class PackageStore {
public:
    PackageStore(std::filesystem::path directory, UpdateCrypto& crypto, std::string channel);

    const std::filesystem::path& directory() const { return m_directory; }
    std::filesystem::path packagePath(const Release& release) const;
    std::filesystem::path partialPath(const Release& release) const;
    std::filesystem::path manifestPath(const Release& release) const;

    // Checks size, SHA-256 and signature of `file` against the release.
    Status verify(const std::filesystem::path& file, const Release& release);
    // Verifies a finished download and moves it into place; deletes it when it fails.
    Status commit(const std::filesystem::path& partial, const Release& release);
    // True when the release's package is already downloaded and still verifies.
    bool hasVerified(const Release& release);
    // Deletes the release's package, manifest and partial download (errors ignored).
    void remove(const Release& release);

    // The newest downloaded release above `runningVersion` that still verifies, if any.
    // Everything else in the folder (older or broken packages, stray partial downloads)
    // is deleted.
    std::optional<Release> takePending(std::string_view runningVersion);

private:
    std::filesystem::path m_directory;
    UpdateCrypto& m_crypto;
    std::string m_channel;
};

}  // namespace kavelo
