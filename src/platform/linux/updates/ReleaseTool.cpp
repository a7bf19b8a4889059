// kavelo-release: makes the signing key pair and signs release packages into the feed.
// The secret key stays with whoever builds releases; it never belongs in the repository.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SodiumUpdateCrypto.h"
#include "common/Json.h"
#include "updates/Release.h"
#include "updates/ReleaseFeed.h"
#include "updates/Version.h"

namespace {

using namespace kavelo;
namespace fs = std::filesystem;

// Printed alone for `--help`, `-h` or no arguments, and appended to the errors about bad options
// or unknown commands.
const char* const kUsage =
    R"(kavelo-release: signing keys and signed release feeds for Kavelo updates.

  kavelo-release keygen --secret-key FILE
      Makes an Ed25519 key pair. Writes the secret key to FILE (owner-only) and prints the
      public key (Base64) for the build setting KAVELO_UPDATE_PUBLIC_KEY.

  kavelo-release sign --secret-key FILE --channel CHANNEL --version VERSION
                      --package FILE [--url URL] [--notes FILE] [--feed FILE]
      Signs a package and prints its release entry. --url defaults to the package's file
      name (relative to the feed folder). With --feed, the entry is added to that feed file
      (created when missing; an entry of the same version is replaced).
)";

// Returns exit status 1, so a caller can end with `return fail(...)`.
int fail(const std::string& message) {
    std::cerr << "kavelo-release: " << message << "\n";
    return 1;
}

