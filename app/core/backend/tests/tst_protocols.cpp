/*
 * Pins down how raw service answers and realtime frames turn into the values the app works with.
 * Error bodies go in as bytes with an HTTP status and must come out as one common error shape,
 * with some wordings replaced by Spanish text. Frames are checked in both directions through JSON,
 * and presence is fed a full state followed by diffs, checking both the returned changes and the
 * resulting view. The table-driven tests take their rows from the matching _data slot, while the
 * others run on literals of their own. Nothing here opens a connection.
 */
#include "backenderror.h"
#include "pkce.h"
#include "realtimeprotocol.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvi::backend;

namespace {

// Text that does not parse gives an empty object rather than a failure, so a typo in a literal
// shows up only as a mismatch in the comparison that uses it.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Builds one device's presence record as the server sends it, with its reference under phx_ref.
// The optional pair adds a single string field, and a null extraKey leaves the record with the
// reference alone.
QJsonObject meta(const char *ref, const char *extraKey = nullptr, const char *extraValue = nullptr)
{
    QJsonObject m{{u"phx_ref"_s, QString::fromLatin1(ref)}};
    if (extraKey)
        m.insert(QString::fromLatin1(extraKey), QString::fromLatin1(extraValue));
    return m;
}

// Wraps the records of one presence key in the wire shape, so entry({meta("a")}) becomes
// {"metas":[{"phx_ref":"a"}]}.
QJsonObject entry(std::initializer_list<QJsonObject> metas)
{
    QJsonArray a;
    for (const auto &m : metas)
        a.append(m);
    return QJsonObject{{u"metas"_s, a}};
}

// Reads presence_ref, the name the reference has after PresenceState has processed it. A record
// still carrying phx_ref would give an empty string here, so the comparisons of refs also check
// the renaming.
QStringList refs(const QList<QJsonObject> &metas)
{
    QStringList out;
    for (const auto &m : metas)
        out << m.value(u"presence_ref").toString();
    return out;
}

} // namespace

class TestProtocols : public QObject
{
    Q_OBJECT

private slots:
    // Each row streams its values in the order of the addColumn calls and with exactly those
    // types. The last column is the status expected in the result, which can differ from
    // httpStatus.
    void errorBodies_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("status");

