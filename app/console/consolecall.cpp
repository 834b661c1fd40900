/*
 * Shared helpers around backend calls: failureText turns an error into display text, outcome
 * optionally toasts it and returns the map callers hand on, while consoleClient and toast put up
 * with an absent singleton.
 */
#include "consolecall.h"

#include "dialogservice.h"
#include "errormessages.h"
#include "sessionprovider.h"

using namespace Qt::Literals::StringLiterals;

namespace korvi::console {

backend::BackendClient *consoleClient()
{
    auto *account = account::SessionProvider::instance();
    return account ? account->client() : nullptr;
}

QString failureText(const backend::BackendError &error)
{
    return account::errorMessage(error.message.isEmpty() ? error.code : error.message);
}

void toast(const QString &text, const QString &tone)
{
    if (auto *dialogs = ui::DialogService::instance())
        dialogs->toast(text, tone);
}

QVariantMap outcome(const backend::BackendError *error, bool withToast)
{
    if (!error)
        return {{u"error"_s, QString()}};
    const QString text = failureText(*error);
    if (withToast)
        toast(text, u"danger"_s);
    return {{u"error"_s, text}};
}

// A null QString becomes JSON null, while an empty but non-null one is sent as "".
QJsonValue textOrNull(const QString &text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace korvi::console
