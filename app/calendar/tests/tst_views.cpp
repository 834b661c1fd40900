/*
 * Checks the calendar's date arithmetic, grid layout and display texts against values worked out
 * by hand. Most inputs are UTC timestamps read in a Madrid calendar, so a helper that counts days
 * in UTC or assumes 24-hour days gives a different answer. The tables feed one row at a time to
 * the test of the same name, while the tests without a table build their own events. They share
 * just the time zone and the small occurrence builder below, so the order in which they run does
 * not matter.
 */
#include "calendarviews.h"
#include "expansion.h"
#include "testevents.h"

#include <QTest>

using namespace korvi::calendar;
using namespace korvi::calendar::test;

namespace {
// The zone has a clock change and lies ahead of UTC, so local and UTC dates differ around
// midnight: 23:30Z on 5 March is already 00:30 on 6 March here.
const QString kMadrid = QStringLiteral("Europe/Madrid");

// Builds an occurrence straight from two timestamps, without going through expandEvent. The event
// id doubles as the occurrence key, which is what the day tests compare, so give distinct ids
// wherever the result must tell entries apart.
Occurrence timed(const char *start, const char *end, const char *id = "e")
{
    const CalendarEvent ev = makeEvent({start, end}, id);
    return {ev.id, std::make_shared<const CalendarEvent>(ev), ev.starts_at, ev.ends_at, false};
}
} // namespace

// Qt Test runs each private slot as a test and calls the slot with the _data suffix first to fill
// its table. The names must match exactly, or the test runs without its rows and QFETCH fails.
class TestViews : public QObject
{
    Q_OBJECT

private slots:
    void range_data();
    void range();
    void stepping_data();
    void stepping();
    void titles_data();
    void titles();
    void monthRows_data();
    void monthRows();
    void dayCell();
    void columns_data();
    void columns();
    void blocks_data();
    void blocks();
    void allDayRow_data();
    void allDayRow();
    void snapping_data();
    void snapping();
    void colours();
    void screenTexts();
    void visibilityGroups();
};

void TestViews::range_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("cursor");
    QTest::addColumn<QString>("from");
    // Both limits are instants. Day and week rows end exactly on a local midnight, while month
    // rows end on the last millisecond of a local day: 21:59:59.999Z on 7 April 2025 is
    // 23:59:59.999 in Madrid.
    QTest::addColumn<QString>("to");
    // Madrid: +01 in winter, +02 from 30 March 2025.
    QTest::newRow("day") << int(CalendarView::Day) << "2025-03-05T23:30:00Z"
                         << "2025-03-05T23:00:00Z"
                         << "2025-03-06T23:00:00Z";
    // Local midnight is 23:00Z before the change and 22:00Z after it, so adding 24 hours to the
    // start would overshoot the day by one hour.
    QTest::newRow("day of the clock change is 23 hours")
        << int(CalendarView::Day) << "2025-03-30T12:00:00Z"
        << "2025-03-29T23:00:00Z"
        << "2025-03-30T22:00:00Z";
    // Sunday closes the week rather than opening the next one: 9 March at 21:00 local belongs to
    // the week that began on Monday 3 March.
    QTest::newRow("week from monday, sunday cursor")
        << int(CalendarView::Week) << "2025-03-09T20:00:00Z"
        << "2025-03-02T23:00:00Z"
        << "2025-03-09T23:00:00Z";
    QTest::newRow("week over the clock change") << int(CalendarView::Week) << "2025-03-27T12:00:00Z"
                                                << "2025-03-23T23:00:00Z"
                                                << "2025-03-30T22:00:00Z";
    // March 2025: 1st is a Saturday, 31st a Monday; the grid runs to Sunday 6 April.
    QTest::newRow("month") << int(CalendarView::Month) << "2025-03-15T12:00:00Z"
                           << "2025-02-23T23:00:00Z"
                           << "2025-04-07T21:59:59.999Z";
    // February 2027 starts on a Monday and ends on a Sunday.
    QTest::newRow("month of four whole weeks") << int(CalendarView::Month) << "2027-02-10T12:00:00Z"
                                               << "2027-01-31T23:00:00Z"
                                               << "2027-03-01T22:59:59.999Z";
}

