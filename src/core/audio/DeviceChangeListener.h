#pragma once

#include <memory>

#include "audio/AudioDevices.h"
#include "audio/CaptureHealth.h"

namespace kavelo {

// Turns device notifications into the one DeviceEvent code the MicSupervisor reads.
// Called on the device layer's notification thread; it reads the health record's identity
// under that record's lock and stores the event atomically. A later notification overwrites
// one the supervisor has not read yet.
class DeviceChangeListener final : public DeviceNotificationListener {
public:
    explicit DeviceChangeListener(std::shared_ptr<CaptureHealth> health)
        : m_health(std::move(health)) {}

    void onDefaultDeviceChanged(DeviceFlow flow, const std::string& id) override;
    void onDeviceStateChanged(const std::string& id, bool active) override;
    void onDeviceAdded(const std::string& id) override;
    void onDeviceRemoved(const std::string& id) override;

private:
    std::shared_ptr<CaptureHealth> m_health;
};

}  // namespace kavelo
