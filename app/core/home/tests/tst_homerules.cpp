// The start screen's rules: greeting, card choice and columns, today's agenda through the
// calendar's expansion, pending conversations and the notification routes.
#include "homerules.h"

#include <QJsonDocument>
#include <QTest>

using namespace korvi;
using namespace korvi::home;
using namespace Qt::StringLiterals;

namespace {

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonArray jsonArray(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

} // namespace

class TestHomeRules : public QObject
{
    Q_OBJECT

private slots:
    void greeting_data()
    {
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full name") << u"Ana María Díaz"_s << u"¡Hola, Ana! 👋"_s;
        QTest::newRow("one word") << u"Beto"_s << u"¡Hola, Beto! 👋"_s;
        QTest::newRow("padded") << u"  Carla  Ruiz "_s << u"¡Hola, Carla! 👋"_s;
        QTest::newRow("empty") << QString() << u"¡Hola! 👋"_s;
        QTest::newRow("blank") << u"   "_s << u"¡Hola! 👋"_s;
    }
    void greeting()
    {
        QFETCH(QString, fullName);
        QFETCH(QString, expected);
        QCOMPARE(home::greeting(fullName), expected);
    }

    void chosenCards_data()
    {
        QTest::addColumn<QString>("dashboard");
        QTest::addColumn<QStringList>("expected");
        const QStringList all = allCards();
        QTest::newRow("no value") << u"null"_s << all;
        QTest::newRow("object without widgets") << u"{}"_s << all;
        QTest::newRow("widgets not a list") << uR"({"widgets":"teams"})"_s << all;
        QTest::newRow("empty list") << uR"({"widgets":[]})"_s << QStringList();
        QTest::newRow("subset, unknown and repeated keys dropped")
            << uR"({"widgets":["messages","nope","teams","messages"]})"_s
            << QStringList{u"messages"_s, u"teams"_s};
    }
    void chosenCards()
    {
        QFETCH(QString, dashboard);
        QFETCH(QStringList, expected);
        const QJsonValue value =
            QJsonDocument::fromJson("[" + dashboard.toUtf8() + "]").array().at(0);
        QCOMPARE(home::chosenCards(value), expected);
        // What is saved reads back the same.
        QCOMPARE(home::chosenCards(dashboardValue(expected)), expected);
    }

    void columnsKeepTheirFixedOrder()
    {
        QCOMPARE(allCards(), (QStringList{u"meetings"_s, u"activity"_s, u"teams"_s,
                                          u"quick_actions"_s, u"calendar"_s, u"messages"_s}));
        const QStringList chosen{u"messages"_s, u"calendar"_s, u"activity"_s, u"meetings"_s};
        QCOMPARE(columnCards(chosen, true), (QStringList{u"meetings"_s, u"calendar"_s}));
        QCOMPARE(columnCards(chosen, false), (QStringList{u"activity"_s, u"messages"_s}));
        QVERIFY(columnCards({}, true).isEmpty());

        QStringList keys{u"teams"_s};
        keys = toggledCard(keys, u"meetings"_s, true);
        keys = toggledCard(keys, u"meetings"_s, true); // ticking twice adds it once
        QCOMPARE(keys, (QStringList{u"teams"_s, u"meetings"_s}));
        QCOMPARE(toggledCard(keys, u"teams"_s, false), QStringList{u"meetings"_s});
    }

