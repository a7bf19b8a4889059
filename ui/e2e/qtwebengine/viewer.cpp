// A bare Qt WebEngine view (the engine the desktop shell embeds: Chromium 102 in
// Qt 6.4) for checking the production build outside the shell. Usage: viewer URL
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1000, 700);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}
