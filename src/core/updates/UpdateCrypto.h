#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace kavelo {

// The cryptographic primitives the update check relies on. Thread-safe; any thread may call.
class UpdateCrypto {
public:
    virtual ~UpdateCrypto() = default;

    // SHA-256 of a file as 64 lowercase hex digits.
    virtual Result<std::string> sha256File(const std::filesystem::path& file) = 0;
    // Checks a Base64 Ed25519 signature of `message` against the release public key.
    virtual Status verifySignature(std::string_view message, std::string_view signatureBase64) = 0;
};

}  // namespace kavelo
