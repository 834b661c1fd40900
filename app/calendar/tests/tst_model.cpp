// The Calendar screen's state without a backend: query keys, the stored view, layouts and
// toggles over a given load.
#include "calendarmodel.h"
#include "caltime.h"
#include "monthgrid.h"
#include "router.h"
#include "timegridblocks.h"

#include <QAccessible>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvi::calendar;

namespace {
const QString kZone = u"Europe/Madrid"_s;

QJsonObject eventRow(const QString &id, const QString &start, const QString &end,
                     const QString &calendar = u"personal"_s, const QString &creator = u"me"_s)
{
    return {{u"id"_s, id},
            {u"org_id"_s, u"org"_s},
            {u"created_by"_s, creator},
            {u"title"_s, id},
            {u"calendar"_s, calendar},
            {u"all_day"_s, false},
            {u"starts_at"_s, start},
            {u"ends_at"_s, end},
            {u"timezone"_s, kZone},
            {u"status"_s, u"confirmed"_s},
            {u"exdates"_s, QJsonArray()}};
}
} // namespace

class TestCalendarModel : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QDateTime m_now;

    std::unique_ptr<CalendarModel> makeModel(QSettings *prefs)
    {
        return std::make_unique<CalendarModel>(
            nullptr, prefs, [this] { return m_now; }, kZone);
    }

