#include "TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "ThemeWatcher.h"
#include "tray/TrayMenu.h"

namespace kavelo {
namespace {

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The XEmbed icon is a small widget of Qt's own ("QSystemTrayIconSys") inside the tray
// host's window; Qt reports its left button on the press, we act on the release.
bool isXEmbedIcon(QObject* object) {
    return object->inherits("QSystemTrayIconSys");
}

double scaleAt(QPoint logical) {
    QScreen* screen = QGuiApplication::screenAt(logical);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

TrayIcon::TrayIcon(ThemeWatcher& theme, QObject* parent) : QObject(parent), m_theme(theme) {}

TrayIcon::~TrayIcon() {
    if (qApp)
        qApp->removeEventFilter(this);
    delete m_icon;
    delete m_menu;
}

Status TrayIcon::create(TrayController& controller) {
    m_controller = &controller;

    m_menu = new QMenu();
    if (!m_menu)
        return Error{"kon het traymenu niet maken"};
    for (const TrayMenuItem& item : kTrayMenu) {
        QAction* action = m_menu->addAction(text(item.text));
        if (!action)
            return Error{"kon het menu-item " + std::string(item.id) + " niet maken"};
        const std::string id(item.id);
        connect(action, &QAction::triggered, this, [this, id] { m_controller->onMenuItem(id); });
    }

    m_icon = new QSystemTrayIcon(this);
    m_icon->setObjectName(text(kTrayIconId));
    m_icon->setToolTip(text(kTrayTooltip));
    // The menu opens on a right click only; Qt never shows it for the left button.
    m_icon->setContextMenu(m_menu);
    if (auto imaged = controller.create(); !imaged)
        return imaged;
    if (m_icon->icon().isNull())
        return Error{"kon het traypictogram niet maken"};

    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A StatusNotifierItem host sends "Activate" for the left button, without the
                // icon's rectangle. The XEmbed icon's own press is filtered out below.
                if (reason == QSystemTrayIcon::Trigger)
                    leftClick(QCursor::pos());
            });
    qApp->installEventFilter(this);
    connect(&m_theme, &ThemeWatcher::changed, this, [this] { m_controller->refreshImage(); });

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr,
                     "Kavelo: geen systeemvak op dit bureaublad; het programma draait zonder "
                     "traypictogram\n");
    }
    m_icon->show();
    // An XEmbed host gives the icon its slot only once it has embedded it; the image is
    // chosen again for that slot's size.
    QTimer::singleShot(300, this, [this] { m_controller->refreshImage(); });
    return {};
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick) &&
        isXEmbedIcon(watched)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;  // the right button opens the menu
        if (type == QEvent::MouseButtonRelease)
            leftClick(std::nullopt);
        return true;  // no Trigger on the press, no double click
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::leftClick(std::optional<QPoint> pointer) {
    if (!m_controller)
        return;
    QRect icon = m_icon ? m_icon->geometry() : QRect();
    if (!icon.isValid()) {
        // No rectangle from the host: the pointer stands in for the icon, a square of the
        // icon's size centred on it.
        const QPoint at = pointer.value_or(QCursor::pos());
        const int side = std::max(1, static_cast<int>(std::lround(m_imageSize / scaleAt(at))));
        icon = QRect(at.x() - side / 2, at.y() - side / 2, side, side);
    }
    m_controller->onLeftClick({icon.x(), icon.y(), icon.width(), icon.height()});
}

void TrayIcon::registerTestHook(CommandTable& table) {
    if (qEnvironmentVariable("KAVELO_TEST_HOOKS") != QLatin1String("1"))
        return;
    table.add("test:tray", {}, [this](const CommandCall&) -> CommandResult {
        const QRect slot = m_icon ? m_icon->geometry() : QRect();
        Json geometry = nullptr;
        if (slot.isValid()) {
            geometry = {{"x", slot.x()},
                        {"y", slot.y()},
                        {"width", slot.width()},
                        {"height", slot.height()}};
        }
        return Json{{"available", QSystemTrayIcon::isSystemTrayAvailable()},
                    {"visible", m_icon && m_icon->isVisible()},
                    {"tooltip", m_icon ? m_icon->toolTip().toStdString() : ""},
                    {"geometry", geometry},
                    {"size", m_imageSize},
                    {"glyph", std::string(glyphName(m_glyph))},
                    {"menu", [this] {
                         Json items = Json::array();
                         if (m_menu) {
                             for (const QAction* action : m_menu->actions()) {
                                 items.push_back(action->text().toStdString());
                             }
                         }
                         return items;
                     }()}};
    });
}

int TrayIcon::smallIconWidth() const {
    // The host's own slot when it gives one (XEmbed), else the style's small-icon size;
    // both in physical pixels, as the image is.
    if (m_icon) {
        const QRect slot = m_icon->geometry();
        if (slot.isValid())
            return static_cast<int>(std::lround(slot.width() * scaleAt(slot.center())));
    }
    const int metric =
        QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize) : 0;
    QScreen* screen = QGuiApplication::primaryScreen();
    return static_cast<int>(std::lround(metric * (screen ? screen->devicePixelRatio() : 1.0)));
}

std::optional<bool> TrayIcon::lightTheme() const {
    return m_theme.lightTheme();
}

Status TrayIcon::setImage(const TrayImage& image) {
    if (!m_icon)
        return Error{"geen traypictogram"};
    const QImage pixels(image.rgba, image.size, image.size, image.size * 4,
                        QImage::Format_RGBA8888);
    const QPixmap pixmap = QPixmap::fromImage(pixels.copy());
    if (pixmap.isNull())
        return Error{"kon de tray-afbeelding niet maken"};
    m_icon->setIcon(QIcon(pixmap));
    m_imageSize = image.size;
    m_glyph = image.glyph;
    return {};
}

}  // namespace kavelo
