#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "CurlHttpClient.h"
#include "LinuxInstallation.h"
#include "SodiumUpdateCrypto.h"
#include "bridge/CommandTable.h"
#include "common/EventSink.h"
#include "updates/BlockingTaskPool.h"
#include "updates/FeedUpdateManager.h"
#include "updates/UpdateService.h"

namespace kavelo {

// The update module of the Linux program, assembled: libcurl, libsodium, the installation
// around the running executable, the update service and its worker pool.
// Created and destroyed on the main thread; the commands and the start-up check run on
// their own threads (see UpdateService). The destructor stops running transfers and waits
// for the workers.
class LinuxUpdates {
public:
    // `baseUrl`: the update server (empty: the build's default). `requestExit` must end the
    // program with exit code 0 through the event loop; any thread may call it.
    LinuxUpdates(EventSink& events, std::string baseUrl, std::function<void()> requestExit);
    ~LinuxUpdates();

    LinuxUpdates(const LinuxUpdates&) = delete;
    LinuxUpdates& operator=(const LinuxUpdates&) = delete;

    // updates_check, updates_install, update_policy_fetch.
    void registerCommands(CommandTable& table);
    // The one-off check at start-up ("kavelo://update-available" when there is an update).
    void startStartupCheck();

private:
    std::atomic<bool> m_cancel{false};
    CurlHttpClient m_http;
    SodiumUpdateCrypto m_crypto;
    LinuxInstallation m_installation;
    FeedUpdateFramework m_framework;
    UpdateService m_service;
    // Last, so it is destroyed first: its tasks use everything above.
    BlockingTaskPool m_pool;
};

}  // namespace kavelo
