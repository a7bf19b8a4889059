#pragma once

#include <filesystem>

namespace kavelo {

// fsync(2) of a file or a folder: what was written to it, or the names in it, survive a crash
// of the system or a power cut. False when it could not be opened or synced.
bool syncToDisk(const std::filesystem::path& path);

}  // namespace kavelo
