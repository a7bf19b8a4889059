#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeAudioDevices.h"
#include "common/Json.h"
#include "common/Result.h"

namespace kavelo {

// Drives FakeAudioDevices from a JSON script (format in docs/audio.md): endpoints, defaults
// and timed device events. The events run on a thread of this object, timed by the clock
// from the moment the script started; destroying the object stops that thread.
class FakeAudioScript {
public:
    // Reads and checks the script; errors name the offending field.
    static Result<std::unique_ptr<FakeAudioScript>> fromJson(const Json& script);
    static Result<std::unique_ptr<FakeAudioScript>> fromFile(const std::filesystem::path& path);
    // The devices of a run without a script: a microphone with a tone and quiet speakers.
    static std::unique_ptr<FakeAudioScript> standard();

    ~FakeAudioScript();

    // Adds the endpoints and defaults, then starts the timed events.
    void start(FakeAudioDevices& devices, Clock& clock);

private:
    struct TimedEvent {
        long long atMilliseconds = 0;
        std::string action;
        std::string id;
        DeviceFlow flow = DeviceFlow::Capture;
        FakeSignal signal = FakeSignal::Sine;
        FakeEndpoint endpoint;
    };

    static void apply(const TimedEvent& event, FakeAudioDevices& devices);

    std::vector<FakeEndpoint> m_endpoints;
    std::optional<std::string> m_defaultCapture;
    std::optional<std::string> m_defaultRender;
    std::vector<TimedEvent> m_events;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace kavelo
