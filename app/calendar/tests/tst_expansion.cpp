/*
 * Checks how calendar events are expanded into the occurrences that overlap a time window. Tests
 * build events from short specs, expand them with expandEvent or expandEvents, and compare starts,
 * ends, keys or counts; the table-driven ones take their rows from a matching `_data` slot. The
 * window is half-open: an occurrence shows if it starts before the window's end and ends after its
 * start, and a zero-length one also shows exactly at the start. Further tests cover the occurrence
 * cap, ordering, threaded expansion, and the helpers that cut a series, exclude dates and pick the
 * occurrence for a link.
 */
#include "expansion.h"
#include "testevents.h"

#include <QTest>

using namespace korvi::calendar;
using namespace korvi::calendar::test;

// Each test builds its own events, so none depends on another having run first.
class TestExpansion : public QObject
{
    Q_OBJECT

private slots:
    void expandSeries_data();
    void expandSeries();
    void singleEventWindow_data();
    void singleEventWindow();
    void jumpToWindowMatchesWalkFromStart_data();
    void jumpToWindowMatchesWalkFromStart();
    void occurrenceShape();
    void cancelledYieldsNothing();
    void capStopsJustPastAThousand();
    void longOccurrenceStartedBeforeWindow();
    void sortOrder();
    void bigLoadOnSeveralThreadsMatchesOneByOne();
    void followingOnFirstOccurrenceLeavesNothing();
    void exdatesWithAppends();
    void occurrenceForLink();
};

