#include "UpdateStartupHook.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "LinuxInstallation.h"
#include "SodiumUpdateCrypto.h"
#include "updates/PackageStore.h"
#include "updates/UpdateEndpoints.h"

namespace kavelo {
namespace {

// How long a restarted program waits for its predecessor before starting anyway.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Waits until process `pid` has ended. It is normally our parent (it started us), and then
// a change of parent is the reliable sign: an ended parent may linger as a zombie.
void waitForProcessEnd(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    const bool parent = ::getppid() == pid;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool alive = parent ? ::getppid() == pid : (::kill(pid, 0) == 0 || errno == EPERM);
        if (!alive)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

UpdateStartupOutcome runUpdateStartupHook() {
    UpdateStartupOutcome outcome;
    if (const char* wait = std::getenv(kWaitForProcessVariable); wait && *wait) {
        char* end = nullptr;
        const long pid = std::strtol(wait, &end, 10);
        ::unsetenv(kWaitForProcessVariable);
        if (end && *end == '\0' && pid > 1 && pid != ::getpid()) {
            waitForProcessEnd(static_cast<pid_t>(pid));
            outcome.restartedAfterUpdate = true;
        }
    }

    auto layout = InstallLayout::detect();
    if (!layout)
        return outcome;
    LinuxInstallation installation(layout);
    auto directory = installation.packageDirectory();
    if (!directory)
        return outcome;

    SodiumUpdateCrypto crypto(releasePublicKey());
    const UpdateEndpoints endpoints = UpdateEndpoints::fromBaseUrl(defaultUpdateBaseUrl());
    PackageStore store(directory.value(), crypto, endpoints.channel);
    const auto pending = store.takePending(buildVersion());
    if (!pending)
        return outcome;

    if (!installation.install(store.packagePath(*pending), *pending)) {
        // A package that cannot be installed would fail again at every start.
        store.remove(*pending);
        return outcome;
    }
    store.remove(*pending);
    if (installation.restart(*pending))
        outcome.exitNow = true;
    return outcome;
}

}  // namespace kavelo
