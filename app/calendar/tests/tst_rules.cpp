/*
 * Checks the calendar's rules as plain functions from values to values, with no window or backend.
 * An editor form becomes a rule string and, separately, an end instant; parsing joins the two
 * again, and other functions turn rules, events and reminders into Spanish text. The later tests
 * cover the instants behind all-day events, the lines shown for an occurrence, and who is busy in
 * a day's window. Zones are passed in by name, so the expected values do not depend on the
 * machine's own zone.
 */
#include "availability.h"
#include "eventrules.h"
#include "expansion.h"
#include "recurrencerule.h"
#include "testevents.h"

#include <QTest>

using namespace korvi::calendar;
using namespace korvi::calendar::test;

// Test data columns need a registered type. The macro has to stand outside any namespace, hence
// the fully qualified name.
Q_DECLARE_METATYPE(korvi::calendar::RecurrenceForm)

namespace {
// Days count from 0 for Monday to 6 for Sunday. The until text is a local date, and an empty one
// means the series has no end.
RecurrenceForm form(const char *freq, int interval, QList<int> days = {}, const char *until = "")
{
    return {QString::fromLatin1(freq), interval, days, QString::fromLatin1(until)};
}
} // namespace

class TestRules : public QObject
{
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void parse_data();
    void parse();
    void roundTrip();
    void describe_data();
    void describe();
    void weeklyWithoutDaysAndUntil();
    void allDayEnds();
    void validation_data();
    void validation();
    void reminders();
    void detailTexts();
    void zones();
    void timeLine_data();
    void timeLine();
    void recurrenceLineWithUntil();
    void availability();
};

void TestRules::build_data()
{
    QTest::addColumn<RecurrenceForm>("form");
    QTest::addColumn<QString>("rule");
    // No repetition gives a null string, not just an empty one; build() checks the difference.
    QTest::newRow("none") << form("none", 1) << QString();
    QTest::newRow("daily") << form("daily", 1) << "FREQ=DAILY;INTERVAL=1";
    QTest::newRow("weekly picked order")
        << form("weekly", 2, {0, 3}) << "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH";
    // The builder does not sort: 4 then 0 gives FR,MO. Sorting happens only in the description.
    QTest::newRow("weekly days kept as picked")
        << form("weekly", 1, {4, 0}) << "FREQ=WEEKLY;INTERVAL=1;BYDAY=FR,MO";
    QTest::newRow("weekly without days") << form("weekly", 1) << "FREQ=WEEKLY;INTERVAL=1";
    QTest::newRow("monthly") << form("monthly", 1) << "FREQ=MONTHLY;INTERVAL=1";
    QTest::newRow("yearly every 3") << form("yearly", 3) << "FREQ=YEARLY;INTERVAL=3";
    QTest::newRow("interval below 1") << form("daily", 0) << "FREQ=DAILY;INTERVAL=1";
    QTest::newRow("days ignored outside weekly")
        << form("monthly", 1, {2}) << "FREQ=MONTHLY;INTERVAL=1";
    QTest::newRow("until is not part of the rule")
        << form("daily", 1, {}, "2025-12-31") << "FREQ=DAILY;INTERVAL=1";
}

void TestRules::build()
{
    QFETCH(RecurrenceForm, form);
    QFETCH(QString, rule);
    const QString built = buildRule(form);
    QCOMPARE(built, rule);
    // QString compares null and empty as equal, so the comparison above would accept an empty rule
    // where null is expected.
    QCOMPARE(built.isNull(), rule.isNull());
}

