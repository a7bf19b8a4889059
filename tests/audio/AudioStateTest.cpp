// The audio commands over the whole engine: scripted devices, the fake encoder and real
// threads on the system clock. Every row of the session and monitor state tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "AudioTestSupport.h"
#include "FakeAacEncoder.h"
#include "FakeAudioDevices.h"
#include "audio/AudioCommands.h"
#include "audio/AudioState.h"
#include "audio/Base64.h"
#include "common/SystemClock.h"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Slot = AudioState::Slot;

// The friendly name is the id plus " (naam)", so a device can also be chosen by that name, as "usb
// (naam)" below.
FakeEndpoint endpoint(const std::string& id, DeviceFlow flow, FakeSignal signal) {
    FakeEndpoint result;
    result.id = id;
    result.friendlyName = id + " (naam)";
    result.flow = flow;
    result.signal = signal;
    result.format = {48000, 2, 32, 8, true};
    return result;
}

class AudioStateTest : public ::testing::Test {
protected:
    // Each fixture gets a fresh temp folder named from two random numbers and emptied first. Two
    // capture endpoints (mic as default, usb) and one render endpoint (speakers as default) are
    // registered before the state is built. The data-directory callback always returns that
    // folder, and the fake encoder factory shares `encoder`, so tests read its counters.
    AudioStateTest() {
        m_data =
            fs::temp_directory_path() / ("kavelo-state-" + std::to_string(std::random_device{}()) +
                                         "-" + std::to_string(std::random_device{}()));
        fs::remove_all(m_data);
        fs::create_directories(m_data);
        devices.addEndpoint(endpoint("mic", DeviceFlow::Capture, FakeSignal::Sine));
        devices.addEndpoint(endpoint("usb", DeviceFlow::Capture, FakeSignal::Sine));
        devices.addEndpoint(endpoint("speakers", DeviceFlow::Render, FakeSignal::Sine));
        devices.setDefault(DeviceFlow::Capture, "mic");
        devices.setDefault(DeviceFlow::Render, "speakers");
        state = std::make_unique<AudioState>(
            AudioServices{[this]() -> Result<fs::path> { return m_data; }, events, clock, devices,
                          FakeAacEncoder::factory(m_payloadSize, encoder)});
        registerAudioCommands(table, *state);
    }
    // The state goes first so its threads stop writing before the folder is removed; removal
    // errors are ignored.
    ~AudioStateTest() override {
        state.reset();
        std::error_code ignored;
        fs::remove_all(m_data, ignored);
    }

    // Relies on dispatch calling the callback before it returns; the answer is read right after.
    Result<Json> call(const std::string& name, Json args = Json::object()) {
        std::optional<Result<Json>> answer;
        table.dispatch({name, std::move(args), "main"},
                       [&](Result<Json> result) { answer = std::move(result); });
        return std::move(*answer);
    }
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const Json& payload : events.named("audio://state"))
            out.push_back(payload["state"]);
        return out;
    }
    std::vector<Json> chunks() const { return events.named("audio://chunk"); }
    // safeId is the recording id as stored on disk, e.g. "win-1/a" is stored as "win-1_a".
    fs::path chunkFolder(const std::string& safeId) const {
        return m_data / "recordings" / safeId / "chunks";
    }
    // Waits up to 5 s for a condition that worker threads make true.
    static bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 500; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        // The last check after the loop catches a condition that became true during the final
        // sleep.
        return condition();
    }
    // Waits until the fake encoder has produced `frames` more frames.
    void waitForFrames(std::uint64_t frames) {
        // The target counts from the current total, so frames made before the call do not count. A
        // failed ASSERT returns from this helper only.
        const std::uint64_t target = encoder->framesOut.load() + frames;
        for (int i = 0; i < 500 && encoder->framesOut.load() < target; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(encoder->framesOut.load(), target);
    }

    // 8000-byte payloads: 13 frames (about 280 ms of audio) fill one 98304-byte chunk.
    static constexpr std::size_t m_payloadSize = 8000;
    fs::path m_data;
    SystemClock clock;
    FakeAudioDevices devices{clock};
    testing::RecordedEvents events;
    std::shared_ptr<FakeEncoderRecord> encoder = std::make_shared<FakeEncoderRecord>();
    // Declared after devices, events and encoder, which it refers to, so it is destroyed before
    // them; the destructor also resets it explicitly.
    std::unique_ptr<AudioState> state;
    CommandTable table;
};

