/*
 * Makes the account that a start-up benchmark signs in with, and the session file an app would
 * find on disk. It loads the backend's settings, creates a user, signs in through a real client
 * backed by a session store in a temporary directory, and creates a company as that user. The
 * store's file is then read back as raw bytes, so that a run can plant it below its own home at
 * the path built here.
 */
#include "account.h"

#include "authclient.h"
#include "backendclient.h"
#include "backendfixture.h"
#include "sessionstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace korvi::bench {

QString sessionFilePath(const QString &home)
{
    return home + u"/data/com.korvi.workspace/korvi-session.json"_s;
}

std::optional<PreparedAccount> prepareAccount()
{
    const auto env = testing::BackendEnv::load();
    if (!env)
        return std::nullopt;
    PreparedAccount out{env->apiUrl, env->anonKey, env->dbUrl, {}, {}, {}};
    out.email = testing::BackendEnv::uniqueEmail(u"bench"_s);
    const QString password = QUuid::createUuid().toString(QUuid::Id128) + u"Aa1"_s;
    out.userId = env->createUser(out.email, password, u"Beatriz Banco"_s);
    if (out.userId.isEmpty()) {
        std::fputs("could not create the benchmark user\n", stderr);
        return std::nullopt;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(u"korvi-session.json"_s);
    {
        // The inner scope ends the client and its store before the file is read. The client is
        // handed the store's address, so the store is declared first and outlives it.
        shell::SessionStore store(file);
        backend::BackendClient client(QUrl(env->apiUrl), env->anonKey, &store);
        if (!QCoro::waitFor(client.auth()->signInWithPassword(out.email, password))) {
            std::fputs("the benchmark user could not sign in\n", stderr);
            return std::nullopt;
        }
        QJsonObject args;
        args.insert(u"p_legal_name"_s, u"Banco de Pruebas SpA"_s);
        args.insert(u"p_trade_name"_s, u"Banco de Pruebas"_s);
        args.insert(u"p_slug"_s, u"banco-"_s + QUuid::createUuid().toString(QUuid::Id128).left(10));
        if (!QCoro::waitFor(client.rpc(u"create_organization"_s, args).exec())) {
            std::fputs("the benchmark company could not be created\n", stderr);
            return std::nullopt;
        }
        store.flush();
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    out.sessionFile = f.readAll();
    return out;
}

} // namespace korvi::bench
