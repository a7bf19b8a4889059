/*
 * Runs one capture thread: it picks an endpoint, opens it and reads packets until the stop flag is
 * set or a device call fails. Each microphone packet is first marked in the health record. Then,
 * unless paused, each packet is converted to mono, resampled and appended to the mixer's
 * microphone or system ring. The spawn helpers pack their arguments into CaptureThreadParameters
 * and move them into a new thread. The devices and the clock are captured by reference, so they
 * must outlive that thread.
 */
#include "audio/CaptureThread.h"

#include <algorithm>

#include "audio/PacketToMono.h"
#include "audio/Resampler.h"
#include "common/UnicodeText.h"

namespace kavelo {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool holdsNonZeroByte(const std::uint8_t* data, std::size_t size) {
    return std::any_of(data, data + size, [](std::uint8_t byte) { return byte != 0; });
}

// Records one packet in the health record and, unless paused, appends it to the mixer.
void consumePacket(const CapturePacket& packet, const CaptureFormat& format,
                   ResampleState& resampleState, const CaptureThreadParameters& parameters) {
    // Only the bytes covered by the frames are read, and never more than packet.size: 480 frames
    // of 8-byte blocks with size 4000 give 3840.
    const std::size_t bytes =
        std::min<std::size_t>(packet.size, std::size_t(packet.frames) * format.blockSize);
    // Health marks happen even while paused. A packet counts as sound only when it is not flagged
    // silent and holds a non-zero byte.
    if (packet.frames > 0 && parameters.health) {
        parameters.health->markPacket();
        if (!packet.silent && packet.data && holdsNonZeroByte(packet.data, bytes)) {
            parameters.health->markSound();
        }
    }
    // Empty, dataless or paused packets stop here, after the health marks.
    if (packet.frames == 0 || !packet.data || parameters.paused->load())
        return;

    // A silent packet becomes as many zero samples as it has frames, without reading its data.
    const std::vector<float> mono = packet.silent
                                        ? std::vector<float>(packet.frames, 0.0f)
                                        : packetToMono(format, std::span(packet.data, bytes));
    // The same state is used for every packet of the stream, since it is created once before the
    // loop.
    const std::vector<float> samples = resample(resampleState, mono);
    if (parameters.loopback) {
        parameters.mixer->appendSystem(samples);
    } else {
        parameters.mixer->appendMicrophone(samples);
    }
}

}  // namespace

std::optional<ChosenEndpoint> chooseCaptureEndpoint(AudioDevices& devices,
                                                    const std::optional<std::string>& deviceName,
                                                    bool loopback) {
    // A name is used only for the microphone; loopback, a missing name or an empty name go
    // straight to the default endpoint.
    if (!loopback && deviceName && !deviceName->empty()) {
        const std::string wanted = lowercaseUtf8(*deviceName);
        auto endpoints = devices.activeCaptureEndpoints();
        if (endpoints) {
            // An exact identifier wins over a friendly name, wherever either stands in the list.
            for (const CaptureEndpoint& endpoint : endpoints.value()) {
                if (endpoint.id == *deviceName)
                    return ChosenEndpoint{endpoint.id, false};
            }
            for (const CaptureEndpoint& endpoint : endpoints.value()) {
                if (lowercaseUtf8(endpoint.friendlyName) == wanted) {
                    return ChosenEndpoint{endpoint.id, false};
                }
            }
        }
    }
    // Also reached when the list could not be read or nothing matched. Loopback takes the default
    // render endpoint.
    auto fallback = devices.defaultEndpoint(loopback ? DeviceFlow::Render : DeviceFlow::Capture);
    // Gives none both when the query fails and when it succeeds without a default.
    if (!fallback || !fallback.value())
        return std::nullopt;
    return ChosenEndpoint{*fallback.value(), true};
}

void runCaptureThread(AudioDevices& devices, Clock& clock, CaptureThreadParameters parameters) {
    const std::optional<ChosenEndpoint> endpoint =
        chooseCaptureEndpoint(devices, parameters.deviceName, parameters.loopback);
    // With no endpoint the thread ends without touching the health record.
    if (!endpoint)
        return;
    // The identity is recorded before opening, so it names the chosen endpoint even if openCapture
    // then fails.
    if (parameters.health)
        parameters.health->setOpenedDevice(endpoint->id, endpoint->usingDefault);

    auto opened = devices.openCapture(endpoint->id, parameters.loopback);
    if (!opened)
        return;
    std::unique_ptr<CaptureStream> stream = std::move(opened.value());
    const CaptureFormat format = stream->format();
    ResampleState resampleState(format.rate);

    while (!parameters.stop->load()) {
        auto waiting = stream->nextPacketSize();
        if (!waiting)
            return;
        // No packet yet: wait up to the poll interval, then check the stop flag again.
        if (waiting.value() == 0) {
            stream->waitForPacket(clock, kPollInterval);
            continue;
        }
        // Packets that are already waiting are drained in one burst.
        while (waiting && waiting.value() > 0) {
            auto packet = stream->readPacket();
            if (!packet)
                return;
            consumePacket(packet.value(), format, resampleState, parameters);
            // Each packet is released right after it is consumed, before the next size is asked
            // for.
            if (!stream->releasePacket())
                return;
            waiting = stream->nextPacketSize();
        }
        if (!waiting)
            return;
    }
}

std::thread spawnMicrophoneCapture(AudioDevices& devices, Clock& clock,
                                   std::optional<std::string> deviceName,
                                   std::shared_ptr<Mixer> mixer, SharedFlag stop, SharedFlag paused,
                                   std::shared_ptr<CaptureHealth> health) {
    CaptureThreadParameters parameters{std::move(deviceName), false,           std::move(health),
                                       std::move(mixer),      std::move(stop), std::move(paused)};
    // The parameters are moved into the lambda, and the mutable lambda moves them on into
    // runCaptureThread.
    return std::thread([&devices, &clock, parameters = std::move(parameters)]() mutable {
        runCaptureThread(devices, clock, std::move(parameters));
    });
}

std::thread spawnLoopbackCapture(AudioDevices& devices, Clock& clock, std::shared_ptr<Mixer> mixer,
                                 SharedFlag stop, SharedFlag paused) {
    // Loopback threads get no health record and no device name, so they always take the default
    // render endpoint.
    CaptureThreadParameters parameters{
        std::nullopt, true, nullptr, std::move(mixer), std::move(stop), std::move(paused)};
    return std::thread([&devices, &clock, parameters = std::move(parameters)]() mutable {
        runCaptureThread(devices, clock, std::move(parameters));
    });
}

}  // namespace kavelo
