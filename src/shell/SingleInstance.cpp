/*
 * Keeps one running instance per user and data folder over a local socket. The constructor derives
 * the socket name. handOver is tried first by a new start. listen makes the first start the
 * server. accept reads each same-user connection until the peer disconnects, then passes the
 * parsed arguments and working directory to the handler.
 */
#include "SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

namespace kavelo {
namespace {

// Messages larger than 256 KiB are dropped.
constexpr qint64 kMaximumMessage = 256 * 1024;
constexpr int kTimeoutMs = 3000;

// SO_PEERCRED reports the connecting process's credentials; if they cannot be read, the peer is
// rejected.
bool peerIsSameUser(const QLocalSocket* socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& dataDirectory, QObject* parent) : QObject(parent) {
    // Hashing "uid:dataDirectory" gives each user and folder its own name. 24 hex characters keep
    // 96 bits of the SHA-256.
    const QByteArray key = QCryptographicHash::hash(
        QString("%1:%2").arg(getuid()).arg(dataDirectory).toUtf8(), QCryptographicHash::Sha256);
    m_name = "nl.kavelo.windows-" + QString::fromLatin1(key.toHex().left(24));
}

bool SingleInstance::handOver(const QStringList& arguments, const QString& cwd) {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_name);
    // No server answered within 3 s, so the caller goes on as the first instance.
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    const QJsonObject message{{"args", QJsonArray::fromStringList(arguments)}, {"cwd", cwd}};
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact));
    socket.flush();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    // The result reflects that a connection was made and the message was written out.
    return true;
}

bool SingleInstance::listen(Handler handler, QString* error) {
    m_handler = std::move(handler);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!m_server->listen(m_name)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            continue;
        }
        // Shared by both handlers. A message is complete only when the peer disconnects, which is
        // how handOver marks its end.
        auto buffer = std::make_shared<QByteArray>();
        auto finish = [this, socket, buffer] {
            const QJsonDocument document = QJsonDocument::fromJson(*buffer);
            buffer->clear();
            if (!document.isObject())
                return;
            const QJsonObject message = document.object();
            QStringList arguments;
            // Non-string entries are skipped, and a missing "cwd" yields an empty string.
            for (const QJsonValue& value : message.value("args").toArray()) {
                if (value.isString())
                    arguments << value.toString();
            }
            if (m_handler)
                m_handler(arguments, message.value("cwd").toString());
        };
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            // After an oversized message is aborted, the cleared buffer does not parse as an
            // object, so the handler is not called.
            if (buffer->size() > kMaximumMessage) {
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [socket, buffer, finish] {
            buffer->append(socket->readAll());
            if (buffer->size() <= kMaximumMessage)
                finish();
        });
    }
}

}  // namespace kavelo
