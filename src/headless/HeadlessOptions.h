/*
 * Declares the headless program's parsed start-up settings, the parser that fills them from the
 * command line, and the help text printed for --help.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "common/Result.h"

namespace kavelo {

struct HeadlessOptions {
    std::filesystem::path dataDirectory;
    std::vector<Monitor> screens;
    std::optional<std::string> startLink;
    // audio stays "pulse" unless the command line names "fake"; the parser rejects any other
    // value.
    std::string audio = "pulse";
    std::optional<std::filesystem::path> audioScript;
    std::optional<std::string> updateBaseUrl;
    bool virtualClock = false;
    bool help = false;
};

// Reads the command line (without the program name). Environment: KAVELO_DATA_DIR.
Result<HeadlessOptions> parseHeadlessOptions(const std::vector<std::string>& arguments);

extern const char* const kHeadlessHelp;

}  // namespace kavelo
