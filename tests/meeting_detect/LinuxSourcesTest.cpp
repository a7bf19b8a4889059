// The Linux readers against real servers: a private Xvfb (with and without openbox), a
// private PulseAudio, and this machine's /proc.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LinuxMeetingSources.h"
#include "ProcProcessTable.h"
#include "PulseCaptureSessions.h"
#include "TestProcess.h"
#include "X11Windows.h"

namespace kavelo {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in place, which is why it receives the string's writable
// buffer.
fs::path makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "kavelo-detect-XXXXXX").string();
    return mkdtemp(pattern.data());
}

// The title holds multi-byte UTF-8, so tests check that such titles arrive unchanged.
const std::string kMeetTitle = "Meet \xE2\x80\x93 abc-defg-hij";

// ---- /proc ----

TEST(ProcProcessTable, ListsRunningProgramsByExecutableName) {
    const fs::path dir = makeTempDir();
    // A copy of sleep under a new name shows that the name comes from the running executable, not
    // from the program itself.
    fs::copy_file("/bin/sleep", dir / "ZOOM.EXE");
    TestProcess zoom({(dir / "ZOOM.EXE").string(), "30"});

    // Reads a fresh table on each call and returns "<missing>" when the id is not listed.
    const auto named = [](ProcessId id) {
        auto table = ProcProcessTable().list();
        EXPECT_TRUE(table.ok());
        for (const ProcessEntry& entry : table.value()) {
            if (entry.id == id)
                return entry.executableName;
        }
        return std::string("<missing>");
    };
    // Until the child has called exec it still runs this test's program.
    EXPECT_TRUE(
        eventually([&] { return named(static_cast<ProcessId>(zoom.pid())) == "ZOOM.EXE"; }));
    // The test process reports its own binary's name.
    EXPECT_EQ(named(static_cast<ProcessId>(getpid())), "kavelo_meeting_detect_linux_tests");
    EXPECT_NE(named(1), "<missing>");  // init, whatever it is
    zoom.stop();
    fs::remove_all(dir);
}

// Builds a fake proc root. Entry 10's exe link target ends in " (deleted)" and is listed as
// "teams". Entry 20 has only comm, whose trailing newline is dropped. Entries 30, self, 0 and
// 99999999999 are not listed.
TEST(ProcProcessTable, FallsBackToCommAndSkipsWhatIsNotAProcess) {
    const fs::path root = makeTempDir();
    fs::create_directories(root / "10");
    fs::create_symlink("/usr/share/teams/teams (deleted)", root / "10" / "exe");
    fs::create_directories(root / "20");
    std::ofstream(root / "20" / "comm") << "kworker/0:1\n";
    fs::create_directories(root / "30");  // ended while listed: nothing to read
    fs::create_directories(root / "self");
    fs::create_directories(root / "0");
    fs::create_directories(root / "99999999999");

    auto table = ProcProcessTable(root).list();
    ASSERT_TRUE(table.ok());
    std::vector<std::pair<ProcessId, std::string>> found;
    for (const ProcessEntry& entry : table.value())
        found.emplace_back(entry.id, entry.executableName);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::pair<ProcessId, std::string>>{{10, "teams"}, {20, "kworker/0:1"}}));

    // A root that does not exist makes list fail rather than return an empty table.
    EXPECT_FALSE(ProcProcessTable(root / "missing").list().ok());
    fs::remove_all(root);
}

// ---- X11 ----

// A client of the test's own display that puts windows on it.
class XClient {
public:
    // Connects to the display named by DISPLAY and uses the first screen's root window.
    XClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XClient() { xcb_disconnect(m_connection); }

    // An empty title or a pid of 0 leaves that property unset. With map false the window exists
    // but is never shown.
    xcb_window_t create(const std::string& netTitle, const std::string& latin1Title, uint32_t pid,
                        bool map = true) {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!netTitle.empty())
            set(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, netTitle);
        if (!latin1Title.empty())
            set(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1Title);
        if (pid != 0) {
            set(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                std::string(reinterpret_cast<const char*>(&pid), 4));
        }
        if (map)
            xcb_map_window(m_connection, window);
        // Waits for a reply so the server has handled the requests before the test reads them
        // through another connection.
        xcb_aux_sync();
        return window;
    }
    void focus(xcb_window_t window) {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(m_connection, window);
        xcb_aux_sync();
    }
    // openbox publishes its properties before it manages every new window: a window mapped
    // in that gap stays unmanaged. Ready means a probe window made it into the client list.
    bool waitForWindowManager() {
        X11Windows windows;
        // Tries up to 20 probes for 500 ms each. Once a probe is managed it is destroyed, and the
        // wait continues until the list is empty again so the probe never shows up in later
        // counts.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const xcb_window_t probe = create("kavelo probe", "", 1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            bool managed = false;
            while (!managed && std::chrono::steady_clock::now() < deadline) {
                managed = rootHas("_NET_CLIENT_LIST") && !windows.visibleWindows().empty();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            destroy(probe);
            if (managed) {
                return eventually([&] { return windows.visibleWindows().empty(); });
            }
        }
        return false;
    }
    // Asks for one element of any type. The reply type is XCB_NONE when the property is absent.
    bool rootHas(const char* property) {
        auto* reply =
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, m_root, atom(property),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                                   nullptr);
        const bool has = reply && reply->type != XCB_NONE;
        std::free(reply);
        return has;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return result;
    }
    // The length is counted in format-sized units: the 4-byte pid with format 32 is one element.
    void set(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint8_t format,
             const std::string& bytes) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, type, format,
                            static_cast<uint32_t>(bytes.size() / (format / 8)), bytes.data());
    }
    // The connection's requests are handled in order, so waiting on this reply means all earlier
    // requests have been processed.
    void xcb_aux_sync() {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
};

