#pragma once

// Signed-in clients of the throwaway backend for the chat and roster tests: one backend
// client, account context and session store each, like one app process.
#include "../../core/account/tests/backendfixture.h"
#include "authclient.h"
#include "backendclient.h"
#include "sessionprovider.h"
#include "sessionstore.h"

#include <QTest>

#include <qcoro/qcorotask.h>

namespace korvi::testing {

inline const QString kPassword = QStringLiteral("Prueba-Segura-2027");

struct Client
{
    Client(const BackendEnv &env, const QString &storePath)
        : store(storePath), backend(QUrl(env.apiUrl), env.anonKey, &store), account(&backend)
    {
        account.start();
    }
    shell::SessionStore store;
    backend::BackendClient backend;
    account::SessionProvider account;
};

inline QCoro::Task<QString> signInTask(backend::AuthClient *auth, QString email)
{
    auto r = co_await auth->signInWithPassword(email, kPassword);
    co_return r.ok() ? QString() : r.error().message + QStringLiteral(" ");
}

// Signs in and waits for the account context with its company and permissions.
inline bool signIn(Client &c, const QString &email)
{
    const QString error = QCoro::waitFor(signInTask(c.backend.auth(), email));
    if (!error.isEmpty()) {
        qWarning("sign-in failed: %s", qPrintable(error));
        return false;
    }
    return QTest::qWaitFor([&] { return !c.account.loading() && c.account.permsReady(); }, 15000);
}

// A company created by `userId` through the onboarding function (the user becomes owner).
inline QString createOrg(const BackendEnv &env, const QString &userId, const QString &tradeName)
{
    const QString slug = QStringLiteral("t-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    return env
        .sql(QStringLiteral("select set_config('request.jwt.claims', "
                            "'{\"sub\":\"%1\",\"role\":\"authenticated\"}', false);"
                            "select public.create_organization('%2 SpA', '%2', '%3');")
                 .arg(userId, tradeName, slug))
        .section(QLatin1Char('\n'), -1);
}

inline void addMember(const BackendEnv &env, const QString &orgId, const QString &userId,
                      const QString &roleKey)
{
    env.sql(QStringLiteral(
                "insert into public.memberships (org_id, user_id, role_id) select '%1', '%2', id "
                "from public.roles where org_id = '%1' and key = '%3'")
                .arg(orgId, userId, roleKey));
}

// Runs `statement` as `userId` (row security applies), returning the last output line.
inline QString sqlAs(const BackendEnv &env, const QString &userId, const QString &statement)
{
    return env
        .sql(QStringLiteral("select set_config('request.jwt.claims', "
                            "'{\"sub\":\"%1\",\"role\":\"authenticated\"}', false);"
                            "set role authenticated; %2")
                 .arg(userId, statement))
        .section(QLatin1Char('\n'), -1);
}

} // namespace korvi::testing
