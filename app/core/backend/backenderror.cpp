#include "backenderror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace korvi::backend::errors {

namespace {

// Fields may be strings, numbers, arrays (PGRST201 details) or null.
QString text(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        return d == qint64(d) ? QString::number(qint64(d)) : QString::number(d);
    }
    case QJsonValue::Bool:
        return v.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

QString firstText(const QJsonObject &o, std::initializer_list<QStringView> keys)
{
    for (auto k : keys) {
        const QString t = text(o.value(k));
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Returns false when the body is not a JSON object; `fallback` then holds the raw text.
bool parseObject(const QByteArray &body, QJsonObject &out)
{
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

BackendError rawTextError(int status, const QByteArray &body)
{
    BackendError e;
    e.status = status;
    e.message = QString::fromUtf8(body).trimmed();
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

} // namespace

BackendError network(const QString &reason)
{
    BackendError e;
    e.message = u"Failed to fetch"_s;
    e.details = reason;
    e.network = true;
    return e;
}

BackendError fromRest(int status, const QByteArray &body)
{
    QJsonObject o;
    if (!parseObject(body, o))
        return rawTextError(status, body);
    BackendError e;
    e.status = status;
    e.message = text(o.value(u"message"));
    e.code = text(o.value(u"code"));
    e.details = text(o.value(u"details"));
    e.hint = text(o.value(u"hint"));
    if (e.message.isEmpty())
        e.message = firstText(o, {u"msg", u"error_description", u"error"});
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

BackendError fromAuth(int status, const QByteArray &body)
{
    QJsonObject o;
    if (!parseObject(body, o))
        return rawTextError(status, body);
    BackendError e;
    e.status = status;
    e.message = firstText(o, {u"msg", u"message", u"error_description", u"error"});
    // The legacy shape puts the HTTP status in `code` and the reason in `error_code`.
    const QJsonValue code = o.value(u"code");
    if (code.isString())
        e.code = code.toString();
    else if (o.contains(u"error_code"))
        e.code = text(o.value(u"error_code"));
    else if (o.value(u"error").isString() && o.contains(u"error_description"))
        e.code = o.value(u"error").toString();
    const QJsonArray reasons = o.value(u"weak_password").toObject().value(u"reasons").toArray();
    QStringList rs;
    for (const auto &r : reasons)
        rs << r.toString();
    if (!rs.isEmpty())
        e.details = rs.join(u',');
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

BackendError fromStorage(int status, const QByteArray &body)
{
    QJsonObject o;
    if (!parseObject(body, o))
        return rawTextError(status, body);
    BackendError e;
    bool okStatus = false;
    const int logical = text(o.value(u"statusCode")).toInt(&okStatus);
    e.status = okStatus && logical > 0 ? logical : status;
    e.message = firstText(o, {u"message", u"msg", u"error"});
    e.code = firstText(o, {u"code", u"error"});
    e.details = text(o.value(u"error"));
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

BackendError fromFunctions(int status, const QByteArray &body)
{
    QJsonObject o;
    if (!parseObject(body, o))
        return rawTextError(status, body);
    BackendError e;
    e.status = status;
    e.message = firstText(o, {u"error", u"message", u"msg"});
    e.code = text(o.value(u"code"));
    e.details = QString::fromUtf8(body);
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

} // namespace korvi::backend::errors
