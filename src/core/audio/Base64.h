#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavelo {

// RFC 4648 Base64 with the standard alphabet and "=" padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);

}  // namespace kavelo
