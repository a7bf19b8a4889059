#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <optional>

class QDBusVariant;

namespace kavelo {

// Whether the desktop's panel is light or dark, and when that changes. Asks the settings
// portal first (org.freedesktop.appearance color-scheme: 1 dark, 2 light); when it has no
// answer or no preference, the GTK theme ($GTK_THEME, else gtk-3.0/gtk-4.0 settings.ini:
// a theme name containing "dark", or the prefer-dark switch). Unreadable: none.
// Lives on the event-loop thread.
class ThemeWatcher final : public QObject {
    Q_OBJECT
public:
    explicit ThemeWatcher(QObject* parent = nullptr);

    // True for light, false for dark, none when the preference cannot be read.
    std::optional<bool> lightTheme() const { return m_light; }
    // Reads the preference again and signals when it differs.
    void refresh();

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onPortalSettingChanged(const QString& group, const QString& key,
                                const QDBusVariant& value);

private:
    std::optional<bool> read();
    std::optional<bool> readPortal();
    std::optional<bool> readGtk() const;
    void watchGtkFiles();

    std::optional<bool> m_light;
    QFileSystemWatcher m_files;
};

}  // namespace kavelo
