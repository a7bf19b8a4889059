// Thin helpers over libsodium: random values, encodings, hashes, password hashing.
// Stateless; safe from any thread once Crypto::init() has run (called at start-up).
#pragma once

#include <optional>
#include <string>

namespace kavelo::backend {

class Crypto {
public:
    static bool init();

    static std::string randomBytes(size_t n);
    static std::string randomHex(size_t bytes);
    static std::string uuid();  // version 4, lower case

    static std::string base64Url(const std::string& bytes);  // no padding
    static std::optional<std::string> fromBase64Url(const std::string& text);
    static std::string base64(const std::string& bytes);  // standard alphabet, padded

    static std::string sha256(const std::string& data);  // raw 32 bytes
    static std::string sha256Hex(const std::string& data);
    static std::string hmacSha256(const std::string& key, const std::string& data);  // raw 32 bytes
    static bool equalConstantTime(const std::string& a, const std::string& b);

    // Argon2id in the libsodium string format ("$argon2id$v=19$m=…").
    static std::optional<std::string> hashPassword(const std::string& password);
    static bool verifyPassword(const std::string& hash, const std::string& password);
};

}  // namespace kavelo::backend
