/*
 * Maps each device notification to at most one DeviceEvent stored in the shared CaptureHealth, by
 * comparing the notified id with the identity that record holds. Only capture-side default changes
 * and changes to the current or requested device produce a specific event; additions and other
 * activations become OtherDeviceChange.
 */
#include "audio/DeviceChangeListener.h"

namespace kavelo {

void DeviceChangeListener::onDefaultDeviceChanged(DeviceFlow flow, const std::string& /*id*/) {
    if (flow != DeviceFlow::Capture)
        return;
    // A new default matters only to a capture that follows the default rather than a named device.
    if (m_health->identity().usingDefault) {
        m_health->setDeviceEvent(DeviceEvent::DefaultCaptureChanged);
    }
}

void DeviceChangeListener::onDeviceStateChanged(const std::string& id, bool active) {
    const CaptureHealth::Identity identity = m_health->identity();
    if (!active) {
        if (!identity.currentDeviceId.empty() && identity.currentDeviceId == id) {
            m_health->setDeviceEvent(DeviceEvent::CurrentDeviceLost);
        }
        return;
    }
    // The requested device coming back counts only while the capture runs on some other device;
    // otherwise the activation is reported as an ordinary change.
    if (!identity.requestedDevice.empty() && identity.requestedDevice == id &&
        identity.currentDeviceId != id) {
        m_health->setDeviceEvent(DeviceEvent::PreferredDeviceReturned);
    } else {
        m_health->setDeviceEvent(DeviceEvent::OtherDeviceChange);
    }
}

void DeviceChangeListener::onDeviceAdded(const std::string& /*id*/) {
    m_health->setDeviceEvent(DeviceEvent::OtherDeviceChange);
}

void DeviceChangeListener::onDeviceRemoved(const std::string& id) {
    const CaptureHealth::Identity identity = m_health->identity();
    if (!identity.currentDeviceId.empty() && identity.currentDeviceId == id) {
        m_health->setDeviceEvent(DeviceEvent::CurrentDeviceLost);
    }
}

}  // namespace kavelo
