#pragma once
// The state of "Mi perfil": the form (profile, private phone, work phone and whether the
// directory shows it), the photo, the password change and the user's own signed-in sessions.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::profile {

// One sign-in of the user as the sessions card shows it.
struct SessionRow
{
    Q_GADGET
    QML_VALUE_TYPE(sessionRow)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString device MEMBER device)
    Q_PROPERTY(QString activity MEMBER activity)
    Q_PROPERTY(bool current MEMBER current)

public:
    QString id, device, activity;
    bool current = false;
    bool operator==(const SessionRow &) const = default;
};

using SessionRows = QList<SessionRow>;

struct SessionRowsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::profile::SessionRows)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::profile::SessionRow)
};

class ProfilePage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fullName READ fullName WRITE setFullName NOTIFY fullNameChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY phoneChanged)
    Q_PROPERTY(QString timezone READ timezone WRITE setTimezone NOTIFY timezoneChanged)
    Q_PROPERTY(QString workPhone READ workPhone WRITE setWorkPhone NOTIFY workPhoneChanged)
    Q_PROPERTY(bool showPhone READ showPhone WRITE setShowPhone NOTIFY showPhoneChanged)
    Q_PROPERTY(QString nameError READ nameError NOTIFY fullNameChanged)
    Q_PROPERTY(QString statusError READ statusError NOTIFY statusChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString tradeName READ tradeName NOTIFY accountChanged)
    Q_PROPERTY(QString avatarPath READ avatarPath NOTIFY accountChanged)
    // The signed URL of the photo; empty while it is being signed or when there is none.
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
    Q_PROPERTY(QStringList timeZones READ timeZones CONSTANT)
    // The chosen zone's place in timeZones, -1 when it is not there.
    Q_PROPERTY(int timezoneIndex READ timezoneIndex NOTIFY timezoneChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY busyChanged)
    Q_PROPERTY(bool photoBusy READ photoBusy NOTIFY busyChanged)
    Q_PROPERTY(bool passwordBusy READ passwordBusy NOTIFY busyChanged)
    // This device first, then the most recently active.
    Q_PROPERTY(korvi::profile::SessionRows sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(bool sessionsLoaded READ sessionsLoaded NOTIFY sessionsChanged)

public:
    explicit ProfilePage(QObject *parent = nullptr);
    explicit ProfilePage(account::SessionProvider *account, QObject *parent = nullptr);

    QString fullName() const { return m_fullName; }
    QString status() const { return m_status; }
    QString phone() const { return m_phone; }
    QString timezone() const { return m_timezone; }
    QString workPhone() const { return m_workPhone; }
    bool showPhone() const { return m_showPhone; }
    void setFullName(const QString &v);
    void setStatus(const QString &v);
    void setPhone(const QString &v);
    void setTimezone(const QString &v);
    void setWorkPhone(const QString &v);
    void setShowPhone(bool v);
    QString nameError() const;
    QString statusError() const;
    QString email() const;
    QString tradeName() const;
    QString avatarPath() const;
    QString avatarUrl() const { return m_avatarUrl; }
    static QStringList timeZones();
    int timezoneIndex() const { return int(timeZones().indexOf(m_timezone)); }
    bool saving() const { return m_saving; }
    bool photoBusy() const { return m_photoBusy; }
    bool passwordBusy() const { return m_passwordBusy; }
    SessionRows sessions() const { return m_sessions; }
    bool sessionsLoaded() const { return m_sessionsLoaded; }

    // Every answer is {error}: empty on success, else the message to show.
    Q_INVOKABLE QCoro::QmlTask save();
    Q_INVOKABLE QCoro::QmlTask changePhoto(const QUrl &file);
    Q_INVOKABLE QCoro::QmlTask changePassword(const QString &password, const QString &confirmation);
    Q_INVOKABLE QCoro::QmlTask closeOthers();
    Q_INVOKABLE QCoro::QmlTask closeSession(const QString &sessionId);
    Q_INVOKABLE void reloadSessions();

    // What the entry points above run, for C++ callers to await: {error} each.
    QCoro::Task<QVariantMap> runSave();
    QCoro::Task<QVariantMap> runPhoto(QString localPath);
    QCoro::Task<QVariantMap> runPassword(QString password);
    QCoro::Task<QVariantMap> runCloseOthers();
    QCoro::Task<QVariantMap> runCloseSession(QString sessionId);

signals:
    void fullNameChanged();
    void statusChanged();
    void phoneChanged();
    void timezoneChanged();
    void workPhoneChanged();
    void showPhoneChanged();
    void accountChanged();
    void busyChanged();
    void sessionsChanged();
    void avatarUrlChanged();

private:
    void fillFromProfile();
    QCoro::Task<> signAvatar(QString path);
    QString membershipId() const;
    QCoro::Task<> open(quint64 ticket);
    QCoro::Task<> loadSessions(quint64 ticket);
    void setBusy(bool &flag, bool on);

    QPointer<account::SessionProvider> m_account;
    QString m_fullName, m_status, m_phone, m_timezone, m_workPhone;
    bool m_showPhone = false;
    bool m_saving = false, m_photoBusy = false, m_passwordBusy = false;
    QString m_avatarUrl, m_avatarFor;
    SessionRows m_sessions;
    bool m_sessionsLoaded = false;
    quint64 m_openTicket = 0, m_sessionsTicket = 0;
};

} // namespace korvi::profile
