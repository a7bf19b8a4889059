/*
 * Keeps the folder of downloaded update packages. commit verifies a finished partial download,
 * writes a manifest beside it, and only then moves the package into place. hasVerified re-checks a
 * stored release against the one the feed offers now. takePending picks, at start-up, the newest
 * stored release above the running version and deletes the rest. verify is the shared gate for all
 * three: size first, then SHA-256, then the Ed25519 signature over the release statement for this
 * store's channel.
 */
#include "updates/PackageStore.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/Json.h"
#include "updates/Version.h"

namespace kavelo {
namespace {

constexpr std::string_view kPrefix = "kavelo-";
constexpr std::string_view kManifestSuffix = ".json";

// Reads the whole file and parses it without exceptions (the false argument). A missing or
// unreadable file and invalid JSON both give nullopt, so callers treat them alike as no manifest.
std::optional<Json> readJsonFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    Json document = Json::parse(text.str(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

}  // namespace

PackageStore::PackageStore(std::filesystem::path directory, UpdateCrypto& crypto,
                           std::string channel)
    : m_directory(std::move(directory)), m_crypto(crypto), m_channel(std::move(channel)) {}

// For version 1.4.0 this gives <directory>/kavelo-1.4.0.pkg; partialPath and manifestPath differ
// only in their suffix.
std::filesystem::path PackageStore::packagePath(const Release& release) const {
    return m_directory / (std::string(kPrefix) + release.version + ".pkg");
}

std::filesystem::path PackageStore::partialPath(const Release& release) const {
    return m_directory / (std::string(kPrefix) + release.version + ".pkg.part");
}

std::filesystem::path PackageStore::manifestPath(const Release& release) const {
    return m_directory / (std::string(kPrefix) + release.version + std::string(kManifestSuffix));
}

// The cheapest checks come first, so a size mismatch is refused before the file is hashed. The
// signature covers the statement built from the release fields and this store's channel, not the
// file. The hash comparison is what ties the file's bytes to that signed statement.
Status PackageStore::verify(const std::filesystem::path& file, const Release& release) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return Error{"pakket niet leesbaar: " + error.message()};
    if (size != release.size) {
        return Error{"pakket geweigerd: " + std::to_string(size) + " bytes in plaats van " +
                     std::to_string(release.size)};
    }
    auto sha256 = m_crypto.sha256File(file);
    if (!sha256)
        return Error{"pakket niet leesbaar: " + sha256.error().text};
    if (sha256.value() != release.sha256) {
        return Error{"pakket geweigerd: SHA-256 klopt niet"};
    }
    if (auto signature =
            m_crypto.verifySignature(release.signedStatement(m_channel), release.signature);
        !signature) {
        return Error{"pakket geweigerd: " + signature.error().text};
    }
    return {};
}

// A failed verification also deletes any earlier package or manifest of the same version, so a
// rejected download leaves nothing of that version behind.
Status PackageStore::commit(const std::filesystem::path& partial, const Release& release) {
    if (auto verified = verify(partial, release); !verified) {
        remove(release);
        return verified;
    }
    // The manifest goes first: a package without one is treated as never downloaded.
    const std::filesystem::path manifest = manifestPath(release);
    // The manifest is written under a .tmp name and renamed, so a half-written manifest never
    // appears under the real name.
    const std::filesystem::path manifestTemp = manifest.string() + ".tmp";
    {
        std::ofstream out(manifestTemp, std::ios::binary | std::ios::trunc);
        const Json document = {{"channel", m_channel}, {"release", release.toJson()}};
        out << document.dump(2) << "\n";
        out.close();
        if (!out) {
            remove(release);
            return Error{"kon pakketgegevens niet opslaan in " + m_directory.string()};
        }
    }
    std::error_code error;
    // If the manifest rename fails, the package is not moved. If the package rename fails, remove
    // deletes the new manifest as well.
    std::filesystem::rename(manifestTemp, manifest, error);
    if (!error)
        std::filesystem::rename(partial, packagePath(release), error);
    if (error) {
        std::filesystem::remove(manifestTemp, error);
        remove(release);
        return Error{"kon pakket niet opslaan: " + error.message()};
    }
    return {};
}

// All three must hold: the manifest parses and names this store's channel; the stored entry equals
// the offered release field for field, compared as JSON, so changed notes or URL also count as
// different; and the package file still verifies.
bool PackageStore::hasVerified(const Release& release) {
    const auto manifest = readJsonFile(manifestPath(release));
    if (!manifest || !manifest->is_object() || manifest->value("channel", Json()) != m_channel) {
        return false;
    }
    auto stored = Release::fromJson(manifest->value("release", Json()));
    // The stored entry must be the same release the feed offers now.
    if (!stored || stored.value().toJson() != release.toJson())
        return false;
    return verify(packagePath(release), release).ok();
}

void PackageStore::remove(const Release& release) {
    std::error_code ignored;
    std::filesystem::remove(packagePath(release), ignored);
    std::filesystem::remove(partialPath(release), ignored);
    std::filesystem::remove(manifestPath(release), ignored);
}

// Makes two passes over the folder. The first sorts manifests into candidates or strays. The
// second, after cleanup, deletes every .pkg left without the pending manifest.
std::optional<Release> PackageStore::takePending(std::string_view runningVersion) {
    std::error_code error;
    std::vector<Release> candidates;
    std::vector<std::filesystem::path> strays;
    for (auto it = std::filesystem::directory_iterator(m_directory, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        // A manifest must start with kavelo- and end in .json. Files that are neither .pkg nor
        // .part are collected as strays and later removed with remove_all, which also deletes
        // subfolders.
        const bool isManifest = name.size() > kManifestSuffix.size() &&
                                name.ends_with(kManifestSuffix) && name.starts_with(kPrefix);
        if (!isManifest) {
            // Packages are judged through their manifests below. A partial download may
            // belong to a running instance (this hook runs before the single-instance
            // check) and is truncated by the next download anyway.
            if (!name.ends_with(".pkg") && !name.ends_with(".part"))
                strays.push_back(path);
            continue;
        }
        const auto manifest = readJsonFile(path);
        std::optional<Release> release;
        if (manifest && manifest->is_object() && manifest->value("channel", Json()) == m_channel) {
            if (auto parsed = Release::fromJson(manifest->value("release", Json()))) {
                release = parsed.value();
            }
        }
        // A manifest is kept only when its file name matches the version inside it, so
        // kavelo-2.0.0.json holding version 1.9.0 is a stray.
        const std::string expected =
            release ? std::string(kPrefix) + release->version + std::string(kManifestSuffix) : "";
        if (!release || name != expected) {
            strays.push_back(path);
            continue;
        }
        candidates.push_back(*release);
    }

    std::optional<Release> pending;
    for (const Release& candidate : candidates) {
        // Keeps a running maximum: a newer candidate that verifies replaces the current pick,
        // whose files are then removed, and every other candidate is removed at once. With running
        // version 1.0 and stored 1.2 then 1.1, 1.2 is picked and 1.1 removed, since it is not
        // above 1.2.
        const bool newer = compareVersions(candidate.version, runningVersion) > 0;
        const bool best = !pending || compareVersions(candidate.version, pending->version) > 0;
        if (newer && best && verify(packagePath(candidate), candidate).ok()) {
            if (pending)
                remove(*pending);
            pending = candidate;
        } else {
            remove(candidate);
        }
    }
    for (const auto& stray : strays)
        std::filesystem::remove_all(stray, error);
    // Packages whose manifest is gone can never be applied.
    for (auto it = std::filesystem::directory_iterator(m_directory, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // Only the pending package is kept. Partial downloads end in .part, not .pkg, so they
        // survive this pass.
        if (pending && it->path() == packagePath(*pending))
            continue;
        if (it->path().filename().string().ends_with(".pkg")) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
    return pending;
}

}  // namespace kavelo
