/*
 * Checks conversion between wall-clock readings in a named zone, UTC instants and timestamp text.
 * The table-driven tests take their rows from a matching `_data` slot, while the zone round trip
 * loops over its own fixed readings. A failed conversion is written as an empty string in one
 * table and as -1 in another, so invalid input is compared like any other result. Rows around the
 * clock changes in Madrid and Santiago pin down which instant a skipped or repeated reading gets.
 */
#include "caltime.h"
#include "eventrules.h"
#include "testevents.h"

#include <QTest>

using namespace korvi::calendar;
using namespace korvi::calendar::test;

class TestCalTime : public QObject
{
    Q_OBJECT

private slots:
    void wallToInstant_data();
    void wallToInstant();
    void instantToWall_data();
    void instantToWall();
    void roundTripInEditorZones();
    void timestamps_data();
    void timestamps();
};

void TestCalTime::wallToInstant_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("expected");

    QTest::newRow("madrid winter") << "2025-03-03"
                                   << "09:00"
                                   << "Europe/Madrid"
                                   << "2025-03-03T08:00:00Z";
    QTest::newRow("madrid summer") << "2025-07-01"
                                   << "09:00"
                                   << "Europe/Madrid"
                                   << "2025-07-01T07:00:00Z";
    // An empty time is accepted and read as 00:00. Madrid is at +02:00 in July, so that midnight
    // falls on the previous UTC day.
    QTest::newRow("time defaults to midnight") << "2025-07-01"
                                               << ""
                                               << "Europe/Madrid"
                                               << "2025-06-30T22:00:00Z";
    // Skipped readings: the second offset decides (forward in Madrid, back in Santiago).
    QTest::newRow("madrid skipped 02:30") << "2025-03-30"
                                          << "02:30"
                                          << "Europe/Madrid"
                                          << "2025-03-30T01:30:00Z";
    // 00:30 at -03:00 is 03:30Z, which is still before the change at 04:00Z, so it reads back as
    // 23:30 on 6 September. Madrid's skipped 02:30 moves the other way and reads back as 03:30.
    QTest::newRow("santiago skipped 00:30") << "2025-09-07"
                                            << "00:30"
                                            << "America/Santiago"
                                            << "2025-09-07T03:30:00Z";
    // Repeated readings resolve to one instant.
    QTest::newRow("madrid repeated 02:30") << "2025-10-26"
                                           << "02:30"
                                           << "Europe/Madrid"
                                           << "2025-10-26T01:30:00Z";
    // 23:30 happens at 02:30Z (-03:00) and again at 03:30Z (-04:00); the earlier one is expected
    // here. Madrid's repeated 02:30 takes the later of 00:30Z and 01:30Z, so callers can't count
    // on "always first" or "always last".
    QTest::newRow("santiago repeated 23:30") << "2025-04-05"
                                             << "23:30"
                                             << "America/Santiago"
                                             << "2025-04-06T02:30:00Z";
    QTest::newRow("lima until") << "2025-12-31"
                                << "23:59"
                                << "America/Lima"
                                << "2026-01-01T04:59:00Z";
    // An unknown zone name does not invalidate the result; the reading is taken as UTC.
    QTest::newRow("unknown zone is utc") << "2025-03-03"
                                         << "09:00"
                                         << "Mars/Olympus"
                                         << "2025-03-03T09:00:00Z";
    // A day that doesn't exist must give an invalid result, not roll over into March.
    QTest::newRow("bad date") << "2025-02-30"
                              << "09:00"
                              << "UTC"
                              << "";
    QTest::newRow("bad time") << "2025-02-03"
                              << "9h"
                              << "UTC"
                              << "";
}

void TestCalTime::wallToInstant()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, zone);
    QFETCH(QString, expected);
    const QDateTime got = wallTimeToInstant(date, time, zone);
    // The expected text ends in Z, so the result must be held in UTC as well as name the right
    // instant. This format drops milliseconds, so they are not compared.
    QCOMPARE(got.isValid() ? got.toString(Qt::ISODate) : QString(), expected);
}

void TestCalTime::instantToWall_data()
{
    QTest::addColumn<QString>("instant");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::newRow("madrid after spring change") << "2025-03-30T01:30:00Z"
                                                << "Europe/Madrid"
                                                << "2025-03-30"
                                                << "03:30";
    // This row and the next are one minute apart across the change: 23:59 at -03:00 is followed by
    // 23:00 at -04:00 on the same date.
    QTest::newRow("santiago last summer minute") << "2025-04-06T02:59:00Z"
                                                 << "America/Santiago"
                                                 << "2025-04-05"
                                                 << "23:59";
    QTest::newRow("santiago after fall back") << "2025-04-06T03:00:00Z"
                                              << "America/Santiago"
                                              << "2025-04-05"
                                              << "23:00";
    QTest::newRow("offset in another day") << "2025-01-01T02:00:00Z"
                                           << "America/Bogota"
                                           << "2024-12-31"
                                           << "21:00";
    QTest::newRow("utc") << "2025-01-01T02:00:00Z"
                         << "UTC"
                         << "2025-01-01"
                         << "02:00";
}

