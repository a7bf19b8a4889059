#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavelo {

// Text helpers for names and titles that come from outside the program. Input is treated
// as UTF-8; every invalid sequence becomes U+FFFD (one per maximal invalid subpart, the
// substitution the Unicode standard recommends), so hostile bytes never reach the tables.

// Full Unicode lower-casing of UTF-8 text (including the one-to-many mapping of U+0130),
// stopping after `maxCodePoints` code points of input.
std::string lowercaseUtf8(std::string_view text, std::size_t maxCodePoints = std::string::npos);

// Decodes text as ISO 8859-1 (the X11 STRING type) into UTF-8.
std::string latin1ToUtf8(std::string_view text);

}  // namespace kavelo
