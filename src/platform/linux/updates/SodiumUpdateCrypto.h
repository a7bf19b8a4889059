#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "updates/UpdateCrypto.h"

namespace kavelo {

// SHA-256 and Ed25519 verification with libsodium against one release public key.
// Immutable after construction, so any thread may call.
class SodiumUpdateCrypto final : public UpdateCrypto {
public:
    // `publicKeyBase64`: the 32-byte Ed25519 public key in standard Base64. An empty or
    // malformed key makes every signature check fail with a clear error.
    explicit SodiumUpdateCrypto(std::string_view publicKeyBase64);

    Result<std::string> sha256File(const std::filesystem::path& file) override;
    Status verifySignature(std::string_view message, std::string_view signatureBase64) override;

private:
    std::optional<std::array<unsigned char, 32>> m_publicKey;
};

// The release public key: the build setting KAVELO_UPDATE_PUBLIC_KEY. Only a build without
// that setting (development and test builds) reads the environment variable of the same
// name instead, so tests can sign with a key pair of their own.
std::string releasePublicKey();

// Decodes standard Base64 into exactly `expectedSize` bytes.
std::optional<std::string> decodeBase64(std::string_view text, size_t expectedSize);
std::string encodeBase64(std::string_view bytes);

}  // namespace kavelo
