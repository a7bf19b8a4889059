#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "updates/Installation.h"

namespace kavelo {

// Where an installed copy of the program lives:
//   <root>/versions/<version>/...    the files of each installed version
//   <root>/current -> versions/<v>   the version that starts (switched atomically)
//   <root>/packages/                 downloaded packages waiting to be applied
struct InstallLayout {
    std::filesystem::path root;
    std::filesystem::path runningVersionFolder;  // <root>/versions/<running version>
    std::filesystem::path programInVersion;      // the executable, relative to its version folder

    // The layout around this process's executable, or none when the program does not run
    // from a version folder (a development build).
    static std::optional<InstallLayout> detect();
    // The layout around a given executable path (already resolved).
    static std::optional<InstallLayout> around(const std::filesystem::path& executable);
};

// The name of the environment variable through which a restarted program learns which
// process it has to wait for.
inline constexpr const char* kWaitForProcessVariable = "KAVELO_UPDATE_WAIT_PID";

// Installs packages into the layout and restarts into them.
// Thread-safe in the sense the update module needs: the install worker calls it, one
// install at a time (the update service serialises installs).
class LinuxInstallation final : public Installation {
public:
    explicit LinuxInstallation(std::optional<InstallLayout> layout);

    const std::optional<InstallLayout>& layout() const { return m_layout; }

    Result<std::filesystem::path> packageDirectory() override;
    Status install(const std::filesystem::path& package, const Release& release) override;
    Status restart(const Release& release) override;

private:
    Status notInstalled() const;
    void pruneOldVersions(const std::filesystem::path& keep);

    std::optional<InstallLayout> m_layout;
};

}  // namespace kavelo
