/*
 * Installs a downloaded package as a new version folder under the installation root and restarts
 * into it. InstallLayout finds the root, the version folder and the program path from the running
 * executable. install unpacks into a staging folder, checks the program, renames the folder into
 * versions, repoints the current link and prunes other versions. restart then spawns the new
 * program with this process's arguments and its pid in the environment. packageDirectory, install
 * and restart need a detected layout and report notInstalled otherwise.
 */
#include "LinuxInstallation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TarExtractor.h"

extern char** environ;

namespace kavelo {
namespace {

namespace fs = std::filesystem;

void syncFolder(const fs::path& folder) {
    // Syncing the directory makes the renames inside it durable; a failure is ignored because the
    // rename itself has already happened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// This process's arguments without the program name, as the kernel recorded them.
std::vector<std::string> ownArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<std::string> arguments;
    size_t start = 0;
    // The arguments are separated by NUL bytes, so "prog\0-a\0" gives prog and -a; the program
    // name is then removed.
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

std::string processSuffix() {
    // The pid keeps the temporary names of concurrent processes apart.
    return std::to_string(::getpid());
}

}  // namespace

std::optional<InstallLayout> InstallLayout::around(const fs::path& executable) {
    // The version folder is the ancestor whose parent is called "versions".
    for (fs::path folder = executable.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.parent_path().filename() == "versions") {
            InstallLayout layout;
            layout.runningVersionFolder = folder;
            layout.root = folder.parent_path().parent_path();
            layout.programInVersion = executable.lexically_relative(folder);
            return layout;
        }
        // Stops at the filesystem root, whose parent is itself.
        if (folder == folder.parent_path())
            break;
    }
    return std::nullopt;
}

std::optional<InstallLayout> InstallLayout::detect() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return around(executable);
}

LinuxInstallation::LinuxInstallation(std::optional<InstallLayout> layout)
    : m_layout(std::move(layout)) {}

Status LinuxInstallation::notInstalled() const {
    return Error{
        "deze kopie van Kavelo draait niet vanuit een installatiemap en kan zichzelf "
        "niet bijwerken"};
}

Result<fs::path> LinuxInstallation::packageDirectory() {
    if (!m_layout)
        return notInstalled().error();
    const fs::path directory = m_layout->root / "packages";
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        return Error{"kan map " + directory.string() + " niet maken: " + error.message()};
    return directory;
}

Status LinuxInstallation::install(const fs::path& package, const Release& release) {
    if (!m_layout)
        return notInstalled();
    const fs::path versions = m_layout->root / "versions";
    const fs::path target = versions / release.version;
    std::error_code error;
    if (target == m_layout->runningVersionFolder) {
        return Error{"versie " + release.version + " draait al"};
    }
    const fs::path staging = versions / (".staging-" + release.version + "-" + processSuffix());
    // A staging folder with this pid may remain from an earlier process that had the same id.
    fs::remove_all(staging, error);
    if (!fs::create_directory(staging, error)) {
        return Error{"kan map " + staging.string() + " niet maken: " + error.message()};
    }
    auto cleanUp = [&staging] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    if (auto unpacked = TarExtractor::extract(package, staging); !unpacked) {
        cleanUp();
        return Error{"pakket kan niet worden uitgepakt: " + unpacked.error().text};
    }
    // The new version must hold the program under the same name, or nothing could start.
    struct stat status {};
    const fs::path program = staging / m_layout->programInVersion;
    // lstat is used so that a symlink does not count; the file must be regular and executable by
    // its owner.
    if (::lstat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & S_IXUSR) == 0) {
        cleanUp();
        return Error{"pakket bevat het programma " + m_layout->programInVersion.string() + " niet"};
    }

    // A leftover folder of the same version (an earlier, interrupted attempt) makes way.
    if (fs::exists(fs::symlink_status(target))) {
        const fs::path old = versions / (".old-" + release.version + "-" + processSuffix());
        // The old folder is moved aside first so the rename below lands on a free name; failing to
        // remove the moved folder does not stop the install.
        fs::rename(target, old, error);
        if (error) {
            cleanUp();
            return Error{"kan oude map " + target.string() +
                         " niet verplaatsen: " + error.message()};
        }
        fs::remove_all(old, error);
    }
    // Until this rename, the new version is not visible under its final name.
    fs::rename(staging, target, error);
    if (error) {
        cleanUp();
        return Error{"kan versie niet installeren: " + error.message()};
    }
    syncFolder(versions);

    // The switch itself: a new link renamed over the old one is atomic, so a crash leaves
    // either the old or the new version current, never none.
    const fs::path current = m_layout->root / "current";
    const fs::path newLink = m_layout->root / (".current-" + processSuffix());
    fs::remove(newLink, error);
    // The link target is relative, so the installation root can be moved without breaking it.
    fs::create_directory_symlink(fs::path("versions") / release.version, newLink, error);
    if (!error)
        fs::rename(newLink, current, error);
    if (error) {
        fs::remove(newLink, error);
        return Error{"kan niet overschakelen naar versie " + release.version + ": " +
                     error.message()};
    }
    syncFolder(m_layout->root);
    // Pruning happens after the switch, so a failure before this point leaves all old versions in
    // place.
    pruneOldVersions(target);
    return {};
}

void LinuxInstallation::pruneOldVersions(const fs::path& keep) {
    // Keeps the new version and the running one (to go back to by hand); the rest, and
    // leftovers of interrupted installs by other processes, go.
    std::error_code error;
    const fs::path versions = m_layout->root / "versions";
    std::vector<fs::path> doomed;
    for (auto it = fs::directory_iterator(versions, error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // Staging folders of this process are kept; everything else in versions, including .old-
        // folders, is removed.
        if (path == keep || path == m_layout->runningVersionFolder)
            continue;
        if (name.starts_with(".staging-") && name.ends_with("-" + processSuffix()))
            continue;
        doomed.push_back(path);
    }
    // Removal happens after the iteration so the directory is not changed while it is being read;
    // errors are ignored.
    for (const fs::path& path : doomed)
        fs::remove_all(path, error);
}

Status LinuxInstallation::restart(const Release& release) {
    if (!m_layout)
        return notInstalled();
    const fs::path program =
        m_layout->root / "versions" / release.version / m_layout->programInVersion;
    const std::string programText = program.string();

    std::vector<std::string> arguments = ownArguments();
    std::vector<char*> argv;
    // argv[0] is the new program's path, followed by this process's own arguments.
    argv.push_back(const_cast<char*>(programText.c_str()));
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The new program waits until this process has ended (single instance, files in use).
    const std::string waitPrefix = std::string(kWaitForProcessVariable) + "=";
    std::vector<std::string> environment;
    // Any inherited wait variable is dropped so the child sees exactly one, and it names this
    // process.
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!std::string_view(*entry).starts_with(waitPrefix))
            environment.emplace_back(*entry);
    }
    environment.push_back(waitPrefix + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno; on success it does not wait
    // for the child.
    const int result =
        ::posix_spawn(&child, programText.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (result != 0) {
        return Error{"kan nieuwe versie niet starten: " + std::string(std::strerror(result))};
    }
    return {};
}

}  // namespace kavelo
