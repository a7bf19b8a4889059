#pragma once

#include <string>
#include <string_view>

namespace kavelo {

// Lower-cases UTF-8 text with the Unicode default case mapping (Unicode 14), including the
// final form of capital sigma at the end of a word. Bytes that are not valid UTF-8 are kept
// as they are, so two names compare equal exactly when their lower-case forms are equal.
std::string unicodeLowerCase(std::string_view text);

}  // namespace kavelo
