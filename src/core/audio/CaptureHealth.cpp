/*
 * Keeps the watchdog's health record. Times are milliseconds since construction, read from the
 * injected clock, and the device identity is read and written only under its mutex.
 */
#include "audio/CaptureHealth.h"

namespace kavelo {

CaptureHealth::CaptureHealth(Clock& clock, const std::optional<std::string>& requestedDevice)
    : m_clock(clock), m_start(clock.now()), m_lastPacket(0), m_lastSound(0), m_lastRestart(0) {
    m_identity.requestedDevice = requestedDevice.value_or("");
    // A missing or empty requested device counts as the default; setOpenedDevice later overwrites
    // the flag with what the capture thread chose.
    m_identity.usingDefault = !requestedDevice.has_value() || requestedDevice->empty();
}

std::uint64_t CaptureHealth::millisecondsNow() const {
    const auto elapsed = m_clock.now() - m_start;
    // A clock reading earlier than the start is clamped to 0, so the unsigned result never wraps.
    if (elapsed.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void CaptureHealth::setOpenedDevice(const std::string& id, bool usingDefault) {
    std::lock_guard lock(m_identityMutex);
    m_identity.currentDeviceId = id;
    m_identity.usingDefault = usingDefault;
}

CaptureHealth::Identity CaptureHealth::identity() const {
    std::lock_guard lock(m_identityMutex);
    return m_identity;
}

}  // namespace kavelo
