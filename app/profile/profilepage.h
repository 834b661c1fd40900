#pragma once
// The state of "Mi perfil": the form (profile, private phone, work phone and whether the
// directory shows it), the photo, the password change and the user's own signed-in sessions.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::profile {

class ProfilePage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fullName READ fullName WRITE setFullName NOTIFY formChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY formChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY formChanged)
    Q_PROPERTY(QString timezone READ timezone WRITE setTimezone NOTIFY formChanged)
    Q_PROPERTY(QString workPhone READ workPhone WRITE setWorkPhone NOTIFY formChanged)
    Q_PROPERTY(bool showPhone READ showPhone WRITE setShowPhone NOTIFY formChanged)
    Q_PROPERTY(QString nameError READ nameError NOTIFY formChanged)
    Q_PROPERTY(QString statusError READ statusError NOTIFY formChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString tradeName READ tradeName NOTIFY accountChanged)
    Q_PROPERTY(QString avatarPath READ avatarPath NOTIFY accountChanged)
    // The signed URL of the photo; empty while it is being signed or when there is none.
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
    Q_PROPERTY(QStringList timeZones READ timeZones CONSTANT)
    // The chosen zone's place in timeZones, -1 when it is not there.
    Q_PROPERTY(int timezoneIndex READ timezoneIndex NOTIFY formChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY busyChanged)
    Q_PROPERTY(bool photoBusy READ photoBusy NOTIFY busyChanged)
    Q_PROPERTY(bool passwordBusy READ passwordBusy NOTIFY busyChanged)
    // {id, device, activity, current}: this device first, then the most recently active.
    Q_PROPERTY(QVariantList sessions READ sessions NOTIFY sessionsChanged)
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
    QVariantList sessions() const { return m_sessions; }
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
    void formChanged();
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
    QVariantList m_sessions;
    bool m_sessionsLoaded = false;
    quint64 m_openTicket = 0, m_sessionsTicket = 0;
};

} // namespace korvi::profile
