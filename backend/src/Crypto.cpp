/*
 * Turns libsodium calls into helpers that take and return std::string. Each output buffer is sized
 * from a libsodium constant or length function, filled, and then trimmed; hex and base64 buffers
 * hold room for a closing NUL that is cut off afterwards. Passwords are hashed with Argon2id in
 * libsodium's string format, and verify refuses any other format before it calls libsodium. init
 * has to succeed before the other helpers are used.
 */
#include "Crypto.h"

#include <sodium.h>

#include <cstdio>

namespace kavelo::backend {

bool Crypto::init() {
    // sodium_init returns 0 on the first success and 1 if it has already run, so both count as
    // success; -1 means failure.
    return sodium_init() >= 0;
}

std::string Crypto::randomBytes(size_t n) {
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

std::string Crypto::randomHex(size_t bytes) {
    std::string raw = randomBytes(bytes);
    // sodium_bin2hex writes two characters per byte plus a NUL, so the buffer is 2n + 1 and is
    // then cut to 2n.
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                   raw.size());
    out.resize(bytes * 2);
    return out;
}

std::string Crypto::uuid() {
    std::string b = randomBytes(16);
    // Sets the version nibble to 4 in byte 6 and the variant bits to 10 in byte 8, as RFC 4122
    // version 4 requires. The other 122 bits stay random.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and a NUL make 37.
    char buf[37];
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    std::snprintf(buf, sizeof buf,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
                  u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
                  u[14], u[15]);
    return buf;
}

std::string Crypto::base64Url(const std::string& bytes) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes the NUL, and without padding the real length varies, so the
    // string is cut at the first NUL; 32 bytes give 43 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::string> Crypto::fromBase64Url(const std::string& text) {
    // Decoded output is never longer than the text, so text.size() bytes are enough, and len
    // receives the real size. No characters are set to be ignored, so any character outside the
    // URL-safe alphabet makes the decode fail.
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::string Crypto::base64(const std::string& bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string Crypto::sha256(const std::string& data) {
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return out;
}

std::string Crypto::sha256Hex(const std::string& data) {
    std::string raw = sha256(data);
    std::string out(raw.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                   raw.size());
    out.resize(raw.size() * 2);
    return out;
}

std::string Crypto::hmacSha256(const std::string& key, const std::string& data) {
    crypto_auth_hmacsha256_state st;
    // HMAC accepts a key of any length; by the HMAC rules, a key longer than the hash block is
    // hashed first.
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size());
    std::string out(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

bool Crypto::equalConstantTime(const std::string& a, const std::string& b) {
    // Texts of different length fail at once. sodium_memcmp compares equal-length texts in a time
    // that does not depend on where they differ.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> Crypto::hashPassword(const std::string& password) {
    // crypto_pwhash_STRBYTES is the largest hash string including its NUL. The result is copied up
    // to that NUL.
    char out[crypto_pwhash_STRBYTES];
    // Uses the interactive CPU and memory limits. A failure, such as memory that cannot be
    // reserved, gives nullopt.
    if (crypto_pwhash_str_alg(
            out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::nullopt;
    }
    return std::string(out);
}

bool Crypto::verifyPassword(const std::string& hash, const std::string& password) {
    // rfind(…, 0) == 0 tests for a prefix, so any text not starting with "$argon2id$" is refused
    // without calling libsodium.
    if (hash.rfind("$argon2id$", 0) != 0)
        return false;
    // The cost settings are read from the hash string itself, so hashes made with other limits
    // still verify.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace kavelo::backend
