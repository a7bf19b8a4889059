/*
 * Implements the shell over Qt. Windows registered with addWindow are found by their spec label,
 * and screens are reported as monitors. Tasks and events are queued onto the application's event
 * loop. emit checks the target and serializes the payload on the calling thread, then posts
 * deliver, which hands the event to the bridge of each matching window on the loop thread.
 */
#include "QtShell.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

#include "AppWindow.h"
#include "BridgeObject.h"
#include "DesktopEntries.h"
#include "ScreenGeometry.h"

namespace kavelo {

QtShell::QtShell(std::filesystem::path dataDirectory) : m_dataDirectory(std::move(dataDirectory)) {}

void QtShell::addWindow(AppWindow* window) {
    m_windows.push_back(window);
}

// Linear scan in registration order: the first window whose label matches wins, and nullptr means
// no such window.
Window* QtShell::window(std::string_view label) {
    for (AppWindow* window : m_windows) {
        if (window->spec().label == label)
            return window;
    }
    return nullptr;
}

std::vector<Monitor> QtShell::monitors() const {
    std::vector<Monitor> monitors;
    for (const QScreen* screen : QGuiApplication::screens())
        monitors.push_back(monitorOf(screen));
    return monitors;
}

Status QtShell::registerUrlScheme() {
    return registerSchemeHandler(QCoreApplication::applicationFilePath());
}

void QtShell::exit(int code) {
    // Without an application object there is no loop to quit, so the process ends at once through
    // _Exit, skipping destructors and atexit handlers.
    if (!QCoreApplication::instance())
        std::_Exit(code);
    // Queued, so the quit runs only after tasks already posted to the loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

void QtShell::post(std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

Status QtShell::emit(std::string_view name, const Json& payload, std::string_view target) {
    if (target != kAllWindows && !window(target)) {
        return Error{"venster bestaat niet: " + std::string(target)};
    }
    const QString eventName = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    // The replace handler swaps invalid UTF-8 in strings for a replacement character instead of
    // throwing.
    const QString json =
        QString::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Always through the queue, also on the event-loop thread: an event emitted there must
    // not overtake events that workers posted before it (the final chunk after the others).
    std::string targetLabel(target);
    post([this, eventName, json, targetLabel] { deliver(eventName, json, targetLabel); });
    return {};
}

// Runs on the loop thread and matches the target again, so kAllWindows reaches every registered
// window.
void QtShell::deliver(const QString& name, const QString& payload, const std::string& target) {
    for (AppWindow* window : m_windows) {
        if (target == kAllWindows || window->spec().label == target) {
            window->bridge()->deliver(name, payload);
        }
    }
}

}  // namespace kavelo