void TestRules::parse_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("until"); // recurrence_until, read in America/Lima
    QTest::addColumn<RecurrenceForm>("expected");
    QTest::newRow("empty") << ""
                           << "" << form("none", 1);
    QTest::newRow("prefix and days") << "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH"
                                     << "" << form("weekly", 2, {0, 3});
    // The position in front of a weekday is lost: 2TU becomes 1 and -1SU becomes 6. A missing
    // INTERVAL reads as 1.
    QTest::newRow("ordinals dropped") << "FREQ=MONTHLY;BYDAY=2TU,-1SU"
                                      << "" << form("monthly", 1, {1, 6});
    // Only the frequency is replaced; the interval of 4 is kept.
    QTest::newRow("other frequency reads as weekly") << "FREQ=HOURLY;INTERVAL=4"
                                                     << "" << form("weekly", 4);
    QTest::newRow("lower case, COUNT lost") << "freq=daily;count=5"
                                            << "" << form("daily", 1);
    QTest::newRow("bad interval") << "FREQ=YEARLY;INTERVAL=x"
                                  << "" << form("yearly", 1);
    // Lima is five hours behind UTC, so 04:59 UTC on 1 January is 23:59 on 31 December there.
    // Reading the date in UTC would move the end of the series by a day.
    QTest::newRow("until in the event's zone")
        << "FREQ=DAILY;INTERVAL=1"
        << "2026-01-01T04:59:00Z" << form("daily", 1, {}, "2025-12-31");
}

void TestRules::parse()
{
    QFETCH(QString, rule);
    QFETCH(QString, until);
    QFETCH(RecurrenceForm, expected);
    QCOMPARE(parseRule(rule, parseTimestamp(until), QStringLiteral("America/Lima")), expected);
}

// The rule string does not carry the end date, so it travels through recurrenceUntilFor and must
// come back as the same local date. Days picked as 6, 2, 0 keep that order both ways, and monthly
// with interval 12 is not turned into yearly.
void TestRules::roundTrip()
{
    const QString zone = QStringLiteral("Europe/Madrid");
    const QList<RecurrenceForm> forms{form("none", 1), form("daily", 4),
                                      form("weekly", 1, {6, 2, 0}), form("monthly", 12),
                                      form("yearly", 1, {}, "2030-06-01")};
    for (const RecurrenceForm &f : forms) {
        const QString rule = buildRule(f);
        const RecurrenceForm back = parseRule(rule, recurrenceUntilFor(f, zone), zone);
        QCOMPARE(back, f);
        QCOMPARE(buildRule(back), rule);
    }
}

// An interval of 1 has its own wording without a number, and larger ones use the plural. Days are
// listed from Monday whatever their order in the rule, so TH,MO,SU reads lunes, jueves, domingo.
void TestRules::describe_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << ""
                          << "No se repite";
    QTest::newRow("daily") << "FREQ=DAILY;INTERVAL=1"
                           << "Todos los días";
    QTest::newRow("every 3 days") << "FREQ=DAILY;INTERVAL=3"
                                  << "Cada 3 días";
    QTest::newRow("weekly") << "FREQ=WEEKLY;INTERVAL=1"
                            << "Cada semana";
    QTest::newRow("weekly days in weekday order") << "FREQ=WEEKLY;INTERVAL=2;BYDAY=TH,MO,SU"
                                                  << "Cada 2 semanas (lunes, jueves, domingo)";
    QTest::newRow("all accents") << "FREQ=WEEKLY;BYDAY=WE,SA"
                                 << "Cada semana (miércoles, sábado)";
    QTest::newRow("monthly") << "FREQ=MONTHLY;INTERVAL=1"
                             << "Cada mes";
    QTest::newRow("every 6 months") << "FREQ=MONTHLY;INTERVAL=6"
                                    << "Cada 6 meses";
    QTest::newRow("yearly") << "FREQ=YEARLY;INTERVAL=1"
                            << "Cada año";
    QTest::newRow("every 2 years") << "FREQ=YEARLY;INTERVAL=2"
                                   << "Cada 2 años";
}

void TestRules::describe()
{
    QFETCH(QString, rule);
    QFETCH(QString, text);
    QCOMPARE(describeRule(rule), text);
}

void TestRules::weeklyWithoutDaysAndUntil()
{
    // Saved on a Wednesday with no day picked.
    const RecurrenceForm f = withDefaultWeekday(form("weekly", 1), QDate(2025, 3, 5));
    QCOMPARE(buildRule(f), QStringLiteral("FREQ=WEEKLY;INTERVAL=1;BYDAY=WE"));
    // The default only fills an empty list: a picked Monday stays although the date is a
    // Wednesday.
    QCOMPARE(withDefaultWeekday(form("weekly", 1, {0}), QDate(2025, 3, 5)).byweekday,
             QList<int>{0});

    const QString lima = QStringLiteral("America/Lima");
    // The series runs to 23:59 local time on its last day, which in Lima is 04:59 UTC on the next
    // one.
    QCOMPARE(recurrenceUntilFor(form("daily", 1, {}, "2025-12-31"), lima),
             utc("2026-01-01T04:59:00Z"));
    // Without a repetition the until date is ignored, and a repetition without a date has no end;
    // both give an invalid QDateTime.
    QVERIFY(!recurrenceUntilFor(form("none", 1, {}, "2025-12-31"), lima).isValid());
    QVERIFY(!recurrenceUntilFor(form("daily", 1), lima).isValid());
}

