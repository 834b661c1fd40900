#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

namespace korvi::frame {

// What the screens before the workspace ask of the backend, for QML. Every
// operation resolves to a result object; failures carry the mapped Spanish
// message in `error` and nothing throws.
class FrameActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit FrameActions(QObject *parent = nullptr);
    static FrameActions *create(QQmlEngine *, QJSEngine *);

    // {error}
    Q_INVOKABLE QCoro::QmlTask signIn(const QString &email, const QString &password);
    // {error}
    Q_INVOKABLE QCoro::QmlTask requestRecovery(const QString &email);
    // {error}; checks the password rule first and sends nothing when it fails.
    Q_INVOKABLE QCoro::QmlTask setNewPassword(const QString &password);
    // {error, rows}
    Q_INVOKABLE QCoro::QmlTask pendingInvitations();
    // {error, orgId}; by invitation id, or by the token inside a pasted code or link.
    Q_INVOKABLE QCoro::QmlTask acceptInvitation(const QString &invitationId);
    Q_INVOKABLE QCoro::QmlTask acceptInvitationToken(const QString &input);
    // {error, orgId}
    Q_INVOKABLE QCoro::QmlTask createOrganization(const QVariantMap &form);
    // {error, meetingId}
    Q_INVOKABLE QCoro::QmlTask joinMeetingByCode(const QString &code);
    // {error, recovery}: the code exchange of a recovery link.
    Q_INVOKABLE QCoro::QmlTask exchangeAuthCode(const QString &code);

    // User menu: the chosen presence and the appearance (applied at once, kept
    // locally and in the profile). Failed updates are not reported.
    Q_INVOKABLE void setPresence(const QString &presence);
    Q_INVOKABLE void setAppearance(const QString &appearance);
    // The profile's appearance, applied and kept locally so the next start opens in it.
    Q_INVOKABLE void followAppearance(const QString &appearance);
    static QString storedAppearance();

    Q_INVOKABLE QString slugForm(const QString &text) const;
    Q_INVOKABLE bool isValidSlug(const QString &slug) const;
    Q_INVOKABLE QString slugError() const;
    Q_INVOKABLE QString passwordRuleError(const QString &password) const;
    Q_INVOKABLE QString inviteToken(const QString &input) const;
    Q_INVOKABLE QString firstName(const QString &fullName) const;
    // The root's choice of screen, and where a platform administrator without a company lands.
    Q_INVOKABLE QString rootScreen(bool loading, bool signedIn, bool recovery,
                                   bool mustChangePassword, bool hasCompany, bool platformAdmin,
                                   const QString &path) const;
    Q_INVOKABLE QString rootLanding(const QString &previousScreen, const QString &screen,
                                    bool platformAdmin, const QString &path) const;
    Q_INVOKABLE QStringList timeZones() const;
    Q_INVOKABLE QString systemTimeZone() const;
    // {kind: "ignore"|"error"|"auth"|"invite"|"meeting", value, recovery}
    Q_INVOKABLE QVariantMap parseDeepLink(const QString &link) const;
    Q_INVOKABLE QString resolveWorkspaceLocation(const QString &location) const;
    Q_INVOKABLE QString navigationShortcutRoute(int digit) const;
    // The screen the main area loads for a section (the placeholder when it has none yet).
    Q_INVOKABLE QUrl sectionScreen(const QString &key) const;
    Q_INVOKABLE QString sectionLabel(const QString &key) const;

private:
    QCoro::Task<QVariantMap> runSignIn(QString email, QString password);
    QCoro::Task<QVariantMap> runRecovery(QString email);
    QCoro::Task<QVariantMap> runNewPassword(QString password);
    QCoro::Task<QVariantMap> runPending();
    QCoro::Task<QVariantMap> runAccept(QString invitationId, QString token);
    QCoro::Task<QVariantMap> runCreate(QVariantMap form);
    QCoro::Task<QVariantMap> runJoinMeeting(QString code);
    QCoro::Task<QVariantMap> runExchange(QString code);
    QCoro::Task<> updateProfile(QString column, QString value, bool reload);
};

} // namespace korvi::frame
