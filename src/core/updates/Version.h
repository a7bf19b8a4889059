#pragma once

#include <string_view>

namespace kavelo {

// Compares two version texts part by part at the dots, each part as a whole number: a part
// that is not a number counts 0 and a missing part counts 0, so "1.2" equals "1.2.0".
// Answers <0, 0 or >0 like strcmp.
int compareVersions(std::string_view left, std::string_view right);

// True for a version text that is safe to use in file names and feeds: 1 to 64 characters
// of digits, ASCII letters, '.', '-' and '+', starting with a digit, never "..".
bool isWellFormedVersion(std::string_view version);

}  // namespace kavelo