void TestRules::allDayEnds()
{
    // 3 to 5 March in Madrid: stored 3 March 00:00 to 6 March 00:00, reopened as 3 to 5 March.
    const QString madrid = QStringLiteral("Europe/Madrid");
    const QDateTime now = utc("2025-01-01T00:00:00Z");
    const QDateTime start =
        editorStart(QStringLiteral("2025-03-03"), QStringLiteral("10:00"), true, madrid, now);
    const QDateTime end =
        editorEnd(QStringLiteral("2025-03-05"), QStringLiteral("11:00"), true, madrid, now);
    // The typed hours, 10:00 and 11:00, do not count for an all-day event. The stored end is
    // exclusive: midnight after 5 March in Madrid, which is 23:00 UTC on the 5th.
    QCOMPARE(start, utc("2025-03-02T23:00:00Z"));
    QCOMPARE(end, utc("2025-03-05T23:00:00Z"));
    // The shown date steps back from the exclusive end to the last full day. The same instant on a
    // timed event is shown as it is, on 6 March.
    QCOMPARE(editorShownEnd(end, true, madrid).date, QStringLiteral("2025-03-05"));
    QCOMPARE(editorShownEnd(end, false, madrid).date, QStringLiteral("2025-03-06"));

    // Over the October change the last day still ends at local midnight.
    QCOMPARE(editorEnd(QStringLiteral("2025-10-26"), {}, true, madrid, now),
             utc("2025-10-26T23:00:00Z"));

    // With no date and no time the start falls back to the given now.
    QCOMPARE(editorStart({}, {}, false, madrid, now), now);
    QCOMPARE(editorEnd(QStringLiteral("2025-03-05"), QStringLiteral("11:00"), false, madrid, now),
             utc("2025-03-05T10:00:00Z"));
}

// An empty message means the event is accepted. An end equal to the start passes, only an earlier
// one is refused. The last row breaks both rules, which fixes the order: the title is reported
// first.
void TestRules::validation_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    QTest::newRow("ok") << "Reunión"
                        << "2025-03-03T09:00:00Z"
                        << "2025-03-03T10:00:00Z"
                        << "";
    QTest::newRow("zero length is accepted") << "Reunión"
                                             << "2025-03-03T09:00:00Z"
                                             << "2025-03-03T09:00:00Z"
                                             << "";
    QTest::newRow("end a minute early") << "Reunión"
                                        << "2025-03-03T09:00:00Z"
                                        << "2025-03-03T08:59:00Z"
                                        << "El término debe ser posterior al inicio.";
    QTest::newRow("blank title first") << "   "
                                       << "2025-03-03T09:00:00Z"
                                       << "2025-03-03T08:59:00Z"
                                       << "Escribe un título.";
}

void TestRules::validation()
{
    QFETCH(QString, title);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, message);
    QCOMPARE(validateEvent(title, parseTimestamp(start), parseTimestamp(end)), message);
}

void TestRules::reminders()
{
    // The order given is kept. 45 has no wording of its own, so it falls back to the short "min"
    // form.
    QCOMPARE(
        reminderLine({0, 10, 1440, 60, 45}),
        QStringLiteral("Al comenzar, 10 minutos antes, 1 día antes, 1 hora antes, 45 min antes"));
    // Adding 0 to a list with 10 puts it in front, not at the end; toggling a value already
    // present removes it.
    QCOMPARE(toggleReminder({10}, 0), (QList<int>{0, 10}));
    QCOMPARE(toggleReminder({0, 10, 60}, 10), (QList<int>{0, 60}));
}