// Sorted by pid, then title, so comparisons do not depend on the order windows are listed.
std::vector<std::pair<uint32_t, std::string>> describe(const std::vector<WindowEntry>& windows) {
    std::vector<std::pair<uint32_t, std::string>> result;
    for (const WindowEntry& window : windows)
        result.emplace_back(window.processId, window.title);
    std::sort(result.begin(), result.end());
    return result;
}

// Both an unset DISPLAY and a display with no server give an empty list and no active window.
TEST(X11Windows, NoDisplayMeansNoWindows) {
    unsetenv("DISPLAY");
    X11Windows windows;
    EXPECT_TRUE(windows.visibleWindows().empty());
    EXPECT_FALSE(windows.activeWindow().has_value());
    setenv("DISPLAY", ":65000", 1);  // nobody there
    EXPECT_TRUE(windows.visibleWindows().empty());
    unsetenv("DISPLAY");
}

// Three windows are expected. The unmapped and untitled windows are dropped. For the Meet window
// _NET_WM_NAME wins over WM_NAME, and the WM_NAME-only title comes back as UTF-8.
TEST(X11Windows, WithoutWindowManagerReadsTheRootsMappedChildren) {
    if (!haveProgram("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    XClient client;
    const xcb_window_t meet = client.create(kMeetTitle, "Meet - fallback", 1234);
    client.create("", "Caf\xE9 Zoom", 0);                     // WM_NAME only, ISO 8859-1
    client.create("Hidden - Zoom", "", 1235, /*map=*/false);  // never shown
    client.create("", "", 1236);                              // no title
    client.create(std::string(3000, 'x'), "", 1237);          // read up to 511 characters
    client.focus(meet);

    X11Windows windows;
    const auto listed = describe(windows.visibleWindows());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (std::pair<uint32_t, std::string>{0, "Caf\xC3\xA9 Zoom"}));
    EXPECT_EQ(listed[1], (std::pair<uint32_t, std::string>{1234, kMeetTitle}));
    EXPECT_EQ(listed[2].first, 1237u);
    EXPECT_GE(listed[2].second.size(), 511u);
    // The long title is cut to 511 characters, which take 511 to 511 * 4 bytes in UTF-8.
    EXPECT_LE(listed[2].second.size(), 511u * 4);

    // Without a window manager, the active window follows the input focus that client.focus set.
    const auto active = windows.activeWindow();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->processId, 1234u);
    EXPECT_EQ(active->title, kMeetTitle);
}

TEST(X11Windows, WithOpenboxReadsTheClientListAndTheActiveWindow) {
    if (!haveProgram("Xvfb") || !haveProgram("openbox"))
        GTEST_SKIP() << "Xvfb or openbox missing";
    PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    XClient client;
    // openbox has to manage a probe window before the test windows are created, or they could stay
    // unmanaged.
    TestProcess openbox({"openbox", "--sm-disable"});
    ASSERT_TRUE(client.waitForWindowManager());

    const xcb_window_t first = client.create("Team sync - Zoom", "", 2001);
    const xcb_window_t second = client.create(kMeetTitle, "", 2002);
    X11Windows windows;
    // openbox manages windows asynchronously, so the list is polled until both appear.
    ASSERT_TRUE(eventually([&] { return windows.visibleWindows().size() == 2; }))
        << testing::PrintToString(describe(windows.visibleWindows()))
        << " openbox running: " << openbox.running();
    EXPECT_EQ(describe(windows.visibleWindows()),
              (std::vector<std::pair<uint32_t, std::string>>{{2001, "Team sync - Zoom"},
                                                             {2002, kMeetTitle}}));
    // openbox gives new windows the focus and says so in _NET_ACTIVE_WINDOW.
    ASSERT_TRUE(eventually([&] {
        auto active = windows.activeWindow();
        return active && active->processId == 2002;
    }));

    client.destroy(second);
    EXPECT_TRUE(eventually([&] { return windows.visibleWindows().size() == 1; }));
    client.destroy(first);
    EXPECT_TRUE(eventually([&] { return windows.visibleWindows().empty(); }));
}