// Columns: zone, starts_at, ends_at, rrule, recurrence_until, exdates, window, expected starts.
void TestExpansion::expandSeries_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("rrule");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QStringList>("exdates");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");

    // 09:00 in Santiago is 12:00Z under summer time (-03) and 13:00Z after 6 April (-04).
    QTest::newRow("santiago weekly across summer time end")
        << "America/Santiago"
        << "2025-03-24T12:00:00Z"
        << "2025-03-24T13:00:00Z"
        << "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO"
        << "" << QStringList{} << "2025-03-30T00:00:00Z"
        << "2025-04-15T00:00:00Z"
        << strs({"2025-03-31T12:00:00Z", "2025-04-07T13:00:00Z", "2025-04-14T13:00:00Z"});
    // ...and back to 12:00Z after 7 September.
    QTest::newRow("santiago weekly across summer time start")
        << "America/Santiago"
        << "2025-03-24T12:00:00Z"
        << "2025-03-24T13:00:00Z"
        << "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO"
        << "" << QStringList{} << "2025-08-31T00:00:00Z"
        << "2025-09-16T00:00:00Z"
        << strs({"2025-09-01T13:00:00Z", "2025-09-08T12:00:00Z", "2025-09-15T12:00:00Z"});
    // Madrid moves from +01:00 to +02:00 at 01:00Z on 30 March, so 09:00 is 08:00Z on the 29th and
    // 07:00Z from the 30th. Adding 24 hours per day in UTC would give 08:00Z throughout.
    QTest::newRow("madrid daily keeps 09:00 over the March change")
        << "Europe/Madrid"
        << "2025-03-28T08:00:00Z"
        << "2025-03-28T09:00:00Z"
        << "FREQ=DAILY;INTERVAL=1"
        << "" << QStringList{} << "2025-03-29T00:00:00Z"
        << "2025-04-01T00:00:00Z"
        << strs({"2025-03-29T08:00:00Z", "2025-03-30T07:00:00Z", "2025-03-31T07:00:00Z"});

    const QString daily = QStringLiteral("FREQ=DAILY;INTERVAL=1");
    QTest::newRow("exdate to the millisecond hides it")
        << "UTC"
        << "2025-05-01T09:00:00Z"
        << "2025-05-01T10:00:00Z" << daily << "" << strs({"2025-05-02T09:00:00.000+00:00"})
        << "2025-05-01T00:00:00Z"
        << "2025-05-04T00:00:00Z" << strs({"2025-05-01T09:00:00Z", "2025-05-03T09:00:00Z"});
    // 05:00 at -04:00 is 09:00Z. Exdates are matched as instants, so comparing their text with the
    // occurrence's would miss this one.
    QTest::newRow("exdate in another offset is the same instant")
        << "UTC"
        << "2025-05-01T09:00:00Z"
        << "2025-05-01T10:00:00Z" << daily << "" << strs({"2025-05-02T05:00:00-04:00"})
        << "2025-05-01T00:00:00Z"
        << "2025-05-04T00:00:00Z" << strs({"2025-05-01T09:00:00Z", "2025-05-03T09:00:00Z"});
    // The match is exact: an exdate doesn't hide a whole day or a near neighbour.
    QTest::newRow("exdate one second off does not")
        << "UTC"
        << "2025-05-01T09:00:00Z"
        << "2025-05-01T10:00:00Z" << daily << "" << strs({"2025-05-02T09:00:01Z"})
        << "2025-05-01T00:00:00Z"
        << "2025-05-04T00:00:00Z"
        << strs({"2025-05-01T09:00:00Z", "2025-05-02T09:00:00Z", "2025-05-03T09:00:00Z"});

    // The limit is inclusive and applies to an occurrence's start: the last one begins at the
    // limit and ends an hour after it.
    QTest::newRow("occurrence exactly at recurrence_until is kept")
        << "Europe/Madrid"
        << "2025-05-05T07:00:00Z"
        << "2025-05-05T08:00:00Z"
        << "FREQ=WEEKLY;INTERVAL=1"
        << "2025-05-19T07:00:00Z" << QStringList{} << "2025-05-01T00:00:00Z"
        << "2025-07-01T00:00:00Z"
        << strs({"2025-05-05T07:00:00Z", "2025-05-12T07:00:00Z", "2025-05-19T07:00:00Z"});
    QTest::newRow("one millisecond earlier drops it")
        << "Europe/Madrid"
        << "2025-05-05T07:00:00Z"
        << "2025-05-05T08:00:00Z"
        << "FREQ=WEEKLY;INTERVAL=1"
        << "2025-05-19T06:59:59.999Z" << QStringList{} << "2025-05-01T00:00:00Z"
        << "2025-07-01T00:00:00Z" << strs({"2025-05-05T07:00:00Z", "2025-05-12T07:00:00Z"});
    // The rule's own UNTIL would also let 19 and 26 May through; the event's field cuts the series
    // after 12 May.
    QTest::newRow("recurrence_until wins over UNTIL in the rule")
        << "UTC"
        << "2025-05-05T07:00:00Z"
        << "2025-05-05T08:00:00Z"
        << "FREQ=WEEKLY;UNTIL=20250601T000000Z"
        << "2025-05-12T07:00:00Z" << QStringList{} << "2025-05-01T00:00:00Z"
        << "2025-07-01T00:00:00Z" << strs({"2025-05-05T07:00:00Z", "2025-05-12T07:00:00Z"});
    // The last occurrence is at 09:00 in Madrid on the 19th. Reading the date as midnight would
    // drop it. The row also shows that a leading "RRULE:" is accepted.
    QTest::newRow("UNTIL date in the rule includes that whole day")
        << "Europe/Madrid"
        << "2025-05-05T07:00:00Z"
        << "2025-05-05T08:00:00Z"
        << "RRULE:FREQ=WEEKLY;UNTIL=20250519"
        << "" << QStringList{} << "2025-05-01T00:00:00Z"
        << "2025-07-01T00:00:00Z"
        << strs({"2025-05-05T07:00:00Z", "2025-05-12T07:00:00Z", "2025-05-19T07:00:00Z"});
    // 14:00Z is 09:00 in Lima, exactly the start of the third occurrence, so a limit with a time
    // is inclusive too.
    QTest::newRow("UNTIL in UTC is read on the zone's clock")
        << "America/Lima"
        << "2025-05-05T14:00:00Z"
        << "2025-05-05T15:00:00Z"
        << "FREQ=DAILY;UNTIL=20250507T140000Z"
        << "" << QStringList{} << "2025-05-01T00:00:00Z"
        << "2025-07-01T00:00:00Z"
        << strs({"2025-05-05T14:00:00Z", "2025-05-06T14:00:00Z", "2025-05-07T14:00:00Z"});

    // 3 March 2025 is a Monday and the rule asks for Tuesdays. The event's own start supplies the
    // time of day, but isn't added to the results.
    QTest::newRow("anchor not on a rule day is not an occurrence")
        << "UTC"
        << "2025-03-03T09:00:00Z"
        << "2025-03-03T10:00:00Z"
        << "FREQ=WEEKLY;INTERVAL=1;BYDAY=TU"
        << "" << QStringList{} << "2025-03-01T00:00:00Z"
        << "2025-03-12T00:00:00Z" << strs({"2025-03-04T09:00:00Z", "2025-03-11T09:00:00Z"});
    // February and April have no 31st and are skipped; the occurrence isn't moved to the month's
    // last day.
    QTest::newRow("monthly on the 31st skips shorter months")
        << "UTC"
        << "2025-01-31T09:00:00Z"
        << "2025-01-31T10:00:00Z"
        << "FREQ=MONTHLY;INTERVAL=1"
        << "" << QStringList{} << "2025-01-01T00:00:00Z"
        << "2025-06-01T00:00:00Z"
        << strs({"2025-01-31T09:00:00Z", "2025-03-31T09:00:00Z", "2025-05-31T09:00:00Z"});
    // The interval counts whole weeks from the one holding the start: 3 and 6 March, nothing in
    // the week of the 10th, then 17 and 20 March.
    QTest::newRow("weekly every two weeks on picked days")
        << "UTC"
        << "2025-03-03T09:00:00Z"
        << "2025-03-03T10:00:00Z"
        << "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH"
        << "" << QStringList{} << "2025-03-01T00:00:00Z"
        << "2025-03-21T00:00:00Z"
        << strs({"2025-03-03T09:00:00Z", "2025-03-06T09:00:00Z", "2025-03-17T09:00:00Z",
                 "2025-03-20T09:00:00Z"});
    // The window ends at the very instant the first occurrence starts, and the end is exclusive,
    // so the list is empty.
    QTest::newRow("window before the series start")
        << "UTC"
        << "2025-03-03T09:00:00Z"
        << "2025-03-03T10:00:00Z" << daily << "" << QStringList{} << "2025-02-01T00:00:00Z"
        << "2025-03-03T09:00:00Z" << QStringList{};
    // An "ends after the window's start" test alone would reject the 2 May occurrence, since it
    // ends exactly there. Zero-length occurrences therefore need their own rule, which must not
    // also let in the one on 3 May.
    QTest::newRow("zero-length occurrence at window start is in, at window end is out")
        << "UTC"
        << "2025-05-01T00:00:00Z"
        << "2025-05-01T00:00:00Z" << daily << "" << QStringList{} << "2025-05-02T00:00:00Z"
        << "2025-05-03T00:00:00Z" << strs({"2025-05-02T00:00:00Z"});
    // A broken rule doesn't fall back to a single event: even the event's own start yields
    // nothing.
    QTest::newRow("unreadable rule places nothing") << "UTC"
                                                    << "2025-05-01T09:00:00Z"
                                                    << "2025-05-01T10:00:00Z"
                                                    << "nonsense"
                                                    << "" << QStringList{} << "2025-05-01T00:00:00Z"
                                                    << "2025-05-03T00:00:00Z" << QStringList{};
}