private slots:
    // "nuevo=reunion" at 10:29 opens the editor at 10:30 asking for a video call; both keys
    // leave the address.
    void queryKeys()
    {
        m_now = parseTimestamp(u"2025-03-03T09:29:40Z"_s); // 10:29:40 in Madrid
        korvi::core::Router router;
        router.navigate(u"/calendario?nuevo=reunion"_s);
        auto model = makeModel(nullptr);
        QSignalSpy editor(model.get(), &CalendarModel::openEditor);
        QSignalSpy details(model.get(), &CalendarModel::openDetails);
        model->setRouter(&router);
        QTRY_COMPARE(editor.size(), 1);
        QCOMPARE(editor.at(0).at(0).toString(), u"2025-03-03T09:30:00.000Z"_s);
        QCOMPARE(editor.at(0).at(1).toBool(), true);
        QCOMPARE(router.location(), u"/calendario"_s);

        // An event link waits for the load, then opens its occurrence and moves the cursor.
        router.navigate(u"/calendario?evento=e1"_s);
        QCOMPARE(router.location(), u"/calendario"_s);
        QCOMPARE(details.size(), 0);
        model->applyLoad({eventRow(u"e1"_s, u"2025-04-10T08:00:00Z"_s, u"2025-04-10T09:00:00Z"_s)},
                         {});
        QCOMPARE(details.size(), 1);
        QCOMPARE(details.at(0).at(0).toMap().value(u"key"_s).toString(), u"e1"_s);
        QCOMPARE(model->title(), u"7 – 13 de abril 2025"_s);

        // An id that is not loaded and cannot be read opens nothing.
        router.navigate(u"/calendario?evento=missing"_s);
        QCOMPARE(details.size(), 1);
        QCOMPARE(router.location(), u"/calendario"_s);
    }

    void storedView()
    {
        const QString path = m_dir.filePath(u"prefs.ini"_s);
        m_now = parseTimestamp(u"2025-03-03T09:00:00Z"_s);
        {
            QSettings prefs(path, QSettings::IniFormat);
            auto model = makeModel(&prefs);
            QCOMPARE(model->view(), u"week"_s); // nothing stored yet
            model->setView(u"month"_s);
        }
        QSettings prefs(path, QSettings::IniFormat);
        QCOMPARE(prefs.value(u"korvi-cal-view"_s).toString(), u"month"_s);
        auto again = makeModel(&prefs);
        QCOMPARE(again->view(), u"month"_s);
        QCOMPARE(again->title(), u"Marzo 2025"_s);
    }

    // February 2027 fills five rows; a busy day shows three chips and "+2 más"; the toggles
    // hide groups; an invitation of someone else counts as pending.
    void monthLayoutAndToggles()
    {
        m_now = parseTimestamp(u"2027-02-01T08:00:00Z"_s);
        auto model = makeModel(nullptr);
        model->setView(u"month"_s);
        QCOMPARE(model->monthRows(), 5);
        QJsonArray rows;
        for (int i = 0; i < 5; ++i) {
            rows.append(eventRow(u"p%1"_s.arg(i), u"2027-02-10T0%1:00:00Z"_s.arg(i + 1),
                                 u"2027-02-10T0%1:30:00Z"_s.arg(i + 1)));
        }
        rows.append(eventRow(u"inv"_s, u"2027-02-11T10:00:00Z"_s, u"2027-02-11T11:00:00Z"_s,
                             u"org"_s, u"someone"_s));
        model->applyLoad(rows,
                         {QJsonObject{{u"event_id"_s, u"inv"_s}, {u"response"_s, u"pending"_s}}});
        QCOMPARE(model->monthLayout().size(), 35);
        const auto cell = [&](int index) { return model->monthLayout().at(index); };
        // The grid starts on Monday 1 February: the 10th is cell 9.
        QCOMPARE(cell(9).date, QDate(2027, 2, 10));
        QCOMPARE(cell(9).chips.size(), 3);
        QCOMPARE(cell(9).hidden, 2);
        QCOMPARE(cell(10).chips.size(), 1);
        QVERIFY(cell(10).chips.first().pending);
        QCOMPARE(model->pendingCount(), 1);
        QCOMPARE(model->invitationsLabel(), u"Invitaciones (1 sin responder)"_s);

        model->setShowInvited(false); // hidden although it is on the company calendar
        QCOMPARE(cell(10).chips.size(), 0);
        model->setShowPersonal(false);
        QCOMPARE(cell(9).chips.size(), 0);
        QCOMPARE(model->pendingCount(), 1); // the count ignores the toggles

        // "+2 más" opens that day in the day view.
        model->showDay(u"2027-02-10"_s);
        QCOMPARE(model->view(), u"day"_s);
        QCOMPARE(model->range().from,
                 wallTimeToInstant(QDate(2027, 2, 10), QTime(0, 0), model->deviceZone()));
        QCOMPARE(model->range().to,
                 wallTimeToInstant(QDate(2027, 2, 11), QTime(0, 0), model->deviceZone()));
        model->showDay(u"no es una fecha"_s);
        QCOMPARE(model->view(), u"day"_s);
    }

    // The drawn month grid: what a click, a double click or a hover lands on.
    void monthGridPointer()
    {
        m_now = parseTimestamp(u"2027-02-01T08:00:00Z"_s);
        auto model = makeModel(nullptr);
        model->setView(u"month"_s);
        QJsonArray rows;
        for (int i = 0; i < 5; ++i) {
            rows.append(eventRow(u"p%1"_s.arg(i), u"2027-02-10T0%1:00:00Z"_s.arg(i + 1),
                                 u"2027-02-10T0%1:30:00Z"_s.arg(i + 1)));
        }
        model->applyLoad(rows, {});
        QQuickWindow window;
        window.resize(1176, 760);
        MonthGrid grid(window.contentItem());
        grid.setSize(QSizeF(1176, 760));
        grid.setModel(model.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicked(&grid, &MonthGrid::occurrenceClicked);
        QSignalSpy more(&grid, &MonthGrid::moreClicked);
        QSignalSpy create(&grid, &MonthGrid::createAt);
        const auto at = [](const QRectF &r) { return r.center().toPoint(); };

        QCOMPARE(grid.hitAt(QPointF(10, 10)).cell, -1); // the weekday header
        QTest::mouseClick(&window, Qt::LeftButton, {}, at(grid.chipRect(9, 1)));
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), u"p1"_s);
        QTest::mouseClick(&window, Qt::LeftButton, {}, at(grid.moreRect(9)));
        QCOMPARE(more.size(), 1);
        QCOMPARE(more.at(0).at(0).toString(), u"2027-02-10"_s);
        // Pressed on one chip, released on another: no click.
        QTest::mousePress(&window, Qt::LeftButton, {}, at(grid.chipRect(9, 0)));
        QTest::mouseRelease(&window, Qt::LeftButton, {}, at(grid.chipRect(9, 2)));
        QCOMPARE(clicked.size(), 1);
        // A cell without chips, and one of its lower corners: nothing, then 09:00 there.
        const QRectF cell = grid.cellRect(11);
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          (cell.bottomRight() - QPointF(3, 3)).toPoint());
        QCOMPARE(clicked.size() + more.size() + create.size(), 2);
        QTest::mouseDClick(&window, Qt::LeftButton, {}, at(cell));
        QCOMPARE(create.size(), 1);
        QCOMPARE(create.at(0).at(0).toString(), u"2027-02-12T08:00:00.000Z"_s);
        // A double click on a chip opens it once and creates nothing.
        QTest::mouseDClick(&window, Qt::LeftButton, {}, at(grid.chipRect(9, 0)));
        QCOMPARE(create.size(), 1);

        QTest::mouseMove(&window, QPoint(10, 10));
        QTRY_VERIFY(grid.hoveredTitle().isEmpty());
        QTest::mouseMove(&window, at(grid.chipRect(9, 2)));
        QTRY_COMPARE(grid.hoveredTitle(), u"p2"_s);
        QCOMPARE(grid.hoveredRect(), grid.chipRect(9, 2));
        model->setShowPersonal(false); // a new layout forgets the hover
        QVERIFY(grid.hoveredTitle().isEmpty());
    }

    // Week grid: a 24-hour event goes to the all-day row; a click snaps to the half hour.
    void weekGrid()
    {
        m_now = parseTimestamp(u"2025-03-05T11:15:00Z"_s); // Wednesday 12:15 in Madrid
        auto model = makeModel(nullptr);
        model->applyLoad(
            {eventRow(u"long"_s, u"2025-03-04T08:00:00Z"_s, u"2025-03-05T08:00:00Z"_s),
             eventRow(u"short"_s, u"2025-03-05T08:00:00Z"_s, u"2025-03-05T08:10:00Z"_s)},
            {});
        QVERIFY(model->hasAllDay());
        const QVariantList days = model->gridDays();
        QCOMPARE(days.size(), 7);
        QCOMPARE(days.at(1).toMap().value(u"allDay"_s).toList().size(), 1);
        QCOMPARE(days.at(1).toMap().value(u"blocks"_s).toList().size(), 0);
        const QVariantMap block = days.at(2).toMap().value(u"blocks"_s).toList().value(0).toMap();
        QCOMPARE(block.value(u"height"_s).toDouble(), 18.0); // 10 minutes drawn at the minimum
        QCOMPARE(block.value(u"showTimes"_s).toBool(), false);
        QCOMPARE(model->todayColumn(), 2);
        QCOMPARE(model->nowLineY(), 12.25 * 48);
        QCOMPARE(model->slotStart(2, 10.5 * 48 + 20), u"2025-03-05T09:30:00.000Z"_s);
        QCOMPARE(model->showEmptyHint(), false);
        model->applyLoad({}, {});
        QCOMPARE(model->showEmptyHint(), true);
        QCOMPARE(model->emptyHint(), u"Haz clic en una hora para crear tu primer evento."_s);
    }

    // The drawn blocks of the week: a block, the one on top where two overlap, free time, and
    // the stand-ins a screen reader gets.
    void timeGridPointer()
    {
        m_now = parseTimestamp(u"2025-03-05T11:15:00Z"_s);
        auto model = makeModel(nullptr);
        model->applyLoad(
            {eventRow(u"first"_s, u"2025-03-05T08:00:00Z"_s, u"2025-03-05T10:00:00Z"_s),
             eventRow(u"second"_s, u"2025-03-05T09:00:00Z"_s, u"2025-03-05T10:00:00Z"_s)},
            {});
        QQuickWindow window;
        window.resize(7 * 160, 1152);
        TimeGridBlocks blocks(window.contentItem());
        blocks.setSize(QSizeF(7 * 160, 1152));
        blocks.setModel(model.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicked(&blocks, &TimeGridBlocks::occurrenceClicked);
        QSignalSpy free(&blocks, &TimeGridBlocks::freeClicked);

        const QRectF first = blocks.blockRect(2, 0), second = blocks.blockRect(2, 1);
        QVERIFY(first.right() <= second.left() + 1); // side by side, as the layout says
        QTest::mouseClick(&window, Qt::LeftButton, {}, second.center().toPoint());
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), u"second"_s);
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(3 * 160 + 80, 15 * 48 + 30));
        QCOMPARE(free.size(), 1);
        QCOMPARE(free.at(0).at(0).toInt(), 3);
        QCOMPARE(free.at(0).at(1).toDouble(), 15.0 * 48 + 30);
        QTest::mouseMove(&window, first.center().toPoint());
        QTRY_COMPARE(blocks.hoveredTitle(), u"first"_s);

        QVERIFY(blocks.targets().isEmpty());
        QAccessible::setActive(true);
        const QVariantList targets = blocks.targets();
        QAccessible::setActive(false);
        QCOMPARE(targets.size(), 2);
        QCOMPARE(targets.at(0).toMap().value(u"name"_s).toString(), u"first"_s);
        QCOMPARE(targets.at(0).toMap().value(u"y"_s).toDouble(), first.y());
    }
};

QTEST_MAIN(TestCalendarModel)
#include "tst_model.moc"