void TestViews::range()
{
    QFETCH(int, view);
    QFETCH(QString, cursor);
    QFETCH(QString, from);
    QFETCH(QString, to);
    // The enum travels through the table as an int and is cast back here. The cursor may be any
    // instant within the period, not just its start.
    const TimeRange r = calendarRange(CalendarView(view), parseTimestamp(cursor), kMadrid);
    QCOMPARE(r.from, parseTimestamp(from));
    QCOMPARE(r.to, parseTimestamp(to));
}

// Steps are taken on the local wall clock and then turned back into an instant. From 31 January
// 00:30 a month forward lands on 28 February 00:30, the last day that exists, which is 27 February
// 23:30Z; stepping the UTC date would give another day.
void TestViews::stepping_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("cursor");
    QTest::addColumn<QString>("expected");
    // 00:30 on 31 January in Madrid is still 30 January in UTC.
    QTest::newRow("month from 31 January")
        << int(CalendarView::Month) << 1 << "2025-01-30T23:30:00Z"
        << "2025-02-27T23:30:00Z";
    QTest::newRow("month back") << int(CalendarView::Month) << -1 << "2025-03-15T11:00:00Z"
                                << "2025-02-15T11:00:00Z";
    // 12:00 local stays 12:00 local: 11:00Z at +01 becomes 10:00Z at +02, so the step is 167
    // hours, not 168.
    QTest::newRow("week over the clock change keeps the hour")
        << int(CalendarView::Week) << 1 << "2025-03-27T11:00:00Z"
        << "2025-04-03T10:00:00Z";
    QTest::newRow("day") << int(CalendarView::Day) << -1 << "2025-03-01T11:00:00Z"
                         << "2025-02-28T11:00:00Z";
}

void TestViews::stepping()
{
    QFETCH(int, view);
    QFETCH(int, direction);
    QFETCH(QString, cursor);
    QFETCH(QString, expected);
    QCOMPARE(stepCursor(CalendarView(view), parseTimestamp(cursor), direction, kMadrid),
             parseTimestamp(expected));
}

// Titles are Spanish whatever the locale of the machine, with a capital first letter where they
// open with a month or weekday name.
void TestViews::titles_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("cursor");
    QTest::addColumn<QString>("title");
    QTest::newRow("month") << int(CalendarView::Month) << "2025-03-15T12:00:00Z"
                           << "Marzo 2025";
    QTest::newRow("day") << int(CalendarView::Day) << "2025-03-03T12:00:00Z"
                         << "Lunes 3 de marzo 2025";
    QTest::newRow("week in one month") << int(CalendarView::Week) << "2025-03-05T12:00:00Z"
                                       << "3 – 9 de marzo 2025";
    // A week inside one month names the month once and in full. Across months both names are
    // shortened, and the year is written once, taken from the last day, as the 2026 row below
    // shows.
    QTest::newRow("week across months") << int(CalendarView::Week) << "2025-05-01T12:00:00Z"
                                        << "28 abr – 4 may 2025";
    QTest::newRow("week across years") << int(CalendarView::Week) << "2025-12-31T12:00:00Z"
                                       << "29 dic – 4 ene 2026";
}

void TestViews::titles()
{
    QFETCH(int, view);
    QFETCH(QString, cursor);
    QFETCH(QString, title);
    QCOMPARE(calendarTitle(CalendarView(view), parseTimestamp(cursor), kMadrid), title);
}

void TestViews::monthRows_data()
{
    QTest::addColumn<QDate>("month");
    QTest::addColumn<int>("rows");
    // 28 days from a Monday fill four rows exactly, yet five are expected, so dividing the days by
    // seven and rounding up is not enough to get this result.
    QTest::newRow("February 2027: Monday start, 28 days") << QDate(2027, 2, 14) << 5;
    QTest::newRow("February 2026: Sunday start") << QDate(2026, 2, 1) << 5;
    QTest::newRow("March 2025: Saturday start, 31 days") << QDate(2025, 3, 1) << 6;
    QTest::newRow("June 2025: Sunday start, 30 days") << QDate(2025, 6, 30) << 6;
    QTest::newRow("April 2025: Tuesday start") << QDate(2025, 4, 10) << 5;
}

