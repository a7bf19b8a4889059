/*
 * Assembles the update module in member declaration order: the HTTP client with a user agent built
 * from the build version, the crypto from the release public key, the installation from the
 * detected layout, then the framework and service, which share `m_cancel`.
 */
#include "LinuxUpdates.h"

#include "updates/UpdateCommands.h"
#include "updates/UpdateEndpoints.h"

namespace kavelo {

LinuxUpdates::LinuxUpdates(EventSink& events, std::string baseUrl,
                           std::function<void()> requestExit)
    : m_http("Kavelo/" + std::string(buildVersion())),
      m_crypto(releasePublicKey()),
      m_installation(InstallLayout::detect()),
      m_framework(std::string(buildVersion()), m_http, m_crypto, m_installation, &m_cancel),
      m_service(m_framework, m_http, events,
                UpdateEndpoints::fromBaseUrl(baseUrl.empty() ? defaultUpdateBaseUrl() : baseUrl),
                std::move(requestExit), &m_cancel),
      m_pool(4) {}

LinuxUpdates::~LinuxUpdates() {
    // Set before any member is destroyed; `m_pool`, declared last, is destroyed first, while
    // everything it uses still exists.
    m_cancel = true;
}

void LinuxUpdates::registerCommands(CommandTable& table) {
    registerUpdateCommands(table, m_service, m_pool);
}

void LinuxUpdates::startStartupCheck() {
    m_service.startStartupCheck();
}

}  // namespace kavelo