void TestExpansion::expandSeries()
{
    QFETCH(QString, zone);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, rrule);
    QFETCH(QString, until);
    QFETCH(QStringList, exdates);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);

    // The event spec takes raw character pointers, so these named arrays must stay alive until
    // makeEvent has read them.
    const QByteArray z = zone.toLatin1(), s = start.toLatin1(), e = end.toLatin1(),
                     r = rrule.toLatin1(), u = until.toLatin1();
    // An empty "until" column is passed as a null pointer, which stands for an event without
    // recurrence_until.
    const CalendarEvent ev = makeEvent({s.constData(), e.constData(), z.constData(), r.constData(),
                                        until.isEmpty() ? nullptr : u.constData(), exdates});
    const QList<Occurrence> list = expandEvent(ev, parseTimestamp(from), parseTimestamp(to));
    QCOMPARE(isoStarts(list), expected);
    for (const Occurrence &o : list) {
        // A series keeps the wall-clock time of its first occurrence.
        QCOMPARE(wallClockAt(o.start, zone).time, wallClockAt(ev.starts_at, zone).time);
        // Length is compared as elapsed milliseconds, not as a difference between wall-clock
        // readings, so a clock change can't stretch or shrink an occurrence.
        QCOMPARE(o.end.toMSecsSinceEpoch() - o.start.toMSecsSinceEpoch(),
                 ev.ends_at.toMSecsSinceEpoch() - ev.starts_at.toMSecsSinceEpoch());
    }
}

