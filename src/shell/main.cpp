// Kavelo, the desktop program: the core's application in a Qt shell with web views.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AppWindow.h"
#include "AssetSchemeHandler.h"
#include "AvcodecAacEncoder.h"
#include "LinuxMeetingSources.h"
#include "LinuxUpdates.h"
#include "PulseAudioDevices.h"
#include "QtShell.h"
#include "ShellCommands.h"
#include "SingleInstance.h"
#include "SyncToDisk.h"
#include "TerminationSignals.h"
#include "ThemeWatcher.h"
#include "TrayIcon.h"
#include "UpdateStartupHook.h"
#include "app/Application.h"
#include "app/DeepLinks.h"
#include "app/WindowTable.h"
#include "audio/AudioCommands.h"
#include "common/SystemClock.h"
#include "floating/FloatingCommands.h"
#include "meeting_detect/MeetingDetectCommands.h"
#include "tray/TrayController.h"

namespace {

using namespace kavelo;

// Carries the message for any start-up failure; main prints it to stderr and returns 1.
struct StartError {
    std::string text;
};

// setenv with overwrite 0 keeps a value the user already exported.
void prepareEnvironment() {
    // Chromium refuses to run its sandbox as root; there is no user to drop to.
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    // Without DISPLAY or WAYLAND_DISPLAY the start still goes on when QT_QPA_PLATFORM names a
    // platform explicitly.
    if (!display && !(platform && *platform)) {
        throw StartError{"geen beeldscherm gevonden (DISPLAY en WAYLAND_DISPLAY zijn leeg)"};
    }
}

// KAVELO_DATA_DIR wins over the platform's app-data location; the folder is created if missing and
// returned absolute, so paths joined to it later do not depend on the working directory.
QString dataDirectory() {
    const QByteArray overridden = qgetenv("KAVELO_DATA_DIR");
    const QString path = overridden.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                             : QString::fromLocal8Bit(overridden);
    if (path.isEmpty() || !QDir().mkpath(path)) {
        throw StartError{"geen app_data_dir: " + path.toStdString()};
    }
    return QDir(path).absolutePath();
}

QString readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StartError{"bron ontbreekt: " + path.toStdString()};
    return QString::fromUtf8(file.readAll());
}

Json bridgeConfig() {
    Json config = Json::object();
    // Only non-empty variables become keys, so an unset or empty variable leaves the key out
    // instead of storing an empty string.
    for (auto [key, variable] : {std::pair{"backendUrl", "KAVELO_BACKEND_URL"},
                                 {"backendAnonKey", "KAVELO_BACKEND_ANON_KEY"},
                                 {"updateBaseUrl", "KAVELO_UPDATE_BASE_URL"}}) {
        if (const char* value = std::getenv(variable); value && *value)
            config[key] = value;
    }
    return config;
}

// The label goes through Json::dump, so it lands in the script as a quoted, escaped string
// literal; the config lands as an object literal. Every occurrence of each placeholder is
// replaced.
QString bridgeScript(const QString& scriptTemplate, std::string_view label, const Json& config) {
    QString script = scriptTemplate;
    script.replace("__KAVELO_LABEL__", QString::fromStdString(Json(std::string(label)).dump()));
    script.replace("__KAVELO_CONFIG__", QString::fromStdString(config.dump()));
    return script;
}

// Only the first link schemeLinks finds among the arguments is used; none gives nullopt.
std::optional<std::string> startLink(const QStringList& arguments) {
    std::vector<std::string> plain;
    for (const QString& argument : arguments)
        plain.push_back(argument.toStdString());
    const std::vector<std::string> links = schemeLinks(plain);
    if (links.empty())
        return std::nullopt;
    return links.front();
}

