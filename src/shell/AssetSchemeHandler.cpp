/*
 * Registers the program's URL scheme and serves UI files compiled into Qt resources.
 * requestStarted accepts only GET requests to the asset host. It normalises the path and maps it
 * under ":/ui". It then reads the whole file into a buffer owned by the job and replies with a
 * MIME type chosen from the file extension.
 */
#include "AssetSchemeHandler.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace kavelo {

void registerAssetScheme() {
    QWebEngineUrlScheme scheme(kAssetScheme);
    // Host syntax gives the pages a real origin (kavelo-app://ui) for CORS and local storage.
    // Not LocalScheme: with it every request to http://127.0.0.1 fails silently.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

// Common web extensions get fixed types, since browsers require a JavaScript type for module
// scripts; any other extension is matched by name in the MIME database.
QByteArray mimeTypeFor(const QString& path) {
    static const QMimeDatabase database;
    if (path.endsWith(".js") || path.endsWith(".mjs"))
        return "text/javascript";
    if (path.endsWith(".css"))
        return "text/css";
    if (path.endsWith(".html"))
        return "text/html";
    if (path.endsWith(".json"))
        return "application/json";
    if (path.endsWith(".svg"))
        return "image/svg+xml";
    if (path.endsWith(".wasm"))
        return "application/wasm";
    return database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
}

}  // namespace

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != kAssetHost || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // cleanPath collapses the "." and ".." segments it can resolve; any ".." still left is refused
    // below.
    QString path = QDir::cleanPath(url.path(QUrl::FullyDecoded));
    // An empty path or the bare root serves the start page.
    if (path.isEmpty() || path == "/")
        path = "/index.html";
    if (!path.startsWith('/') || path.contains("/../") || path.endsWith("/..")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QFile file(":/ui" + path);
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is a child of the job, so it is freed together with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(file.readAll());
    buffer->open(QIODevice::ReadOnly);
    job->reply(mimeTypeFor(path), buffer);
}

}  // namespace kavelo