    void agenda()
    {
        const QTimeZone zone("Europe/Madrid");
        // 10:00 on 15 March 2027, Madrid.
        const QDateTime now(QDate(2027, 3, 15), QTime(10, 0), zone);
        const DayWindow day = dayWindow(now, zone);
        QCOMPARE(day.from, QDateTime(QDate(2027, 3, 15), QTime(0, 0), zone));
        QCOMPARE(day.to, QDateTime(QDate(2027, 3, 16), QTime(0, 0), zone));

        const QJsonArray rows = jsonArray(R"([
          {"id":"weekly","title":"Reunión semanal","calendar":"org","timezone":"Europe/Madrid",
           "starts_at":"2026-11-02T08:30:00Z","ends_at":"2026-11-02T09:00:00Z",
           "rrule":"FREQ=WEEKLY;BYDAY=MO","status":"confirmed"},
          {"id":"ended","title":"Acabó a medianoche","calendar":"personal",
           "timezone":"Europe/Madrid","starts_at":"2027-03-14T22:00:00Z",
           "ends_at":"2027-03-14T23:00:00Z","status":"confirmed"},
          {"id":"allday","title":"Feria","calendar":"personal","all_day":true,
           "timezone":"Europe/Madrid","starts_at":"2027-03-14T23:00:00Z",
           "ends_at":"2027-03-15T23:00:00Z","status":"confirmed"},
          {"id":"late","title":"Cierre","calendar":"personal","timezone":"Europe/Madrid",
           "starts_at":"2027-03-15T17:00:00Z","ends_at":"2027-03-15T18:15:00Z",
           "status":"confirmed"}
        ])");
        const auto agenda = agendaRows(calendar::eventsFromJson(rows), day, zone);
        QCOMPARE(agenda.size(), 3);
        QCOMPARE(agenda[0].eventId, u"allday"_s);
        QCOMPARE(agenda[0].time, u"Todo el día"_s);
        // The series began months ago; winter 09:30 stays 09:30 after the clock change.
        QCOMPARE(agenda[1].eventId, u"weekly"_s);
        QCOMPARE(agenda[1].time, u"09:30 – 10:00"_s);
        QVERIFY(agenda[1].org);
        QCOMPARE(agenda[2].time, u"18:00 – 19:15"_s);
        QVERIFY(!agenda[2].org);

        // At most six rows, the earliest.
        QJsonArray many;
        for (int h = 8; h < 18; ++h) {
            many.append(QJsonObject{
                {u"id"_s, QString::number(h)},
                {u"title"_s, u"E"_s},
                {u"timezone"_s, u"Europe/Madrid"_s},
                {u"status"_s, u"confirmed"_s},
                {u"starts_at"_s,
                 QDateTime(QDate(2027, 3, 15), QTime(h, 0), zone).toUTC().toString(Qt::ISODate)},
                {u"ends_at"_s,
                 QDateTime(QDate(2027, 3, 15), QTime(h, 30), zone).toUTC().toString(Qt::ISODate)}});
        }
        const auto six = agendaRows(calendar::eventsFromJson(many), day, zone);
        QCOMPARE(six.size(), kAgendaRows);
        QCOMPARE(six.first().eventId, u"8"_s);
        QCOMPARE(six.last().eventId, u"13"_s);
    }

