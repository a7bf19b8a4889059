// fsync of chunk files and their folder: both kinds sync, and a path that is not there says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "SyncToDisk.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;

TEST(SyncToDisk, SyncsFilesAndFoldersAndReportsWhatIsMissing) {
    const fs::path folder =
        fs::temp_directory_path() / ("kavelo-sync-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "00001.aac.part") << "chunk";
    EXPECT_TRUE(syncToDisk(folder / "00001.aac.part"));
    EXPECT_TRUE(syncToDisk(folder));
    EXPECT_FALSE(syncToDisk(folder / "missing"));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kavelo