// With 8007 bytes per frame, 12 frames make 96084 bytes, below 98304, and 13 make 104091, so a
// chunk is cut every 13 frames. 30 frames give 13 + 13 + at least 4, hence at least three chunks,
// the last being the final one.
TEST_F(AudioStateTest, RecordsNumberedChunksAndAFinalOne) {
    ASSERT_TRUE(call("audio_start", {{"recordingId", "win-1/a"}}));
    EXPECT_EQ(state->slot(), Slot::Recording);
    waitForFrames(30);
    auto stopped = call("audio_stop");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(state->slot(), Slot::Idle);
    // The encoder is drained exactly once, at stop.
    EXPECT_EQ(encoder->drains.load(), 1);

    const auto announced = chunks();
    ASSERT_GE(announced.size(), 3u);
    for (std::size_t i = 0; i < announced.size(); ++i) {
        const Json& chunk = announced[i];
        EXPECT_EQ(chunk["sequence"], i + 1);
        EXPECT_EQ(chunk["isFinal"], i + 1 == announced.size());
        EXPECT_EQ(chunk["recordingId"], "win-1/a");
        const fs::path file =
            chunkFolder("win-1_a") / ChunkStore::fileName(static_cast<std::uint32_t>(i + 1));
        std::ifstream stream(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream),
                                              std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes.size(), chunk["bytes"].get<std::size_t>());
        EXPECT_EQ(base64Encode(bytes), chunk["data"]);
        ASSERT_GE(bytes.size(), 2u);
        // Each chunk must begin where a frame begins.
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xF1);
        if (i + 1 < announced.size()) {
            EXPECT_GE(bytes.size(), 98304u);
        }
        // The fake encoder's 8000-byte payload comes out as 8007 bytes per frame, so a chunk of
        // whole frames has a size divisible by 8007.
        EXPECT_EQ(bytes.size() % 8007, 0u) << "whole frames only";
    }
    EXPECT_EQ(stopped.value(), Json({{"last_sequence", announced.size()}}));
    EXPECT_EQ(states(), (std::vector<std::string>{"recording", "stopped"}));
    EXPECT_FALSE(events.named("audio://level").empty());
    // Stopping closes every device stream.
    EXPECT_EQ(devices.openStreams(), 0);
}

// The refused start leaves no r2 folder, keeps one mic stream and sends no second state event.
TEST_F(AudioStateTest, StartWhileRecordingIsRefusedAndChangesNothing) {
    ASSERT_TRUE(call("audio_start", {{"recordingId", "r1"}}));
    auto again = call("audio_start", {{"recordingId", "r2"}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "opname draait al");
    EXPECT_FALSE(fs::exists(m_data / "recordings" / "r2"));
    EXPECT_TRUE(eventually([&] { return devices.openCount("mic") == 1; }));
    EXPECT_EQ(states(), (std::vector<std::string>{"recording"}));
    waitForFrames(3);
    ASSERT_TRUE(call("audio_stop"));
    for (const Json& chunk : chunks())
        EXPECT_EQ(chunk["recordingId"], "r1");
}

// Stop with nothing recording answers last_sequence 0, while pause and resume fail. Switching
// system audio with nothing running succeeds and sends no event.
TEST_F(AudioStateTest, CommandsWithoutARecording) {
    EXPECT_EQ(call("audio_stop").value(), Json({{"last_sequence", 0}}));
    for (const char* command : {"audio_pause", "audio_resume"}) {
        auto answer = call(command);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, "geen actieve opname");
    }
    EXPECT_EQ(call("audio_set_system_audio", {{"enabled", false}}).value(), Json(nullptr));
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(state->slot(), Slot::Idle);

    // Stop does not touch a running monitor, and monitoring sends no state events.
    ASSERT_TRUE(call("audio_monitor_start"));
    EXPECT_EQ(call("audio_stop").value(), Json({{"last_sequence", 0}}));
    EXPECT_FALSE(call("audio_pause"));
    EXPECT_EQ(state->slot(), Slot::Monitoring);
    EXPECT_TRUE(states().empty());
}

// With system audio off and the speakers silent, two frames make one chunk that is both first and
// final.
TEST_F(AudioStateTest, ShortRecordingGivesOneFinalChunk) {
    devices.setSignal("speakers", FakeSignal::NoPackets);
    ASSERT_TRUE(call("audio_start", {{"recordingId", "kort"}, {"systemAudio", false}}));
    waitForFrames(2);
    auto stopped = call("audio_stop");
    const auto announced = chunks();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["sequence"], 1);
    EXPECT_EQ(announced[0]["isFinal"], true);
    EXPECT_EQ(stopped.value(), Json({{"last_sequence", 1}}));
}