void TestExpansion::singleEventWindow_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("shown");
    // Window [2025-05-02T00:00Z, 2025-05-03T00:00Z).
    QTest::newRow("zero length at window start") << "2025-05-02T00:00:00Z"
                                                 << "2025-05-02T00:00:00Z" << true;
    QTest::newRow("zero length at window end") << "2025-05-03T00:00:00Z"
                                               << "2025-05-03T00:00:00Z" << false;
    // It ends at the same instant as the zero-length row above but is left out, because an
    // occurrence with a length must reach past the window's start.
    QTest::newRow("ends exactly at window start") << "2025-05-01T23:00:00Z"
                                                  << "2025-05-02T00:00:00Z" << false;
    // One millisecond of overlap is enough, at either edge of the window.
    QTest::newRow("ends one ms into the window") << "2025-05-01T23:00:00Z"
                                                 << "2025-05-02T00:00:00.001Z" << true;
    QTest::newRow("starts one ms before window end") << "2025-05-02T23:59:59.999Z"
                                                     << "2025-05-03T01:00:00Z" << true;
    // Neither endpoint lies inside the window, so a check that looked only for a start or an end
    // within it would miss this event.
    QTest::newRow("spans the whole window") << "2025-05-01T00:00:00Z"
                                            << "2025-05-04T00:00:00Z" << true;
}

void TestExpansion::singleEventWindow()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, shown);
    const QByteArray s = start.toLatin1(), e = end.toLatin1();
    const QList<Occurrence> list =
        expandEvent(makeEvent({s.constData(), e.constData()}), utc("2025-05-02T00:00:00Z"),
                    utc("2025-05-03T00:00:00Z"));
    QCOMPARE(!list.isEmpty(), shown);
}

// Expansion jumps the rule engine to the window; the result must equal a walk from the start.
void TestExpansion::jumpToWindowMatchesWalkFromStart_data()
{
    QTest::addColumn<QString>("rrule");
    QTest::addColumn<QString>("start");
    QTest::newRow("daily every 9") << "FREQ=DAILY;INTERVAL=9"
                                   << "2024-01-31T09:30:00Z";
    QTest::newRow("weekly every 3, three days") << "FREQ=WEEKLY;INTERVAL=3;BYDAY=SU,WE,FR"
                                                << "2024-01-31T09:30:00Z";
    // 23:00Z on 31 January is already 00:00 on 1 February in Madrid, the zone these events use.
    // The local day of the month is 1, so this row doesn't skip short months.
    QTest::newRow("monthly every 5") << "FREQ=MONTHLY;INTERVAL=5"
                                     << "2024-01-31T23:00:00Z";
    QTest::newRow("monthly second tuesday") << "FREQ=MONTHLY;BYDAY=2TU"
                                            << "2024-01-09T12:00:00Z";
    // BYSETPOS=-1 keeps the last of each month's weekdays, so the whole month's set has to be
    // built before one is picked.
    QTest::newRow("monthly last weekday") << "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"
                                          << "2024-01-31T12:00:00Z";
    // 29 February exists only in leap years. Of the three windows tested, just the last one, which
    // opens on 29 February 2036, holds an occurrence; the others must come back empty.
    QTest::newRow("yearly on 29 February") << "FREQ=YEARLY;INTERVAL=1"
                                           << "2024-02-29T08:00:00Z";
    QTest::newRow("yearly every 3") << "FREQ=YEARLY;INTERVAL=3"
                                    << "2024-06-15T08:00:00Z";
}

