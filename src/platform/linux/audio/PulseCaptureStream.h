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
// 32-bit float. Used by one capture thread.
// The loop thread moves the sound out of the server's blocks as it arrives (the read callback
// copies it into Inbox::sound and drops the block at once), so the capture thread never takes
// the loop lock: it swaps the gathered bytes out under Inbox::mutex and hands them over as one
// packet. Inbox::mutex guards `sound` and `worthWaking`; the capture thread waits on `wake`
// until a wake-worthy amount has gathered. `ended` is set by the loop thread when the stream
// or the connection fails.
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
    // Sleeps until at least kWakeMilliseconds of sound have gathered, the stream ended, or
    // kLongestWait passed: servers hand sound over in pieces of a few milliseconds, and
    // waking for each (or every 10 ms) costs more CPU than the recording itself.
    void waitForPacket(Clock& clock, Clock::Duration pollInterval) override;

    static constexpr int kWakeMilliseconds = 40;
    static constexpr auto kLongestWait = std::chrono::milliseconds(100);

    // Filled by the loop thread's callbacks, emptied by the capture thread.
    struct Inbox {
        PulseLoop* loop = nullptr;
        std::size_t wakeBytes = 0;     // set before the stream connects, then only read
        std::size_t largestBytes = 0;  // likewise: beyond this the oldest sound is dropped
        std::size_t frameBytes = 0;    // likewise
        std::atomic<bool> ended{false};
        std::mutex mutex;
        std::condition_variable wake;     // with mutex
        std::vector<std::uint8_t> sound;  // guarded by mutex
        bool worthWaking = false;         // guarded by mutex
    };

private:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, pa_stream* stream,
                       CaptureFormat format, std::unique_ptr<Inbox> inbox)
        : m_connection(std::move(connection)),
          m_stream(stream),
          m_format(format),
          m_inbox(std::move(inbox)) {
        m_connection->loop()->beginGrouping();
    }

    std::shared_ptr<PulseConnection> m_connection;
    pa_stream* m_stream;
    const CaptureFormat m_format;
    std::unique_ptr<Inbox> m_inbox;
    bool m_peeked = false;
    CapturePacket m_packet;
    std::vector<std::uint8_t> m_buffer;  // the packet's bytes, swapped with Inbox::sound
};

}  // namespace kavelo