// Reads the whole file as bytes; empty only when the file cannot be opened, so an empty file gives
// an empty string, not nullopt.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes to `<path>.tmp` and renames it over `path`, so the target holds either its old or its
// complete new content. The umask only needs to hold while the file is created, so it is restored
// right after opening: with 077 a file created with the default 0666 ends up 0600 (owner-only),
// with 022 it ends up 0644.
bool writeFileAtomically(const fs::path& path, const std::string& content, bool secret) {
    const fs::path temporary = path.string() + ".tmp";
    {
        const mode_t previous = secret ? ::umask(077) : ::umask(022);
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        ::umask(previous);
        out << content;
        out.close();
        // Checked after `close()` so a failure while flushing the buffered content is also caught.
        if (!out)
            return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

// Drops trailing newlines, carriage returns and spaces, so a key file ending in "\n" (as `keygen`
// writes it) still decodes to exactly 64 bytes.
std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Refuses to overwrite an existing key file. It writes the Base64 secret key with a trailing
// newline, then prints the Base64 public key for the build setting.
int keygen(std::map<std::string, std::string>& options) {
    if (!options.count("--secret-key"))
        return fail("--secret-key ontbreekt");
    const fs::path secretPath = options["--secret-key"];
    if (fs::exists(secretPath))
        return fail(secretPath.string() + " bestaat al; niet overschreven");
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const std::string secretText =
        encodeBase64(std::string_view(reinterpret_cast<char*>(secretKey), sizeof secretKey)) + "\n";
    // The raw secret bytes are wiped as soon as their Base64 text exists.
    sodium_memzero(secretKey, sizeof secretKey);
    if (!writeFileAtomically(secretPath, secretText, true)) {
        return fail("kan " + secretPath.string() + " niet schrijven");
    }
    std::cout << encodeBase64(
                     std::string_view(reinterpret_cast<char*>(publicKey), sizeof publicKey))
              << "\n";
    return 0;
}

// Signs in this order: check options, load the secret key, check the package, hash it, sign the
// statement, verify the signature with the derived public key, then optionally merge into the
// feed. Any failure returns 1 before the feed is touched.
int sign(std::map<std::string, std::string>& options) {
    for (const char* required : {"--secret-key", "--channel", "--version", "--package"}) {
        if (!options.count(required))
            return fail(std::string(required) + " ontbreekt");
    }
    const auto secretText = readFile(options["--secret-key"]);
    if (!secretText)
        return fail("kan de geheime sleutel niet lezen");
    // A libsodium Ed25519 secret key is `crypto_sign_SECRETKEYBYTES` (64) bytes; any other decoded
    // length is refused.
    auto secretKey = decodeBase64(trim(*secretText), crypto_sign_SECRETKEYBYTES);
    if (!secretKey)
        return fail("geheime sleutel is geen Base64 van 64 bytes");

    const fs::path package = options["--package"];
    std::error_code error;
    const auto size = fs::file_size(package, error);
    // A package that is missing, unreadable or zero bytes long is refused before any hashing.
    if (error || size == 0)
        return fail("pakket " + package.string() + " ontbreekt of is leeg");

    Release release;
    release.version = options["--version"];
    if (!isWellFormedVersion(release.version))
        return fail("ongeldige versie " + release.version);
    // Without `--url`, a package at "out/kavelo-1.2.0.tar.gz" gets the URL "kavelo-1.2.0.tar.gz",
    // relative to the feed's folder.
    release.url = options.count("--url") ? options["--url"] : package.filename().string();
    release.size = size;
    if (options.count("--notes")) {
        const auto notes = readFile(options["--notes"]);
        if (!notes)
            return fail("kan de release-notities niet lezen");
        release.notesMarkdown = *notes;
    }
    // The public key is the second half of libsodium's secret key.
    SodiumUpdateCrypto crypto(encodeBase64(secretKey->substr(crypto_sign_SEEDBYTES)));
    // Hashed with the same crypto class the program uses, so the recorded digest matches what it
    // will compute.
    auto sha256 = crypto.sha256File(package);
    if (!sha256)
        return fail(sha256.error().text);
    release.sha256 = sha256.value();

    // The channel is part of the signed text, so the signature applies to this release in this
    // channel.
    const std::string statement = release.signedStatement(options["--channel"]);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const unsigned char*>(statement.data()), statement.size(),
                         reinterpret_cast<const unsigned char*>(secretKey->data()));
    // Wiped as soon as the signature exists; the key is not needed again.
    sodium_memzero(secretKey->data(), secretKey->size());
    release.signature =
        encodeBase64(std::string_view(reinterpret_cast<char*>(signature), sizeof signature));
    // Round-trip check: the signature must verify with the public key taken from the secret key
    // before anything is printed or written.
    if (auto checked = crypto.verifySignature(statement, release.signature); !checked) {
        return fail("handtekening controleert niet: " + checked.error().text);
    }

    if (options.count("--feed")) {
        const fs::path feedPath = options["--feed"];
        // Starting skeleton for the feed; it is kept as is when the feed file cannot be read,
        // which creates a new feed.
        Json feed = {{"format", 1}, {"channel", options["--channel"]}, {"releases", Json::array()}};
        if (const auto existing = readFile(feedPath)) {
            // An existing feed that fails to parse for this channel aborts signing, so it is never
            // overwritten with a partial copy.
            auto parsed = ReleaseFeed::parse(*existing, options["--channel"]);
            if (!parsed)
                return fail(feedPath.string() + ": " + parsed.error().text);
            for (const Release& other : parsed.value().releases) {
                // Every entry whose version compares equal to the new one is dropped. The new
                // entry is then appended at the end, which replaces the old one.
                if (compareVersions(other.version, release.version) != 0) {
                    feed["releases"].push_back(other.toJson());
                }
            }
        }
        feed["releases"].push_back(release.toJson());
        if (!writeFileAtomically(feedPath, feed.dump(2) + "\n", false)) {
            return fail("kan " + feedPath.string() + " niet schrijven");
        }
    }
    // The entry is printed whether or not a feed was written.
    std::cout << release.toJson().dump(2) << "\n";
    return 0;
}

}  // namespace

// Usage: `kavelo-release <command> --option value ...`. Exit status is 0 on success, 1 on any
// failure, and 2 when there are no arguments at all.
int main(int argc, char** argv) {
    if (sodium_init() < 0)
        return fail("libsodium kon niet starten");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        std::cout << kUsage;
        return arguments.empty() ? 2 : 0;
    }
    std::map<std::string, std::string> options;
    // Options come in pairs after the command: "sign --channel stable --version 1.2.0" gives
    // {--channel: stable, --version: 1.2.0}. A trailing option without a value, or a pair whose
    // first word lacks "--", is refused. A repeated option keeps its last value.
    for (size_t i = 1; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size() || !arguments[i].starts_with("--")) {
            return fail("onvolledige optie: " + arguments[i] + "\n" + kUsage);
        }
        options[arguments[i]] = arguments[i + 1];
    }
    if (arguments[0] == "keygen")
        return keygen(options);
    if (arguments[0] == "sign")
        return sign(options);
    return fail("onbekende opdracht " + arguments[0] + "\n" + kUsage);
}