        QTest::newRow("rest unique violation")
            << u"rest"_s << 409
            << QByteArray(
                   R"({"code":"23505","details":"Key (slug)=(acme) already exists.","hint":null,"message":"duplicate key value violates unique constraint \u0022organizations_slug_key\u0022"})")
            << u"duplicate key value violates unique constraint \"organizations_slug_key\""_s
            << u"23505"_s << u"Key (slug)=(acme) already exists."_s << QString() << 409;
        // Details can be an array instead of text; it is then kept as compact JSON so that nothing
        // in it is lost.
        QTest::newRow("rest ambiguous embed with array details")
            << u"rest"_s << 300
            << QByteArray(
                   R"({"code":"PGRST201","details":[{"cardinality":"many-to-one"}],"hint":"Try changing 'a'","message":"Could not embed"})")
            << u"Could not embed"_s << u"PGRST201"_s << u"[{\"cardinality\":\"many-to-one\"}]"_s
            << u"Try changing 'a'"_s << 300;
        // With no JSON to read, the message comes from the status: 502 gives the Spanish
        // "unavailable" text, and code, details and hint stay empty.
        QTest::newRow("rest non-json body")
            << u"rest"_s << 502 << QByteArray("Bad Gateway\n")
            << u"El servidor no está disponible en este momento. Inténtalo de nuevo en unos minutos."_s
            << QString() << QString() << QString() << 502;
        // The body has no code, yet the wording is still replaced by the Spanish permission text.
        // The hint passes through unchanged.
        QTest::newRow("gateway missing key")
            << u"rest"_s << 401
            << QByteArray(
                   R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})")
            << u"No tienes permiso para realizar esta acción."_s << QString() << QString()
            << u"No `apikey` request header or url param was found."_s << 401;
        QTest::newRow("auth new format")
            << u"auth"_s << 400
            << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
            << u"Invalid login credentials"_s << u"invalid_credentials"_s << QString() << QString()
            << 400;
        // Here code is the number 429 and the usable name is in error_code, so error_code has to
        // win. The text comes from msg instead of message.
        QTest::newRow("auth legacy format")
            << u"auth"_s << 429
            << QByteArray(
                   R"({"code":429,"error_code":"over_email_send_rate_limit","msg":"For security purposes, you can only request this after 42 seconds."})")
            << u"For security purposes, you can only request this after 42 seconds."_s
            << u"over_email_send_rate_limit"_s << QString() << QString() << 429;
        // A third auth shape: error supplies the code and error_description the message.
        QTest::newRow("auth oauth style")
            << u"auth"_s << 400
            << QByteArray(
                   R"({"error":"invalid_request","error_description":"refresh_token required"})")
            << u"refresh_token required"_s << u"invalid_request"_s << QString() << QString() << 400;
        // The reasons array is flattened into details with commas, giving "length,characters".
        QTest::newRow("auth weak password reasons")
            << u"auth"_s << 422
            << QByteArray(
                   R"({"code":"weak_password","message":"Password should be at least 10 characters.","weak_password":{"reasons":["length","characters"]}})")
            << u"Password should be at least 10 characters."_s << u"weak_password"_s
            << u"length,characters"_s << QString() << 422;
        // The statusCode in the body, a string, overrides the HTTP status: 400 goes in and 404
        // comes out. The error word goes to details because code is already present.
        QTest::newRow("storage logical status inside a 400")
            << u"storage"_s << 400
            << QByteArray(
                   R"({"statusCode":"404","error":"not_found","message":"Object not found","code":"NoSuchKey"})")
            << u"El archivo no existe o no tienes acceso a él."_s << u"NoSuchKey"_s
            << u"not_found"_s << QString() << 404;
        // Without a code field the error word fills both code and details. The status again comes
        // from the body, 403 instead of 400.
        QTest::newRow("storage expired token, newer wording")
            << u"storage"_s << 400
            << QByteArray(
                   R"({"statusCode":"403","error":"Unauthorized","message":"\u0022exp\u0022 claim timestamp check failed"})")
            << u"\"exp\" claim timestamp check failed"_s << u"Unauthorized"_s << u"Unauthorized"_s
            << QString() << 403;
        // For functions the whole body is kept verbatim in details, so a caller can still reach
        // fields beyond error and code.
        QTest::newRow("function error answer")
            << u"functions"_s << 403
            << QByteArray(R"({"error":"Supera el plan","code":"video_budget_free"})")
            << u"Supera el plan"_s << u"video_budget_free"_s
            << u"{\"error\":\"Supera el plan\",\"code\":\"video_budget_free\"}"_s << QString()
            << 403;
        // The text is under message here, not error as in the row above, and both shapes must give
        // a filled message.
        QTest::newRow("function gateway answer")
            << u"functions"_s << 404
            << QByteArray(R"({"code":"NOT_FOUND","message":"Requested function was not found"})")
            << u"Requested function was not found"_s << u"NOT_FOUND"_s
            << u"{\"code\":\"NOT_FOUND\",\"message\":\"Requested function was not found\"}"_s
            << QString() << 404;
    }

    // Any service name other than the first three falls through to fromFunctions, so a misspelt
    // name in a row would be parsed as a function answer.
    void errorBodies()
    {
        QFETCH(QString, service);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        BackendError e;
        if (service == u"rest")
            e = errors::fromRest(httpStatus, body);
        else if (service == u"auth")
            e = errors::fromAuth(httpStatus, body);
        else if (service == u"storage")
            e = errors::fromStorage(httpStatus, body);
        else
            e = errors::fromFunctions(httpStatus, body);
        // QTEST fetches the expected column by name itself, which is why these five have no QFETCH
        // above.
        QTEST(e.message, "message");
        QTEST(e.code, "code");
        QTEST(e.details, "details");
        QTEST(e.hint, "hint");
        QTEST(e.status, "status");
        // An answer that arrived, whatever its status, must not be marked as a network failure.
        QVERIFY(!e.network);
    }

    // What a user can meet from the services reads in Spanish; code and status stay for the
    // code that decides on them.
    void gatewayWordingsInSpanish_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        // The generic failure text replaces the English one, but unexpected_failure and 500
        // survive for code that branches on them.
        QTest::newRow("sign-in database failure")
            << u"auth"_s << 500
            << QByteArray(R"({"code":"unexpected_failure","message":"Database error"})")
            << u"El servidor no pudo completar la operación. Inténtalo de nuevo en unos minutos."_s
            << u"unexpected_failure"_s << 500;
        QTest::newRow("recovery with a malformed address")
            << u"auth"_s << 400
            << QByteArray(
                   R"({"code":"validation_failed","message":"Unable to validate email address: invalid format"})")
            << u"El correo electrónico no es válido."_s << u"validation_failed"_s << 400;
        QTest::newRow("used recovery code")
            << u"auth"_s << 404
            << QByteArray(
                   R"({"code":"flow_state_not_found","message":"invalid flow state, no valid flow state found"})")
            << u"El enlace expiró o ya fue usado. Solicita uno nuevo."_s
            << u"flow_state_not_found"_s << 404;
        QTest::newRow("same password")
            << u"auth"_s << 422
            << QByteArray(
                   R"({"code":"same_password","message":"New password should be different from the old password."})")
            << u"La nueva contraseña debe ser distinta de la actual."_s << u"same_password"_s
            << 422;
        // Details are present in this body but are not compared, since this table has no column
        // for them.
        QTest::newRow("row gone")
            << u"rest"_s << 406
            << QByteArray(
                   R"({"code":"PGRST116","message":"Cannot coerce the result to a single JSON object","details":"The result contains 0 rows"})")
            << u"El registro ya no existe o no tienes acceso a él."_s << u"PGRST116"_s << 406;
        // A valid JSON body with a 503 gets the same text as the plain-text 502 in the other
        // table.
        QTest::newRow("database unreachable")
            << u"rest"_s << 503
            << QByteArray(
                   R"({"code":"PGRST000","message":"Database client error. Retrying the connection."})")
            << u"El servidor no está disponible en este momento. Inténtalo de nuevo en unos minutos."_s
            << u"PGRST000"_s << 503;
        // Left for the app's own table, and the backend's Spanish texts untouched.
        QTest::newRow("credentials stay for the app table")
            << u"auth"_s << 400
            << QByteArray(R"({"code":"invalid_credentials","message":"Invalid login credentials"})")
            << u"Invalid login credentials"_s << u"invalid_credentials"_s << 400;
        // A message raised by the database in Spanish must pass through word for word, even with
        // an error status.
        QTest::newRow("backend's own Spanish")
            << u"rest"_s << 400
            << QByteArray(R"({"code":"P0001","message":"El evento no existe."})")
            << u"El evento no existe."_s << u"P0001"_s << 400;
        // The status is taken from the body here too: HTTP 400 goes in and 413 comes out.
        QTest::newRow("file too large")
            << u"storage"_s << 400
            << QByteArray(
                   R"({"statusCode":"413","error":"Payload too large","message":"The object exceeded the maximum allowed size","code":"EntityTooLarge"})")
            << u"El archivo supera el tamaño permitido."_s << u"EntityTooLarge"_s << 413;
    }

    // Only auth and rest are named; everything else goes to fromStorage, so a functions row would
    // need a branch of its own.
    void gatewayWordingsInSpanish()
    {
        QFETCH(QString, service);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        const BackendError e = service == u"auth"   ? errors::fromAuth(httpStatus, body)
                               : service == u"rest" ? errors::fromRest(httpStatus, body)
                                                    : errors::fromStorage(httpStatus, body);
        QTEST(e.message, "message");
        QTEST(e.code, "code");
        QTEST(e.status, "status");
    }

    // No answer arrived, so status is 0 and the network flag is set. The low-level cause goes to
    // details, while message keeps a fixed text whatever the cause was.
    void networkFailureIsDistinct()
    {
        const BackendError e = errors::network(u"Connection refused"_s);
        QVERIFY(e.network);
        QCOMPARE(e.status, 0);
        QCOMPARE(e.message, u"Failed to fetch"_s); // what the message table recognises
        QCOMPARE(e.details, u"Connection refused"_s);
    }

    void pkceVerifierAndChallenge()
    {
        // Test vector of the PKCE standard.
        QCOMPARE(pkce::challengeFor(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
                 u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
        const QString a = pkce::generateVerifier();
        const QString b = pkce::generateVerifier();
        // 112 hex digits stand for 56 bytes and stay within the 43 to 128 characters PKCE allows
        // for a verifier.
        QVERIFY(QRegularExpression(u"^[0-9a-f]{112}$"_s).match(a).hasMatch());
        QVERIFY(a != b);
        // A SHA-256 digest has 32 bytes, which base64url without padding writes in 43 characters.
        // A trailing "=" or the "+" and "/" of plain base64 would fail this pattern.
        QVERIFY(
            QRegularExpression(u"^[A-Za-z0-9_-]{43}$"_s).match(pkce::challengeFor(a)).hasMatch());
    }

    void frameEncodeSendsAllFiveKeys()
    {
        const PhxMessage join{u"realtime:conv:1"_s, u"phx_join"_s, json(R"({"config":{}})"), u"6"_s,
                              u"6"_s};
        // Parsed objects are compared instead of text, so key order and spacing in the encoded
        // frame do not matter.
        QCOMPARE(
            QJsonDocument::fromJson(join.encode().toUtf8()).object(),
            json(
                R"({"topic":"realtime:conv:1","event":"phx_join","payload":{"config":{}},"ref":"6","join_ref":"6"})"));
        // An unset join reference must be sent as an explicit null. Leaving the key out would give
        // an object of four keys and fail the comparison.
        const PhxMessage beat{u"phoenix"_s, u"heartbeat"_s, {}, u"12"_s, {}};
        QCOMPARE(
            QJsonDocument::fromJson(beat.encode().toUtf8()).object(),
            json(
                R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"12","join_ref":null})"));
    }

    void frameDecode_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("joinRef");
        QTest::newRow("reply without join_ref")
            << QString::fromLatin1(
                   R"({"topic":"realtime:a","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"6"})")
            << true << u"phx_reply"_s << u"6"_s << QString();
        // A null ref and an absent join_ref both decode to empty strings and do not make the frame
        // invalid.
        QTest::newRow("push with null ref")
            << QString::fromLatin1(
                   R"({"topic":"realtime:a","event":"broadcast","payload":{},"ref":null})")
            << true << u"broadcast"_s << QString() << QString();
        // Numbers are turned into text, 7 into "7" and 3 into "3", so references can be compared
        // as strings whichever form arrives.
        QTest::newRow("numeric refs")
            << QString::fromLatin1(
                   R"({"topic":"realtime:a","event":"x","payload":{},"ref":7,"join_ref":3})")
            << true << u"x"_s << u"7"_s << u"3"_s;
        QTest::newRow("array serializer is not ours")
            << QString::fromLatin1(R"(["6","6","realtime:a","x",{}])") << false << QString()
            << QString() << QString();
        QTest::newRow("garbage") << u"{nope"_s << false << QString() << QString() << QString();
        // Unlike a missing reference, a missing topic rejects the whole frame.
        QTest::newRow("no topic") << QString::fromLatin1(R"({"event":"x","payload":{}})") << false
                                  << QString() << QString() << QString();
    }

    void frameDecode()
    {
        QFETCH(QString, frame);
        QFETCH(bool, valid);
        const auto msg = PhxMessage::decode(frame);
        // A mismatch ends the test here, so msg is dereferenced below only when it holds a value.
        // Rows expected to be invalid return before that point.
        QCOMPARE(msg.has_value(), valid);
        if (!valid)
            return;
        QTEST(msg->event, "event");
        QTEST(msg->ref, "ref");
        QTEST(msg->joinRef, "joinRef");
    }

    void presenceStateThenDiffs()
    {
        PresenceState p;
        // Initial sync: two devices of u1, one of u2.
        auto c = p.applyState(QJsonObject{
            {u"u1"_s, entry({meta("a", "status", "online"), meta("b")})},
            {u"u2"_s, entry({meta("c")})},
        });
        // Joins are counted per key, not per device: three records under two keys give 2.
        QCOMPARE(c.joins.size(), 2);
        QVERIFY(c.leaves.isEmpty());
        QCOMPARE(refs(p.view().value(u"u1"_s)), (QStringList{u"a"_s, u"b"_s}));
        const QJsonObject first = p.view().value(u"u1"_s).first();
        QCOMPARE(first.value(u"status").toString(), u"online"_s);
        // Wire names must not leak into the view; the record keeps its own fields, such as status,
        // next to the renamed reference.
        QVERIFY(!first.contains(u"phx_ref"));

        // An update: new ref joins, old ref leaves; the key stays.
        QJsonObject updated = meta("a2", "status", "away");
        // The server names the replaced reference in this field; the check on the view further
        // down expects it to be dropped.
        updated.insert(u"phx_ref_prev"_s, u"a"_s);
        c = p.applyDiff(QJsonObject{{u"joins"_s, QJsonObject{{u"u1"_s, entry({updated})}}},
                                    {u"leaves"_s, QJsonObject{{u"u1"_s, entry({meta("a")})}}}});
        QCOMPARE(c.joins.size(), 1);
        // Joins are applied before leaves. The list goes from [a, b] to [a, b, a2] and then to [b,
        // a2]; current on a join is the list before it was added.
        QCOMPARE(refs(c.joins.first().current), (QStringList{u"a"_s, u"b"_s}));
        // On a leave, current is what remains after the removal, so "a" is gone and the updated
        // record is at the end.
        QCOMPARE(refs(c.leaves.first().current), (QStringList{u"b"_s, u"a2"_s}));
        QCOMPARE(refs(p.view().value(u"u1"_s)), (QStringList{u"b"_s, u"a2"_s}));
        QVERIFY(!p.view().value(u"u1"_s).last().contains(u"phx_ref_prev"));

        // The last device of u2 leaves: the key goes away.
        c = p.applyDiff(QJsonObject{{u"joins"_s, QJsonObject{}},
                                    {u"leaves"_s, QJsonObject{{u"u2"_s, entry({meta("c")})}}}});
        QCOMPARE(c.leaves.size(), 1);
        // An empty current is how a caller can tell that the last device left and not just one of
        // several.
        QVERIFY(c.leaves.first().current.isEmpty());
        QVERIFY(!p.view().contains(u"u2"_s));

        // A leave for an unknown key changes nothing.
        c = p.applyDiff(QJsonObject{{u"leaves"_s, QJsonObject{{u"zz"_s, entry({meta("q")})}}}});
        // This diff also has no joins key at all, which must be accepted as no joins.
        QVERIFY(c.leaves.isEmpty());
    }

    void presenceResyncComputesJoinsAndLeaves()
    {
        PresenceState p;
        p.applyState(
            QJsonObject{{u"u1"_s, entry({meta("a"), meta("b")})}, {u"u2"_s, entry({meta("c")})}});
        // After a rejoin the server's full state replaces ours: u2 left, u1 lost "a", u3 came.
        const auto c =
            p.applyState(QJsonObject{{u"u1"_s, entry({meta("b")})}, {u"u3"_s, entry({meta("d")})}});
        // Each change is flattened to "key:refs" using changed, which holds only the records that
        // differ, not the full list of the key.
        QStringList joined, left;
        for (const auto &j : c.joins)
            joined << j.key + u':' + refs(j.changed).join(u',');
        for (const auto &l : c.leaves)
            left << l.key + u':' + refs(l.changed).join(u',');
        // Sorting keeps the order in which changes are reported out of the test.
        joined.sort();
        left.sort();
        QCOMPARE(joined, (QStringList{u"u3:d"_s}));
        // u1 is reported for "a" alone because "b" is in both states; it must appear neither as a
        // leave nor as a new join.
        QCOMPARE(left, (QStringList{u"u1:a"_s, u"u2:c"_s}));
        // The keys are compared without sorting, so this relies on the view handing them out in
        // ascending order.
        QCOMPARE(p.view().keys(), (QStringList{u"u1"_s, u"u3"_s}));
        QCOMPARE(refs(p.view().value(u"u1"_s)), (QStringList{u"b"_s}));
    }
};

QTEST_GUILESS_MAIN(TestProtocols)
#include "tst_protocols.moc"
