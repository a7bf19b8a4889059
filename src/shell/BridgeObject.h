#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace kavelo {

class Application;

// The object a page reaches as `kavelo` over QWebChannel: one per window.
// Lives on the event-loop thread. Replies of asynchronous commands arrive from pool threads
// and are posted back to it; nothing here ever waits for another thread.
class BridgeObject final : public QObject {
    Q_OBJECT
public:
    // `trusted` tells whether the page that calls now is one of the program's own.
    BridgeObject(Application& application, QString label, std::function<bool()> trusted,
                 QObject* parent = nullptr);

    const QString& label() const { return m_label; }

    // Sends an event to this window's page.
    void deliver(const QString& name, const QString& payloadJson) {
        Q_EMIT delivered(name, payloadJson);
    }

public Q_SLOTS:
    void invoke(int id, const QString& command, const QString& argumentsJson);

Q_SIGNALS:
    void replied(int id, bool ok, const QString& json);
    void delivered(const QString& name, const QString& json);

private:
    Application& m_application;
    QString m_label;
    std::function<bool()> m_trusted;
};

}  // namespace kavelo
