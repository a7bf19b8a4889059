/*
 * Keeps the web view on the program's own asset pages and hands other main-frame link navigations
 * and new-window requests to the desktop, for http, https and mailto only. openExternally is the
 * one gate to the desktop, used by both the constructor's new-window handler and
 * acceptNavigationRequest.
 */
#include "WebPage.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

#include "AssetSchemeHandler.h"

namespace kavelo {

bool openExternally(const QUrl& url) {
    // Anything else (file:, custom schemes) could start programs on the user's behalf.
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
        return false;
    return QDesktopServices::openUrl(url);
}

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // No new view is ever created for a new-window request; the link only goes to openExternally.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [](QWebEngineNewWindowRequest& request) { openExternally(request.requestedUrl()); });
}

bool WebPage::isOwnPage() const {
    return url().scheme() == kAssetScheme && url().host() == kAssetHost;
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (url.scheme() == kAssetScheme && url.host() == kAssetHost)
        return true;
    // Subframes may load anything, so embedded content keeps working inside a program page.
    if (!isMainFrame)
        return true;
    // Typed, form-submission, back/forward and reload navigations to foreign pages are refused
    // without opening anything.
    if (type == NavigationTypeLinkClicked || type == NavigationTypeRedirect ||
        type == NavigationTypeOther) {
        openExternally(url);
    }
    return false;
}

}  // namespace kavelo