    void meetingRow()
    {
        const QTimeZone zone("Europe/Madrid");
        const auto r = meetingCardRow(json(R"({"id":"m1","title":"Revisión","status":"live",
            "scheduled_start":"2027-03-15T09:00:00+00:00","scheduled_end":"2027-03-15T10:30:00+00:00",
            "host":{"full_name":"Ana Díaz"}})"),
                                      zone);
        QCOMPARE(r.weekday, u"lun"_s);
        QCOMPARE(r.day, u"15"_s);
        QCOMPARE(r.time, u"10:00 – 11:30 · Ana Díaz"_s);
        QVERIFY(r.live);
        const auto bare = meetingCardRow(
            json(R"({"id":"m2","status":"scheduled","scheduled_start":"2027-03-16T09:00:00Z",
                "scheduled_end":"2027-03-16T09:15:00Z","host":null})"),
            zone);
        QCOMPARE(bare.time, u"10:00 – 10:15"_s);
        QVERIFY(!bare.live);
    }

    void teamsKeepFiveNonArchived()
    {
        QJsonArray rows;
        for (int i = 0; i < 7; ++i)
            rows.append(QJsonObject{{u"unit"_s, QJsonObject{{u"id"_s, QString::number(i)},
                                                            {u"is_archived"_s, i == 1}}}});
        const QJsonArray tiles = teamTiles(rows);
        QCOMPARE(tiles.size(), kTeamTiles);
        QCOMPARE(tiles[0][u"id"].toString(), u"0"_s);
        QCOMPARE(tiles[1][u"id"].toString(), u"2"_s);
    }

    void pendingMessages()
    {
        const QJsonArray rows = jsonArray(R"([
          {"id":"a","kind":"dm","is_member":true,"unread":"3","other_user_id":"u1"},
          {"id":"b","kind":"public","name":"general","is_member":true,"unread":0},
          {"id":"c","kind":"public","name":"ventas","is_member":false,"unread":4},
          {"id":"d","kind":"group","name":null,"is_member":true,"unread":1},
          {"id":"e","kind":"dm","is_member":true,"unread":2,"other_user_id":"u2"},
          {"id":"f","kind":"private","name":"direccion","is_member":true,"unread":"12"},
          {"id":"g","kind":"group","name":"Viaje","is_member":true,"unread":1},
          {"id":"h","kind":"dm","is_member":true,"unread":1,"other_user_id":"u1"},
          {"id":"i","kind":"public","name":"otro","is_member":true,"unread":5}
        ])");
        const QJsonArray pending = pendingConversations(rows);
        QStringList ids;
        for (const auto &v : pending)
            ids << v[u"id"].toString();
        QCOMPARE(ids, (QStringList{u"a"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s}));
        QCOMPARE(unreadOf(pending[0].toObject()), 3);
        QCOMPARE(directPartners(pending), (QStringList{u"u1"_s, u"u2"_s}));

        // u2's profile could not be read.
        const QHash<QString, QString> names{{u"u1"_s, u"Beto Lagos"_s}};
        QStringList shown;
        for (const auto &v : pending)
            shown << pendingName(v.toObject(), names);
        QCOMPARE(shown, (QStringList{u"Beto Lagos"_s, u"Grupo"_s, u"Mensaje directo"_s,
                                     u"#direccion"_s, u"Viaje"_s, u"Beto Lagos"_s}));
    }

    void notificationRoute_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("route");
        QTest::newRow("message")
            << uR"({"conversation_id":"c1","message_id":"m1","meeting_id":"x"})"_s
            << u"/chat/c1?m=m1"_s;
        QTest::newRow("conversation") << uR"({"conversation_id":"c1"})"_s << u"/chat/c1"_s;
        QTest::newRow("meeting") << uR"({"meeting_id":"m2","event_id":"e"})"_s
                                 << u"/reuniones/m2"_s;
        QTest::newRow("event") << uR"({"event_id":"e3"})"_s << u"/calendario?evento=e3"_s;
        QTest::newRow("file") << uR"({"file_id":"f"})"_s << u"/archivos?espacio=compartidos"_s;
        QTest::newRow("ticket") << uR"({"support_ticket":"t"})"_s << u"/admin/soporte/t"_s;
        QTest::newRow("staff ticket")
            << uR"({"admin":"support","ticket_id":"t9"})"_s << u"/superadmin/soporte/t9"_s;
        QTest::newRow("support without ticket")
            << uR"({"admin":"support"})"_s << u"/superadmin/resumen"_s;
        QTest::newRow("requests") << uR"({"admin":"requests"})"_s << u"/superadmin/solicitudes"_s;
        QTest::newRow("nothing") << u"{}"_s << u"/"_s;
    }
    void notificationRoute()
    {
        QFETCH(QString, link);
        QFETCH(QString, route);
        QCOMPARE(home::notificationRoute(json(link.toUtf8().constData())), route);
    }

    void activityLine()
    {
        QCOMPARE(notificationIcon(u"mention"_s), u"at-sign"_s);
        QCOMPARE(notificationIcon(u"something_new"_s), u"activity"_s);
        QCOMPARE(activitySecondLine(u"Hola"_s, u"hace 2 min"_s), u"“Hola” · hace 2 min"_s);
        QCOMPARE(activitySecondLine(QString(), u"ayer"_s), u"ayer"_s);
    }
};

QTEST_GUILESS_MAIN(TestHomeRules)
#include "tst_homerules.moc"
