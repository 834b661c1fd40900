/*
 * Checks that a reminder fires at the right moment and only once, using a clock the test moves by
 * hand instead of waiting. Rows enter ReminderPlanner through load(), due() gives the firings for
 * the current time, and recordFired() marks an occurrence so that later ticks leave it out.
 * runTicks plays that loop over simulated hours or days, while the shorter tests set the clock and
 * ask the planner directly.
 */
#include "reminderplanner.h"
#include "testevents.h"

#include <QTest>

using namespace korvi::calendar;
using namespace korvi::calendar::test;

namespace {
// A controllable clock: the planner reads it, the test moves it.
struct FakeClock
{
    QDateTime now;
    ReminderPlanner::Clock fn()
    {
        // Captures this rather than the time, so the planner sees later changes to now. The
        // FakeClock must therefore outlive the planner and stay at the same address.
        return [this] { return now; };
    }
};

QJsonObject reminderRow(const CalendarEvent &event, int minutes, const char *lastFired = nullptr,
                        const char *id = "r1")
{
    QJsonObject row{{QStringLiteral("id"), QString::fromLatin1(id)},
                    {QStringLiteral("minutes_before"), minutes},
                    {QStringLiteral("event"), event.row}};
    row.insert(QStringLiteral("last_fired_for"),
               lastFired ? QJsonValue(QString::fromLatin1(lastFired)) : QJsonValue());
    return row;
}

// Drives the planner like the holder: a tick every 30 s from `first` until `last`, firing
// whatever is due and reporting each answer. The rows stand for the backend, which records
// `last_fired_for` on each call. Returns the moments of the calls.
QList<QDateTime> runTicks(ReminderPlanner &planner, FakeClock &clock, QJsonArray rows,
                          const QDateTime &first, const QDateTime &last,
                          QList<ReminderFiring> *fired = nullptr)
{
    QList<QDateTime> calls;
    for (clock.now = first; clock.now <= last;
         clock.now = clock.now.addMSecs(ReminderPlanner::kTickMs)) {
        if (planner.stopped())
            break;
        // The cache starts stale, so the first pass loads. Later reloads get the rows as updated
        // below, which keeps the marks of earlier firings.
        if (planner.needsReload())
            planner.load(rows);
        for (const ReminderFiring &f : planner.due()) {
            calls.append(clock.now);
            if (fired)
                fired->append(f);
            // Marks the planner's own row; the loop below puts the same mark in the array. Without
            // that second mark, the next load would bring back the old last_fired_for.
            planner.recordFired(f.reminder_id, f.occurrence_start);
            for (qsizetype i = 0; i < rows.size(); ++i) {
                // toObject() returns a copy, so the changed row has to be written back.
                QJsonObject row = rows[i].toObject();
                if (row.value(u"id").toString() == f.reminder_id) {
                    row.insert(QStringLiteral("last_fired_for"),
                               formatTimestamp(f.occurrence_start));
                    rows[i] = row;
                }
            }
        }
    }
    return calls;
}
} // namespace

class TestReminders : public QObject
{
    Q_OBJECT

private slots:
    void firesOnceInTheFirstHalfMinute_data();
    void firesOnceInTheFirstHalfMinute();
    void lateness_data();
    void lateness();
    void seriesSkipsExdatedOccurrence();
    void alreadyFiredOnTheBackend();
    void rowsWithoutEventAreDropped();
    void reloadAndStop();
};

// The phases cover both edges of the tick period. Counting from 08:40:00, phase 0 ticks exactly at
// 08:50:00, while phase 29999 ticks at 08:49:59.999, a millisecond too early, and must catch the
// reminder at 08:50:29.999.
void TestReminders::firesOnceInTheFirstHalfMinute_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("phaseMs"); // where in the 30 s period the ticks fall
    QTest::addColumn<QString>("earliest");
    for (int phase : {0, 1, 12'345, 29'999}) {
        QTest::addRow("10 minutes before, phase %d", phase)
            << 10 << phase << "2025-05-05T08:50:00Z";
        QTest::addRow("at the start, phase %d", phase) << 0 << phase << "2025-05-05T09:00:00Z";
    }
}

void TestReminders::firesOnceInTheFirstHalfMinute()
{
    QFETCH(int, minutes);
    QFETCH(int, phaseMs);
    QFETCH(QString, earliest);
    const CalendarEvent ev = makeEvent({"2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z"});
    FakeClock clock;
    ReminderPlanner planner(clock.fn());
    const QJsonArray rows{reminderRow(ev, minutes)};
    const QList<QDateTime> calls =
        runTicks(planner, clock, rows, utc("2025-05-05T08:40:00Z").addMSecs(phaseMs),
                 utc("2025-05-05T09:30:00Z"));
    QCOMPARE(calls.size(), 1);
    const QDateTime from = parseTimestamp(earliest);
    // The window is half-open and one period long, so whatever the phase, exactly one tick falls
    // inside it.
    QVERIFY2(calls[0] >= from && calls[0] < from.addSecs(30),
             qPrintable(calls[0].toString(Qt::ISODateWithMs)));
}

// Lateness counts from the fire time, not from the event start, and the ten-minute limit is
// inclusive. The last row is one second early.
void TestReminders::lateness_data()
{
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("fires");
    // 10-minute reminder for 09:00: fire time 08:50.
    QTest::newRow("opened at 08:55 fires at once") << "2025-05-05T08:55:00Z" << true;
    QTest::newRow("opened exactly ten minutes late") << "2025-05-05T09:00:00Z" << true;
    QTest::newRow("opened at 09:01, eleven minutes late") << "2025-05-05T09:01:00Z" << false;
    QTest::newRow("opened before the fire time") << "2025-05-05T08:49:59Z" << false;
}

