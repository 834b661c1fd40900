/*
 * Passes korvi: links from one process to another and on to whoever listens for them. A launching
 * process writes its links as one JSON array to a local socket, and the listening process gathers
 * the bytes until the sender disconnects, then parses them. Links from the socket and from
 * open-URL events both end in deliver(). The disconnect is the only end-of-message mark, so both
 * sides depend on it.
 */
#include "deeplinks.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileOpenEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace korvi::shell {

namespace {
constexpr qint64 kMaxMessage = 64 * 1024; // a batch of links, never more
}

DeepLinkService::DeepLinkService(QObject *parent) : QObject(parent)
{
    // The application object must exist before the service is constructed, or no open-URL event is
    // ever seen.
    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool DeepLinkService::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees events for other objects too, so the target is checked as
    // well as the type.
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        const QUrl url = static_cast<QFileOpenEvent *>(event)->url();
        if (url.scheme().compare(u"korvi"_s, Qt::CaseInsensitive) == 0) {
            deliver({url.toString(QUrl::FullyEncoded)});
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

DeepLinkService::~DeepLinkService() = default;

QString DeepLinkService::defaultServerName()
{
    // Hashing gives a name of fixed length that is the same for each launch by the same user.
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));
    return u"korvi-workspace-"_s +
           QString::fromLatin1(
               QCryptographicHash::hash(uid, QCryptographicHash::Sha256).toHex().left(16));
}

QStringList DeepLinkService::linksFromArguments(const QStringList &arguments)
{
    QStringList links;
    for (const QString &a : arguments.mid(1)) {
        // The colon is part of the test: KORVI:x passes, korvix:x does not.
        if (a.startsWith(u"korvi:"_s, Qt::CaseInsensitive))
            links.append(a);
    }
    return links;
}

bool DeepLinkService::forwardToRunningInstance(const QString &serverName, const QStringList &links,
                                               int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // An empty list still travels as [], which brings the other instance forward without
    // delivering links.
    const QByteArray payload =
        QJsonDocument(QJsonArray::fromStringList(links)).toJson(QJsonDocument::Compact);
    if (socket.write(payload) != payload.size())
        return false;
    // The timeout bounds each wait, not the whole call.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void DeepLinkService::stopListening()
{
    delete m_server;
    m_server = nullptr;
}

bool DeepLinkService::listen(const QString &serverName)
{
    stopListening();
    m_server = new QLocalServer(this);
    // Must precede listen(), which creates the socket with these access rights.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName)) {
        // A stale socket left by a crashed instance: nobody answered, so take it over.
        QLocalServer::removeServer(serverName);
        if (!m_server->listen(serverName))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            auto *buffer = new QByteArray;
            connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
                buffer->append(socket->readAll());
                // abort() can run the disconnected handler at once, and that deletes the buffer,
                // so nothing may touch it afterwards.
                if (buffer->size() > kMaxMessage)
                    socket->abort();
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                QStringList links;
                // An oversized message loses its links but still counts as an activation.
                if (buffer->size() <= kMaxMessage) {
                    const auto doc = QJsonDocument::fromJson(*buffer);
                    for (const auto &v : doc.array()) {
                        if (v.isString())
                            links.append(v.toString());
                    }
                }
                delete buffer;
                socket->deleteLater();
                emit activationRequested();
                if (!links.isEmpty())
                    deliver(links);
            });
        }
    });
    return true;
}

void DeepLinkService::deliver(const QStringList &links)
{
    // Stored before the signal, so a slot that calls current() already sees the new links, which
    // replace the earlier ones.
    m_current = links;
    emit linksReceived(links);
}

} // namespace korvi::shell