void TestExpansion::jumpToWindowMatchesWalkFromStart()
{
    QFETCH(QString, rrule);
    QFETCH(QString, start);
    const QByteArray r = rrule.toLatin1(), s = start.toLatin1();
    const QDateTime st = parseTimestamp(start);
    // Every occurrence lasts 90 minutes, so the overlap filter below needs no zero-length case.
    const QByteArray e = formatTimestamp(st.addSecs(5400)).toLatin1();
    const CalendarEvent ev =
        makeEvent({s.constData(), e.constData(), "Europe/Madrid", r.constData()});

    // Fourteen years reach past the latest window, which ends 13 years after the start.
    const QList<Occurrence> all = expandEvent(ev, st, st.addYears(14));
    // If this walk hit the cap, the reference list would be cut short and the comparison would
    // mean nothing. The densest row, three days every third week, gives about 730 occurrences in
    // 14 years.
    QVERIFY(all.size() <= kMaxOccurrencesPerEvent);
    // Each window begins more than a year after the start, so a jump that lost the phase of an
    // INTERVAL, say the 9-day step, would give different dates.
    for (const auto &[from, to] : {std::pair{st.addDays(400), st.addDays(460)},
                                   std::pair{st.addDays(1500), st.addDays(1900)},
                                   std::pair{st.addYears(12), st.addYears(13)}}) {
        QList<Occurrence> expected;
        for (const Occurrence &o : all) {
            if (o.start < to && o.end > from)
                expected.append(o);
        }
        QCOMPARE(isoStarts(expandEvent(ev, from, to)), isoStarts(expected));
    }
}

void TestExpansion::occurrenceShape()
{
    const CalendarEvent single = makeEvent({"2025-05-01T09:00:00Z", "2025-05-01T10:00:00Z"}, "a");
    const QList<Occurrence> one =
        expandEvent(single, utc("2025-05-01T00:00:00Z"), utc("2025-05-02T00:00:00Z"));
    QCOMPARE(one.size(), 1);
    // A single event's occurrence uses the event id alone as its key.
    QCOMPARE(one[0].key, QStringLiteral("a"));
    QVERIFY(!one[0].recurring);
    QCOMPARE(one[0].event->id, QStringLiteral("a"));

    const CalendarEvent series = makeEvent(
        {"2025-05-01T09:00:00Z", "2025-05-01T10:00:00Z", "UTC", "FREQ=DAILY;INTERVAL=1"}, "b");
    const QList<Occurrence> many =
        expandEvent(series, utc("2025-05-02T00:00:00Z"), utc("2025-05-03T00:00:00Z"));
    QCOMPARE(many.size(), 1);
    // A series adds the occurrence's start in epoch milliseconds, here 2025-05-02T09:00:00Z, so
    // occurrences of one event get different keys.
    QCOMPARE(many[0].key, QStringLiteral("b:1746176400000"));
    QVERIFY(many[0].recurring);
    // The end belongs to this occurrence: its own start plus the event's one hour, not the end
    // stored on the event.
    QCOMPARE(many[0].end, utc("2025-05-02T10:00:00Z"));
}

void TestExpansion::cancelledYieldsNothing()
{
    // The cast gives both list entries the type const char *; a bare nullptr beside a string
    // literal would not compile in this loop. The null entry is the single event, the other one
    // the series.
    for (const char *rule : {static_cast<const char *>(nullptr), "FREQ=DAILY;INTERVAL=1"}) {
        const CalendarEvent ev = makeEvent({"2025-05-01T09:00:00Z",
                                            "2025-05-01T10:00:00Z",
                                            "UTC",
                                            rule,
                                            nullptr,
                                            {},
                                            "cancelled"});
        QVERIFY(
            expandEvent(ev, utc("2025-04-01T00:00:00Z"), utc("2025-06-01T00:00:00Z")).isEmpty());
    }
}

void TestExpansion::capStopsJustPastAThousand()
{
    const CalendarEvent ev =
        makeEvent({"2020-01-01T09:00:00Z", "2020-01-01T09:30:00Z", "UTC", "FREQ=DAILY;INTERVAL=1"});
    // Six years of a daily rule hold 2192 days, well beyond the cap.
    const QList<Occurrence> list =
        expandEvent(ev, utc("2020-01-01T00:00:00Z"), utc("2026-01-01T00:00:00Z"));
    // One more than the cap comes back, so a list that was cut short differs in size from one that
    // exactly fills the cap. The first start, checked next, shows that the list runs from the
    // beginning of the window.
    QCOMPARE(list.size(), kMaxOccurrencesPerEvent + 1);
    QCOMPARE(list.first().start, utc("2020-01-01T09:00:00Z"));
}

