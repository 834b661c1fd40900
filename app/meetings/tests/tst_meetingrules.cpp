// Rules of the meetings screens: tabs and sorting, when labels, recurring next occurrences,
// join codes, preferences, device texts and the connection check.
#include "meetingrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace korvi::meetings;

namespace {

// Feeds hand-made JSON rows to the rules behind the meetings screens and compares the texts and
// orders they return. The current time and the zone are passed in as fixed values, so results do
// not depend on the machine's clock or zone. Rows go through listRow first, which works out the
// dates, and then to splitTabs for the tab and order or to whenLabel for the text. The remaining
// slots check rules that stand alone, among them codes, saved preferences, device errors and
// levels. No display or backend is needed.
const QTimeZone kZone("America/Santiago");
// Thursday 6 March 2031, 12:00 in Santiago (UTC-3).
const QDateTime kNow = QDateTime(QDate(2031, 3, 6), QTime(15, 0), QTimeZone::utc());

// Builds a row like the backend's, where a date left out becomes a JSON null and the key stays
// present. The fixed host id matters to whenLabel, which names the host only if the row has one.
QJsonObject meeting(const QString &id, const QString &status, const QString &start = {},
                    const QString &end = {})
{
    QJsonObject m{{u"id"_s, id}, {u"status"_s, status}, {u"host_id"_s, u"h1"_s}};
    m.insert(u"scheduled_start"_s, start.isEmpty() ? QJsonValue() : QJsonValue(start));
    m.insert(u"scheduled_end"_s, end.isEmpty() ? QJsonValue() : QJsonValue(end));
    return m;
}

// Keeps the order of the rows, so comparing the ids checks the sorting as well as the tab.
QStringList ids(const QList<MeetingListRow> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.id();
    return out;
}

} // namespace

class TestMeetingRules : public QObject
{
    Q_OBJECT

private slots:
    void tabsAndSorting()
    {
        QList<MeetingListRow> rows;
        // The rows come in an order that differs from the expected one, so the upcoming tab cannot
        // pass by keeping the input as it is.
        for (const auto &m : {meeting(u"later"_s, u"scheduled"_s, u"2031-03-09T13:00:00Z"_s,
                                      u"2031-03-09T14:00:00Z"_s),
                              meeting(u"done"_s, u"scheduled"_s, u"2031-03-01T13:00:00Z"_s,
                                      u"2031-03-01T14:00:00Z"_s),
                              meeting(u"open"_s, u"scheduled"_s, u"2031-03-08T13:00:00Z"_s),
                              meeting(u"nostart"_s, u"scheduled"_s),
                              meeting(u"old-live"_s, u"live"_s, u"2030-01-01T13:00:00Z"_s,
                                      u"2030-01-01T14:00:00Z"_s),
                              meeting(u"ended"_s, u"ended"_s, u"2031-03-10T13:00:00Z"_s),
                              meeting(u"cancelled"_s, u"cancelled"_s, u"2031-03-10T13:00:00Z"_s)})
            rows << listRow(m, kNow);
        const auto tabs = splitTabs(rows, kNow);
        // Live first whatever its start; a missing start sorts as 0; no end stays upcoming.
        QCOMPARE(ids(tabs.upcoming),
                 (QStringList{u"old-live"_s, u"nostart"_s, u"open"_s, u"later"_s}));
        // "done" is still marked scheduled but its end, 1 March, is behind kNow. The other two
        // start on 10 March, still ahead, and are past by their status; with equal starts they
        // keep the order they came in.
        QCOMPARE(ids(tabs.past), (QStringList{u"done"_s, u"ended"_s, u"cancelled"_s}));
    }

