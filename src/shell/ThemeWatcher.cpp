/*
 * Tracks whether the desktop prefers a light or dark theme. The portal's SettingChanged signal and
 * a file watcher on the GTK settings both lead to a fresh value. changed is emitted only when the
 * stored value differs, and the first read in the constructor never signals.
 */
#include "ThemeWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace kavelo {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal wraps its answer in one or two variants, depending on its version.
QVariant unwrap(QVariant value) {
    // Loops because the depth of nesting varies.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// 1 = prefers dark, 2 = prefers light, 0 = no preference (ask the next source).
std::optional<bool> fromColorScheme(const QVariant& value) {
    bool ok = false;
    // A value that is not an unsigned number counts as no answer.
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return false;
    if (scheme == 2)
        return true;
    return std::nullopt;
}

QStringList gtkSettingsFiles() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // gtk-4.0 comes first, so its answer beats gtk-3.0's.
    return {config + "/gtk-4.0/settings.ini", config + "/gtk-3.0/settings.ini"};
}

}  // namespace

ThemeWatcher::ThemeWatcher(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Old-style SLOT connection, because the bus matches the signal's D-Bus arguments against
        // the slot's signature.
        bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"),
                    this, SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    }
    watchGtkFiles();
    // A replaced file drops out of the watch, so the watches are renewed before the preference is
    // read again.
    connect(&m_files, &QFileSystemWatcher::fileChanged, this, [this] {
        watchGtkFiles();
        refresh();
    });
    connect(&m_files, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchGtkFiles();
        refresh();
    });
    m_light = read();
}

void ThemeWatcher::refresh() {
    const std::optional<bool> light = read();
    if (light == m_light)
        return;
    m_light = light;
    Q_EMIT changed();
}

void ThemeWatcher::onPortalSettingChanged(const QString& group, const QString& key,
                                          const QDBusVariant& value) {
    if (group != kAppearance || key != kColorScheme)
        return;
    const std::optional<bool> light = fromColorScheme(value.variant());
    // The pushed value is used without asking the portal again. "No preference" falls back to GTK,
    // and GTK can still yield none.
    const std::optional<bool> next = light ? light : readGtk();
    if (next == m_light)
        return;
    m_light = next;
    Q_EMIT changed();
}

std::optional<bool> ThemeWatcher::read() {
    if (const auto portal = readPortal())
        return portal;
    return readGtk();
}

std::optional<bool> ThemeWatcher::readPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings,
                                                       QStringLiteral("Read"));
    call << kAppearance << kColorScheme;
    // Short: without a portal the bus answers at once; a hung portal must not stall start-up.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return fromColorScheme(reply.arguments().constFirst());
}

std::optional<bool> ThemeWatcher::readGtk() const {
    const QString environment = qEnvironmentVariable("GTK_THEME");
    // $GTK_THEME overrides the files: for example "Adwaita:dark" gives dark, and "Adwaita" gives
    // light.
    if (!environment.isEmpty())
        return !environment.contains(QLatin1String("dark"), Qt::CaseInsensitive);
    for (const QString& path : gtkSettingsFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        std::optional<bool> light;
        QTextStream lines(&file);
        while (!lines.atEnd()) {
            const QString line = lines.readLine().trimmed();
            const qsizetype equals = line.indexOf('=');
            if (equals < 0)
                continue;
            const QString key = line.left(equals).trimmed();
            const QString value = line.mid(equals + 1).trimmed();
            if (key == QLatin1String("gtk-application-prefer-dark-theme")) {
                // An enabled prefer-dark switch decides at once. A value of 0 does not force
                // light; the theme name then decides.
                if (value == QLatin1String("1") ||
                    value.compare("true", Qt::CaseInsensitive) == 0) {
                    return false;
                }
            } else if (key == QLatin1String("gtk-theme-name") && !value.isEmpty()) {
                // A later theme name in the same file overrides an earlier one, and a file is used
                // only if it yields an answer.
                light = !value.contains(QLatin1String("dark"), Qt::CaseInsensitive);
            }
        }
        if (light)
            return light;
    }
    return std::nullopt;
}

void ThemeWatcher::watchGtkFiles() {
    // Editors replace the file, which drops it from the watch: watch the folders as well,
    // and the configuration folder itself for a GTK folder that appears later.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The configuration folder is watched so that a GTK folder created later is noticed. The
    // contains checks keep a path from being added twice.
    if (QDir(config).exists() && !m_files.directories().contains(config))
        m_files.addPath(config);
    for (const QString& path : gtkSettingsFiles()) {
        if (QFile::exists(path) && !m_files.files().contains(path))
            m_files.addPath(path);
        const QString folder = QFileInfo(path).absolutePath();
        if (QDir(folder).exists() && !m_files.directories().contains(folder))
            m_files.addPath(folder);
    }
}

}  // namespace kavelo