void TestViews::monthRows()
{
    QFETCH(QDate, month);
    QFETCH(int, rows);
    // The rows pass a first, middle or last day of the month, so the count must depend on the
    // month alone.
    QCOMPARE(monthGridRows(month), rows);
    // Qt numbers Monday as 1; the grid opens on a Monday even when that day falls in the month
    // before.
    QCOMPARE(monthGridStart(month).dayOfWeek(), 1);
}

// Pins which day an occurrence belongs to. Spans are half-open, so one ending at midnight is not
// on the day that begins there, while one of zero length belongs to the day on which it starts.
void TestViews::dayCell()
{
    // Madrid day 2025-05-02 runs from 2025-05-01T22:00Z to 2025-05-02T22:00Z.
    const QList<Occurrence> all{
        timed("2025-05-01T21:00:00Z", "2025-05-01T22:00:00Z", "ends-at-midnight"),
        timed("2025-05-01T22:00:00Z", "2025-05-01T22:00:00Z", "zero-at-midnight"),
        timed("2025-05-02T08:00:00Z", "2025-05-02T09:00:00Z", "inside"),
        timed("2025-05-02T21:00:00Z", "2025-05-03T09:00:00Z", "runs-over"),
        timed("2025-05-02T22:00:00Z", "2025-05-02T22:00:00Z", "zero-next-midnight"),
    };
    // Keys are collected in the order returned, so the comparison covers order as well as
    // membership.
    QStringList keys;
    for (const Occurrence &o : occurrencesOnDay(all, QDate(2025, 5, 2), kMadrid))
        keys.append(o.key);
    QCOMPARE(keys, strs({"zero-at-midnight", "inside", "runs-over"}));

    // The month grid's one-pass form agrees day by day, across the spring change too.
    QList<Occurrence> more = all;
    // Starts before the first window and ends at 01:00 local on 2 May, so it must appear on 30
    // April, 1 May and 2 May.
    more.append(timed("2025-04-20T10:00:00Z", "2025-05-01T23:00:00Z", "started-before"));
    // Fills the 23-hour day of 30 March exactly and must not spill into 31 March.
    more.append(timed("2025-03-29T23:00:00Z", "2025-03-30T22:00:00Z", "dst-day"));
    // Falls on 31 March at 00:00 local. With day limits placed 24 hours apart it would be put on
    // 30 March.
    more.append(timed("2025-03-30T22:00:00Z", "2025-03-30T22:00:00Z", "zero-after-change"));
    // Touches all six days of the second window, from 28 March to 2 April.
    more.append(timed("2025-03-28T12:00:00Z", "2025-04-02T12:00:00Z", "week-long"));
    for (const QDate first : {QDate(2025, 4, 30), QDate(2025, 3, 28)}) {
        // The one-pass form returns indexes into the list it was given, one inner list per day, so
        // they are only meaningful against the same unchanged list.
        const QList<QList<qsizetype>> byDay = occurrencesByDay(more, first, 6, kMadrid);
        QCOMPARE(byDay.size(), 6);
        for (int d = 0; d < 6; ++d) {
            QStringList one, pass;
            for (const Occurrence &o : occurrencesOnDay(more, first.addDays(d), kMadrid))
                one.append(o.key);
            for (qsizetype k : byDay[d])
                pass.append(more[k].key);
            QCOMPARE(pass, one);
        }
    }
}

void TestViews::columns_data()
{
    QTest::addColumn<QStringList>("spans"); // "start/end" pairs in UTC, day 2025-05-02 in UTC
    QTest::addColumn<QList<int>>("cols");   // column of each input, in input order
    QTest::addColumn<QList<int>>("counts"); // columns of its cluster, in input order

    QTest::newRow("three overlapping form one cluster of two")
        << strs({"09:00/10:00", "09:30/10:30", "10:00/11:00"}) << QList<int>{0, 1, 0}
        << QList<int>{2, 2, 2};
    QTest::newRow("touching events are separate clusters")
        << strs({"09:00/10:00", "10:00/11:00"}) << QList<int>{0, 0} << QList<int>{1, 1};
    // The first event is laid out as 09:00 to 09:20, so the one at 09:15 collides with it and
    // needs a second column, although the real times do not overlap.
    QTest::newRow("10-minute event counts as 20 minutes")
        << strs({"09:00/09:10", "09:15/09:45"}) << QList<int>{0, 1} << QList<int>{2, 2};
    QTest::newRow("20 minutes later fits after it")
        << strs({"09:00/09:10", "09:20/09:45"}) << QList<int>{0, 0} << QList<int>{1, 1};
    // The 09:00 to 11:00 event takes column 0 ahead of the shorter one listed before it. The 09:30
    // event then reuses column 1, free since 09:30, and the 12:00 event starts a new cluster with
    // a single column.
    QTest::newRow("longer first on equal starts, clusters counted apart")
        << strs({"09:00/09:30", "09:00/11:00", "09:30/10:00", "12:00/13:00"})
        << QList<int>{1, 0, 1, 0} << QList<int>{2, 2, 2, 1};
    // With equal starts and lengths the input order decides the columns.
    QTest::newRow("three at once") << strs({"08:00/09:00", "08:00/09:00", "08:00/09:00"})
                                   << QList<int>{0, 1, 2} << QList<int>{3, 3, 3};
}