// With no packets on any device, nothing is encoded, so pause cuts nothing and stop writes no
// chunk, yet every state change is still reported.
TEST_F(AudioStateTest, NothingEncodedGivesNoChunkAtAll) {
    devices.setSignal("mic", FakeSignal::NoPackets);
    devices.setSignal("speakers", FakeSignal::NoPackets);
    ASSERT_TRUE(call("audio_start", {{"recordingId", "leeg"}}));
    ASSERT_TRUE(call("audio_pause"));  // an empty buffer cuts nothing
    ASSERT_TRUE(call("audio_resume"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(call("audio_stop").value(), Json({{"last_sequence", 0}}));
    EXPECT_TRUE(chunks().empty());
    EXPECT_EQ(states(), (std::vector<std::string>{"recording", "paused", "recording", "stopped"}));
}

// Pause cuts the partial buffer into a non-final chunk. A second pause cuts nothing more but still
// reports "paused", and a repeated resume likewise reports "recording" again, as the final state
// list shows. The chunk after resuming is sequence 2 and final.
TEST_F(AudioStateTest, PauseCutsOnceAndStopsEncoding) {
    ASSERT_TRUE(call("audio_start", {{"recordingId", "p"}}));
    waitForFrames(3);
    ASSERT_TRUE(call("audio_pause"));
    ASSERT_EQ(chunks().size(), 1u);
    EXPECT_LT(chunks()[0]["bytes"].get<int>(), 98304);
    EXPECT_EQ(chunks()[0]["isFinal"], false);
    ASSERT_TRUE(call("audio_pause"));
    EXPECT_EQ(chunks().size(), 1u);

    std::this_thread::sleep_for(60ms);  // let a pass that began before the pause finish
    const std::uint64_t samples = encoder->samplesIn.load();
    const std::size_t levels = events.named("audio://level").size();
    std::this_thread::sleep_for(300ms);
    // Samples and levels are compared over 300 ms while paused.
    EXPECT_EQ(encoder->samplesIn.load(), samples) << "nothing is encoded while paused";
    EXPECT_EQ(events.named("audio://level").size(), levels) << "no levels while paused";

    ASSERT_TRUE(call("audio_resume"));
    ASSERT_TRUE(call("audio_resume"));
    waitForFrames(3);
    auto stopped = call("audio_stop");
    const auto announced = chunks();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1]["sequence"], 2);
    EXPECT_EQ(announced[1]["isFinal"], true);
    EXPECT_EQ(stopped.value(), Json({{"last_sequence", 2}}));
    EXPECT_EQ(states(), (std::vector<std::string>{"recording", "paused", "paused", "recording",
                                                  "recording", "stopped"}));
}

// Turning system audio off and on reopens only the speakers: mic opened once, speakers twice.
// Levels show 0 for system while it is off.
TEST_F(AudioStateTest, SystemAudioSwitchKeepsTheMicrophoneRunning) {
    ASSERT_TRUE(call("audio_start", {{"recordingId", "s"}}));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(call("audio_set_system_audio", {{"enabled", false}}));
    // Clearing here also makes the final state check cover only the switches.
    events.clear();
    std::this_thread::sleep_for(300ms);
    const auto levels = events.named("audio://level");
    ASSERT_FALSE(levels.empty());
    for (const Json& level : levels)
        EXPECT_EQ(level["system"], 0.0) << level.dump();
    // Disabling twice in a row is accepted.
    ASSERT_TRUE(call("audio_set_system_audio", {{"enabled", false}}));
    ASSERT_TRUE(call("audio_set_system_audio", {{"enabled", true}}));
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(events.named("audio://level").back()["system"].get<double>(), 0.0);
    EXPECT_EQ(devices.openCount("mic"), 1);
    EXPECT_EQ(devices.openCount("speakers"), 2);
    EXPECT_TRUE(events.named("audio://state").empty()) << "the switch sends no state";
    ASSERT_TRUE(call("audio_stop"));
}

