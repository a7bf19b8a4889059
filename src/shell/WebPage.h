#pragma once

#include <QWebEnginePage>

namespace kavelo {

// A page of the program. Only the program's own pages stay inside the web view: every
// other link opens in the user's default browser.
class WebPage final : public QWebEnginePage {
    Q_OBJECT
public:
    explicit WebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    bool isOwnPage() const;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// Opens a link in the default program, for web and mail links only.
bool openExternally(const QUrl& url);

}  // namespace kavelo
