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
#include <QtQml/qqml.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::backend {
class BackendClient;
class RealtimeChannel;
} // namespace korvi::backend

namespace korvi::meetings {

// The meeting's active `meeting_guest_links` row as the panel reads it (never the token).
struct GuestLinkValue
{
    Q_GADGET
    QML_VALUE_TYPE(guestLink)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(bool require_approval MEMBER require_approval)
    Q_PROPERTY(bool require_email MEMBER require_email)
    Q_PROPERTY(bool locked MEMBER locked)
    Q_PROPERTY(QString expires_at MEMBER expires_at)

public:
    QString id;
    bool require_approval = false;
    bool require_email = false;
    bool locked = false;
    QString expires_at;

    static GuestLinkValue fromJson(const QJsonObject &o);
    bool operator==(const GuestLinkValue &) const = default;
};

// A `meeting_guests` row; `inCall` and `detail` (the line under the name: the state for those
// who are past the waiting room, the e-mail for those waiting) are for display.
struct GuestValue
{
    Q_GADGET
    QML_VALUE_TYPE(guest)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString display_name MEMBER display_name)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString created_at MEMBER created_at)
    Q_PROPERTY(QString joined_at MEMBER joined_at)
    Q_PROPERTY(QString last_seen_at MEMBER last_seen_at)
    Q_PROPERTY(bool inCall MEMBER inCall)
    Q_PROPERTY(QString detail MEMBER detail)

public:
    QString id, display_name, email, status, created_at, joined_at, last_seen_at;
    bool inCall = false;
    QString detail;

    static GuestValue fromJson(const QJsonObject &o);
    bool operator==(const GuestValue &) const = default;
};

using GuestValues = QList<GuestValue>;

struct GuestValuesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::meetings::GuestValues)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::meetings::GuestValue)
};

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
    Q_PROPERTY(korvi::meetings::GuestLinkValue link READ link NOTIFY changed)
    Q_PROPERTY(QString webLink READ webLink NOTIFY changed)
    Q_PROPERTY(QString expiryLine READ expiryLine NOTIFY changed)
    Q_PROPERTY(korvi::meetings::GuestValues waiting READ waiting NOTIFY changed)
    Q_PROPERTY(korvi::meetings::GuestValues others READ others NOTIFY changed)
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
    GuestLinkValue link() const { return GuestLinkValue::fromJson(m_link); }
    QString webLink() const;
    QString expiryLine() const;
    GuestValues waiting() const;
    GuestValues others() const;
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
