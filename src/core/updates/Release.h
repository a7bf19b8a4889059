#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/Result.h"

namespace kavelo {

// One release as the feed lists it. Only `notesMarkdown` is unsigned: size, SHA-256 and
// version are bound to the package by the Ed25519 signature over signedStatement().
struct Release {
    std::string version;
    std::string notesMarkdown;  // "" when the feed has none
    std::string url;            // absolute, or relative to the feed's folder
    std::uint64_t size = 0;
    std::string sha256;     // 64 lowercase hex digits
    std::string signature;  // Base64 of the 64-byte Ed25519 signature

    // The exact bytes the release tool signs and the program verifies.
    std::string signedStatement(std::string_view channel) const;

    Json toJson() const;
    // Reads and checks one release entry; the error names what is wrong.
    static Result<Release> fromJson(const Json& entry);
};

}  // namespace kavelo
