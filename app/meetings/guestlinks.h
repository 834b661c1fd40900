#pragma once
// watchGuests and the operations of the guest-link panel: a meeting's active guest link and
// its guests, live through "guests:{meeting}" and a 30 s reload, and the host's actions on them.

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::backend {
class BackendClient;
class RealtimeChannel;
} // namespace korvi::backend

namespace korvi::meetings {

// The web join link of a usable link of the meeting, creating one (waiting room on, no e-mail,
// the backend's expiry) when there is none or it expires within a minute. Empty + error text
// when the backend refuses.
struct WebLinkAnswer
{
    QString link;
    QString error;
};
QCoro::Task<WebLinkAnswer> getOrCreateWebLink(backend::BackendClient *client, QString meetingId);
QString webHost();

class GuestLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString meetingId READ meetingId WRITE setMeetingId NOTIFY meetingIdChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool hasLink READ hasLink NOTIFY changed)
    Q_PROPERTY(QVariantMap link READ link NOTIFY changed)
    Q_PROPERTY(QString webLink READ webLink NOTIFY changed)
    Q_PROPERTY(QString expiryLine READ expiryLine NOTIFY changed)
    Q_PROPERTY(QVariantList waiting READ waiting NOTIFY changed)
    Q_PROPERTY(QVariantList others READ others NOTIFY changed)
    Q_PROPERTY(QStringList expiryChoices READ expiryChoices CONSTANT)
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY changed)

public:
    explicit GuestLinks(QObject *parent = nullptr);
    GuestLinks(backend::BackendClient *client, QObject *parent = nullptr);
    ~GuestLinks() override;

    QString meetingId() const { return m_meetingId; }
    void setMeetingId(const QString &id);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool loaded() const { return m_loaded; }
    bool hasLink() const { return !m_link.isEmpty(); }
    QVariantMap link() const { return m_link.toVariantMap(); }
    QString webLink() const;
    QString expiryLine() const;
    QVariantList waiting() const;
    QVariantList others() const;
    QStringList expiryChoices() const;
    int waitingCount() const;

    Q_INVOKABLE void reload();
    Q_INVOKABLE QString invitation(const QString &title) const;
    Q_INVOKABLE QString whatsappUrl(const QString &title) const;
    Q_INVOKABLE QString mailUrl(const QString &title) const;
    Q_INVOKABLE void copy(const QString &text) const;
    // Through the external opener of the shell (the system's default handler).
    Q_INVOKABLE bool openExternally(const QString &url) const;

    // Each answers {error: "" or the Spanish message}.
    Q_INVOKABLE QCoro::QmlTask generate(bool requireApproval, bool requireEmail, int expiryIndex);
    Q_INVOKABLE QCoro::QmlTask setSetting(const QString &key, bool value);
    Q_INVOKABLE QCoro::QmlTask revoke();
    // decideGuest: admit, reject or remove; removal also drops "guest-{id}" from the call.
    Q_INVOKABLE QCoro::QmlTask decide(const QString &guestId, const QString &action);

signals:
    void meetingIdChanged();
    void enabledChanged();
    void changed();
    // A guest seen waiting for the first time by this object (the in-call "quiere entrar"
    // toast): once per guest, however often the list reloads.
    void guestWaiting(const QString &guestId, const QString &name);

private:
    void follow();
    QCoro::Task<> load(quint64 ticket);
    QCoro::Task<QVariantMap> rpc(QString name, QJsonObject args);
    QCoro::Task<QVariantMap> runDecide(QString meetingId, QString guestId, QString action);

    QPointer<backend::BackendClient> m_client;
    QPointer<backend::RealtimeChannel> m_channel;
    QTimer m_timer;
    QString m_meetingId;
    bool m_enabled = true;
    bool m_loaded = false;
    quint64 m_ticket = 0;
    QJsonObject m_link;
    QJsonArray m_guests;
    QSet<QString> m_announced;
};

} // namespace korvi::meetings
