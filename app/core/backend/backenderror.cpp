/*
 * Turns failed answers of the auth, REST, storage and function services into one BackendError
 * form. A parser for each service picks message, code, details and status out of its JSON, and a
 * body that is not a JSON object is used as plain text. For auth, REST and storage, inSpanish then
 * looks the result up in that service's table and replaces only the message, so callers can go on
 * comparing codes. Function errors and network failures skip that step.
 */
#include "backenderror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace korvi::backend::errors {

namespace {

// Fields may be strings, numbers, arrays (PGRST201 details) or null.
QString text(const QJsonValue &v)
{
    // Null and missing values give an empty string, which is what lets firstText move on to the
    // next key.
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are printed as integers because QString::number keeps six significant
        // digits of a double: 1234567 would become 1.23457e+06. A value such as 1.5 takes the
        // second form.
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

// The order of the keys is their priority, and an empty value counts as absent: with msg "" and
// error "x" the result is "x".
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
    // Arrays and scalars are refused even when they are valid JSON, and `out` is left untouched in
    // that case.
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

// For bodies such as a proxy's HTML page. The code stays empty, so from status 500 on inSpanish
// replaces this text; below that the user may see it, or "HTTP 404" when the body is blank.
BackendError rawTextError(int status, const QByteArray &body)
{
    BackendError e;
    e.status = status;
    e.message = QString::fromUtf8(body).trimmed();
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

const QString kServerDown =
    u"El servidor no está disponible en este momento. Inténtalo de nuevo en unos minutos."_s;
const QString kServerFailed =
    u"El servidor no pudo completar la operación. Inténtalo de nuevo en unos minutos."_s;
const QString kSessionOver = u"Tu sesión expiró. Vuelve a iniciar sesión."_s;
const QString kLinkUsed = u"El enlace expiró o ya fue usado. Solicita uno nuevo."_s;
const QString kNotAllowed = u"No tienes permiso para realizar esta acción."_s;
const QString kGone = u"El registro ya no existe o no tienes acceso a él."_s;

// The views do not own their text, so they must point at string literals or other data that lives
// as long as the table. An entry with a code ignores its message field.
struct Wording
{
    QStringView code;    // matched exactly, when not empty
    QStringView message; // else a case-insensitive part of the message
    QString spanish;
};

// Wordings of the services that a user can meet and that the app's message table does not
// already cover (credentials, confirmation, rate limits, expired tokens, row security...).
const std::vector<Wording> &authWordings()
{
    // Built once, at the first call. The first entry that fits wins, so a broad message placed
    // early can hide a later code. "Invalid token response" is not the server's wording:
    // AuthClient produces it for a success answer without a usable session.
    static const std::vector<Wording> table{
        {u"unexpected_failure", {}, kServerFailed},
        {{}, u"Database error", kServerFailed},
        {{}, u"Unable to validate email address", u"El correo electrónico no es válido."_s},
        {{}, u"requires an email", u"Escribe tu correo electrónico."_s},
        {{}, u"missing email or phone", u"Escribe tu correo electrónico."_s},
        {{},
         u"Password cannot be longer than",
         u"La contraseña no puede tener más de 72 caracteres."_s},
        {u"same_password", {}, u"La nueva contraseña debe ser distinta de la actual."_s},
        {u"user_banned",
         {},
         u"Tu acceso está suspendido. Consulta con el administrador de tu empresa."_s},
        {u"email_exists", {}, u"Ya existe una cuenta con este correo."_s},
        {u"signup_disabled", {}, u"El registro de cuentas no está habilitado."_s},
        {u"not_admin", {}, kNotAllowed},
        {u"refresh_token_not_found", {}, kSessionOver},
        {u"refresh_token_already_used", {}, kSessionOver},
        {u"session_expired", {}, kSessionOver},
        {u"session_not_found", {}, kSessionOver},
        {u"user_not_found", {}, kSessionOver},
        {u"bad_jwt", {}, kSessionOver},
        {u"no_authorization", {}, kSessionOver},
        {u"flow_state_not_found", {}, kLinkUsed},
        {u"flow_state_expired", {}, kLinkUsed},
        {u"bad_code_verifier", {}, kLinkUsed},
        {{}, u"Invalid token response", kServerFailed},
    };
    return table;
}

const std::vector<Wording> &restWordings()
{
    // Codes beginning with PGRST come from PostgREST, the five-character ones are PostgreSQL's
    // SQLSTATE values. PGRST116 gets a message here too, but BackendClient::executeRest turns its
    // no-row case into an empty answer when the query allows that.
    static const std::vector<Wording> table{
        {u"PGRST000", {}, kServerDown},
        {u"PGRST001", {}, kServerDown},
        {u"PGRST002", {}, kServerDown},
        {u"PGRST003", {}, kServerDown},
        {u"PGRST116", {}, kGone},
        {u"PGRST301", {}, kSessionOver},
        {u"PGRST413", {}, u"El contenido es demasiado grande."_s},
        {u"57014", {}, u"La operación tardó demasiado. Inténtalo de nuevo."_s},
        {u"22001", {}, u"Algún texto supera el largo permitido."_s},
        {u"23502", {}, u"Falta un dato obligatorio."_s},
        {u"23503", {}, u"El registro relacionado ya no existe."_s},
        {u"40001", {}, u"Otra persona cambió estos datos a la vez. Inténtalo de nuevo."_s},
        {u"40P01", {}, u"Otra persona cambió estos datos a la vez. Inténtalo de nuevo."_s},
        {u"53300", {}, kServerDown},
        {u"57P01", {}, kServerDown},
        {u"57P03", {}, kServerDown},
        {{}, u"No API key found", kNotAllowed},
        {{}, u"Invalid API key", kNotAllowed},
    };
    return table;
}

const std::vector<Wording> &storageWordings()
{
    // The code compared here may come from the `code` or the `error` field of the answer, since
    // storageError falls back from one to the other.
    static const std::vector<Wording> table{
        {u"NoSuchKey", {}, u"El archivo no existe o no tienes acceso a él."_s},
        {u"NoSuchBucket", {}, u"El archivo no existe o no tienes acceso a él."_s},
        {u"EntityTooLarge", {}, u"El archivo supera el tamaño permitido."_s},
        {{}, u"Payload too large", u"El archivo supera el tamaño permitido."_s},
        {u"KeyAlreadyExists", {}, u"Ya existe un archivo con ese nombre."_s},
        {u"Duplicate", {}, u"Ya existe un archivo con ese nombre."_s},
        {u"InvalidMimeType", {}, u"Ese tipo de archivo no está permitido."_s},
        {u"InvalidJWT", {}, kSessionOver},
        {u"ExpiredToken", {}, kSessionOver},
        {u"AccessDenied", {}, kNotAllowed},
        {u"InternalError", {}, kServerFailed},
    };
    return table;
}

// The message in Spanish where the service's wording is known; code and status stay. A bare
// server failure without a body the app can read reads as the server being down.
BackendError inSpanish(BackendError e, const std::vector<Wording> &table)
{
    for (const Wording &w : table) {
        // Codes must match exactly, including case; message parts may stand anywhere in the text
        // and in any case.
        const bool hit = !w.code.isEmpty() ? e.code == w.code
                                           : e.message.contains(w.message, Qt::CaseInsensitive);
        if (hit) {
            e.message = w.spanish;
            return e;
        }
    }
    // Reached only when no entry matched. A 502 with an HTML page gets the general wording, while
    // a 500 with an unlisted code keeps the service's own message.
    if (e.code.isEmpty() && e.status >= 500)
        e.message = kServerDown;
    return e;
}

} // namespace

// The `network` flag, not the text, marks that no HTTP answer was received. The message is not
// translated here, and the technical reason goes to details.
BackendError network(const QString &reason)
{
    BackendError e;
    e.message = u"Failed to fetch"_s;
    e.details = reason;
    e.network = true;
    return e;
}

static BackendError restError(int status, const QByteArray &body)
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
    // The other keys are tried only when `message` is missing or empty; the status is the last
    // resort, so the message is never blank.
    if (e.message.isEmpty())
        e.message = firstText(o, {u"msg", u"error_description", u"error"});
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

static BackendError authError(int status, const QByteArray &body)
{
    QJsonObject o;
    if (!parseObject(body, o))
        return rawTextError(status, body);
    BackendError e;
    e.status = status;
    e.message = firstText(o, {u"msg", u"message", u"error_description", u"error"});
    // The legacy shape puts the HTTP status in `code` and the reason in `error_code`.
    const QJsonValue code = o.value(u"code");
    // With code 422 and error_code "same_password" the number is skipped and "same_password" is
    // used, which the table can match. With only error and error_description, the first becomes
    // the code and the second the message.
    if (code.isString())
        e.code = code.toString();
    else if (o.contains(u"error_code"))
        e.code = text(o.value(u"error_code"));
    else if (o.value(u"error").isString() && o.contains(u"error_description"))
        e.code = o.value(u"error").toString();
    // Each missing level reads as empty, so other errors pass through without a test. Reasons
    // "length" and "characters" give the details "length,characters".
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

static BackendError storageError(int status, const QByteArray &body)
{
    QJsonObject o;
    if (!parseObject(body, o))
        return rawTextError(status, body);
    BackendError e;
    bool okStatus = false;
    // The body can carry a status that differs from the HTTP one: a statusCode of "404" in an HTTP
    // 400 answer gives 404. text() accepts it as string or number; a missing, non-numeric or
    // non-positive value leaves the HTTP status in force.
    const int logical = text(o.value(u"statusCode")).toInt(&okStatus);
    e.status = okStatus && logical > 0 ? logical : status;
    e.message = firstText(o, {u"message", u"msg", u"error"});
    e.code = firstText(o, {u"code", u"error"});
    e.details = text(o.value(u"error"));
    if (e.message.isEmpty())
        e.message = u"HTTP %1"_s.arg(status);
    return e;
}

// There is no wording table for functions, so their text reaches the caller unchanged, with
// `error` preferred over `message`. The whole body is kept in details, which preserves fields that
// are not read here.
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

BackendError fromRest(int status, const QByteArray &body)
{
    return inSpanish(restError(status, body), restWordings());
}

// The lookup has to follow the parsing, because the table is matched against the code and the
// message as the service sent them.
BackendError fromAuth(int status, const QByteArray &body)
{
    return inSpanish(authError(status, body), authWordings());
}

BackendError fromStorage(int status, const QByteArray &body)
{
    return inSpanish(storageError(status, body), storageWordings());
}

} // namespace korvi::backend::errors
