/*
 * Builds and drives one top-level window that shows a web page for a WindowSpec. The constructor
 * picks window flags by whether the spec is decorated. It then wires a WebPage, a BridgeObject
 * published as "kavelo" over a QWebChannel, and an injected bridge script together before a view
 * shows the page. load() must run after construction to fetch index.html from the asset scheme.
 * The Window interface methods map onto QWidget calls and convert between physical pixels and Qt's
 * logical coordinates; close requests go to the Application first, and losing activation runs the
 * installed focus-lost handler.
 */
#include "AppWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cmath>

#include "AssetSchemeHandler.h"
#include "BridgeObject.h"
#include "ScreenGeometry.h"
#include "WebPage.h"
#include "app/Application.h"

namespace kavelo {

AppWindow::AppWindow(const WindowSpec& spec, Application& application, QWebEngineProfile* profile,
                     const QString& bridgeScript)
    : QWidget(nullptr), m_spec(spec), m_application(application) {
    setWindowTitle(QString::fromUtf8(spec.title.data(), static_cast<int>(spec.title.size())));
    const QString label = QString::fromUtf8(spec.label.data(), static_cast<int>(spec.label.size()));
    setObjectName(label);

    // Decorated windows can be resized above a minimum and are centred on the primary screen's
    // free area; for example, a free area centred at (960,520) and an 800x600 window, whose rect
    // centre is (399,299), gives a top-left of (561,221).
    if (spec.decorated) {
        setWindowFlags(Qt::Window);
        resize(spec.width, spec.height);
        setMinimumSize(spec.minimumWidth, spec.minimumHeight);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
    } else {
        // Floating windows: no frame, above everything, not in the taskbar, see-through.
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        // Such a window neither takes focus nor activates when shown, so showing it leaves the
        // user's current window active.
        if (!spec.takesFocus)
            flags |= Qt::WindowDoesNotAcceptFocus;
        setWindowFlags(flags);
        setAttribute(Qt::WA_TranslucentBackground);
        if (!spec.takesFocus)
            setAttribute(Qt::WA_ShowWithoutActivating);
        // Floating windows keep a fixed size, which setLogicalSize preserves by calling
        // setFixedSize again.
        setFixedSize(spec.width, spec.height);
    }

    m_page = new WebPage(profile, this);
    // Together with WA_TranslucentBackground, this lets transparent parts of the page show what
    // lies under the window.
    if (!spec.decorated)
        m_page->setBackgroundColor(Qt::transparent);
    // The trust check asks the page at the moment of each call, so the answer follows whatever the
    // page currently shows.
    m_bridge = new BridgeObject(
        application, label, [page = m_page] { return page->isOwnPage(); }, this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("kavelo"), m_bridge);
    m_page->setWebChannel(m_channel);

    QWebEngineScript script;
    script.setName(QStringLiteral("kavelo-bridge"));
    script.setSourceCode(bridgeScript);
    // DocumentCreation runs the bridge script before any page script, and the main world makes it
    // visible to page code; subframes never get it.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

AppWindow::~AppWindow() {
    // The handler reaches other windows through the shell; none may run from here on.
    m_focusLost = nullptr;
    // releasePage may already have run; it nulls both pointers, so a second call only deletes null
    // pointers.
    releasePage();
}

void AppWindow::load() {
    m_page->load(QUrl(QStringLiteral("%1://%2/index.html").arg(kAssetScheme, kAssetHost)));
}

void AppWindow::releasePage() {
    // The view goes first so that no view is left showing a deleted page.
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
}

Status AppWindow::show() {
    QWidget::show();
    return {};
}

Status AppWindow::hide() {
    QWidget::hide();
    return {};
}

Status AppWindow::setFocus() {
    // Windows that never take focus ignore the request but still report success.
    if (!m_spec.takesFocus)
        return {};
    raise();
    activateWindow();
    return {};
}

Status AppWindow::unminimize() {
    // Only the minimized bit is cleared, so a maximized or full-screen state survives.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    return {};
}

Status AppWindow::setAlwaysOnTop(bool onTop) {
    // A matching flag returns early, which avoids needlessly recreating the native window.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return {};
    const bool visible = QWidget::isVisible();
    // Changing a flag recreates the native window, which hides it.
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        QWidget::show();
    return {};
}

Status AppWindow::setLogicalSize(int width, int height) {
    if (width <= 0 || height <= 0)
        return Error{"ongeldige venstergrootte"};
    if (m_spec.decorated) {
        resize(width, height);
    } else {
        setFixedSize(width, height);
    }
    return {};
}

Status AppWindow::setPhysicalPosition(int x, int y) {
    // The point in physical pixels picks the screen, falling back to the window's current one, and
    // toLogical converts the point with that screen's scale.
    QScreen* screen = screenAtPhysical(QPoint(x, y));
    if (!screen)
        screen = this->screen();
    if (!screen)
        return Error{"geen scherm voor het venster"};
    move(toLogical(screen, QPoint(x, y)));
    return {};
}

Result<std::optional<Monitor>> AppWindow::currentMonitor() const {
    // Lookup is by the top-left corner; a window off every screen gives an empty optional, not an
    // error.
    QScreen* screen = QGuiApplication::screenAt(pos());
    if (!screen)
        return std::optional<Monitor>();
    return std::optional<Monitor>(monitorOf(screen));
}

Result<PixelSize> AppWindow::physicalOuterSize() const {
    const QRect outer = frameGeometry();
    // For example, an 800x600 frame at ratio 1.5 gives 1200x900, and a width of 801 at 1.25 gives
    // 1001.25, rounded to 1001.
    const double scale = screen() ? screen()->devicePixelRatio() : devicePixelRatioF();
    return PixelSize{static_cast<int>(std::lround(outer.width() * scale)),
                     static_cast<int>(std::lround(outer.height() * scale))};
}

void AppWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Activation moves between top-level windows; focus inside the web view does not count.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && m_focusLost) {
        m_focusLost();
    }
}

void AppWindow::closeEvent(QCloseEvent* event) {
    // A true answer cancels the close and the window stays; otherwise QWidget closes it as usual.
    if (m_application.onCloseRequested(label())) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace kavelo
