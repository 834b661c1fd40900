/*
 * Checks two parts of the account code without a backend: turning raw error text into a Spanish
 * message, and the signed URL cache's rules for reuse and refusal. The table-driven tests come in
 * pairs, where the _data slot fills the rows and the slot of the same name runs once for each. The
 * cache tests pass in a signer that counts its calls, so reuse shows as an unchanged count, and
 * one also passes in a clock it can move by hand.
 */
#include "errormessages.h"
#include "signedurlcache.h"

#include <QTest>

using namespace korvi::account;
using namespace Qt::Literals::StringLiterals;

class TestAccountRules : public QObject
{
    Q_OBJECT

private slots:
    void errorMapping_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("credentials")
            << u"Invalid login credentials"_s << u"Correo o contraseña incorrectos."_s;
        // Same words as the row above in another case, so the match must ignore case.
        QTest::newRow("case-insensitive")
            << u"invalid LOGIN credentials"_s << u"Correo o contraseña incorrectos."_s;
        QTest::newRow("address format") << u"Unable to validate email address: invalid format"_s
                                        << u"La dirección de correo no es válida."_s;
        QTest::newRow("broken text") << u"Invalid UTF-8 or NUL in the request"_s
                                     << u"La solicitud contiene caracteres no válidos."_s;
        QTest::newRow("unconfirmed")
            << u"Email not confirmed"_s
            << u"Debes confirmar tu correo antes de iniciar sesión. Revisa tu bandeja de entrada."_s;
        QTest::newRow("registered")
            << u"User already registered"_s << u"Ya existe una cuenta con este correo."_s;
        QTest::newRow("short password") << u"Password should be at least 10 characters."_s
                                        << u"La contraseña debe tener al menos 10 caracteres."_s;
        // Shares "Password should" and "at least" with the short-password row, so the mapping has
        // to tell them apart by the rest of the text.
        QTest::newRow("weak password")
            << u"Password should contain at least one character of each: abc"_s
            << u"La contraseña debe incluir mayúsculas, minúsculas y números."_s;
        // Three differently worded refusals lead to this one message.
        const QString tooMany = u"Demasiados intentos. Espera unos minutos e inténtalo de nuevo."_s;
        QTest::newRow("rate limit") << u"Email rate limit exceeded"_s << tooMany;
        QTest::newRow("too many") << u"Too many requests"_s << tooMany;
        QTest::newRow("throttled")
            << u"For security purposes, you can only request this after 42 seconds."_s << tooMany;
        QTest::newRow("video budget")
            << u"video_budget_free"_s
            << u"Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes)."_s;
        // The key sits behind a prefix here, so it must be found inside a longer text and not only
        // as the whole string.
        QTest::newRow("storage budget") << u"error: storage_budget_free"_s
                                        << u"Supera el plan gratuito de Supabase (máx. 1 GB de "
                                           "almacenamiento y 5 GB de descargas al mes)."_s;
        // The row-level security row further down also starts with "new row violates", so that
        // phrase alone cannot pick the message.
        QTest::newRow("check") << u"new row violates check constraint \"x\""_s
                               << u"Algún valor está fuera del rango permitido."_s;
        // This text fits the general duplicate rule as well; the identifier message wins only if
        // its rule is tried first.
        QTest::newRow("slug before duplicate")
            << u"duplicate key value violates unique constraint \"organizations_slug_key\""_s
            << u"Ese identificador de empresa ya está en uso."_s;
        QTest::newRow("duplicate") << u"duplicate key value violates unique constraint \"x_pkey\""_s
                                   << u"Ya existe un registro con esos datos."_s;
        // Contains "slug" but not "duplicate key value", and gets the general message: the word
        // alone does not select the identifier one.
        QTest::newRow("slug without duplicate value")
            << u"duplicate key on slug"_s << u"Ya existe un registro con esos datos."_s;
        const QString denied = u"No tienes permiso para realizar esta acción."_s;
        QTest::newRow("rls") << u"new row violates row-level security policy for table"_s << denied;
        QTest::newRow("permission") << u"permission denied for table messages"_s << denied;
        // A bare code without any words has to give the same message as the two texts above.
        QTest::newRow("code") << u"42501"_s << denied;
        const QString offline = u"Sin conexión con el servidor. Revisa tu conexión a internet."_s;
        QTest::newRow("fetch") << u"TypeError: Failed to fetch"_s << offline;
        QTest::newRow("network") << u"NetworkError when attempting"_s << offline;
        QTest::newRow("load") << u"Load failed"_s << offline;
        const QString expired = u"Tu sesión expiró. Vuelve a iniciar sesión."_s;
        QTest::newRow("jwt") << u"JWT expired"_s << expired;
        QTest::newRow("exp claim") << u"\"exp\" claim timestamp check failed"_s << expired;
        // Text that no rule knows comes back unchanged, so a message already written for the user
        // survives; empty text stays empty.
        QTest::newRow("unmatched") << u"El evento ya no existe."_s << u"El evento ya no existe."_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void errorMapping()
    {
        QFETCH(QString, error);
        QFETCH(QString, message);
        QCOMPARE(errorMessage(error), message);
    }

