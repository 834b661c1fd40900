/*
 * Maps raw error text to fixed Spanish messages through an ordered table of regular expressions.
 * errorMessage() walks the table from the top and stops at the first hit, so a narrow pattern has
 * to stand above a broader one that would also match. The table is built once and shared by later
 * calls.
 */
#include "errormessages.h"

#include <QRegularExpression>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace korvi::account {

namespace {

// One table row: what to look for and the full replacement text. Nothing from the input is
// inserted into the message.
struct Rule
{
    QRegularExpression pattern;
    QString message;
};

const std::vector<Rule> &rules()
{
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    // As a function-local static the table is built on the first call, and C++ guarantees that
    // concurrent first calls build it once. A text with "duplicate key value" and later "slug"
    // meets the slug rule before the plain "duplicate key" one; with the two exchanged, the slug
    // message would never show. The slug rule lets the dot match line breaks, so "slug" may stand
    // on a later line.
    static const std::vector<Rule> table{
        {QRegularExpression(u"Invalid login credentials"_s, ci),
         u"Correo o contraseña incorrectos."_s},
        {QRegularExpression(u"Email not confirmed"_s, ci),
         u"Debes confirmar tu correo antes de iniciar sesión. Revisa tu bandeja de entrada."_s},
        {QRegularExpression(u"Unable to validate email address"_s, ci),
         u"La dirección de correo no es válida."_s},
        {QRegularExpression(u"Invalid UTF-8 or NUL"_s, ci),
         u"La solicitud contiene caracteres no válidos."_s},
        {QRegularExpression(u"User already registered"_s, ci),
         u"Ya existe una cuenta con este correo."_s},
        {QRegularExpression(u"Password should be at least"_s, ci),
         u"La contraseña debe tener al menos 10 caracteres."_s},
        {QRegularExpression(u"Password should contain"_s, ci),
         u"La contraseña debe incluir mayúsculas, minúsculas y números."_s},
        // The auth service's throttling wording ("For security purposes, you can
        // only request this after N seconds.") means the same as a rate limit.
        {QRegularExpression(
             u"rate limit|too many|for security purposes, you can only request this"_s, ci),
         u"Demasiados intentos. Espera unos minutos e inténtalo de nuevo."_s},
        {QRegularExpression(u"video_budget_free"_s, ci),
         u"Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes)."_s},
        {QRegularExpression(u"storage_budget_free"_s, ci),
         u"Supera el plan gratuito de Supabase (máx. 1 GB de almacenamiento y 5 GB de descargas al mes)."_s},
        {QRegularExpression(u"violates check constraint"_s, ci),
         u"Algún valor está fuera del rango permitido."_s},
        {QRegularExpression(u"duplicate key value.*slug"_s,
                            ci | QRegularExpression::DotMatchesEverythingOption),
         u"Ese identificador de empresa ya está en uso."_s},
        {QRegularExpression(u"duplicate key"_s, ci), u"Ya existe un registro con esos datos."_s},
        {QRegularExpression(u"row-level security|permission denied|42501"_s, ci),
         u"No tienes permiso para realizar esta acción."_s},
        {QRegularExpression(u"Failed to fetch|NetworkError|Load failed"_s, ci),
         u"Sin conexión con el servidor. Revisa tu conexión a internet."_s},
        // Storage's newer wording of an expired token means the same as "JWT expired".
        {QRegularExpression(u"JWT expired|\"exp\" claim timestamp check failed"_s, ci),
         u"Tu sesión expiró. Vuelve a iniciar sesión."_s},
    };
    return table;
}

} // namespace

QString errorMessage(const QString &errorText)
{
    for (const auto &rule : rules()) {
        // The search is not anchored, so a prefix or trailing detail around the known phrase does
        // not prevent a hit.
        if (rule.pattern.match(errorText).hasMatch())
            return rule.message;
    }
    return errorText;
}

} // namespace korvi::account