void TestViews::columns()
{
    QFETCH(QStringList, spans);
    QFETCH(QList<int>, cols);
    QFETCH(QList<int>, counts);
    QList<Occurrence> list;
    for (const QString &span : spans) {
        const QStringList p = span.split(u'/');
        // The bytes are kept in named arrays because timed takes raw pointers, which must stay
        // valid during the call.
        const QByteArray s =
            (QStringLiteral("2025-05-02T") + p[0] + QStringLiteral(":00Z")).toLatin1();
        const QByteArray e =
            (QStringLiteral("2025-05-02T") + p[1] + QStringLiteral(":00Z")).toLatin1();
        list.append(timed(s.constData(), e.constData()));
    }
    const QList<DayColumn> layout =
        layoutDayColumns(list, QDate(2025, 5, 2), QStringLiteral("UTC"));
    QCOMPARE(layout.size(), list.size());
    // The layout may come back in another order than the input, so each entry is put back at its
    // index before comparing. The size check above comes first, since a missing entry would
    // otherwise read as column 0.
    QList<int> gotCols(list.size()), gotCounts(list.size());
    for (const DayColumn &c : layout) {
        gotCols[c.index] = c.col;
        gotCounts[c.index] = c.cols;
    }
    QCOMPARE(gotCols, cols);
    QCOMPARE(gotCounts, counts);
}

// The rows follow a scale of 48 units an hour with 2 units taken off the height as a gap: 09:00
// gives 9 × 48 = 432 and one hour gives 48 − 2 = 46.
void TestViews::blocks_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("times");
    // Day 2025-05-02 in UTC.
    QTest::newRow("one hour at 09:00") << "2025-05-02T09:00:00Z"
                                       << "2025-05-02T10:00:00Z" << 432.0 << 46.0 << true;
    // Ten minutes would be 8 − 2 = 6 units, which is raised to the minimum of 18.
    QTest::newRow("10 minutes: minimum height, no times")
        << "2025-05-02T09:00:00Z"
        << "2025-05-02T09:10:00Z" << 432.0 << 18.0 << false;
    QTest::newRow("45 minutes is too short for times")
        << "2025-05-02T09:00:00Z"
        << "2025-05-02T09:45:00Z" << 432.0 << 34.0 << false;
    // The part before midnight is cut off: the block starts at 0 and its height covers 90 minutes,
    // 72 − 2 = 70. The next row cuts at the other end of the day in the same way.
    QTest::newRow("from the day before") << "2025-05-01T22:00:00Z"
                                         << "2025-05-02T01:30:00Z" << 0.0 << 70.0 << true;
    QTest::newRow("into the next day") << "2025-05-02T23:00:00Z"
                                       << "2025-05-03T02:00:00Z" << 1104.0 << 46.0 << true;
}

void TestViews::blocks()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(double, top);
    QFETCH(double, height);
    QFETCH(bool, times);
    const QByteArray s = start.toLatin1(), e = end.toLatin1();
    // The last two arguments are the column and the number of columns, so column 1 of 2 must start
    // at half the width and take half of it.
    const BlockGeometry g = timeGridBlock(timed(s.constData(), e.constData()), QDate(2025, 5, 2),
                                          QStringLiteral("UTC"), 1, 2);
    QCOMPARE(g.top, top);
    QCOMPARE(g.height, height);
    QCOMPARE(g.showTimes, times);
    QCOMPARE(g.leftFraction, 0.5);
    QCOMPARE(g.widthFraction, 0.5);
}

