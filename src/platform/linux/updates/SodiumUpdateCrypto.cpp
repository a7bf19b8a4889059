/*
 * Wraps libsodium for update checks: Base64 conversion with an exact decoded length, the choice of
 * release public key, and SodiumUpdateCrypto, which hashes files with SHA-256 in chunks and
 * verifies detached Ed25519 signatures against the key it decoded at construction. The #error
 * makes the build define the key macro even when it is empty. Every entry point initialises
 * libsodium through `sodiumReady` first, so the library is set up once, whichever function is
 * called first.
 */
#include "SodiumUpdateCrypto.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#ifndef KAVELO_UPDATE_PUBLIC_KEY
#error "KAVELO_UPDATE_PUBLIC_KEY must be defined by the build (it may be empty)"
#endif

namespace kavelo {
namespace {

// A function-local static is initialised once, even with concurrent callers, so `sodium_init` runs
// a single time and its result is cached.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text, size_t expectedSize) {
    if (!sodiumReady())
        return std::nullopt;
    // The text's length is always enough room, since Base64 needs 4 characters for every 3 bytes.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Refused when decoding fails, when characters are left unparsed after the stop point, or when
    // the length differs: 44 characters decode to a 32-byte public key, and 88 decode to a 64-byte
    // secret key or signature.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != expectedSize) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::string encodeBase64(std::string_view bytes) {
    (void)sodiumReady();
    const size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // `sodium_base64_encoded_len` counts the terminating NUL, which `std::string` does not need.
    text.resize(size - 1);  // without the terminating NUL
    return text;
}

// A key compiled into the build always wins; the environment is read only when the macro expands
// to an empty string, and a missing variable gives "".
std::string releasePublicKey() {
    const std::string_view built = KAVELO_UPDATE_PUBLIC_KEY;
    if (!built.empty())
        return std::string(built);
    const char* fromEnvironment = std::getenv("KAVELO_UPDATE_PUBLIC_KEY");
    return fromEnvironment ? fromEnvironment : "";
}

SodiumUpdateCrypto::SodiumUpdateCrypto(std::string_view publicKeyBase64) {
    // A key that is empty, malformed or not 32 bytes leaves `m_publicKey` empty, and every later
    // `verifySignature` returns an error.
    if (auto key = decodeBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES)) {
        m_publicKey.emplace();
        std::copy(key->begin(), key->end(), m_publicKey->begin());
    }
}

Result<std::string> SodiumUpdateCrypto::sha256File(const std::filesystem::path& file) {
    if (!sodiumReady())
        return Error{"libsodium kon niet starten"};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error{"kan " + file.string() + " niet openen"};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // Reads in 64 KiB chunks, so files of any size hash in constant memory.
    std::vector<char> buffer(1 << 16);
    // The final short read sets eofbit and failbit and ends the loop, but `gcount()` still reports
    // its bytes, so the file's tail is hashed.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize count = in.gcount();
        if (count > 0) {
            crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(count));
        }
    }
    // `bad()` separates a real read error from the normal end of file, which leaves only eofbit
    // and failbit set.
    if (in.bad())
        return Error{"leesfout in " + file.string()};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    // Lowercase hex: 32 digest bytes become 64 characters plus the NUL that `sodium_bin2hex`
    // writes.
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

Status SodiumUpdateCrypto::verifySignature(std::string_view message,
                                           std::string_view signatureBase64) {
    if (!sodiumReady())
        return Error{"libsodium kon niet starten"};
    if (!m_publicKey)
        return Error{"geen geldige publieke sleutel voor updates ingesteld"};
    auto signature = decodeBase64(signatureBase64, crypto_sign_BYTES);
    if (!signature)
        return Error{"handtekening is geen geldige Base64 van 64 bytes"};
    // Any non-zero result means the signature does not match this message and key.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), m_publicKey->data()) != 0) {
        return Error{"handtekening klopt niet"};
    }
    return {};
}

}  // namespace kavelo