// Events are cleared each round, so the first chunk of each round must again be sequence 1.
TEST_F(AudioStateTest, SameRecordingIdNumbersFromOneAgain) {
    for (int round = 0; round < 2; ++round) {
        events.clear();
        ASSERT_TRUE(call("audio_start", {{"recordingId", "zelfde"}}));
        waitForFrames(2);
        ASSERT_TRUE(call("audio_stop"));
        ASSERT_FALSE(chunks().empty());
        EXPECT_EQ(chunks()[0]["sequence"], 1) << round;
    }
}

// An empty deviceId and a null systemAudio both mean the defaults, giving two streams, mic and
// speakers.
TEST_F(AudioStateTest, EmptyDeviceAndNullSystemAudioMeanTheDefaults) {
    ASSERT_TRUE(
        call("audio_start", {{"recordingId", "d"}, {"deviceId", ""}, {"systemAudio", nullptr}}));
    EXPECT_TRUE(eventually([&] { return devices.openStreams() == 2; }));
    ASSERT_TRUE(call("audio_stop"));
    EXPECT_EQ(devices.openCount("mic"), 1);
    EXPECT_EQ(devices.openCount("speakers"), 1);

    // The device is found by its friendly name; with system audio off, only the usb stream opens,
    // so speakers stay at one open.
    ASSERT_TRUE(call("audio_start",
                     {{"recordingId", "d"}, {"deviceId", "usb (naam)"}, {"systemAudio", false}}));
    EXPECT_TRUE(eventually([&] { return devices.openStreams() == 1; }));
    ASSERT_TRUE(call("audio_stop"));
    EXPECT_EQ(devices.openCount("usb"), 1);
    EXPECT_EQ(devices.openCount("speakers"), 1);
}

// Missing or wrongly typed arguments fail before the state changes from Idle.
TEST_F(AudioStateTest, BadArgumentsNeverReachTheEngine) {
    EXPECT_FALSE(call("audio_start", Json::object()));
    EXPECT_FALSE(call("audio_start", {{"recordingId", 5}}));
    EXPECT_FALSE(call("audio_start", {{"recordingId", "x"}, {"systemAudio", "true"}}));
    EXPECT_FALSE(call("audio_set_system_audio", Json::object()));
    EXPECT_EQ(state->slot(), Slot::Idle);
    // The sequence must be a whole number that fits 32 bits: negative, fractional, 4294967296 (one
    // past the largest 32-bit value) and 1e300 all fail. rfind(prefix, 0) == 0 is a prefix check.
    for (const Json& sequence : {Json(-1), Json(1.5), Json(4294967296.0), Json(1e300)}) {
        auto answer = call("audio_chunk_uploaded", {{"recordingId", "x"}, {"sequence", sequence}});
        ASSERT_FALSE(answer) << sequence.dump();
        EXPECT_EQ(answer.error().text.rfind("ongeldig volgnummer", 0), 0u);
    }
    // Ids that are empty or only dots fail when the chunk folder is made, and the other commands
    // refuse them too.
    for (const char* id : {"", ".", "..", "..."}) {
        auto started = call("audio_start", {{"recordingId", id}});
        ASSERT_FALSE(started) << id;
        EXPECT_EQ(started.error().text.rfind("kon chunk-map niet maken: ", 0), 0u);
        EXPECT_FALSE(call("audio_resume_pending", {{"recordingId", id}}));
        EXPECT_FALSE(call("audio_chunk_uploaded", {{"recordingId", id}, {"sequence", 1}}));
    }
    // No id collapsed into a "chunks" folder directly under recordings.
    EXPECT_FALSE(fs::exists(m_data / "recordings" / "chunks"));
    EXPECT_EQ(state->slot(), Slot::Idle);
}

// A plain file where the recording's folder must go makes the start fail. The monitor stopped for
// it is not brought back, so the state ends Idle with no streams.
TEST_F(AudioStateTest, FailedStartWhileMonitoringEndsIdle) {
    ASSERT_TRUE(call("audio_monitor_start"));
    fs::create_directories(m_data / "recordings");
    std::ofstream(m_data / "recordings" / "blocked") << "a file, not a folder";
    auto started = call("audio_start", {{"recordingId", "blocked"}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text.rfind("kon chunk-map niet maken: ", 0), 0u);
    EXPECT_EQ(state->slot(), Slot::Idle);
    EXPECT_EQ(devices.openStreams(), 0);
}

// A recording folder last written eight days ago is removed by the next start, while the new
// recording's folder stays.
TEST_F(AudioStateTest, StartSweepsOldRecordings) {
    const fs::path old = m_data / "recordings" / "oud";
    fs::create_directories(old);
    fs::last_write_time(old, std::chrono::file_clock::now() - std::chrono::hours(24 * 8));
    ASSERT_TRUE(call("audio_start", {{"recordingId", "nieuw"}}));
    ASSERT_TRUE(call("audio_stop"));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(chunkFolder("nieuw")));
}

