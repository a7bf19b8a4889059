#pragma once

#include <QObject>

class QSocketNotifier;

namespace kavelo {

// Turns SIGTERM and SIGINT into a clean quit of the event loop, so the web views' storage
// reaches the disk. The handler only writes a byte to a pipe; the event loop does the rest.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);

private:
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace kavelo