void TestViews::allDayRow_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("allDay");
    QTest::addColumn<bool>("inRow");
    // The limit is inclusive: a timed event of 24 hours moves to the all-day row, and one minute
    // less keeps it in the hour grid. All-day events go there by their flag.
    QTest::newRow("timed, exactly 24 hours") << "2025-05-02T09:00:00Z"
                                             << "2025-05-03T09:00:00Z" << false << true;
    QTest::newRow("timed, a minute short") << "2025-05-02T09:00:00Z"
                                           << "2025-05-03T08:59:00Z" << false << false;
    QTest::newRow("all-day event") << "2025-05-02T00:00:00Z"
                                   << "2025-05-03T00:00:00Z" << true << true;
}

void TestViews::allDayRow()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, allDay);
    QFETCH(bool, inRow);
    const QByteArray s = start.toLatin1(), e = end.toLatin1();
    const CalendarEvent ev =
        makeEvent({s.constData(), e.constData(), "UTC", nullptr, nullptr, {}, "confirmed", allDay});
    // The event's own span is used as the window, so a single occurrence is expected. QCOMPARE
    // leaves the test on failure, which protects the access to the first element.
    const QList<Occurrence> occ = expandEvent(ev, ev.starts_at, ev.ends_at);
    QCOMPARE(occ.size(), 1);
    QCOMPARE(inAllDayRow(occ[0]), inRow);
}

void TestViews::snapping_data()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("expected");
    // Madrid is +02 in May.
    QTest::newRow("10:29 gives 10:30") << "2025-05-02T08:29:00Z"
                                       << "2025-05-02T08:30:00Z";
    // The result is strictly later than now, so a time already on a half hour moves on to the next
    // one.
    QTest::newRow("10:00 gives 10:30") << "2025-05-02T08:00:00Z"
                                       << "2025-05-02T08:30:00Z";
    // Half a second short of the boundary must still give 10:30 and not skip to 11:00.
    QTest::newRow("10:29:59.5 gives 10:30") << "2025-05-02T08:29:59.500Z"
                                            << "2025-05-02T08:30:00Z";
    QTest::newRow("10:30 gives 11:00") << "2025-05-02T08:30:00Z"
                                       << "2025-05-02T09:00:00Z";
    // Rounding up may cross into the next local day: 22:00Z is 00:00 on 3 May.
    QTest::newRow("23:45 gives midnight") << "2025-05-02T21:45:00Z"
                                          << "2025-05-02T22:00:00Z";
}

void TestViews::snapping()
{
    QFETCH(QString, now);
    QFETCH(QString, expected);
    QCOMPARE(nextHalfHour(parseTimestamp(now), kMadrid), parseTimestamp(expected));

    // A click on the grid snaps down to the half hour of that day.
    const QDate day(2025, 5, 2);
    // At 48 units an hour a half hour is 24 units, and the position is rounded down: 23.9 is still
    // 00:00, 24 is 00:30, and 360 is slot 15, or 07:30.
    QCOMPARE(slotAt(day, 0, kMadrid), wallTimeToInstant(day, QTime(0, 0), kMadrid));
    QCOMPARE(slotAt(day, 23.9, kMadrid), wallTimeToInstant(day, QTime(0, 0), kMadrid));
    QCOMPARE(slotAt(day, 24, kMadrid), wallTimeToInstant(day, QTime(0, 30), kMadrid));
    QCOMPARE(slotAt(day, 360, kMadrid), wallTimeToInstant(day, QTime(7, 30), kMadrid));
    // Ties the initial scroll position to the scale of the now line, so changing one without the
    // other fails here.
    QCOMPARE(nowLineY(QTime(7, 30, 59)), kInitialScrollUnits);
}

// Each step adds one field and keeps the earlier ones, so the order proves the precedence: the
// event's own colour beats a meeting, a meeting beats the company calendar, and that beats the
// primary colour.
void TestViews::colours()
{
    CalendarEvent e = makeEvent({"2025-05-02T09:00:00Z", "2025-05-02T10:00:00Z"});
    const QString primary = QStringLiteral("primary");
    QCOMPARE(eventColor(e, primary), primary);
    e.calendar = QStringLiteral("org");
    QCOMPARE(eventColor(e, primary), QStringLiteral("#0FB5A0"));
    e.meeting_id = QStringLiteral("m1");
    QCOMPARE(eventColor(e, primary), QStringLiteral("#0284C7"));
    e.color = QStringLiteral("#123456");
    QCOMPARE(eventColor(e, primary), QStringLiteral("#123456"));
}

