// Checks that chunk files hold whole ADTS frames and joins them into one ADTS stream.
// Stateless.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavelo::backend {

class AdtsJoiner {
public:
    struct Scan {
        bool ok = false;
        size_t frames = 0;
        int sampleRate = 0;
        std::string problem;
    };
    // Walks the frames of one buffer: every frame must start with the sync word and fit.
    static Scan scan(const std::string& data);

    struct Joined {
        bool ok = false;
        size_t frames = 0;
        double seconds = 0;
        std::string problem;  // names the first bad input
    };
    // Writes the inputs, in order, to `target` (through a temporary file and a rename).
    static Joined join(const std::vector<std::filesystem::path>& inputs,
                       const std::filesystem::path& target);
};

}  // namespace kavelo::backend
