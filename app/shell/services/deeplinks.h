#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QLocalServer;

namespace korvi::shell {

// Keeps the korvi: links the application was last opened with and delivers
// later ones. On Linux a second launch hands its links to the running
// instance over a local socket and exits; on macOS the system sends an
// open-URL event (QFileOpenEvent) to the running application.
class DeepLinkService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the shell")

public:
    explicit DeepLinkService(QObject *parent = nullptr);
    ~DeepLinkService() override;

    // The per-user name of the running instance's socket.
    static QString defaultServerName();
    // Picks the korvi: links out of the command line.
    static QStringList linksFromArguments(const QStringList &arguments);

    // Sends `links` to a running instance; true when one took them.
    static bool forwardToRunningInstance(const QString &serverName, const QStringList &links,
                                         int timeoutMs = 1500);
    // Becomes the running instance; false when the socket cannot be created.
    bool listen(const QString &serverName);
    // Stops being the running instance (a relaunch is about to take over).
    void stopListening();

    void setLaunchLinks(const QStringList &links) { m_current = links; }
    Q_INVOKABLE QStringList current() const { return m_current; }
    // A link that has done its work (or, like a one-time code, can never work again) is
    // not handed out again when the handler restarts.
    Q_INVOKABLE void markHandled(const QString &link) { m_current.removeAll(link); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void linksReceived(const QStringList &links);
    // Another launch asked the running instance to come to the front.
    void activationRequested();

private:
    void deliver(const QStringList &links);

    QStringList m_current;
    QLocalServer *m_server = nullptr;
};

} // namespace korvi::shell
