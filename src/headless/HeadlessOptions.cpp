/*
 * Turns the headless program's command-line arguments into a HeadlessOptions value. Parsing starts
 * from defaults, a data folder taken from the environment and one 1920x1080 screen. It walks the
 * arguments left to right, so a repeated option keeps its last value. --screens takes a JSON list
 * that parseScreens turns into monitors, checking every field. Any bad option or value stops
 * parsing with an error text, and kHeadlessHelp is the text shown for --help.
 */
#include "HeadlessOptions.h"

#include <cstdlib>

#include "common/Json.h"

namespace kavelo {

// Printed as is for --help. Besides the fallbacks it names, defaultDataDirectory also tries
// XDG_DATA_HOME before the home folder.
const char* const kHeadlessHelp =
    R"(kavelo-headless: the Kavelo core with a virtual desktop, driven over stdin/stdout.

Options:
  --data-dir DIR         per-user data folder (default: $KAVELO_DATA_DIR, else
                         ~/.local/share/nl.kavelo.windows)
  --screens JSON         virtual monitors: [{"x","y","width","height","scale"}, ...] in
                         physical pixels (default: one 1920x1080 screen at 0,0, scale 1)
  --start-link URL       the link the program was started with (get_initial_deep_link)
  --audio pulse|fake     audio devices: the PulseAudio server (default) or scripted fakes
  --audio-script FILE    the script of the fake audio devices (with --audio fake)
  --update-base-url URL  the update server
  --virtual-clock        the event loop's timing rules (the tray's 200 ms re-open guard, the
                         2000 ms deep-link window) use a virtual clock that only
                         harness_advance_ms moves; without it they run in real time. Audio,
                         meeting detection and updates always keep real time.
  --help                 this text

Standard input: one JSON object per line, {"id": 1, "cmd": "...", "args": {...}, "window": "main"}.
Standard output: one JSON object per line, a reply {"id": 1, "ok": RESULT} or
{"id": 1, "error": "TEXT"}, or an event {"event": NAME, "target": "*"|LABEL, "payload": ...}.
End of input ends the process with exit code 0.

Harness commands (what a desktop does to the program from outside):
  harness_windows                      every window: exists, visible, x, y, width, height,
                                       alwaysOnTop, focused, minimized (physical pixels)
  harness_second_instance {args, cwd}  a second start of the program with these arguments
  harness_move {label, x, y}           moves a window (physical pixels)
  harness_close {label}                the window's close button
  harness_minimize {label}             minimises a window
  harness_focus_lost {label}           the window loses focus (as to another program)
  harness_tray_click {x, y, width, height}
                                       a left click (button release) on the tray icon whose
                                       rectangle is given in logical pixels, on the monitor
                                       holding its top-left corner
  harness_tray {smallIconWidth?, lightTheme?: true|false|null}
                                       sets the inputs of the tray image (small-icon width;
                                       light panel, dark panel, null = unreadable), acts as a
                                       theme change, answers {"size": n, "glyph": "black"|"white"}
  harness_tray_menu {id}               chooses a tray menu item ("open", "quit")
  harness_advance_ms {ms}              moves the virtual clock (only with --virtual-clock)
)";

namespace {

Result<std::vector<Monitor>> parseScreens(const std::string& text) {
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an array, so
    // malformed text and an empty list share one error.
    const Json screens = Json::parse(text, nullptr, false);
    if (!screens.is_array() || screens.empty()) {
        return Error{"--screens: verwacht een niet-lege JSON-lijst van schermen"};
    }
    std::vector<Monitor> monitors;
    for (const Json& screen : screens) {
        if (!screen.is_object())
            return Error{"--screens: elk scherm is een object"};
        Monitor monitor;
        // x, y, width and height are required integers; a float such as 10.5 or a missing key
        // rejects the whole list, naming the key.
        for (auto [key, field] : {std::pair{"x", &monitor.x},
                                  {"y", &monitor.y},
                                  {"width", &monitor.width},
                                  {"height", &monitor.height}}) {
            const auto value = screen.find(key);
            if (value == screen.end() || !value->is_number_integer()) {
                return Error{std::string("--screens: ") + key + " moet een geheel getal zijn"};
            }
            *field = value->get<int>();
        }
        // scale is optional and must be above zero; without it the monitor keeps its default
        // scale.
        const auto scale = screen.find("scale");
        if (scale != screen.end()) {
            if (!scale->is_number() || scale->get<double>() <= 0) {
                return Error{"--screens: scale moet een positief getal zijn"};
            }
            monitor.scale = scale->get<double>();
        }
        // This is checked after reading, so a zero or negative size fails even when every field is
        // an integer.
        if (monitor.width <= 0 || monitor.height <= 0) {
            return Error{"--screens: width en height moeten positief zijn"};
        }
        monitors.push_back(monitor);
    }
    return monitors;
}

// The order is KAVELO_DATA_DIR as given, then XDG_DATA_HOME plus the application folder, then HOME
// plus .local/share. An empty variable counts as unset, and with no HOME the path is relative to
// the working folder.
std::filesystem::path defaultDataDirectory() {
    if (const char* dir = std::getenv("KAVELO_DATA_DIR"); dir && *dir)
        return dir;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
        return std::filesystem::path(dataHome) / "nl.kavelo.windows";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local/share/nl.kavelo.windows";
}

}  // namespace

Result<HeadlessOptions> parseHeadlessOptions(const std::vector<std::string>& arguments) {
    HeadlessOptions options;
    options.dataDirectory = defaultDataDirectory();
    options.screens = {Monitor{0, 0, 1920, 1080, 1.0}};
    // --help and --virtual-clock take no value and are handled first; --help only sets a flag, so
    // later arguments are still parsed and can still fail.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--virtual-clock") {
            options.virtualClock = true;
            continue;
        }
        // Every other option consumes the next argument as its value; a last argument without one,
        // such as a lone --data-dir, fails here, even if its name is unknown.
        if (i + 1 >= arguments.size())
            return Error{"onbekende of onvolledige optie: " + option};
        const std::string& value = arguments[++i];
        if (option == "--data-dir") {
            options.dataDirectory = value;
        } else if (option == "--screens") {
            auto screens = parseScreens(value);
            if (!screens)
                return screens.error();
            options.screens = screens.value();
        } else if (option == "--start-link") {
            options.startLink = value;
        } else if (option == "--audio") {
            // Only these two audio values are accepted; --audio-script is stored on its own, even
            // when fake is not chosen.
            if (value != "pulse" && value != "fake")
                return Error{"--audio: pulse of fake"};
            options.audio = value;
        } else if (option == "--audio-script") {
            options.audioScript = value;
        } else if (option == "--update-base-url") {
            options.updateBaseUrl = value;
        } else {
            // An unknown option is reported only after its would-be value has been taken.
            return Error{"onbekende optie: " + option};
        }
    }
    return options;
}

}  // namespace kavelo
