#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace kavelo {

// The program's own page scheme. Pages come from the UI compiled in as Qt resources.
inline constexpr char kAssetScheme[] = "kavelo-app";
inline constexpr char kAssetHost[] = "ui";

// Registers the scheme with Chromium; must run before the QApplication exists.
void registerAssetScheme();

// Serves kavelo-app://ui/<path> from the resources under :/ui; nothing outside them.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace kavelo