// ---- PulseAudio ----

class PrivatePulse {
public:
    // The script opens a native socket in the temp directory with anonymous access. It adds two
    // null sinks and a source named mic remapped over mic_feed's monitor, and makes speakers and
    // mic the defaults. The environment points clients at this server, and it is ready once the
    // socket file exists.
    PrivatePulse() : m_dir(makeTempDir()) {
        const fs::path script = m_dir / "server.pa";
        std::ofstream(script)
            << "load-module module-native-protocol-unix auth-anonymous=1 socket="
            << (m_dir / "native").string() << "\n"
            << "load-module module-null-sink sink_name=speakers\n"
            << "load-module module-null-sink sink_name=mic_feed\n"
            << "load-module module-remap-source source_name=mic master=mic_feed.monitor\n"
            << "set-default-sink speakers\nset-default-source mic\n";
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        m_server.emplace(std::vector<std::string>{"pulseaudio", "-n", "-F", script.string(),
                                                  "--daemonize=no", "--exit-idle-time=-1",
                                                  "--use-pid-file=no", "--disable-shm=yes"});
        m_address = "unix:" + (m_dir / "native").string();
        setenv("PULSE_SERVER", m_address.c_str(), 1);
        m_ready = eventually([&] { return fs::exists(m_dir / "native"); });
    }
    // The server process is released before its directory is removed.
    ~PrivatePulse() {
        m_server.reset();
        unsetenv("PULSE_SERVER");
        fs::remove_all(m_dir);
    }
    bool ready() const { return m_ready; }

private:
    fs::path m_dir;
    std::optional<TestProcess> m_server;
    std::string m_address;
    bool m_ready = false;
};

bool contains(const std::vector<ProcessId>& ids, pid_t pid) {
    return std::find(ids.begin(), ids.end(), static_cast<ProcessId>(pid)) != ids.end();
}

// An unreachable server gives an error, not an empty list.
TEST(PulseCaptureSessions, NoServerIsAnError) {
    setenv("PULSE_SERVER", "unix:/nonexistent/kavelo-no-server", 1);
    PulseCaptureSessions sessions;
    EXPECT_FALSE(sessions.activeCaptureProcessIds().ok());
    unsetenv("PULSE_SERVER");
}

// A recorder on mic is a capture session, but a recorder on speakers.monitor is not. After the
// recorder stops, its pid disappears.
TEST(PulseCaptureSessions, ListsMicrophoneRecordersButNotPlaybackRecorders) {
    if (!haveProgram("pulseaudio") || !haveProgram("pacat"))
        GTEST_SKIP() << "PulseAudio missing";
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    PulseCaptureSessions sessions;
    auto idle = sessions.activeCaptureProcessIds();
    ASSERT_TRUE(idle.ok()) << idle.error().text;
    EXPECT_TRUE(idle.value().empty());

    TestProcess microphone({"pacat", "--record", "-d", "mic", "--latency-msec=200"});
    TestProcess loopback({"pacat", "--record", "-d", "speakers.monitor", "--latency-msec=200"});
    ASSERT_TRUE(eventually([&] {
        auto ids = sessions.activeCaptureProcessIds();
        return ids.ok() && contains(ids.value(), microphone.pid());
    }));
    EXPECT_FALSE(contains(sessions.activeCaptureProcessIds().value(), loopback.pid()));

    microphone.stop();
    EXPECT_TRUE(eventually([&] {
        auto ids = sessions.activeCaptureProcessIds();
        return ids.ok() && !contains(ids.value(), microphone.pid());
    }));
}

// One sessions object outlives the first server. Polling until it succeeds against the second
// server shows that it reconnects.
TEST(PulseCaptureSessions, ReconnectsAfterTheServerRestarts) {
    if (!haveProgram("pulseaudio"))
        GTEST_SKIP() << "PulseAudio missing";
    PulseCaptureSessions sessions;
    {
        PrivatePulse pulse;
        ASSERT_TRUE(pulse.ready());
        EXPECT_TRUE(sessions.activeCaptureProcessIds().ok());
    }
    PrivatePulse again;
    ASSERT_TRUE(again.ready());
    EXPECT_TRUE(eventually([&] { return sessions.activeCaptureProcessIds().ok(); }));
}

// Running on a separate thread leaves the test's main thread name untouched. The expected name is
// 15 characters, the most a Linux thread name holds in its 16 bytes.
TEST(LinuxMeetingSources, NamesItsThreadAndKnowsItsOwnProcess) {
    ProcessId own = 0;
    char name[16] = {};
    std::thread([&] {
        LinuxMeetingSources sources;
        own = sources.ownProcessId();
        pthread_getname_np(pthread_self(), name, sizeof name);
    }).join();
    EXPECT_EQ(own, static_cast<ProcessId>(getpid()));
    EXPECT_STREQ(name, "kavelo-meeting-");
}

}  // namespace
}  // namespace kavelo
