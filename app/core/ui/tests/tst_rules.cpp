/*
 * Checks the rules behind the UI without opening a window: the Format helpers for text and colour,
 * the ToastModel lifetimes and the confirm queue of DialogService. The table-driven tests come in
 * pairs, where a slot ending in _data fills the rows and the slot of the same name runs once per
 * row, fetching columns by name. Toast tests hand the model a clock that reads a local variable,
 * so expiry can be checked to the millisecond without waiting. One of them lets the model's real
 * timer fire as well.
 */
#include "dialogservice.h"
#include "format.h"
#include "toastmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace korvi::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// The callers pass texts ending in Z, which Qt::ISODate parses as UTC. The assertion stops a
// mistyped row in debug builds.
QDateTime utc(const QString &iso)
{
    QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
    Q_ASSERT(dt.isValid());
    return dt;
}

// Collects the texts in row order, so comparing the list checks the order of the toasts as well as
// which ones are left.
QStringList toastTexts(const ToastModel &m)
{
    QStringList out;
    for (int row = 0; row < m.rowCount(); ++row)
        out << m.data(m.index(row), ToastModel::TextRole).toString();
    return out;
}

} // namespace

class TestRules : public QObject
{
    Q_OBJECT

private slots:
    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        // Middle words are skipped: "maría josé pérez" gives M and P, not MJ.
        QTest::newRow("first and last word") << u"maría josé pérez"_s << u"MP"_s;
        QTest::newRow("one word") << u"Ana"_s << u"A"_s;
        QTest::newRow("trimmed") << u"  ana  "_s << u"A"_s;
        QTest::newRow("accented capital") << u"álvaro gómez"_s << u"ÁG"_s;
        QTest::newRow("any white space") << u"Ana\tBelén\n"_s << u"AB"_s;
        // The emoji takes two UTF-16 code units. Cutting after one QChar would leave half a pair,
        // which is not a valid character.
        QTest::newRow("surrogate pair kept whole") << u"😀 ana"_s << u"😀A"_s;
        // A name without any word still gets a visible placeholder, whether it is empty or just
        // blanks.
        QTest::newRow("empty") << QString() << u"?"_s;
        QTest::newRow("blank") << u"   "_s << u"?"_s;
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(Format::initials(name), initials);
    }

    void avatarColour_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("colour");
        // The index is the sum of the character codes modulo 8. For "Ana" that is 65 + 110 + 97 =
        // 272, and 272 % 8 = 0. The sums in the other row names work the same way, with spaces
        // counted as 32.
        QTest::newRow("Ana: 272 % 8") << u"Ana"_s << 0 << u"#0d8077"_s;
        QTest::newRow("maría josé pérez: 1965 % 8") << u"maría josé pérez"_s << 5 << u"#db2777"_s;
        QTest::newRow("Pedro Soto: 959 % 8") << u"Pedro Soto"_s << 7 << u"#0f766e"_s;
        QTest::newRow("no name") << QString() << 0 << u"#0d8077"_s;
        // U+1F600 counts by its first code unit 0xD83D = 55357.
        QTest::newRow("astral character") << u"😀"_s << 55357 % 8 << u"#db2777"_s;
    }
    void avatarColour()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(QString, colour);
        QCOMPARE(Format::avatarColorIndex(name), index);
        QCOMPARE(Format::avatarColor(name).name(), colour);
    }

    void presenceDot_data()
    {
        QTest::addColumn<QString>("presence");
        QTest::addColumn<QString>("token");
        QTest::newRow("available") << u"available"_s << u"emerald"_s;
        QTest::newRow("busy") << u"busy"_s << u"danger"_s;
        QTest::newRow("dnd") << u"dnd"_s << u"danger"_s;
        QTest::newRow("call") << u"call"_s << u"danger"_s;
        QTest::newRow("away") << u"away"_s << u"warning"_s;
        QTest::newRow("offline") << u"offline"_s << u"muted"_s;
        // A value outside the known set falls back to the muted dot, while an empty one gives an
        // empty token and so no dot at all.
        QTest::newRow("unknown value") << u"sleeping"_s << u"muted"_s;
        QTest::newRow("none: no dot") << QString() << QString();
    }
    void presenceDot()
    {
        QFETCH(QString, presence);
        QFETCH(QString, token);
        QCOMPARE(Format::presenceToken(presence), token);
    }

    void badgeText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 shows nothing") << 0 << QString();
        QTest::newRow("negative shows nothing") << -3 << QString();
        QTest::newRow("1") << 1 << u"1"_s;
        QTest::newRow("99") << 99 << u"99"_s;
        // The cap starts above 99: 99 is still written out and 100 is the first to become "99+".
        QTest::newRow("100") << 100 << u"99+"_s;
        QTest::newRow("5000") << 5000 << u"99+"_s;
    }
    void badgeText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(Format::badgeText(count), text);
    }

    // The label depends on calendar days in the given zone, not on elapsed hours: time of day for
    // today, "Ayer" for yesterday, otherwise day and short month.
    void shortTimeLabel_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("label");
        QTest::newRow("today") << u"2024-03-15T08:05:00Z"_s << u"2024-03-15T10:00:00Z"_s
                               << QByteArray("UTC") << u"08:05"_s;
        // Just two minutes apart, but midnight lies between them, so the label is "Ayer" and not a
        // time.
        QTest::newRow("yesterday late") << u"2024-03-14T23:59:00Z"_s << u"2024-03-15T00:01:00Z"_s
                                        << QByteArray("UTC") << u"Ayer"_s;
        QTest::newRow("two days ago") << u"2024-03-13T12:00:00Z"_s << u"2024-03-15T10:00:00Z"_s
                                      << QByteArray("UTC") << u"13 mar"_s;
        // The day has no leading zero, and the year is left out even when it differs from the
        // current one.
        QTest::newRow("september") << u"2023-09-03T12:00:00Z"_s << u"2024-03-15T10:00:00Z"_s
                                   << QByteArray("UTC") << u"3 sep"_s;
        // 01:00Z is still the evening of the 14th in Santiago (UTC-3).
        QTest::newRow("days of the zone") << u"2024-03-14T12:00:00Z"_s << u"2024-03-15T01:00:00Z"_s
                                          << QByteArray("America/Santiago") << u"09:00"_s;
    }
    void shortTimeLabel()
    {
        QFETCH(QString, when);
        QFETCH(QString, now);
        QFETCH(QByteArray, zone);
        QFETCH(QString, label);
        QCOMPARE(Format::shortTimeLabel(utc(when), utc(now), QTimeZone(zone)), label);
    }

    // The rows sit on both sides of the limits where the wording changes, so moving a limit or a
    // rounding step by a little makes a neighbouring row fail.
    void distance_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("words");
        const QString t0 = u"2024-01-01T00:00:00Z"_s;
        QTest::newRow("0 s") << t0 << t0 << u"menos de un minuto"_s;
        QTest::newRow("29 s") << t0 << u"2024-01-01T00:00:29Z"_s << u"menos de un minuto"_s;
        // Seconds are rounded to whole minutes with halves going up: 30 s becomes 1 minute and 90
        // s becomes 2.
        QTest::newRow("30 s rounds to a minute")
            << t0 << u"2024-01-01T00:00:30Z"_s << u"1 minuto"_s;
        QTest::newRow("90 s") << t0 << u"2024-01-01T00:01:30Z"_s << u"2 minutos"_s;
        QTest::newRow("5 min") << t0 << u"2024-01-01T00:05:00Z"_s << u"5 minutos"_s;
        QTest::newRow("44 min") << t0 << u"2024-01-01T00:44:00Z"_s << u"44 minutos"_s;
        // 44.5 minutes rounds to 45, which is where hours take over.
        QTest::newRow("44.5 min") << t0 << u"2024-01-01T00:44:30Z"_s << u"alrededor de 1 hora"_s;
        QTest::newRow("89 min") << t0 << u"2024-01-01T01:29:00Z"_s << u"alrededor de 1 hora"_s;
        // 90 minutes is 1.5 hours and rounds up to 2, while 89 minutes is about 1.48 and stays at
        // 1.
        QTest::newRow("90 min") << t0 << u"2024-01-01T01:30:00Z"_s << u"alrededor de 2 horas"_s;
        // 1439 minutes still counts in hours and rounds to 24. One minute more switches to days.
        QTest::newRow("23 h 59") << t0 << u"2024-01-01T23:59:00Z"_s << u"alrededor de 24 horas"_s;
        QTest::newRow("24 h") << t0 << u"2024-01-02T00:00:00Z"_s << u"1 día"_s;
        QTest::newRow("41 h 59") << t0 << u"2024-01-02T17:59:00Z"_s << u"1 día"_s;
        // Two days start at 42 hours, that is 1.75 days, not at 36. One minute less is still "1
        // día".
        QTest::newRow("42 h") << t0 << u"2024-01-02T18:00:00Z"_s << u"2 días"_s;
        QTest::newRow("29 d 23 h 59") << t0 << u"2024-01-30T23:59:00Z"_s << u"30 días"_s;
        QTest::newRow("30 d") << t0 << u"2024-01-31T00:00:00Z"_s << u"alrededor de 1 mes"_s;
        // 59 days is just short of 60, so the months are approximate. The next row, at 60 days,
        // drops "alrededor de".
        QTest::newRow("59 d") << t0 << u"2024-02-29T00:00:00Z"_s << u"alrededor de 2 meses"_s;
        QTest::newRow("2 months") << t0 << u"2024-03-01T00:00:00Z"_s << u"2 meses"_s;
        QTest::newRow("11 months")
            << u"2023-01-01T00:00:00Z"_s << u"2023-12-01T00:00:00Z"_s << u"11 meses"_s;
        // A day short of a calendar year is still counted in months.
        QTest::newRow("month not full")
            << u"2023-01-31T00:00:00Z"_s << u"2024-01-30T00:00:00Z"_s << u"12 meses"_s;
        QTest::newRow("1 year") << u"2023-01-01T00:00:00Z"_s << t0 << u"alrededor de 1 año"_s;
        // The part beyond whole years picks the wording: 3 months give "más de", 9 months give
        // "casi" with the next year, and the two weeks in the 4 years row still give "alrededor
        // de".
        QTest::newRow("1 year 3 months")
            << u"2023-01-01T00:00:00Z"_s << u"2024-04-01T00:00:00Z"_s << u"más de 1 año"_s;
        QTest::newRow("1 year 9 months")
            << u"2023-01-01T00:00:00Z"_s << u"2024-10-01T00:00:00Z"_s << u"casi 2 años"_s;
        QTest::newRow("4 years") << u"2020-01-01T00:00:00Z"_s << u"2024-01-15T00:00:00Z"_s
                                 << u"alrededor de 4 años"_s;
        QTest::newRow("order does not matter") << u"2024-01-01T00:05:00Z"_s << t0 << u"5 minutos"_s;
    }
    void distance()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, words);
        QCOMPARE(Format::distanceInWords(utc(from), utc(to), QTimeZone("UTC")), words);
    }

    void distanceCountsWallClockAcrossDst()
    {
        // Madrid moves to summer time overnight: 23 real hours are one calendar day.
        const QDateTime from = utc(u"2024-03-30T11:00:00Z"_s);
        // In Madrid the two moments are 12:00 on the 30th and 12:00 on the 31st. By wall clock
        // that is 24 hours, hence one day; in UTC the same pair is 23 hours apart.
        const QDateTime to = utc(u"2024-03-31T10:00:00Z"_s);
        QCOMPARE(Format::distanceInWords(from, to, QTimeZone("Europe/Madrid")), u"1 día"_s);
        QCOMPARE(Format::distanceInWords(from, to, QTimeZone("UTC")), u"alrededor de 23 horas"_s);
    }

    void relativeTime()
    {
        const QDateTime now = utc(u"2024-01-01T12:00:00Z"_s);
        QCOMPARE(Format::relativeTime(now.addSecs(-300), now, QTimeZone("UTC")),
                 u"Hace 5 minutos"_s);
        // An invalid date gives an empty text instead of a wrong age.
        QCOMPARE(Format::relativeTime(QDateTime(), now), QString());
        // Backend timestamps arrive as text with microseconds and an offset.
        QVERIFY(Format::toDateTime(u"2024-05-01T10:20:30.123456+00:00"_s).isValid());
        // The offset must be applied and not dropped: 10:20:30 at +02:00 is 08:20:30 in UTC.
        QCOMPARE(Format::toDateTime(u"2024-05-01T10:20:30+02:00"_s).toUTC(),
                 utc(u"2024-05-01T08:20:30Z"_s));
        QVERIFY(!Format::toDateTime(u"no es una fecha"_s).isValid());
    }

    // Units are powers of 1024. Bytes and KB are shown as whole numbers, MB and GB with one
    // decimal.
    void attachmentSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << u"0 B"_s;
        QTest::newRow("1023") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("1024") << qint64(1024) << u"1 KB"_s;
        QTest::newRow("1536 rounds up") << qint64(1536) << u"2 KB"_s;
        // The unit is chosen from the byte count before rounding. 1048575 is below 1 MB, so it
        // stays in KB, where 1023.999 rounds to 1024.
        QTest::newRow("just under 1 MB") << qint64(1048575) << u"1024 KB"_s;
        QTest::newRow("1 MB") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("1.5 MB") << qint64(1572864) << u"1.5 MB"_s;
        // 1310720 / 1048576 is exactly 1.25, a true tie. Rounding halves to even would print 1.2.
        QTest::newRow("1.25 MB half rounds up") << qint64(1310720) << u"1.3 MB"_s;
        QTest::newRow("1 GB") << qint64(1073741824) << u"1.0 GB"_s;
        // 5368709120 does not fit in 32 bits, so the size has to stay qint64 all the way.
        QTest::newRow("5 GB") << qint64(5368709120) << u"5.0 GB"_s;
    }
    void attachmentSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Format::formatAttachmentSize(bytes), text);
    }

    void toastLifetimes_data()
    {
        QTest::addColumn<QString>("actionLabel");
        QTest::addColumn<bool>("withOperation");
        QTest::addColumn<qint64>("lifetime");
        QTest::addColumn<bool>("hasAction");
        QTest::newRow("plain") << QString() << false << qint64(4200) << false;
        QTest::newRow("with action") << u"Deshacer"_s << true << qint64(15000) << true;
        // A toast has an action when it has both a label and an operation. With one of the two
        // missing it counts as plain and gets the short lifetime.
        QTest::newRow("label without operation") << u"Deshacer"_s << false << qint64(4200) << false;
        QTest::newRow("operation without label") << QString() << true << qint64(4200) << false;
    }
    void toastLifetimes()
    {
        QFETCH(QString, actionLabel);
        QFETCH(bool, withOperation);
        QFETCH(qint64, lifetime);
        QFETCH(bool, hasAction);
        qint64 now = 1000;
        ToastModel model;
        // The tester listens to the model's signals and fails the test if rows are inserted or
        // removed inconsistently.
        QAbstractItemModelTester tester(&model);
        model.setClock([&] { return now; });
        model.show(u"Guardado"_s, {}, actionLabel,
                   withOperation ? std::function<void()>([] {}) : std::function<void()>());
        QCOMPARE(model.data(model.index(0), ToastModel::HasActionRole).toBool(), hasAction);
        // The toast was shown at 1000, so a plain one is due at 5200. It must still be there at
        // 5199 and be gone one millisecond later.
        now += lifetime - 1;
        model.expireDue();
        QCOMPARE(model.rowCount(), 1);
        now += 1;
        model.expireDue();
        QCOMPARE(model.rowCount(), 0);
    }

    void toastsStackAndExpireEachOnItsOwn()
    {
        qint64 now = 0;
        ToastModel model;
        QAbstractItemModelTester tester(&model);
        model.setClock([&] { return now; });
        model.show(u"uno"_s, u"danger"_s);
        now = 1000;
        model.show(u"dos"_s, u"warning"_s);
        model.show(u"tres"_s, u"info"_s, u"Ver"_s, [] {});
        QCOMPARE(toastTexts(model), (QStringList{u"uno"_s, u"dos"_s, u"tres"_s}));
        QCOMPARE(model.data(model.index(0), ToastModel::ToneRole).toString(), u"danger"_s);
        // The tone passed was "warning", but the model reports "success": a tone it does not
        // accept falls back to that.
        QCOMPARE(model.data(model.index(1), ToastModel::ToneRole).toString(), u"success"_s);
        QCOMPARE(model.data(model.index(2), ToastModel::ToneRole).toString(), u"info"_s);
        now = 4200;
        model.expireDue();
        QCOMPARE(toastTexts(model), (QStringList{u"dos"_s, u"tres"_s}));
        // "dos" was shown at 1000 and is due at 5200. "tres" was shown at the same time but has an
        // action, so it lasts until 16000.
        now = 5200;
        model.expireDue();
        QCOMPARE(toastTexts(model), QStringList{u"tres"_s});
    }

    void toastActionRunsOnceAndRemoves()
    {
        ToastModel model;
        QAbstractItemModelTester tester(&model);
        int runs = 0;
        int nested = -1;
        // The operation calls show() on the model that is running it, so trigger() has to cope
        // with rows being added while it is at work.
        const int id = model.show(u"Mensaje eliminado"_s, {}, u"Deshacer"_s, [&] {
            ++runs;
            // An action may raise a toast of its own.
            nested = model.show(u"Restaurado"_s);
        });
        model.trigger(id);
        // The id is no longer in the model, so the second call must do nothing and the count stays
        // at 1.
        model.trigger(id);
        QCOMPARE(runs, 1);
        QCOMPARE(toastTexts(model), QStringList{u"Restaurado"_s});
        model.dismiss(nested);
        QCOMPARE(model.rowCount(), 0);
    }

    void toastTimerWakesTheModel()
    {
        qint64 now = 0;
        ToastModel model;
        model.setClock([&] { return now; });
        model.show(u"Guardado"_s);
        now = ToastModel::plainLifetimeMs - 30;
        model.setClock([&] { return now; }); // reschedules: the timer is due in 30 ms
        // The clock must reach the full lifetime before the timer fires, or expiry would find the
        // toast not yet due. The macro then runs the event loop for up to 2 s, less than the 4200
        // ms that the first schedule would have needed.
        now = ToastModel::plainLifetimeMs;
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 0, 2000);
    }

    void confirmQueueAnswersEachOnce()
    {
        // A separate instance keeps the queue apart from the shared one that instance() returns.
        DialogService service(nullptr);
        QList<std::pair<QString, bool>> answers;
        service.confirm(u"Eliminar canal"_s, u"¿Seguro?"_s, u"Eliminar"_s, true, [&](bool a) {
            answers.append({u"canal"_s, a});
        });
        service.confirm(u"Salir"_s, {}, {}, false, [&](bool a) {
            answers.append({u"salir"_s, a});
        });
        service.confirm(u"Otra"_s, {}, {}, false, [&](bool a) { answers.append({u"otra"_s, a}); });
        // Three requests are queued and the first is the one shown. The others wait until it has
        // been answered.
        QVERIFY(service.confirmOpen());
        QCOMPARE(service.confirmTitle(), u"Eliminar canal"_s);
        QCOMPARE(service.confirmLabel(), u"Eliminar"_s);
        QVERIFY(service.confirmDanger());

        service.answer(true);
        QCOMPARE(service.confirmTitle(), u"Salir"_s);
        // The second request had an empty label, so the default "Confirmar" is used.
        QCOMPARE(service.confirmLabel(), u"Confirmar"_s);
        QVERIFY(!service.confirmDanger());

        // Each request still waiting is answered with false, in queue order, so every callback
        // gets exactly one reply.
        service.cancelAll();
        service.answer(true); // nothing left to answer
        QVERIFY(!service.confirmOpen());
        QCOMPARE(answers, (QList<std::pair<QString, bool>>{
                              {u"canal"_s, true}, {u"salir"_s, false}, {u"otra"_s, false}}));
    }
};

// A core application without a GUI is enough here, because the timer test just needs an event
// loop.
QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