void TestViews::screenTexts()
{
    QCOMPARE(monthHeaderLabels(), strs({"lun", "mar", "mié", "jue", "vie", "sáb", "dom"}));
    QCOMPARE(moreLabel(2), QStringLiteral("+2 más"));
    // Zero leaves the count out altogether instead of showing "0".
    QCOMPARE(invitationsLabel(0), QStringLiteral("Invitaciones"));
    QCOMPARE(invitationsLabel(3), QStringLiteral("Invitaciones (3 sin responder)"));
    QCOMPARE(emptyViewHint(false),
             QStringLiteral("Haz clic en una hora para crear tu primer evento."));
    QCOMPARE(
        emptyViewHint(true),
        QStringLiteral("Haz clic en una hora para crear tu primer evento o programa una reunión."));

    CalendarEvent ev = makeEvent({"2025-05-02T07:00:00Z", "2025-05-02T08:30:00Z"});
    Occurrence o{ev.id, std::make_shared<const CalendarEvent>(ev), ev.starts_at, ev.ends_at, false};
    QCOMPARE(blockTimeText(o, kMadrid), QStringLiteral("09:00 – 10:30"));
    ev.location = QStringLiteral("Sala 2");
    // The occurrence holds its own const copy of the event, so changing ev does not reach it; a
    // new copy has to be attached before the location can show.
    o.event = std::make_shared<const CalendarEvent>(ev);
    QCOMPARE(blockTimeText(o, kMadrid), QStringLiteral("09:00 – 10:30 · Sala 2"));
}

void TestViews::visibilityGroups()
{
    const QString me = QStringLiteral("me");
    CalendarEvent mine = makeEvent({"2025-05-02T09:00:00Z", "2025-05-02T10:00:00Z"}, "mine");
    CalendarEvent company = makeEvent({"2025-05-02T09:00:00Z", "2025-05-02T10:00:00Z"}, "company");
    company.calendar = QStringLiteral("org");
    company.created_by = QStringLiteral("boss");
    CalendarEvent invite = company;
    invite.id = QStringLiteral("invite"); // on the company calendar, and I am invited
    CalendarEvent past = invite;
    past.id = QStringLiteral("past");
    past.ends_at = parseTimestamp(QStringLiteral("2025-05-01T10:00:00Z"));
    // "mine" also has a pending response, to prove that it neither turns my own event into an
    // invitation nor adds to the pending count.
    const QHash<QString, QString> responses{{QStringLiteral("invite"), QStringLiteral("pending")},
                                            {QStringLiteral("past"), QStringLiteral("pending")},
                                            {QStringLiteral("mine"), QStringLiteral("pending")}};
    const QList<CalendarEvent> events{mine, company, invite, past};

    // A response on someone else's event wins over the calendar it sits on, so invite is "invited"
    // although its calendar is "org". Without a response the same event stays in "org".
    QCOMPARE(eventGroup(invite, me, responses), QStringLiteral("invited"));
    QCOMPARE(eventGroup(mine, me, responses), QStringLiteral("personal"));
    QCOMPARE(eventGroup(company, me, responses), QStringLiteral("org"));

    // The toggles stand in the order personal, company, invited. Each comparison below switches
    // one of them off, and the remaining events must keep their input order.
    auto ids = [&](CalendarToggles t) {
        QStringList out;
        for (const CalendarEvent &e : visibleEvents(events, me, responses, t))
            out.append(e.id);
        return out;
    };
    QCOMPARE(ids({true, true, false}), strs({"mine", "company"}));
    QCOMPARE(ids({true, false, true}), strs({"mine", "invite", "past"}));
    QCOMPARE(ids({false, true, true}), strs({"company", "invite", "past"}));

    // Only others' invitations that are not over yet wait for an answer.
    QCOMPARE(pendingInvitationCount(events, me, responses,
                                    parseTimestamp(QStringLiteral("2025-05-02T08:00:00Z"))),
             1);
}

// The tests need no window or screen, so a core application is enough. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestViews)
#include "tst_views.moc"
