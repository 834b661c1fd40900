#pragma once
// The meetings list (/reuniones) and the details screen (/reuniones/:id), with the actions
// they offer. Rows reach QML as maps with the backend's field names plus display fields.

#include "meetingrules.h"
#include "meetingvalues.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}
namespace korvi::backend {
class RealtimeChannel;
}

namespace korvi::meetings {

class MeetingsList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::meetings::MeetingListEntries upcoming READ upcoming NOTIFY rowsChanged)
    Q_PROPERTY(korvi::meetings::MeetingListEntries past READ past NOTIFY rowsChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY rowsChanged)

public:
    explicit MeetingsList(QObject *parent = nullptr);
    MeetingsList(account::SessionProvider *account, QObject *parent = nullptr);
    ~MeetingsList() override;

    MeetingListEntries upcoming() const { return m_upcoming; }
    MeetingListEntries past() const { return m_past; }
    bool loaded() const { return m_loaded; }

    Q_INVOKABLE void reload();

signals:
    void rowsChanged();

private:
    void follow();
    void rebuildChannel();
    bool lists(const QString &id) const;
    QCoro::Task<> load(quint64 ticket);

    QPointer<account::SessionProvider> m_account;
    QPointer<backend::RealtimeChannel> m_channel;
    QString m_orgId;
    quint64 m_ticket = 0;
    bool m_loaded = false;
    MeetingListEntries m_upcoming, m_past;
};

// The "Próximas reuniones" card of Home: the company's next four active meetings, read once.
class UpcomingMeetings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::meetings::UpcomingMeetingEntries rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY rowsChanged)

public:
    explicit UpcomingMeetings(QObject *parent = nullptr);
    UpcomingMeetingEntries rows() const { return m_rows; }
    bool loaded() const { return m_loaded; }

signals:
    void rowsChanged();

private:
    QCoro::Task<> load(quint64 ticket);
    QPointer<account::SessionProvider> m_account;
    quint64 m_ticket = 0;
    bool m_loaded = false;
    UpcomingMeetingEntries m_rows;
};

class MeetingDetails : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString meetingId READ meetingId WRITE setMeetingId NOTIFY meetingIdChanged)
    Q_PROPERTY(korvi::meetings::MeetingValue meeting READ meeting NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(bool admin READ admin NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString appLink READ appLink NOTIFY changed)
    Q_PROPERTY(korvi::meetings::MeetingParticipants participants READ participants NOTIFY changed)
    Q_PROPERTY(QStringList participantIds READ participantIds NOTIFY changed)
    Q_PROPERTY(QString lobbyWhen READ lobbyWhen NOTIFY changed)
    Q_PROPERTY(int inCallCount READ inCallCount NOTIFY changed)

public:
    explicit MeetingDetails(QObject *parent = nullptr);
    MeetingDetails(account::SessionProvider *account, QObject *parent = nullptr);

    QString meetingId() const { return m_id; }
    void setMeetingId(const QString &id);
    MeetingValue meeting() const { return MeetingValue::fromJson(m_meeting); }
    bool loading() const { return m_loading; }
    bool exists() const { return !m_meeting.isEmpty(); }
    bool admin() const { return m_admin; }
    bool active() const;
    QString statusLine() const;
    QString appLink() const;
    MeetingParticipants participants() const;
    QStringList participantIds() const;
    QString lobbyWhen() const;
    int inCallCount() const;

    Q_INVOKABLE void reload();

signals:
    void meetingIdChanged();
    void changed();
    void loaded();

private:
    QCoro::Task<> load(quint64 ticket);

    QPointer<account::SessionProvider> m_account;
    QString m_id;
    quint64 m_ticket = 0;
    bool m_loading = false;
    bool m_admin = false;
    QJsonObject m_meeting;
    QJsonArray m_participants;
};

// Actions of the meetings screens; each answers {error: "" or the Spanish message, ...}.
class MeetingActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit MeetingActions(QObject *parent = nullptr);

    // createInstantMeeting: {error, meetingId}.
    Q_INVOKABLE QCoro::QmlTask createInstant(const QString &title = {});
    // {error, meetingId}; refused before any call when the code is malformed.
    Q_INVOKABLE QCoro::QmlTask joinByCode(const QString &input);
    Q_INVOKABLE QCoro::QmlTask cancel(const QString &meetingId);
    Q_INVOKABLE QCoro::QmlTask endForAll(const QString &meetingId);
    Q_INVOKABLE QCoro::QmlTask invite(const QString &meetingId, const QStringList &userIds);
    // The device failure text for this platform.
    Q_INVOKABLE QString deviceErrorText(const QString &errorName, const QString &kind) const;
    // copyInviteLink: the web join link for those who may make one, else the app link; a toast
    // says which.
    Q_INVOKABLE void copyInviteLink(const QString &meetingId, const QString &inviteCode);
    static QCoro::Task<> runCopyInviteLink(QString meetingId, QString inviteCode);

    static QCoro::Task<QVariantMap> runCreate(QString orgId, QString title);
    static QCoro::Task<QVariantMap> runJoin(QString input);
    static QCoro::Task<QVariantMap> runRpc(QString name, QJsonObject args);
    // The token function's action; its error text is the function's own.
    static QCoro::Task<QVariantMap> runTokenAction(QJsonObject body);
};

} // namespace korvi::meetings
