#pragma once

// A signed-in user with one company on the throwaway backend, and the session file the app
// would have stored for it. Needs a QCoreApplication.
#include <QByteArray>
#include <QString>

#include <optional>

namespace korvi::bench {

struct PreparedAccount
{
    QString apiUrl, anonKey, dbUrl, userId, email;
    QByteArray sessionFile; // contents of korvi-session.json
};

std::optional<PreparedAccount> prepareAccount();

// Where the app reads its session store below an isolated home.
QString sessionFilePath(const QString &home);

} // namespace korvi::bench