int run(int argc, char** argv) {
    const Clock::MonotonicTime processStart = SystemClock().now();
    // A waiting update is applied before anything else; it may restart into the new version.
    if (runUpdateStartupHook().exitNow)
        return 0;
    prepareEnvironment();
    registerAssetScheme();

    // Web views share OpenGL contexts with the widgets; Qt needs this before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Must come after setAttribute above and before any widget or web profile below.
    QApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(
        QString::fromUtf8(kApplicationId.data(), kApplicationId.size()));
    // Closing every window keeps the process running, so it can be ended only through
    // exitApplication.
    QApplication::setQuitOnLastWindowClosed(false);

    // Runs after setApplicationName, since the app-data location is derived from the application
    // name.
    const QString dataDir = dataDirectory();
    // mid(1) drops the program's own path.
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    SingleInstance singleInstance(dataDir);
    // When handOver reports true, this process exits with 0 before any profile or window is made.
    if (singleInstance.handOver(arguments, QDir::currentPath()))
        return 0;

    // Held in a unique_ptr so it can be destroyed explicitly after its pages at the end of run.
    auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("kavelo"));
    profile->setPersistentStoragePath(dataDir + "/webview");
    profile->setCachePath(dataDir + "/webview-cache");
    // The handler is parented to the profile, so Qt deletes it with the profile.
    profile->installUrlSchemeHandler(kAssetScheme, new AssetSchemeHandler(profile.get()));
    // Lets pages start media playback without a user click.
    profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    profile->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);

    SystemClock clock;
    QtShell shell(dataDir.toStdString());
    Application application(shell, shell, clock, startLink(arguments));
    registerShellCommands(application, shell);
    PulseAudioDevices audioDevices;  // outlives the AudioState
    AudioState audio({[&shell] { return shell.dataDirectory(); }, application.events(),
                      application.clock(), audioDevices, AvcodecAacEncoder::factory(), syncToDisk});
    registerAudioCommands(application.commands(), audio);
    MeetingDetectHandle meetingDetect(application.events(), application.clock(),
                                      LinuxMeetingSources::create);
    registerMeetingDetectCommands(application.commands(), meetingDetect);
    registerFloatingCommands(application.commands(), shell, application.events());
    // Declared after the application so it goes first: it stops transfers and joins its threads.
    LinuxUpdates updates(
        application.events(), qEnvironmentVariable("KAVELO_UPDATE_BASE_URL").toStdString(),
        [&shell, &application] { shell.post([&application] { application.exitApplication(); }); });
    updates.registerCommands(application.commands());

    // The QWebChannel client comes first so bridge.js can use it in the same injected script.
    const QString scriptTemplate =
        readResource(":/qtwebchannel/qwebchannel.js") + "\n" + readResource(":/shell/bridge.js");
    const Json config = bridgeConfig();
    std::vector<std::unique_ptr<AppWindow>> windows;
    // One AppWindow per kWindowTable entry, each with its own label baked into its script; the
    // vector owns them and the shell only gets raw pointers.
    for (const WindowSpec& spec : kWindowTable) {
        windows.push_back(std::make_unique<AppWindow>(
            spec, application, profile.get(), bridgeScript(scriptTemplate, spec.label, config)));
        shell.addWindow(windows.back().get());
    }

    QString listenError;
    // Listening starts only after every window is registered, so a second instance's arguments
    // reach a complete application; failing to listen ends the start.
    const bool listening = singleInstance.listen(
        [&application](const QStringList& secondArguments, const QString& cwd) {
            std::vector<std::string> plain;
            for (const QString& argument : secondArguments)
                plain.push_back(argument.toStdString());
            application.onSecondInstance(plain, cwd.toStdString());
        },
        &listenError);
    if (!listening)
        throw StartError{"enkele instantie: " + listenError.toStdString()};

    TerminationSignals signals;
    for (const auto& window : windows)
        window->load();
    // The tray comes first in start-up: the icon, its menu, the popover toggle and the
    // popover's focus watch. A desktop without a tray host is fine; a menu or icon that
    // cannot be made is not.
    ThemeWatcher theme;
    TrayIcon trayIcon(theme);
    // The controller's two actions show the main window and exit the application.
    TrayController tray(shell, clock, trayIcon,
                        {[&application] { application.showMainWindow(); },
                         [&application] { application.exitApplication(); }},
                        processStart);
    if (auto created = trayIcon.create(tray); !created)
        throw StartError{created.error().text};
    trayIcon.registerTestHook(application.commands());
    // Setup runs only after the tray and its test hook exist.
    if (auto setup = application.setup(); !setup)
        throw StartError{setup.error().text};
    updates.startStartupCheck();

    const int code = QApplication::exec();
    // Meeting detection is shut down right after the loop returns, before any page, window or
    // profile is torn down.
    meetingDetect.shutdown();
    // Pages go before the profile they belong to, or Chromium complains and may lose storage.
    for (const auto& window : windows)
        window->releasePage();
    // Windows go before the profile, after their pages were released above.
    windows.clear();
    profile.reset();
    return code;
}

}  // namespace

// Any other std::exception escaping run also ends with the start-up message and exit code 1.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const StartError& error) {
        std::fprintf(stderr, "fout bij het starten van Kavelo: %s\n", error.text.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fout bij het starten van Kavelo: %s\n", error.what());
    }
    return 1;
}