    void whenLabels_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("label");
        QJsonObject ended = meeting(u"e"_s, u"ended"_s);
        // 17:30 UTC is 14:30 in Santiago, the time the label must show.
        ended.insert(u"ended_at"_s, u"2031-03-06T17:30:00Z"_s);
        QJsonObject noHost = meeting(u"n"_s, u"scheduled"_s, u"2031-03-06T16:00:00Z"_s);
        // A null host id drops the name from the label even though the row passes "Olga".
        noHost.insert(u"host_id"_s, QJsonValue());
        QTest::newRow("cancelled")
            << meeting(u"c"_s, u"cancelled"_s) << QString() << u"Cancelada"_s;
        QTest::newRow("ended with time") << ended << u"Olga"_s << u"Finalizó 6 mar 14:30 · Olga"_s;
        QTest::newRow("ended without time")
            << meeting(u"e"_s, u"ended"_s) << QString() << u"Finalizó"_s;
        QTest::newRow("live") << meeting(u"l"_s, u"live"_s) << u"Olga"_s << u"En curso · Olga"_s;
        // Both times move three hours back: 16:00 and 17:00 UTC become 13:00 and 14:00.
        QTest::newRow("today with end")
            << meeting(u"t"_s, u"scheduled"_s, u"2031-03-06T16:00:00Z"_s, u"2031-03-06T17:00:00Z"_s)
            << u"Olga"_s << u"Hoy · 13:00–14:00 · Olga"_s;
        // 01:30 UTC on the 8th is 22:30 on the 7th in Santiago, one day after kNow. Counting days
        // in UTC would give two.
        QTest::newRow("tomorrow in the device zone, not in UTC")
            << meeting(u"m"_s, u"scheduled"_s, u"2031-03-08T01:30:00Z"_s) << QString()
            << u"Mañana · 22:30"_s;
        QTest::newRow("later") << meeting(u"x"_s, u"scheduled"_s, u"2031-03-13T13:00:00Z"_s)
                               << QString() << u"jue 13 mar · 10:00"_s;
        QTest::newRow("no host id, no host name") << noHost << u"Olga"_s << u"Hoy · 13:00"_s;
    }
    void whenLabels()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, host);
        QFETCH(QString, label);
        QCOMPARE(whenLabel(listRow(row, kNow), kNow, kZone, host), label);
    }

    void recurringMeetingShowsItsNextOccurrence()
    {
        // A weekly series from a year ago, Fridays 09:00-10:00 in Santiago.
        QJsonObject event{{u"id"_s, u"ev1"_s},
                          {u"org_id"_s, u"o1"_s},
                          {u"title"_s, u"Semanal"_s},
                          {u"calendar"_s, u"org"_s},
                          {u"all_day"_s, false},
                          {u"starts_at"_s, u"2030-03-07T12:00:00Z"_s},
                          {u"ends_at"_s, u"2030-03-07T13:00:00Z"_s},
                          {u"timezone"_s, u"America/Santiago"_s},
                          {u"rrule"_s, u"FREQ=WEEKLY;BYDAY=FR"_s},
                          {u"exdates"_s, QJsonArray()}};
        // The meeting's own times are those of the first week, a year before kNow; the event
        // inserted below is what moves them forward.
        QJsonObject m =
            meeting(u"r"_s, u"scheduled"_s, u"2030-03-07T12:00:00Z"_s, u"2030-03-07T13:00:00Z"_s);
        m.insert(u"event"_s, event);
        const auto row = listRow(m, kNow);
        QVERIFY(row.recurring);
        // kNow is Thursday 6 March 2031, so the next Friday is the 7th, and the 09:00 start in
        // Santiago makes it tomorrow.
        QCOMPARE(whenLabel(row, kNow, kZone), u"Mañana · 09:00–10:00"_s);
        // Its own end passed a year ago, so it is the next occurrence that keeps it in the
        // upcoming tab.
        QCOMPARE(ids(splitTabs({row}, kNow).upcoming), QStringList{u"r"_s});

        // A series that ended long ago: no next end, upcoming, labelled with its own start.
        event.insert(u"rrule"_s, u"FREQ=WEEKLY;BYDAY=FR;COUNT=2"_s);
        // The JSON object holds its own copy of the event, so the changed rule has to be inserted
        // again to take effect.
        m.insert(u"event"_s, event);
        const auto over = listRow(m, kNow);
        QVERIFY(!over.nextEnd.isValid());
        QCOMPARE(ids(splitTabs({over}, kNow).upcoming), QStringList{u"r"_s});
        // With no next occurrence the label falls back to the stored start, 12:00 UTC or 09:00
        // local, and shows no end.
        QCOMPARE(whenLabel(over, kNow, kZone), u"jue 7 mar · 09:00"_s);

        // A live or ended series meeting keeps its own times.
        m.insert(u"status"_s, u"live"_s);
        QCOMPARE(listRow(m, kNow).nextStart,
                 QDateTime(QDate(2030, 3, 7), QTime(12, 0), QTimeZone::utc()));
    }

    void joinCodes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code"); // empty: refused
        // Twenty hexadecimal digits in lower case, the form that the accepted rows must come back
        // in.
        const QString code = u"0123456789abcdef0123"_s;
        QTest::newRow("plain") << code << code;
        QTest::newRow("trimmed") << u"  "_s + code + u"\n"_s << code;
        QTest::newRow("pasted link in capitals")
            << u"korvi://reunion?codigo=0123456789ABCDEF0123"_s << code;
        // This row and the next stand one character on either side of the accepted length.
        QTest::newRow("19 characters") << code.left(19) << QString();
        QTest::newRow("21 characters") << code + u"0"_s << QString();
        // The length is right and only the last character is wrong, so this tests the alphabet
        // alone.
        QTest::newRow("not hex") << u"0123456789abcdef012g"_s << QString();
        QTest::newRow("link with a short code") << u"korvi://reunion?codigo=abc"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void joinCodes()
    {
        QFETCH(QString, input);
        QFETCH(QString, code);
        // A refusal comes back without a value and is turned into the empty string used in the
        // table.
        QCOMPARE(parseJoinCode(input).value_or(QString()), code);
    }

    void statusAndRoleLines()
    {
        QJsonObject m = meeting(u"a"_s, u"scheduled"_s, u"2031-03-06T13:00:00Z"_s);
        QCOMPARE(detailsStatusLine(m, kZone), u"jueves 6 de marzo · 10:00"_s);
        // Having an event id is enough to add the calendar note; the event itself is not in the
        // row.
        m.insert(u"event_id"_s, u"ev"_s);
        QCOMPARE(detailsStatusLine(m, kZone), u"jueves 6 de marzo · 10:00 · en el calendario"_s);
        // Without a start there is no date to show, so the line falls back to the name of the
        // status.
        QCOMPARE(detailsStatusLine(meeting(u"b"_s, u"scheduled"_s), kZone), u"Programada"_s);
        QCOMPARE(detailsStatusLine(meeting(u"b"_s, u"live"_s), kZone), u"En curso"_s);
        QCOMPARE(detailsStatusLine(meeting(u"b"_s, u"ended"_s), kZone), u"Finalizada"_s);
        QCOMPARE(detailsStatusLine(meeting(u"b"_s, u"cancelled"_s), kZone), u"Cancelada"_s);
        QCOMPARE(lobbyWhenLine(meeting(u"a"_s, u"scheduled"_s, u"2031-03-06T13:00:00Z"_s,
                                       u"2031-03-06T14:00:00Z"_s),
                               kZone),
                 u"jueves 6 de marzo · 10:00 – 11:00"_s);

        // The flag says whether the person has joined. It changes the text for a plain
        // participant, while the host keeps the title even when it is set.
        QCOMPARE(participantRoleLabel(u"host"_s, true), u"Anfitrión"_s);
        QCOMPARE(participantRoleLabel(u"cohost"_s, false), u"Coanfitrión"_s);
        QCOMPARE(participantRoleLabel(u"participant"_s, true), u"Se unió"_s);
        QCOMPARE(participantRoleLabel(u"participant"_s, false), u"Invitado"_s);
    }

    void deviceTexts_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("kind");
        // The platform is a column instead of being read from the system, so the macOS texts are
        // tested everywhere.
        QTest::addColumn<bool>("mac");
        QTest::addColumn<QString>("text");
        QTest::newRow("camera in use")
            << u"NotReadableError"_s << u"camera"_s << false
            << u"La cámara está en uso por otra aplicación o no responde."_s;
        QTest::newRow("microphone missing")
            << u"NotFoundError"_s << u"microphone"_s << false
            << u"No se encontró el micrófono. Conéctala o elige otro dispositivo."_s;
        QTest::newRow("permission elsewhere")
            << u"NotAllowedError"_s << u"microphone"_s << false
            << u"No hay permiso para usar el micrófono. Revisa la configuración de privacidad del sistema."_s;
        // SecurityError gets the permission text too, like NotAllowedError in the row above.
        QTest::newRow("permission on macOS")
            << u"SecurityError"_s << u"camera"_s << true
            << u"macOS no permite a KORVI usar la cámara. Actívalo en Ajustes del Sistema → Privacidad y seguridad → Cámara."_s;
        QTest::newRow("screen refused elsewhere")
            << u"PermissionDenied"_s << u"screen"_s << false
            << u"Se canceló o no se permitió compartir la pantalla."_s;
        QTest::newRow("screen on macOS")
            << u"NotAllowedError"_s << u"screen"_s << true
            << u"macOS no permite a KORVI grabar la pantalla. Actívalo en Ajustes del Sistema → Privacidad y seguridad → Grabación de pantalla y audio del sistema, y vuelve a abrir KORVI."_s;
        // An unknown error name still gives a sentence that names the device.
        QTest::newRow("anything else")
            << u"Boom"_s << u"screen"_s << false << u"No se pudo usar la grabación de pantalla."_s;
    }
    void deviceTexts()
    {
        QFETCH(QString, error);
        QFETCH(QString, kind);
        QFETCH(bool, mac);
        QFETCH(QString, text);
        QCOMPARE(deviceErrorText(error, kind, mac), text);
    }

    void callPrefs()
    {
        const CallPrefs defaults;
        QCOMPARE(readCallPrefs(u"{corrupto"_s), defaults);
        // Valid JSON that is not an object is treated like broken text: the defaults apply.
        QCOMPARE(readCallPrefs(u"[1,2]"_s), defaults);
        QCOMPARE(readCallPrefs(u"{\"audio\":\"no\",\"hd\":true}"_s).hd, true);
        // Fields are read one by one: "no" is not a boolean, so audio keeps its default of true
        // while hd from the same text is used.
        QCOMPARE(readCallPrefs(u"{\"audio\":\"no\",\"hd\":true}"_s).audio, true);
        // Saving merges; the default device clears the saved one; other fields stay.
        QString stored =
            mergeCallPrefs(QString(), {{u"audioIn"_s, u"mic-2"_s}, {u"video"_s, false}});
        // Passes a single field, so the microphone and the video choice checked below must come
        // from the first save.
        stored = mergeCallPrefs(stored, {{u"hd"_s, true}});
        CallPrefs p = readCallPrefs(stored);
        QCOMPARE(p.audioIn, u"mic-2"_s);
        QCOMPARE(p.video, false);
        QCOMPARE(p.hd, true);
        // The empty string means the default device, so it removes mic-2; hd, saved earlier, must
        // survive.
        p = readCallPrefs(mergeCallPrefs(stored, {{u"audioIn"_s, u""_s}}));
        QCOMPARE(p.audioIn, QString());
        QCOMPARE(p.hd, true);
    }

    void connectionCheck()
    {
        // The middle sample counts: of 120, 300 and 500 it is 300, so one slow reply does not
        // decide the result.
        QCOMPARE(connectionLine(classifyConnection({120, 300, 500})),
                 u"Conexión aceptable (300 ms)"_s);
        // With an even number the upper of the two middle samples is taken, here 500.
        QCOMPARE(connectionLine(classifyConnection({500, 120})), u"Conexión lenta (500 ms)"_s);
        // The text shows whole milliseconds, so 199.4 becomes 199.
        QCOMPARE(connectionLine(classifyConnection({199.4})), u"Conexión buena (199 ms)"_s);
        QCOMPARE(connectionLine(classifyConnection({450, 449.6, 460})),
                 u"Conexión lenta (450 ms)"_s);
        // No samples at all means that no reply came back, which is shown as being offline.
        QCOMPARE(connectionLine(classifyConnection({})), u"Sin conexión a internet"_s);
    }

    void levelMeter()
    {
        QCOMPARE(litSegments(0), 0);
        // The meter has 12 segments and rounds up: 0.01 × 12 = 0.12 lights one, so a faint sound
        // is still visible. Likewise 0.5 gives 6 and 0.51 gives 6.12, so 7.
        QCOMPARE(litSegments(0.01), 1);
        QCOMPARE(litSegments(0.5), 6);
        QCOMPARE(litSegments(0.51), 7);
        QCOMPARE(litSegments(1), 12);
        // The signs alternate, so a plain average would be 0; the level has to come from the size
        // of the samples.
        const float loud[4] = {1, -1, 1, -1};
        QCOMPARE(micLevel(loud, 4), 1.0);
        const float quiet[4] = {0.1f, -0.1f, 0.1f, -0.1f};
        // Samples of 0.1 give 0.4, four times their size. At the same gain the loud ones would
        // reach 4, so 1.0 above is the cap. The tolerance is there because 0.1f is not exact.
        QVERIFY(qAbs(micLevel(quiet, 4) - 0.4) < 1e-6);
    }

    void participantMetadata()
    {
        QCOMPARE(participantFlags(u"{\"host\":true,\"guest\":false}"_s).host, true);
        // Metadata that cannot be read must not make anyone a host.
        QCOMPARE(participantFlags(u"no json"_s).host, false);
    }
};

QTEST_GUILESS_MAIN(TestMeetingRules)
#include "tst_meetingrules.moc"