    // The two rows sit either side of the 60000 ms margin: 61 s is 61000 ms and passes the cache's
    // "greater than" test, 59 s is 59000 ms and does not.
    void signedUrlRenewal_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("reused");
        QTest::newRow("61 s left is reused") << 61 << true;
        QTest::newRow("59 s left is renewed") << 59 << false;
    }

    void signedUrlRenewal()
    {
        QFETCH(int, secondsLeft);
        QFETCH(bool, reused);
        // The clock lambda captures this variable by reference, so changing it moves the cache's
        // time without any waiting.
        QDateTime now = QDateTime::fromString(u"2027-01-10T10:00:00Z"_s, Qt::ISODate);
        int calls = 0;
        SignedUrlCache cache(
            [&](QString bucket, QString path, int life) -> QCoro::Task<std::optional<QString>> {
                ++calls;
                // The call number is part of the URL, so a second signing gives a different string
                // (n=2 after n=1) and comparing URLs shows which one was served.
                co_return u"https://x/%1/%2?life=%3&n=%4"_s.arg(bucket, path).arg(life).arg(calls);
            },
            [&] { return now; });
        const auto first = QCoro::waitFor(cache.url(u"avatars"_s, u"u1/a.png"_s, 120));
        QVERIFY(first);
        QCOMPARE(calls, 1);
        // The first URL is signed at 10:00:00 for 120 s and expires at 10:02:00. For 61 s left the
        // clock moves 59 s to 10:00:59 and the entry is reused; for 59 s left it moves to 10:01:01
        // and the signer runs again.
        now = now.addSecs(120 - secondsLeft);
        const auto second = QCoro::waitFor(cache.url(u"avatars"_s, u"u1/a.png"_s, 120));
        QCOMPARE(calls, reused ? 1 : 2);
        QCOMPARE(*second == *first, reused);
    }

    void refusedSigningCachesNothing()
    {
        int calls = 0;
        bool refuse = true;
        // Uses the default clock and lifetime: 3600 s is far above the margin, so the real time
        // passing during the test does not matter.
        SignedUrlCache cache([&](QString, QString, int) -> QCoro::Task<std::optional<QString>> {
            ++calls;
            if (refuse)
                co_return std::nullopt;
            co_return u"https://signed"_s;
        });
        QVERIFY(!QCoro::waitFor(cache.url(u"org-files"_s, u"p"_s)));
        refuse = false;
        QCOMPARE(QCoro::waitFor(cache.url(u"org-files"_s, u"p"_s)).value_or(QString()),
                 u"https://signed"_s);
        // Two calls show that the refusal was not remembered; had it been stored, the second
        // request would not have reached the signer.
        QCOMPARE(calls, 2);
        // Keys are bucket and path together.
        QVERIFY(!cache.cached(u"avatars"_s, u"p"_s));
    }
};

QTEST_GUILESS_MAIN(TestAccountRules)
#include "tst_accountrules.moc"
