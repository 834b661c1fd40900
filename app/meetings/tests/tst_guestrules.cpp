// Guest-link rules that need no backend: links and sharing addresses, expiry choices, reuse of
// a link close to its end, and how each guest is listed.
#include "guestrules.h"

#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace korvi::meetings;

// Calls the guest-link helpers directly and compares their results with fixed strings and times.
// The helpers that depend on time take the current moment as an argument, so a test picks one
// moment and keeps it. A slot ending in _data fills a table, and Qt Test runs the slot of the same
// name once per row. The slots share no state, and the program runs without a display.
class TstGuestRules : public QObject
{
    Q_OBJECT

private slots:
    void linksAndSharing()
    {
        // The host is passed with its closing slash, and the result must still have a single slash
        // before join. The token goes after #, the part of an address that browsers do not send to
        // the server.
        const QString link = webJoinLink(u"https://workspace.korvi.app/"_s, u"AbC-_1"_s);
        QCOMPARE(link, u"https://workspace.korvi.app/join/#AbC-_1"_s);
        const QString text = invitationText(u"Diseño & co"_s, link);
        QCOMPARE(text, u"Te invito a la reunión «Diseño & co» en KORVI Workspace. Entra desde tu "
                       u"navegador, sin instalar nada: https://workspace.korvi.app/join/#AbC-_1"_s);

        // The text survives the trip through the query intact (& and # included).
        const QUrl wa(whatsappShareUrl(text));
        QCOMPARE(wa.host(), u"wa.me"_s);
        // A raw & would end the parameter and a raw # would start the fragment, so getting the
        // whole text back means both were escaped.
        QCOMPARE(QUrlQuery(wa).queryItemValue(u"text"_s, QUrl::FullyDecoded), text);
        const QUrl mail(mailtoUrl(u"Diseño & co"_s, text));
        QCOMPARE(mail.scheme(), u"mailto"_s);
        QVERIFY(mail.path().isEmpty());
        const QUrlQuery q(mail);
        QCOMPARE(q.queryItemValue(u"subject"_s, QUrl::FullyDecoded), u"Invitación: Diseño & co"_s);
        QCOMPARE(q.queryItemValue(u"body"_s, QUrl::FullyDecoded), text);
    }

    void expiryChoices()
    {
        const QDateTime now = QDateTime::fromString(u"2026-03-06T10:00:00Z"_s, Qt::ISODate);
        QCOMPARE(expiryChoiceLabels().size(), 4);
        QVERIFY(!expiryFor(0, now).isValid()); // the backend's meeting end + 12 h
        QCOMPARE(expiryFor(1, now), now.addSecs(24 * 3600));
        // 168 hours are 7 days and the 720 of the next choice are 30, added as plain seconds, so a
        // clock change does not alter them.
        QCOMPARE(expiryFor(2, now), now.addSecs(168 * 3600));
        QCOMPARE(expiryFor(3, now), now.addSecs(720 * 3600));
    }

    void reuse_data()
    {
        QTest::addColumn<QString>("expiresAt");
        QTest::addColumn<bool>("reusable");
        QTest::newRow("hours away") << u"2026-03-06T12:00:00Z"_s << true;
        // Together with the row below, this places the limit between 30 and 61 seconds left.
        QTest::newRow("in 61 s") << u"2026-03-06T10:01:01Z"_s << true;
        QTest::newRow("in 30 s: a new one is made") << u"2026-03-06T10:00:30Z"_s << false;
        QTest::newRow("past") << u"2026-03-06T09:00:00Z"_s << false;
        QTest::newRow("unreadable") << u"mañana"_s << false;
    }
    void reuse()
    {
        QFETCH(QString, expiresAt);
        QFETCH(bool, reusable);
        const QDateTime now = QDateTime::fromString(u"2026-03-06T10:00:00Z"_s, Qt::ISODate);
        const QJsonObject link{{u"token"_s, u"t0k3n"_s}, {u"expires_at"_s, expiresAt}};
        QCOMPARE(linkReusable(link, now), reusable);
    }

    void guestLines_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("seenSecondsAgo"); // -1: never
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<QString>("label");
        QTest::newRow("admitted, heard from") << u"admitted"_s << 20 << true << u"En la llamada"_s;
        QTest::newRow("admitted, silent > 150 s") << u"admitted"_s << 151 << false << u"Admitido"_s;
        QTest::newRow("admitted, never seen") << u"admitted"_s << -1 << false << u"Admitido"_s;
        // Seen 5 seconds ago, yet out of the call: the status is checked as well as the sighting.
        QTest::newRow("removed, recently seen") << u"removed"_s << 5 << false << u"Expulsado"_s;
        QTest::newRow("rejected") << u"rejected"_s << -1 << false << u"Rechazado"_s;
        QTest::newRow("left") << u"left"_s << 400 << false << u"Salió"_s;
        QTest::newRow("expired") << u"expired"_s << -1 << false << u"Enlace cerrado"_s;
        QTest::newRow("waiting") << u"waiting"_s << -1 << false << u"En sala de espera"_s;
    }
    void guestLines()
    {
        QFETCH(QString, status);
        QFETCH(int, seenSecondsAgo);
        QFETCH(bool, inCall);
        QFETCH(QString, label);
        // Taken once and used for both the sighting and the checks, so 151 seconds stay 151
        // however slowly the row runs.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonObject g{{u"status"_s, status}};
        if (seenSecondsAgo >= 0)
            g.insert(u"last_seen_at"_s, now.addSecs(-seenSecondsAgo).toString(Qt::ISODateWithMs));
        QCOMPARE(guestInCall(g, now), inCall);
        QCOMPARE(guestDetailLine(g, now), label);
        // The time they entered follows, as HH:MM.
        const QDateTime joined = now.addSecs(-600);
        // Stored in UTC but expected in local time: 14:50 UTC reads 11:50 where the zone is UTC-3.
        g.insert(u"joined_at"_s, joined.toString(Qt::ISODateWithMs));
        QCOMPARE(guestDetailLine(g, now),
                 label + u" · "_s + joined.toLocalTime().time().toString(u"HH:mm"_s));
    }
};

QTEST_GUILESS_MAIN(TstGuestRules)
#include "tst_guestrules.moc"