void TestRules::detailTexts()
{
    const QStringList labels{
        responseLabel(QStringLiteral("pending")), responseLabel(QStringLiteral("accepted")),
        responseLabel(QStringLiteral("declined")), responseLabel(QStringLiteral("tentative"))};
    QCOMPARE(labels, strs({"Sin responder", "Asistirá", "No asistirá", "Quizás"}));
    QCOMPARE(attendeesHeading(1), QStringLiteral("1 participante"));
    QCOMPARE(attendeesHeading(4), QStringLiteral("4 participantes"));
    QCOMPARE(deleteAllConfirmText(true),
             QStringLiteral("Se eliminará el evento y se cancelará su videollamada."));
    QCOMPARE(deleteAllConfirmText(false),
             QStringLiteral("Se eliminará el evento para todos los participantes."));
}

void TestRules::zones()
{
    QCOMPARE(zoneLabel(QStringLiteral("America/Argentina/Buenos_Aires")),
             QStringLiteral("America/Argentina/Buenos Aires"));
    // Asia/Tokyo is passed twice and must appear once. The zones passed in come first, and are not
    // repeated further down the list.
    const QStringList choices =
        editorZoneChoices(QStringLiteral("Asia/Tokyo"), QStringLiteral("Europe/Madrid"),
                          QStringLiteral("Asia/Tokyo"));
    QCOMPARE(choices.mid(0, 3), strs({"Asia/Tokyo", "Europe/Madrid", "America/Santiago"}));
    QCOMPARE(choices.count(QStringLiteral("Europe/Madrid")), 1);
    QCOMPARE(choices.count(QStringLiteral("Asia/Tokyo")), 1);
    QCOMPARE(choices.last(), QStringLiteral("UTC"));
}

// Times are in the device's zone, while the suffix names the event's zone when the two differ:
// 15:00 UTC shows as 16:00 in Madrid even for a Bogota event. All-day ends are exclusive, so an
// end at 23:00 UTC on 3 March, midnight in Madrid, still means a single day.
void TestRules::timeLine_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("allDay");
    QTest::addColumn<QString>("line");
    // Read on a device in Madrid.
    QTest::newRow("bogota event shows madrid times and its zone")
        << "America/Bogota"
        << "2025-03-03T15:00:00Z"
        << "2025-03-03T16:00:00Z" << false << "Lunes 3 de marzo · 16:00 – 17:00 (America/Bogota)";
    QTest::newRow("same zone, no suffix")
        << "Europe/Madrid"
        << "2025-03-03T15:00:00Z"
        << "2025-03-03T16:00:00Z" << false << "Lunes 3 de marzo · 16:00 – 17:00";
    QTest::newRow("zone with underscore") << "America/Sao_Paulo"
                                          << "2025-03-03T15:00:00Z"
                                          << "2025-03-03T16:00:00Z" << false
                                          << "Lunes 3 de marzo · 16:00 – 17:00 (America/Sao Paulo)";
    QTest::newRow("one all-day day")
        << "Europe/Madrid"
        << "2025-03-02T23:00:00Z"
        << "2025-03-03T23:00:00Z" << true << "Lunes 3 de marzo · todo el día";
    QTest::newRow("several all-day days")
        << "Europe/Madrid"
        << "2025-03-02T23:00:00Z"
        << "2025-03-05T23:00:00Z" << true
        << "Lunes 3 de marzo – miércoles 5 de marzo · todo el día";
}

void TestRules::timeLine()
{
    QFETCH(QString, zone);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, allDay);
    QFETCH(QString, line);
    const QByteArray z = zone.toLatin1(), s = start.toLatin1(), e = end.toLatin1();
    const CalendarEvent ev = makeEvent(
        {s.constData(), e.constData(), z.constData(), nullptr, nullptr, {}, "confirmed", allDay});
    // Expanding over the event's own span gives its single occurrence, and the size check protects
    // the index below it.
    const QList<Occurrence> occ = expandEvent(ev, ev.starts_at, ev.ends_at);
    QCOMPARE(occ.size(), 1);
    QCOMPARE(occurrenceTimeLine(occ[0], QStringLiteral("Europe/Madrid")), line);
}