void TestExpansion::longOccurrenceStartedBeforeWindow()
{
    // A three-day weekly occurrence that began two days before the window still shows.
    const CalendarEvent ev = makeEvent({"2025-05-05T09:00:00Z", "2025-05-08T09:00:00Z",
                                        "Europe/Madrid", "FREQ=WEEKLY;INTERVAL=1"});
    // The occurrence runs from 12 May 09:00Z to 15 May 09:00Z and covers the whole window. The
    // search has to begin at least one event length before the window; starting at 14 May would
    // find nothing until the 19th.
    const QList<Occurrence> list =
        expandEvent(ev, utc("2025-05-14T00:00:00Z"), utc("2025-05-15T00:00:00Z"));
    QCOMPARE(isoStarts(list), strs({"2025-05-12T09:00:00Z"}));
}

void TestExpansion::sortOrder()
{
    // The events are listed out of order on purpose. Earlier starts come first, and on equal
    // starts the later end wins: "long" ends at 12:00 and "short" at 09:30.
    const QList<CalendarEvent> events{
        makeEvent({"2025-05-01T10:00:00Z", "2025-05-01T11:00:00Z"}, "late"),
        makeEvent({"2025-05-01T09:00:00Z", "2025-05-01T09:30:00Z"}, "short"),
        makeEvent({"2025-05-01T09:00:00Z", "2025-05-01T12:00:00Z"}, "long"),
    };
    const QList<Occurrence> list =
        expandEvents(events, utc("2025-05-01T00:00:00Z"), utc("2025-05-02T00:00:00Z"));
    QStringList keys;
    for (const Occurrence &o : list)
        keys.append(o.key);
    QCOMPARE(keys, strs({"long", "short", "late"}));
}

// A load big enough to be expanded on several threads gives the list one thread builds:
// same occurrences, same order (ties included), across zones, rules and exdates.
void TestExpansion::bigLoadOnSeveralThreadsMatchesOneByOne()
{
    const char *zones[] = {"Europe/Madrid", "America/Santiago", "America/Bogota", "UTC",
                           "America/Mexico_City"};
    const char *rules[] = {"FREQ=DAILY",
                           "FREQ=WEEKLY;BYDAY=MO,WE,FR",
                           "FREQ=MONTHLY;INTERVAL=2",
                           "FREQ=DAILY;COUNT=400",
                           "FREQ=YEARLY",
                           "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU"};
    QList<CalendarEvent> events;
    // Every fourth event is a series, 400 in all. Zones repeat every 5 and rules every 6, which
    // share no factor, so each zone meets each rule.
    for (int i = 0; i < 1600; ++i) {
        const QByteArray id = "ev-" + QByteArray::number(i);
        // Many share a start, so the order of equals is checked too.
        const QByteArray start = "2025-0" + QByteArray::number(1 + i % 3) + "-1" +
                                 QByteArray::number(i % 10) + "T0" + QByteArray::number(i % 4) +
                                 ":00:00Z";
        // Keeps the date and the "T" and sets 09:30: i = 7 gives 2025-02-17T03:00:00Z to
        // 2025-02-17T09:30:00Z. Start hours run from 0 to 3, so the end is always later. The
        // starts repeat every 60 events, and events with equal starts also have equal ends, so
        // neither can settle their order.
        const QByteArray end = start.left(11) + "09:30:00Z";
        EventSpec shape{start.constData(), end.constData(), zones[i % 5]};
        if (i % 4 == 0) {
            shape.rrule = rules[(i / 4) % 6];
            shape.exdates = strs({"2025-03-14T01:00:00Z"});
        }
        events.append(makeEvent(shape, id.constData()));
    }
    // The window spans Madrid's change on 30 March and Santiago's on 6 April, so the threads also
    // work through shifting offsets.
    const QDateTime from = utc("2025-03-01T00:00:00Z"), to = utc("2025-04-07T00:00:00Z");
    QList<Occurrence> expected;
    for (const CalendarEvent &e : events)
        expected.append(expandEvent(e, from, to));
    // The reference is built one event at a time in input order and then sorted, so the threaded
    // result has to settle ties the same way.
    sortOccurrences(expected);
    // Stops the test from passing on a load that has become too small to matter.
    QVERIFY(expected.size() > 5000);

    // The thread count must not show in the result. 1600 events don't divide evenly by 3, so
    // uneven shares are tried as well.
    for (const int threads : {0, 1, 3, 8}) {
        const QList<Occurrence> got = expandEvents(events, from, to, threads);
        // Has to come before the loop, which indexes both lists; a failed comparison returns from
        // the test.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].key, expected[i].key);
            QCOMPARE(got[i].end, expected[i].end);
            // Checks that each occurrence still refers to its own event after the results are
            // merged and sorted.
            QCOMPARE(got[i].event->id, expected[i].event->id);
        }
    }
}

