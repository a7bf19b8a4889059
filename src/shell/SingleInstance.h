#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;

namespace kavelo {

// Keeps one running instance per user and data folder. A second start hands its arguments
// and working directory to the first over a local socket in the abstract namespace (no
// file is left behind after a kill), and only connections of the same user are accepted.
// Lives on the event-loop thread.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QStringList& arguments, const QString& cwd)>;

    explicit SingleInstance(const QString& dataDirectory, QObject* parent = nullptr);

    // Tries the running instance first; true when it took the arguments over and this
    // process should end.
    bool handOver(const QStringList& arguments, const QString& cwd);
    // Starts answering later starts. False (with `error`) when the name cannot be taken.
    bool listen(Handler handler, QString* error);

private:
    void accept();

    QString m_name;
    QLocalServer* m_server = nullptr;
    Handler m_handler;
};

}  // namespace kavelo
