#pragma once

#include <QObject>
#include <QPoint>
#include <optional>

#include "bridge/CommandTable.h"
#include "tray/TrayController.h"
#include "tray/TrayHost.h"

class QMenu;
class QSystemTrayIcon;

namespace kavelo {

class ThemeWatcher;

// The program's icon in the desktop's tray (QSystemTrayIcon): on an XEmbed tray (a
// _NET_SYSTEM_TRAY host such as trayer or a panel's notification area) and on a
// StatusNotifierItem host over D-Bus. Forwards left-button releases, menu choices and theme
// changes to the core's TrayController. Lives on the event-loop thread.
class TrayIcon final : public QObject, public TrayHost {
    Q_OBJECT
public:
    explicit TrayIcon(ThemeWatcher& theme, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Builds the menu and the icon and shows it. A desktop without a tray is not an error
    // (it is logged once, the program goes on without an icon); a menu or icon that cannot
    // be made is.
    Status create(TrayController& controller);

    // With KAVELO_TEST_HOOKS=1: "test:tray" answers the icon's state for end-to-end tests.
    void registerTestHook(CommandTable& table);

    int smallIconWidth() const override;
    std::optional<bool> lightTheme() const override;
    Status setImage(const TrayImage& image) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void leftClick(std::optional<QPoint> pointer);

    ThemeWatcher& m_theme;
    TrayController* m_controller = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    int m_imageSize = 16;
    TrayGlyph m_glyph = TrayGlyph::Black;
};

}  // namespace kavelo
