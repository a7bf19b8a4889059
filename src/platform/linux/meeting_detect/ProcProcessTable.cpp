/*
 * Lists processes by scanning the procfs root for numeric folders and naming each one, first by
 * the basename of its exe link and otherwise by its comm file. The directory stream and its
 * descriptor stay open for the whole scan, and both lookups are made relative to that descriptor,
 * so a root other than /proc works the same way. A process whose name cannot be read is dropped
 * instead of failing the whole list.
 */
#include "ProcProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kavelo {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Process folders are named by a positive decimal id; everything else in procfs is skipped.
bool parseProcessId(const char* name, ProcessId& id) {
    if (*name == '\0')
        return false;
    unsigned long long value = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
        // Checked after each digit, so the 64-bit accumulator cannot overflow: "4294967296" fails
        // on its last digit, while "4294967295" is kept.
        if (value > 0xFFFFFFFFull)
            return false;
    }
    if (value == 0)
        return false;
    id = static_cast<ProcessId>(value);
    return true;
}

std::string executableName(int dirFd, const char* pidName) {
    const std::string exe = std::string(pidName) + "/exe";
    char target[4096];
    const ssize_t length = readlinkat(dirFd, exe.c_str(), target, sizeof target);
    // A length equal to the buffer may be a truncated link, so only a strictly shorter result is
    // used.
    if (length > 0 && static_cast<size_t>(length) < sizeof target) {
        std::string_view path(target, static_cast<size_t>(length));
        // A binary replaced on disk (an update while the program runs) reads "... (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted))
            path.remove_suffix(deleted.size());
        const auto slash = path.rfind('/');
        std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!base.empty())
            return std::string(base);
    }

    const std::string comm = std::string(pidName) + "/comm";
    const int fd = openat(dirFd, comm.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[64];
    // One read is enough because the kernel keeps comm short, well under 64 bytes, and ends it
    // with a newline.
    const ssize_t read = ::read(fd, buffer, sizeof buffer);
    close(fd);
    if (read <= 0)
        return {};
    std::string_view name(buffer, static_cast<size_t>(read));
    if (name.ends_with('\n'))
        name.remove_suffix(1);
    return std::string(name);
}

}  // namespace

Result<std::vector<ProcessEntry>> ProcProcessTable::list() const {
    DirHandle dir(opendir(m_root.c_str()));
    if (!dir)
        return Error{std::string("kan ") + m_root.string() +
                     " niet lezen: " + std::strerror(errno)};
    // Passed to readlinkat and openat so each process folder is reached relative to the open root,
    // whatever path m_root holds.
    const int dirFd = dirfd(dir.get());

    std::vector<ProcessEntry> processes;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        ProcessId id = 0;
        if (!parseProcessId(entry->d_name, id))
            continue;
        std::string name = executableName(dirFd, entry->d_name);
        if (name.empty())
            continue;  // ended meanwhile
        processes.push_back({id, std::move(name)});
    }
    return processes;
}

}  // namespace kavelo
