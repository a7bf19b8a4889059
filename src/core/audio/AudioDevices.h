#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Result.h"

namespace kavelo {

// Words used throughout the audio engine: a sample is one value of one channel; a frame is
// one sample of every channel at one instant; a packet is what a device hands over at once.

// One capture endpoint that can be recorded from: `id` is the stable identifier the system
// uses, `friendlyName` what the user sees in a device list.
struct CaptureEndpoint {
    std::string id;
    std::string friendlyName;
};

// The device's own sample layout. Capture happens in this layout; the engine converts.
struct CaptureFormat {
    std::uint32_t rate = 48000;
    std::uint16_t channels = 1;
    std::uint16_t bitsPerSample = 32;
    std::uint16_t blockSize = 4;  // bytes per frame, all channels
    bool isFloat = true;
};

// One packet as the device delivers it. `data` stays valid until the packet is released;
// it may be null (a gap in the stream). A silent packet's bytes must be read as zeros.
struct CapturePacket {
    std::uint32_t frames = 0;
    bool silent = false;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;  // bytes at `data`
};

// An open capture stream. Owned and used by exactly one capture thread; destroying it
// stops the capture. A device that goes away makes the next call fail.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    virtual CaptureFormat format() const = 0;
    // Frames in the next waiting packet, 0 when nothing waits.
    virtual Result<std::uint32_t> nextPacketSize() = 0;
    // The next waiting packet; valid until releasePacket().
    virtual Result<CapturePacket> readPacket() = 0;
    virtual Status releasePacket() = 0;
    // Called when no packet waits; returns when one may be waiting. A stream that cannot
    // tell sleeps `pollInterval` on the clock. A stream that is told when sound arrives may
    // instead wait for enough of it to make a packet worth waking for, but returns within
    // a few poll intervals in any case, so the caller still sees its stop flag promptly.
    virtual void waitForPacket(Clock& clock, Clock::Duration pollInterval) {
        clock.sleepFor(pollInterval);
    }
};

enum class DeviceFlow { Capture, Render };

// Device notifications, called on a thread of the device layer. Implementations must be
// quick and must not call back into AudioDevices.
class DeviceNotificationListener {
public:
    virtual ~DeviceNotificationListener() = default;

    virtual void onDefaultDeviceChanged(DeviceFlow flow, const std::string& id) = 0;
    virtual void onDeviceStateChanged(const std::string& id, bool active) = 0;
    virtual void onDeviceAdded(const std::string& id) = 0;
    virtual void onDeviceRemoved(const std::string& id) = 0;
};

// Keeps a listener registered; destroying it unregisters the listener, after which no
// callback runs any more.
class NotificationSubscription {
public:
    virtual ~NotificationSubscription() = default;
};

// The system's audio devices. Thread-safe: every function may be called from any thread.
class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    // Capture endpoints that are present and usable, in the system's order. Loopback
    // sources of playback devices are not capture endpoints.
    virtual Result<std::vector<CaptureEndpoint>> activeCaptureEndpoints() = 0;
    // The identifier of the default endpoint of a flow; none when the system has none.
    virtual Result<std::optional<std::string>> defaultEndpoint(DeviceFlow flow) = 0;
    // Opens a capture endpoint, or with `loopback` the sound played by a render endpoint.
    virtual Result<std::unique_ptr<CaptureStream>> openCapture(const std::string& endpointId,
                                                               bool loopback) = 0;
    // Registers a listener; fails when the device layer cannot notify.
    virtual Result<std::unique_ptr<NotificationSubscription>> subscribe(
        DeviceNotificationListener& listener) = 0;
};

}  // namespace kavelo
