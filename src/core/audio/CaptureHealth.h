#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/Clock.h"

namespace kavelo {

// What the MicSupervisor learns from the device layer between two of its passes.
enum class DeviceEvent : std::uint8_t {
    None = 0,
    DefaultCaptureChanged = 1,
    CurrentDeviceLost = 2,
    PreferredDeviceReturned = 3,
    OtherDeviceChange = 4,
};

// The microphone capture of one recording, as seen by the watchdog.
// Shared by the microphone capture thread (writes the packet and sound times and the
// opened device), the MicSupervisor (writes the restart time, reads and clears the device
// event) and the DeviceChangeListener (device-layer thread: reads the identity, writes the
// event). The millisecond times and the event are atomics read and written without a lock;
// m_identityMutex guards the identity group (current device id, requested device, using
// default).
class CaptureHealth {
public:
    struct Identity {
        std::string currentDeviceId;
        std::string requestedDevice;
        bool usingDefault = true;
    };

    CaptureHealth(Clock& clock, const std::optional<std::string>& requestedDevice);

    // Milliseconds since this record was made.
    std::uint64_t millisecondsNow() const;

    void markPacket() { m_lastPacket.store(millisecondsNow()); }
    void markSound() { m_lastSound.store(millisecondsNow()); }
    void markRestart() { m_lastRestart.store(millisecondsNow()); }
    std::uint64_t lastPacket() const { return m_lastPacket.load(); }
    std::uint64_t lastSound() const { return m_lastSound.load(); }
    std::uint64_t lastRestart() const { return m_lastRestart.load(); }

    void setDeviceEvent(DeviceEvent event) {
        m_lastDeviceEvent.store(static_cast<std::uint8_t>(event));
    }
    // Reads the last event and resets it in one step.
    DeviceEvent takeDeviceEvent() {
        return static_cast<DeviceEvent>(m_lastDeviceEvent.exchange(0));
    }

    void setOpenedDevice(const std::string& id, bool usingDefault);
    Identity identity() const;

private:
    Clock& m_clock;
    const Clock::MonotonicTime m_start;
    std::atomic<std::uint64_t> m_lastPacket;
    std::atomic<std::uint64_t> m_lastSound;
    std::atomic<std::uint64_t> m_lastRestart;
    std::atomic<std::uint8_t> m_lastDeviceEvent{0};

    mutable std::mutex m_identityMutex;
    Identity m_identity;
};

}  // namespace kavelo