void TestCalTime::instantToWall()
{
    QFETCH(QString, instant);
    QFETCH(QString, zone);
    QFETCH(QString, date);
    QFETCH(QString, time);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(instantToWallTime(parseTimestamp(instant), zone), (WallTime{date, time}));
}

void TestCalTime::roundTripInEditorZones()
{
    // Ordinary readings (not in a clock change) come back unchanged in every offered zone.
    const QStringList dates = strs({"2025-01-15", "2025-04-06", "2025-07-20", "2025-11-02"});
    // Every zone in the list must pass. In Santiago the repeated hour is the last one of 5 April,
    // so 00:00 on 6 April has a single meaning. A zone whose change covers one of these readings
    // could not be relied on to round-trip.
    for (QStringView zone : EDITOR_TIME_ZONES) {
        for (const QString &date : dates) {
            for (const QString &time : strs({"00:00", "09:00", "12:30", "23:59"})) {
                const WallTime back = instantToWallTime(wallTimeToInstant(date, time, zone), zone);
                // The first mismatch ends the whole test, because QFAIL returns from the function;
                // the message names the zone and reading.
                if (back != WallTime{date, time})
                    QFAIL(qPrintable(zone.toString() + u' ' + date + u' ' + time));
            }
        }
    }
}

void TestCalTime::timestamps_data()
{
    QTest::addColumn<QString>("text");
    // The marker works because no valid row falls on -1, the last millisecond before 1970. Other
    // negative values are real instants, such as -3600000 for one hour before the epoch.
    QTest::addColumn<qint64>("ms"); // -1: invalid
    QTest::newRow("offset with colon") << "2025-03-03T09:00:00+00:00" << qint64(1740992400000);
    QTest::newRow("hour-only offset, space") << "2025-03-03 09:00:00+00" << qint64(1740992400000);
    QTest::newRow("negative offset") << "2025-03-03T06:00:00-03:00" << qint64(1740992400000);
    QTest::newRow("Z") << "2025-03-03T09:00:00Z" << qint64(1740992400000);
    QTest::newRow("milliseconds") << "2025-03-03T09:00:00.123Z" << qint64(1740992400123);
    // Digits past the third are cut: .123456 gives 123 ms.
    QTest::newRow("microseconds keep milliseconds")
        << "2025-03-03T09:00:00.123456+00:00" << qint64(1740992400123);
    QTest::newRow("no offset is utc") << "2025-03-03T09:00:00" << qint64(1740992400000);
    // Fraction digits count from the decimal point, so .5 is 500 ms and .12 below is 120 ms, not 5
    // and 12.
    QTest::newRow("tenths") << "2025-03-03T09:00:00.5Z" << qint64(1740992400500);
    QTest::newRow("hundredths, offset") << "2025-03-03T10:00:00.12+01:00" << qint64(1740992400120);
    QTest::newRow("half-hour offset without colon")
        << "2025-03-03T14:30:00+0530" << qint64(1740992400000);
    QTest::newRow("padded") << "  2025-03-03T09:00:00Z " << qint64(1740992400000);
    QTest::newRow("before 1970") << "1969-12-31T23:00:00Z" << qint64(-3600000);
    QTest::newRow("29 February of a common year") << "2025-02-29T09:00:00Z" << qint64(-1);
    QTest::newRow("hour 25") << "2025-03-03T25:00:00Z" << qint64(-1);
    QTest::newRow("trailing junk") << "2025-03-03T09:00:00Zx" << qint64(-1);
    QTest::newRow("garbage") << "mañana" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestCalTime::timestamps()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    const QDateTime t = parseTimestamp(text);
    QCOMPARE(t.isValid() ? t.toMSecsSinceEpoch() : -1, ms);
    // Formatting must lose nothing that parsing kept, milliseconds included, so valid rows also go
    // through text and back.
    if (t.isValid())
        QCOMPARE(parseTimestamp(formatTimestamp(t)), t);
}

// Supplies a main() without a GUI application. The class is declared in a .cpp file, so its moc
// output has to be included after it.
QTEST_GUILESS_MAIN(TestCalTime)
#include "tst_caltime.moc"