void TestReminders::lateness()
{
    QFETCH(QString, opened);
    QFETCH(bool, fires);
    const CalendarEvent ev = makeEvent({"2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z"});
    FakeClock clock{parseTimestamp(opened)};
    ReminderPlanner planner(clock.fn());
    planner.load(QJsonArray{reminderRow(ev, 10)});
    QCOMPARE(!planner.due().isEmpty(), fires);
}

// With 1440 minutes a firing comes a day ahead: the 5 May occurrence fires on 4 May at 09:00, and
// the 9 May one on 8 May at 09:00, before the run ends at 09:30. The deleted date leaves a gap
// without ending the series.
void TestReminders::seriesSkipsExdatedOccurrence()
{
    // Daily at 09:00 with "1 día antes"; the 7 May occurrence was deleted on its own.
    const CalendarEvent ev =
        makeEvent({"2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z", "UTC", "FREQ=DAILY;INTERVAL=1",
                   nullptr, strs({"2025-05-07T09:00:00Z"})});
    FakeClock clock;
    ReminderPlanner planner(clock.fn());
    QList<ReminderFiring> fired;
    runTicks(planner, clock, QJsonArray{reminderRow(ev, 1440)}, utc("2025-05-04T08:30:00Z"),
             utc("2025-05-08T09:30:00Z"), &fired);
    QList<QDateTime> starts;
    for (const ReminderFiring &f : fired)
        starts.append(f.occurrence_start);
    QCOMPARE(starts, (QList<QDateTime>{utc("2025-05-05T09:00:00Z"), utc("2025-05-06T09:00:00Z"),
                                       utc("2025-05-08T09:00:00Z"), utc("2025-05-09T09:00:00Z")}));

    // A cancelled event never fires.
    const CalendarEvent cancelled = makeEvent(
        {"2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z", "UTC", nullptr, nullptr, {}, "cancelled"});
    // A new planner carries no rows or marks over from the series; runTicks sets the shared clock
    // again.
    ReminderPlanner other(clock.fn());
    QVERIFY(runTicks(other, clock, QJsonArray{reminderRow(cancelled, 10)},
                     utc("2025-05-05T08:45:00Z"), utc("2025-05-05T09:15:00Z"))
                .isEmpty());
}

// At 08:51 the reminder is one minute late and still allowed, so the result depends on the mark
// alone. A mark equal to the occurrence start silences it, even written with +00:00 instead of Z.
void TestReminders::alreadyFiredOnTheBackend()
{
    const CalendarEvent ev = makeEvent({"2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z"});
    FakeClock clock{utc("2025-05-05T08:51:00Z")};
    ReminderPlanner planner(clock.fn());
    planner.load(QJsonArray{reminderRow(ev, 10, "2025-05-05T09:00:00+00:00")});
    QVERIFY(planner.due().isEmpty());
    planner.load(QJsonArray{reminderRow(ev, 10, "2025-05-04T09:00:00+00:00")});
    QCOMPARE(planner.due(), (QList<ReminderFiring>{{QStringLiteral("r1"), ev.starts_at}}));
    // A slower overlapping tick answering for an older occurrence keeps the newer mark.
    planner.recordFired(QStringLiteral("r1"), ev.starts_at);
    planner.recordFired(QStringLiteral("r1"), ev.starts_at.addDays(-1));
    QVERIFY(planner.due().isEmpty());
}

// Both rows share the same fire time, so only the null event tells them apart. It must not take
// the valid row down with it.
void TestReminders::rowsWithoutEventAreDropped()
{
    const CalendarEvent ev = makeEvent({"2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z"});
    QJsonObject orphan = reminderRow(ev, 10, nullptr, "orphan");
    orphan.insert(QStringLiteral("event"), QJsonValue());
    FakeClock clock{utc("2025-05-05T08:50:10Z")};
    ReminderPlanner planner(clock.fn());
    planner.load(QJsonArray{orphan, reminderRow(ev, 10, nullptr, "kept")});
    QCOMPARE(planner.rows().size(), 1);
    QCOMPARE(planner.due(), (QList<ReminderFiring>{{QStringLiteral("kept"), ev.starts_at}}));
}

void TestReminders::reloadAndStop()
{
    FakeClock clock{utc("2025-05-05T08:00:00Z")};
    ReminderPlanner planner(clock.fn());
    QVERIFY(planner.needsReload()); // empty cache starts stale
    // An empty list still counts as a load, so having no reminders does not cause constant
    // reloading.
    planner.load({});
    QVERIFY(!planner.needsReload());
    // At exactly kReloadAfterMs the cache is still fresh; one millisecond more makes it stale.
    clock.now = clock.now.addMSecs(ReminderPlanner::kReloadAfterMs);
    QVERIFY(!planner.needsReload());
    clock.now = clock.now.addMSecs(1);
    QVERIFY(planner.needsReload());
    planner.load({});
    planner.markStale(); // a realtime change or korvi:calendar
    QVERIFY(planner.needsReload());

    const CalendarEvent ev = makeEvent({"2025-05-05T09:00:00Z", "2025-05-05T10:00:00Z"});
    clock.now = utc("2025-05-05T08:50:00Z");
    planner.load(QJsonArray{reminderRow(ev, 10)});
    // Proves the reminder is due at this time, so the empty result below comes from stop() and not
    // from the data.
    QVERIFY(!planner.due().isEmpty());
    planner.stop();
    QVERIFY(planner.due().isEmpty());
}

QTEST_GUILESS_MAIN(TestReminders)
#include "tst_reminders.moc"
