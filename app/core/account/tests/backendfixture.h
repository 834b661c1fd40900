/*
 * Reads the backend's settings from a KEY=VALUE file named by an environment variable, then uses
 * them on two routes: HTTP with the service key and psql with the database URL. load() has to come
 * first, because the other non-static members work from the strings it fills in. Both routes block
 * the calling test until they finish or time out, and a failure shows as an empty or shorter
 * string, not as an error.
 */
#pragma once

// Helpers for tests that run against the throwaway local backend (CTest
// fixture korvi_backend): its address and keys, admin-created users, and SQL
// run as the database superuser.
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <optional>

namespace korvi::testing {

struct BackendEnv
{
    QString apiUrl, anonKey, serviceKey, dbUrl;

    static std::optional<BackendEnv> load()
    {
        // With the variable unset the file name is empty and open() fails, so the caller gets
        // nullopt and can skip its tests.
        QFile f(qEnvironmentVariable("KORVI_TEST_ENV"));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        BackendEnv e;
        for (const QByteArray &line : f.readAll().split('\n')) {
            // Only the first '=' splits the line, so a value may contain more of them:
            // "KORVI_DB_URL=a?b=c" yields "a?b=c".
            const auto eq = line.indexOf('=');
            if (eq < 0)
                continue;
            const QString key = QString::fromUtf8(line.left(eq));
            const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
            if (key == u"KORVI_API_URL")
                e.apiUrl = value;
            else if (key == u"KORVI_ANON_KEY")
                e.anonKey = value;
            else if (key == u"KORVI_SERVICE_ROLE_KEY")
                e.serviceKey = value;
            else if (key == u"KORVI_DB_URL")
                e.dbUrl = value;
        }
        // Only the address and the anonymous key are required; serviceKey and dbUrl can still be
        // empty in a loaded result.
        if (e.apiUrl.isEmpty() || e.anonKey.isEmpty())
            return std::nullopt;
        return e;
    }

    // Creates a confirmed user with the admin API; returns its id (empty on failure).
    QString createUser(const QString &email, const QString &password, const QString &fullName,
                       QJsonObject metadata = {}) const
    {
        metadata.insert(QStringLiteral("full_name"), fullName);
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(apiUrl + QStringLiteral("/auth/v1/admin/users")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        req.setRawHeader("apikey", serviceKey.toUtf8());
        req.setRawHeader("Authorization", "Bearer " + serviceKey.toUtf8());
        QJsonObject body{{QStringLiteral("email"), email},
                         {QStringLiteral("password"), password},
                         {QStringLiteral("email_confirm"), true},
                         {QStringLiteral("user_metadata"), metadata}};
        QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 10 s even without an answer; the id is then looked up in whatever
        // has arrived, which gives an empty string when there is no JSON.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const auto doc = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        return doc.object().value(QStringLiteral("id")).toString();
    }

    // Runs SQL as the superuser; returns the unaligned, tuples-only output.
    QString sql(const QString &statement) const
    {
        QProcess p;
        p.start(QStringLiteral("psql"),
                {dbUrl, QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                 QStringLiteral("-qAtc"), statement});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    static QString uniqueEmail(const QString &tag)
    {
        // Id128 prints the UUID without braces or dashes, so left(12) keeps twelve hex digits and
        // repeated runs on one backend don't collide on the address.
        return tag + u'.' + QUuid::createUuid().toString(QUuid::Id128).left(12) +
               QStringLiteral("@prueba.korvi.test");
    }
};

} // namespace korvi::testing