// The until date is read in the event's zone: 04:59 UTC on 1 January is still 31 December in Lima.
// An event without a rule gives no line at all.
void TestRules::recurrenceLineWithUntil()
{
    const CalendarEvent ev =
        makeEvent({"2025-03-03T14:00:00Z", "2025-03-03T15:00:00Z", "America/Lima",
                   "FREQ=WEEKLY;INTERVAL=1;BYDAY=TH,MO", "2026-01-01T04:59:00Z"});
    QCOMPARE(recurrenceLine(ev),
             QStringLiteral("Cada semana (lunes, jueves), hasta el 31 dic 2025"));
    QVERIFY(recurrenceLine(makeEvent({"2025-03-03T14:00:00Z", "2025-03-03T15:00:00Z"})).isEmpty());
}

void TestRules::availability()
{
    const QString madrid = QStringLiteral("Europe/Madrid");
    const TimeRange window = availabilityWindow(QStringLiteral("2025-05-05"), madrid);
    // The window runs from 07:00 to 21:00 local time; Madrid is two hours ahead of UTC in May.
    QCOMPARE(window.from, utc("2025-05-05T05:00:00Z"));
    QCOMPARE(window.to, utc("2025-05-05T19:00:00Z"));

    auto row = [](const char *user, const char *start, const char *end,
                  const char *rrule = nullptr) {
        return QJsonObject{{QStringLiteral("user_id"), QString::fromLatin1(user)},
                           {QStringLiteral("starts_at"), QString::fromLatin1(start)},
                           {QStringLiteral("ends_at"), QString::fromLatin1(end)},
                           {QStringLiteral("rrule"),
                            rrule ? QJsonValue(QString::fromLatin1(rrule)) : QJsonValue()},
                           {QStringLiteral("recurrence_until"), QJsonValue()},
                           {QStringLiteral("exdates"), QJsonArray()}};
    };
    const QJsonArray rows{
        row("u1", "2025-05-05T07:00:00Z", "2025-05-05T08:00:00Z"), // the event being edited
        row("u1", "2025-05-05T08:30:00Z", "2025-05-05T09:00:00Z"),
        row("u2", "2025-04-28T06:00:00Z", "2025-04-28T07:00:00Z", "FREQ=WEEKLY;INTERVAL=1"),
        row("u3", "2025-05-05T20:00:00Z", "2025-05-05T21:00:00Z"), // after 21:00 there
    };
    const QDateTime editStart = utc("2025-05-05T07:00:00Z"), editEnd = utc("2025-05-05T08:00:00Z");
    // Two of the four rows remain. The first matches the edited start and end and is left out, and
    // u3 begins after the window closes. The weekly row of u2 started on 28 April, so it only
    // counts because its rule is expanded to 5 May.
    const QList<BusyBlock> editing = busyBlocks(rows, madrid, window, editStart, editEnd);
    QCOMPARE(editing.size(), 2);
    // Blocks that merely touch do not conflict: u2 is busy until 07:00, exactly when the edited
    // event starts.
    QCOMPARE(usersInConflict(editing, editStart, editEnd), QStringList());
    QCOMPARE(availabilitySummary(0), QStringLiteral("Todos disponibles"));
    // From 06:30 to 08:45 overlaps the end of u2's block and the start of u1's second one.
    const QStringList wide =
        usersInConflict(editing, utc("2025-05-05T06:30:00Z"), utc("2025-05-05T08:45:00Z"));
    QCOMPARE(wide, strs({"u1", "u2"}));
    QCOMPARE(availabilitySummary(int(wide.size())), QStringLiteral("2 con conflicto"));

    // Creating: nothing is left out.
    const QList<BusyBlock> creating = busyBlocks(rows, madrid, window, {}, {});
    // With invalid edit times the first row stays in, so the same hour now conflicts for u1.
    QCOMPARE(usersInConflict(creating, editStart, editEnd), strs({"u1"}));

    // The position is a fraction of the 14-hour window: 12:00 UTC is seven hours in, so 0.5.
    // Instants outside are clamped to 0 or 1, which keeps a drawn block within the bar.
    QCOMPARE(availabilityPosition(window.from, window), 0.0);
    QCOMPARE(availabilityPosition(utc("2025-05-05T12:00:00Z"), window), 0.5);
    QCOMPARE(availabilityPosition(utc("2025-05-05T04:00:00Z"), window), 0.0);
    QCOMPARE(availabilityPosition(utc("2025-05-05T20:00:00Z"), window), 1.0);
}

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
