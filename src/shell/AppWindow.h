/*
 * Declares the web-view window that implements the shell's Window interface on top of QWidget. It
 * keeps references to the spec and the Application, so both must outlive it. It also holds raw
 * pointers to the view, page, channel and bridge. The view and page are deleted by releasePage,
 * while the channel and bridge are Qt children of the window. Its label always comes from the
 * spec.
 */
#pragma once

#include <QWidget>

#include "app/Shell.h"
#include "app/WindowTable.h"

class QWebEngineView;
class QWebEngineProfile;
class QWebChannel;

namespace kavelo {

class Application;
class BridgeObject;
class WebPage;

// One of the program's four windows: a web view showing the UI for its label.
// Lives on the event-loop thread.
class AppWindow final : public QWidget, public Window {
    Q_OBJECT
public:
    AppWindow(const WindowSpec& spec, Application& application, QWebEngineProfile* profile,
              const QString& bridgeScript);
    ~AppWindow() override;

    BridgeObject* bridge() const { return m_bridge; }
    const WindowSpec& spec() const { return m_spec; }
    void load();
    // Releases the page before the profile goes away.
    void releasePage();

    std::string label() const override { return std::string(m_spec.label); }
    Status show() override;
    Status hide() override;
    Status setFocus() override;
    Status unminimize() override;
    Result<bool> isVisible() const override { return QWidget::isVisible(); }
    Result<bool> isMinimized() const override { return QWidget::isMinimized(); }
    Status setAlwaysOnTop(bool onTop) override;
    Status setLogicalSize(int width, int height) override;
    Status setPhysicalPosition(int x, int y) override;
    Result<std::optional<Monitor>> currentMonitor() const override;
    Result<PixelSize> physicalOuterSize() const override;
    // A new handler replaces any previous one; it runs each time the window loses activation.
    void setFocusLostHandler(std::function<void()> handler) override {
        m_focusLost = std::move(handler);
    }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A reference, so the WindowSpec passed to the constructor must live longer than the window.
    const WindowSpec& m_spec;
    Application& m_application;
    // Null once releasePage has run, as is m_page.
    QWebEngineView* m_view = nullptr;
    WebPage* m_page = nullptr;
    QWebChannel* m_channel = nullptr;
    BridgeObject* m_bridge = nullptr;
    // Empty means nothing runs on focus loss; the destructor empties it.
    std::function<void()> m_focusLost;
};

}  // namespace kavelo
