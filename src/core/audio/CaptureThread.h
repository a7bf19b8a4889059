#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/AudioDevices.h"
#include "audio/CaptureHealth.h"
#include "audio/Mixer.h"
#include "audio/SharedFlag.h"
#include "common/Clock.h"

namespace kavelo {

// What one capture thread reads and where its samples go.
struct CaptureThreadParameters {
    std::optional<std::string> deviceName;  // microphone only; none means the default
    bool loopback = false;
    std::shared_ptr<CaptureHealth> health;  // microphone of a recording only
    std::shared_ptr<Mixer> mixer;
    SharedFlag stop;
    SharedFlag paused;
};

// The endpoint a capture thread settles on when it starts.
struct ChosenEndpoint {
    std::string id;
    bool usingDefault = true;
};

// A microphone named by identifier (exact) or friendly name (Unicode lower-case), else the
// default endpoint of the flow. None when there is no default either.
std::optional<ChosenEndpoint> chooseCaptureEndpoint(AudioDevices& devices,
                                                    const std::optional<std::string>& deviceName,
                                                    bool loopback);

// The body of a capture thread: polls the device every 10 ms (or waits on a stream that can
// say when sound has arrived), drains waiting packets back to back, converts them to 48 kHz mono
// and appends them to its ring of the mixer. Ends when the stop flag is seen or any device call
// fails; it reports nothing.
void runCaptureThread(AudioDevices& devices, Clock& clock, CaptureThreadParameters parameters);

// Both may throw std::system_error when no thread can be created.
std::thread spawnMicrophoneCapture(AudioDevices& devices, Clock& clock,
                                   std::optional<std::string> deviceName,
                                   std::shared_ptr<Mixer> mixer, SharedFlag stop, SharedFlag paused,
                                   std::shared_ptr<CaptureHealth> health);
std::thread spawnLoopbackCapture(AudioDevices& devices, Clock& clock, std::shared_ptr<Mixer> mixer,
                                 SharedFlag stop, SharedFlag paused);

}  // namespace kavelo
