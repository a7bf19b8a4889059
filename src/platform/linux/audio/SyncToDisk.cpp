/*
 * Opens the path read-only, which also works for folders, fsyncs and closes it; false if opening
 * or syncing fails.
 */
#include "SyncToDisk.h"

#include <fcntl.h>
#include <unistd.h>

namespace kavelo {

bool syncToDisk(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

}  // namespace kavelo