// An uploaded chunk's file is deleted even while recording. A repeated upload of sequence 2 still
// answers null, so two of the count files are gone.
TEST_F(AudioStateTest, UploadedChunkFileIsDeleted) {
    ASSERT_TRUE(call("audio_start", {{"recordingId", "u"}}));
    waitForFrames(30);
    ASSERT_TRUE(
        call("audio_chunk_uploaded", {{"recordingId", "u"}, {"sequence", 1}}));  // while recording
    ASSERT_TRUE(call("audio_stop"));
    const std::size_t count = chunks().size();
    ASSERT_GE(count, 3u);
    EXPECT_FALSE(fs::exists(chunkFolder("u") / "00001.aac"));
    ASSERT_TRUE(call("audio_chunk_uploaded", {{"recordingId", "u"}, {"sequence", 2}}));
    EXPECT_FALSE(fs::exists(chunkFolder("u") / "00002.aac"));
    EXPECT_TRUE(fs::exists(chunkFolder("u") / "00003.aac"));
    EXPECT_EQ(call("audio_chunk_uploaded", {{"recordingId", "u"}, {"sequence", 2}}).value(),
              Json(nullptr));
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(chunkFolder("u")), {})),
              count - 2);

    // An id never recorded is accepted and its folder is created, but nothing is announced.
    ASSERT_TRUE(call("audio_chunk_uploaded", {{"recordingId", "nooit/gezien"}, {"sequence", 1}}));
    EXPECT_TRUE(fs::is_directory(chunkFolder("nooit_gezien")));
    EXPECT_EQ(chunks().size(), count) << "nothing is announced";
}

