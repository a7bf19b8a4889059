// kavelo-headless: the core's command table and engine with a virtual desktop, driven by
// JSON lines on standard input. Logs go to standard error; standard output carries only
// replies and events.
#include <iostream>
#include <string>
#include <thread>

#include "AvcodecAacEncoder.h"
#include "FakeAudioScript.h"
#include "HarnessCommands.h"
#include "HeadlessOptions.h"
#include "LineWriter.h"
#include "LinuxMeetingSources.h"
#include "LinuxUpdates.h"
#include "PulseAudioDevices.h"
#include "SyncToDisk.h"
#include "UpdateStartupHook.h"
#include "VirtualClock.h"
#include "VirtualShell.h"
#include "VirtualTrayHost.h"
#include "app/Application.h"
#include "audio/AudioCommands.h"
#include "common/SystemClock.h"
#include "floating/FloatingCommands.h"
#include "meeting_detect/MeetingDetectCommands.h"
#include "tray/TrayController.h"

namespace {

using namespace kavelo;

void handleLine(Application& application, VirtualShell& shell, LineWriter& out,
                const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos)
        return;
    const Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        out.write(
            {{"id", nullptr}, {"error", "ongeldige invoer: verwacht één JSON-object per regel"}});
        return;
    }
    const Json id = request.contains("id") ? request["id"] : Json(nullptr);
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        out.write({{"id", id}, {"error", "ongeldige invoer: cmd ontbreekt of is geen tekst"}});
        return;
    }
    CommandCall call;
    call.name = cmd->get<std::string>();
    call.args = request.contains("args") ? request["args"] : Json::object();
    const auto window = request.find("window");
    if (window != request.end() && window->is_string())
        call.window = window->get<std::string>();

    application.commands().dispatch(call, [&shell, &out, id](CommandResult result) {
        // A command that ends the program does not answer.
        if (shell.exitRequested())
            return;
        if (result) {
            out.write({{"id", id}, {"ok", result.value()}});
        } else {
            out.write({{"id", id}, {"error", result.error().text}});
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a downloaded but unapplied update is applied and started here.
    if (runUpdateStartupHook().exitNow)
        return 0;

    auto options = parseHeadlessOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "kavelo-headless: " << options.error().text << "\n";
        return 2;
    }
    if (options.value().help) {
        std::cout << kHeadlessHelp;
        return 0;
    }

    SystemClock clock;
    // With --virtual-clock the event loop's own timing rules (the tray's re-open guard, the
    // deep-link window) run on a clock moved by harness_advance_ms; engine threads keep real time.
    VirtualClock virtualClock;
    Clock& loopClock = options.value().virtualClock ? static_cast<Clock&>(virtualClock) : clock;
    const Clock::MonotonicTime processStart = loopClock.now();
    LineWriter out;
    VirtualShell shell(options.value().screens, options.value().dataDirectory);
    Application application(shell, out, loopClock, options.value().startLink);
    registerHarnessCommands(application, shell);
    registerFloatingCommands(application.commands(), shell, application.events());
    VirtualTrayHost trayHost;
    TrayController tray(shell, loopClock, trayHost,
                        {[&application] { application.showMainWindow(); },
                         [&application] { application.exitApplication(); }},
                        processStart);
    registerTrayHarnessCommands(application, shell, tray, trayHost,
                                options.value().virtualClock ? &virtualClock : nullptr);

    // Audio: the PulseAudio server (PULSE_SERVER is honoured) or scripted fake devices.
    std::unique_ptr<AudioDevices> audioDevices = std::make_unique<PulseAudioDevices>();
    std::unique_ptr<FakeAudioScript> audioScript;
    if (options.value().audio == "fake") {
        auto script = options.value().audioScript
                          ? FakeAudioScript::fromFile(*options.value().audioScript)
                          : Result(FakeAudioScript::standard());
        if (!script) {
            std::cerr << "kavelo-headless: --audio-script: " << script.error().text << "\n";
            return 2;
        }
        auto fake = std::make_unique<FakeAudioDevices>(clock);
        audioScript = std::move(script.value());
        audioScript->start(*fake, clock);
        audioDevices = std::move(fake);
    }
    AudioState audio({[&shell] { return shell.dataDirectory(); }, application.events(), clock,
                      *audioDevices, AvcodecAacEncoder::factory(), syncToDisk});
    registerAudioCommands(application.commands(), audio);
    LinuxUpdates updates(
        application.events(), options.value().updateBaseUrl.value_or(""),
        [&shell, &application] { shell.post([&application] { application.exitApplication(); }); });
    updates.registerCommands(application.commands());
    // Meeting detection reads this machine's /proc, X display ($DISPLAY) and sound server.
    MeetingDetectHandle meetingDetect(application.events(), clock, LinuxMeetingSources::create);
    registerMeetingDetectCommands(application.commands(), meetingDetect);
    // The tray comes first in start-up; an icon that cannot be made is fatal.
    if (auto created = tray.create(); !created) {
        std::cerr << "fout bij het starten van Kavelo: " << created.error().text << "\n";
        return 1;
    }
    if (auto setup = application.setup(); !setup) {
        std::cerr << "fout bij het starten van Kavelo: " << setup.error().text << "\n";
        return 1;
    }
    // The one-off update check of the setup routine; the harness runs it only against an
    // update server named on the command line, so other tests never reach out.
    if (options.value().updateBaseUrl)
        updates.startStartupCheck();

    // Commands run on the event loop in arrival order, as in the desktop program.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            shell.post(
                [&application, &shell, &out, line] { handleLine(application, shell, out, line); });
        }
        shell.post([&shell] { shell.exit(0); });
    });
    reader.detach();

    const int code = shell.run();
    meetingDetect.shutdown();
    std::cout.flush();
    // The reader may still be blocked on stdin; leave without joining it.
    std::_Exit(code);
}
