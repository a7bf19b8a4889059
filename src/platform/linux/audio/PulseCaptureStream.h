#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "PulseConnection.h"
#include "audio/AudioDevices.h"

namespace kavelo {

// One record stream on a PulseAudio source, in the source's own rate and channel layout as
// 32-bit float. Used by one capture thread. The loop thread's callbacks set the atomic flags
// of StreamFlags (data arrived, stream ended), so a poll that finds nothing costs no lock;
// reading takes the connection's loop lock briefly. StreamFlags::mutex guards `worthWaking`,
// which the read callback sets once a wake-worthy amount of sound is readable and which the
// capture thread waits for on `wake`. The packet's bytes are a copy owned by this object
// until the next packet.
class PulseCaptureStream final : public CaptureStream {
public:
    // Connects a record stream to `sourceName` and waits until it runs.
    static Result<std::unique_ptr<CaptureStream>> open(std::shared_ptr<PulseConnection> connection,
                                                       const std::string& sourceName);
    ~PulseCaptureStream() override;

    CaptureFormat format() const override { return m_format; }
    Result<std::uint32_t> nextPacketSize() override;
    Result<CapturePacket> readPacket() override;
    Status releasePacket() override;
    // Sleeps until at least kWakeMilliseconds of sound are readable, the stream ended, or
    // kLongestWait passed: servers hand sound over in pieces of a few milliseconds, and
    // waking for each (or every 10 ms) costs more CPU than the recording itself.
    void waitForPacket(Clock& clock, Clock::Duration pollInterval) override;

    static constexpr int kWakeMilliseconds = 20;
    static constexpr auto kLongestWait = std::chrono::milliseconds(50);

    // Written by the loop thread's callbacks, read by the capture thread.
    struct StreamFlags {
        pa_threaded_mainloop* mainloop = nullptr;
        std::atomic<bool> readable{false};
        std::atomic<bool> ended{false};
        std::size_t wakeBytes = 0;  // set before the stream connects, then only read
        std::mutex mutex;
        std::condition_variable wake;
        bool worthWaking = false;  // guarded by mutex
    };

private:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, pa_stream* stream,
                       CaptureFormat format, std::unique_ptr<StreamFlags> flags)
        : m_connection(std::move(connection)),
          m_stream(stream),
          m_format(format),
          m_flags(std::move(flags)) {}
    Status checkStream() const;

    std::shared_ptr<PulseConnection> m_connection;
    pa_stream* m_stream;
    const CaptureFormat m_format;
    std::unique_ptr<StreamFlags> m_flags;
    bool m_peeked = false;
    CapturePacket m_packet;
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace kavelo