void TestExpansion::followingOnFirstOccurrenceLeavesNothing()
{
    CalendarEvent ev = makeEvent({"2025-05-05T07:00:00Z", "2025-05-05T08:00:00Z", "Europe/Madrid",
                                  "FREQ=WEEKLY;INTERVAL=1"});
    const QList<Occurrence> before =
        expandEvent(ev, utc("2025-05-01T00:00:00Z"), utc("2025-06-01T00:00:00Z"));
    QVERIFY(!before.isEmpty());
    // The limit is inclusive, so the cutoff must fall strictly before the chosen start; otherwise
    // that occurrence would survive the cut.
    ev.recurrence_until = followingCutoff(before.first().start);
    QVERIFY(ev.recurrence_until < ev.starts_at);
    QVERIFY(expandEvent(ev, utc("2025-01-01T00:00:00Z"), utc("2027-01-01T00:00:00Z")).isEmpty());

    // Cutting at the third occurrence keeps the first two.
    ev.recurrence_until = followingCutoff(before.at(2).start);
    // The starts are 5, 12, 19 and 26 May. Cutting at the 19th leaves the 5th and 12th, although
    // the window runs on to 2027.
    QCOMPARE(expandEvent(ev, utc("2025-01-01T00:00:00Z"), utc("2027-01-01T00:00:00Z")).size(), 2);
}

void TestExpansion::exdatesWithAppends()
{
    CalendarEvent ev =
        makeEvent({"2025-05-05T07:00:00Z", "2025-05-05T08:00:00Z", "UTC", "FREQ=DAILY;INTERVAL=1",
                   nullptr, strs({"2025-05-06T07:00:00+00:00"})});
    // The result holds the old exdate and the new one; the event itself is not changed by this
    // line.
    const QJsonArray twice = exdatesWith(ev, utc("2025-05-07T07:00:00Z"));
    QCOMPARE(twice.size(), 2);
    // The lambda edits a copy of the raw row and the event is parsed again from it, so the new
    // list takes the same path as stored data. The row is copied before ev is overwritten.
    ev = CalendarEvent::fromJson([&] {
        QJsonObject row = ev.row;
        row.insert(QStringLiteral("exdates"), twice);
        return row;
    }());
    // Of the four daily starts in the window, the 6th is hidden by the original exdate and the 7th
    // by the appended one.
    QCOMPARE(isoStarts(expandEvent(ev, utc("2025-05-05T00:00:00Z"), utc("2025-05-09T00:00:00Z"))),
             strs({"2025-05-05T07:00:00Z", "2025-05-08T07:00:00Z"}));
}

void TestExpansion::occurrenceForLink()
{
    const QDateTime now = utc("2025-06-10T12:00:00Z");
    const CalendarEvent series = makeEvent(
        {"2025-01-06T09:00:00Z", "2025-01-06T10:00:00Z", "UTC", "FREQ=WEEKLY;INTERVAL=1"});
    // Monday 9 June ended at 10:00, before now, so the next Monday is chosen. The qualified name
    // is needed because the test slot has the same name and would be found first.
    QCOMPARE(korvi::calendar::occurrenceForLink(series, now)->start, utc("2025-06-16T09:00:00Z"));

    // A single event in the past still yields its only occurrence, so a link to it has somewhere
    // to lead.
    const CalendarEvent past = makeEvent({"2024-01-06T09:00:00Z", "2024-01-06T10:00:00Z"});
    QCOMPARE(korvi::calendar::occurrenceForLink(past, now)->start, utc("2024-01-06T09:00:00Z"));

    // The limit is a day before the start, so the series has no occurrence at all and the result
    // is empty.
    const CalendarEvent ended = makeEvent({"2024-01-01T09:00:00Z", "2024-01-01T10:00:00Z", "UTC",
                                           "FREQ=DAILY", "2023-12-31T00:00:00Z"});
    QVERIFY(!korvi::calendar::occurrenceForLink(ended, now).has_value());
}

QTEST_GUILESS_MAIN(TestExpansion)
#include "tst_expansion.moc"