// Only names made of a number and a lowercase ".aac" count, so "+4.aac" reads as 4. The ".part"
// file, "4.AAC" and "99999999999.aac", which is beyond 32 bits, are skipped. Files are announced
// in numeric order, never as final, and kept on disk.
TEST_F(AudioStateTest, ResumePendingAnnouncesStoredFilesInOrder) {
    const fs::path folder = chunkFolder("herstel");
    fs::create_directories(folder);
    for (const char* name : {"00002.aac", "00010.aac", "00001.aac", "00003.aac.part", "+4.aac",
                             "4.AAC", "99999999999.aac"}) {
        std::ofstream(folder / name) << "inhoud van " << name;
    }
    auto answer = call("audio_resume_pending", {{"recordingId", "herstel"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(), 4);
    const auto announced = chunks();
    ASSERT_EQ(announced.size(), 4u);
    const std::pair<int, std::string> expected[] = {
        {1, "00001.aac"}, {2, "00002.aac"}, {4, "+4.aac"}, {10, "00010.aac"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(announced[i]["sequence"], expected[i].first);
        EXPECT_EQ(announced[i]["isFinal"], false);
        EXPECT_EQ(announced[i]["recordingId"], "herstel");
        const std::string content = "inhoud van " + expected[i].second;
        EXPECT_EQ(announced[i]["bytes"], content.size());
        EXPECT_EQ(announced[i]["data"],
                  base64Encode(std::vector<std::uint8_t>(content.begin(), content.end())));
    }
    EXPECT_TRUE(fs::exists(folder / "00001.aac")) << "nothing is deleted";

    events.clear();
    // An unknown id answers 0 and gets an empty chunk folder.
    EXPECT_EQ(call("audio_resume_pending", {{"recordingId", "nieuw"}}).value(), 0);
    EXPECT_TRUE(chunks().empty());
    EXPECT_TRUE(fs::is_directory(chunkFolder("nieuw")));
}

// After a failed encode no more frames appear, but recording goes on, and stop writes the frames
// already made as one final chunk of frames × 8007 bytes.
TEST_F(AudioStateTest, EncoderFailureKeepsWhatWasEncoded) {
    ASSERT_TRUE(call("audio_start", {{"recordingId", "fout"}}));
    waitForFrames(4);
    encoder->failNextEncode = true;
    std::this_thread::sleep_for(100ms);
    const std::uint64_t frames = encoder->framesOut.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(encoder->framesOut.load(), frames);
    EXPECT_EQ(state->slot(), Slot::Recording);
    auto stopped = call("audio_stop");
    ASSERT_EQ(chunks().size(), 1u);
    EXPECT_EQ(chunks()[0]["bytes"], frames * 8007);
    EXPECT_EQ(stopped.value(), Json({{"last_sequence", 1}}));
}

// Same device and system-audio flag keep the running monitor; another device replaces it. Empty
// and absent deviceId both mean the default mic.
TEST_F(AudioStateTest, MonitorStateTable) {
    const Json running = {{"monitoring", true}, {"recording", false}};
    EXPECT_EQ(call("audio_monitor_start", {{"deviceId", "usb"}}).value(), running);
    EXPECT_EQ(state->slot(), Slot::Monitoring);
    ASSERT_TRUE(events.waitForCount("audio://level", 1));
    ASSERT_TRUE(eventually([&] { return devices.openStreams() == 2; }));
    EXPECT_EQ(call("audio_monitor_start", {{"deviceId", "usb"}, {"systemAudio", true}}).value(),
              running);
    EXPECT_EQ(devices.openCount("usb"), 1) << "same arguments keep the monitor";
    EXPECT_EQ(call("audio_set_system_audio", {{"enabled", true}}).value(), Json(nullptr));
    EXPECT_EQ(devices.openCount("speakers"), 1);

    EXPECT_EQ(call("audio_monitor_start", {{"deviceId", ""}}).value(), running);
    EXPECT_TRUE(eventually([&] {
        return devices.openCount("mic") == 1 && devices.openStreams() == 2;
    })) << "another device replaces the monitor";
    EXPECT_EQ(call("audio_monitor_start").value(), running);
    EXPECT_EQ(devices.openCount("mic"), 1) << "empty and absent are the same device";

    // Turning system audio off restarts the monitor with only the mic, so the mic is opened a
    // second time and one stream remains.
    ASSERT_TRUE(call("audio_set_system_audio", {{"enabled", false}}));
    EXPECT_TRUE(
        eventually([&] { return devices.openCount("mic") == 2 && devices.openStreams() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.named("audio://level").back()["system"], 0.0);

    EXPECT_EQ(devices.openStreams(), 1);
    const std::size_t logged = devices.openLog().size();
    // Starting a recording from monitoring writes three log entries: the monitor's mic is closed
    // first, then two streams open.
    ASSERT_TRUE(call("audio_start", {{"recordingId", "na-monitor"}}));
    EXPECT_TRUE(eventually([&] { return devices.openStreams() == 2; }));
    const std::vector<std::string> log = devices.openLog();
    ASSERT_EQ(log.size(), logged + 3);
    EXPECT_EQ(log[logged], "-mic") << "the monitor's stream is closed before recording starts";
    // While recording, monitor_start does not start a monitor but reports the flags; monitor_stop
    // leaves the recording running.
    EXPECT_EQ(call("audio_monitor_start").value(),
              Json({{"monitoring", false}, {"recording", true}}));
    EXPECT_EQ(call("audio_monitor_stop").value(), Json(nullptr));
    EXPECT_EQ(state->slot(), Slot::Recording);
    ASSERT_TRUE(call("audio_stop"));

    EXPECT_EQ(call("audio_monitor_stop").value(), Json(nullptr));
    EXPECT_EQ(state->slot(), Slot::Idle);
    ASSERT_TRUE(call("audio_monitor_start", {{"systemAudio", false}}));
    ASSERT_TRUE(call("audio_monitor_stop"));
    EXPECT_EQ(state->slot(), Slot::Idle);
    EXPECT_EQ(devices.openStreams(), 0);
    EXPECT_EQ(devices.openCount("speakers"), 3);
    // Only the recording changed the session state; monitoring sent none.
    EXPECT_EQ(states(), (std::vector<std::string>{"recording", "stopped"}));
}

// Destroying the state closes every stream and removes the device listener before reset returns.
TEST_F(AudioStateTest, DestroyingTheStateStopsEveryThread) {
    ASSERT_TRUE(call("audio_start", {{"recordingId", "einde"}}));
    EXPECT_TRUE(
        eventually([&] { return devices.openStreams() == 2 && devices.listenerCount() == 1; }));
    state.reset();
    EXPECT_EQ(devices.openStreams(), 0);
    EXPECT_EQ(devices.listenerCount(), 0);
}

}  // namespace
}  // namespace kavelo
