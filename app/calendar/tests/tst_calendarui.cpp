// The Calendar screen against the throwaway backend, driven by accessible names: create a
// weekly event through the editor, find it in the week view, open its details and delete one
// occurrence. Screenshots of each view and dialog land under the build tree.
#include "../../org/tests/peoplefixture.h"
#include "calendarmodel.h"
#include "caltime.h"
#include "eventeditor.h"
#include "monthgrid.h"
#include "router.h"
#include "theme.h"
#include "timegridblocks.h"
#include "uitesting.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcoroqml.h>

// Drives the calendar page in one window with one signed-in user and company, shared by the tests.
// initTestCase() builds the backend data, the client and the window, and the tests then run in the
// order they are declared, each on the state the last one left. Ordinary controls are found by
// accessible name, while drawn occurrences are found by asking their drawer for a rectangle and
// clicking there. SQL adds rows the test does not create through the screen and checks what was
// stored.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_RouterPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_OrgPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_CalendarPlugin)
// The event details load the meetings module's guest-link panel.
Q_IMPORT_QML_PLUGIN(Korvi_MeetingsPlugin)

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

class TestCalendarUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the client's file, and is declared before the client so that it is removed after it.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_anaMail;
    std::unique_ptr<testing::Client> m_client;
    // Declared last and so destroyed first, before the client whose account it shows.
    std::unique_ptr<QuickHarness> m_ui;

    // Read from the root on every call, so no pointer is kept across a change of page.
    QObject *page() const { return m_ui->root()->property("page").value<QObject *>(); }
    core::Router *router() const
    {
        return m_ui->root()->property("router").value<core::Router *>();
    }
    // The page and its editor must exist, as neither pointer is checked on the way to the form.
    calendar::EventEditorForm *form() const
    {
        auto *editor = page()->property("editor").value<QObject *>();
        return editor->property("form").value<calendar::EventEditorForm *>();
    }

    // QVERIFY returns from this helper alone: a failed grab marks the test as failed, but the
    // calling test goes on.
    void screenshots(const QString &name)
    {
        for (const QString &appearance : {u"light"_s, u"dark"_s}) {
            ui::Theme::instance()->setAppearance(appearance);
            // Lets the window repaint in the new colours before it is grabbed.
            QTest::qWait(60);
            QVERIFY(m_ui->grab(u"calendar-"_s + name + u'-' + appearance));
        }
        ui::Theme::instance()->setAppearance(u"light"_s);
    }

    // The first visible one: a view being replaced may linger hidden in the tree.
    template <typename T> static T *findDrawn(QQuickItem *item)
    {
        // An item under a hidden parent also counts as not visible, so the whole branch can be
        // dropped here.
        if (!item || !item->isVisible())
            return nullptr;
        if (auto *found = qobject_cast<T *>(item))
            return found;
        for (QQuickItem *child : item->childItems()) {
            if (auto *found = findDrawn<T>(child))
                return found;
        }
        return nullptr;
    }

    // Where the time grid draws a timed occurrence, in the blocks item.
    static QRectF blockNamed(const calendar::TimeGridBlocks &blocks, const QString &title)
    {
        // The day and block positions in gridDays() are the indices blockRect() takes. The first
        // block with the title wins, and an empty rectangle means there is none.
        const QVariantList days = blocks.model()->gridDays();
        for (int c = 0; c < days.size(); ++c) {
            const QVariantList list = days[c].toMap().value(u"blocks"_s).toList();
            for (int k = 0; k < list.size(); ++k) {
                if (list[k].toMap().value(u"title"_s).toString() == title)
                    return blocks.blockRect(c, k);
            }
        }
        return {};
    }

    // A timed occurrence is drawn, not an item of its own: look it up through its drawer.
    bool drawn(const QString &title) const
    {
        auto *blocks = findDrawn<calendar::TimeGridBlocks>(m_ui->rootItem());
        return blocks && !blockNamed(*blocks, title).isEmpty();
    }

    bool clickDrawn(const QString &title)
    {
        auto *blocks = findDrawn<calendar::TimeGridBlocks>(m_ui->rootItem());
        const QRectF r = blocks ? blockNamed(*blocks, title) : QRectF();
        if (r.isEmpty())
            return false;
        // The grid scrolls: bring the block into view first.
        QQuickItem *flick = blocks->parentItem() ? blocks->parentItem()->parentItem() : nullptr;
        // Content of a Flickable sits in its content item, so the scrolling item is the
        // grandparent. The property check skips the scrolling when that item is something else.
        if (flick && flick->property("contentY").isValid()) {
            const double most = flick->property("contentHeight").toDouble() - flick->height();
            // Aims to leave 40 pixels above the block, within the range of the scroll. With a
            // block at 600, content of 1200 and a height of 700, the wish is 560 and the limit
            // gives 500.
            flick->setProperty("contentY", qBound(0.0, r.y() - 40, qMax(0.0, most)));
        }
        QTest::qWait(50);
        // Mapped only after the wait, so the point includes the scrolling. It lies 6 pixels below
        // the block's top edge because the middle of a long block may be out of view.
        m_ui->clickAt(blocks->mapToScene(QPointF(r.center().x(), r.y() + 6)));
        return true;
    }

    // Returns the rectangle in the grid's own coordinates, from the same chipRect() that hitAt()
    // tests, so a click at its centre lands on that chip. Empty if no cell shows the title.
    static QRectF chipNamed(const calendar::MonthGrid &grid, const QString &title)
    {
        const QList<calendar::MonthCell> &cells = grid.model()->monthLayout();
        for (int i = 0; i < cells.size(); ++i) {
            for (int k = 0; k < cells[i].chips.size(); ++k) {
                if (cells[i].chips[k].title == title)
                    return grid.chipRect(i, k);
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        // Skipping in initTestCase() skips every test of the class, so the tests can rely on the
        // backend and the window.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        // A fresh address on each run, so that users left by earlier runs do not clash.
        m_anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(m_anaMail, testing::kPassword, u"Ana Díaz"_s);
        const QString beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s),
                                               testing::kPassword, u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, beto, u"worker"_s);
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, m_anaMail));
        // Set before the QML is loaded, since objects created there may ask for the instance at
        // once.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1280, 860));
        QVERIFY(m_ui->load(QUrl(u"qrc:/calendar-tests/CalendarHarness.qml"_s)));
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(u"Nuevo evento"_s) != nullptr &&
                       m_ui->find(u"Lunes"_s) == nullptr;
            },
            10000));
    }

    // The order matters: the window goes first because its objects use the account, then the
    // shared pointer is cleared, and only then is the client that owns the account destroyed.
    void cleanupTestCase()
    {
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    void createSeeAndDeleteOneOccurrence()
    {
        // The empty week is worth a picture only once loading is over; before that it would look
        // empty in any case.
        QVERIFY(m_ui->waitFor(
            [&] {
                return !page()->property("model").value<QObject *>()->property("loading").toBool();
            },
            10000));
        screenshots(u"week-empty"_s);

        router()->navigate(u"/calendario?nuevo=reunion"_s);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Crear evento"_s) != nullptr; }));
        // The page has taken the query out of the address by the time the editor is open.
        QCOMPARE(router()->location(), u"/calendario"_s);
        QVERIFY(form()->videoCall()); // the owner may create meetings
        // Finding a button proves only that it exists; the pause lets the dialog settle before the
        // picture.
        QTest::qWait(250);
        screenshots(u"editor"_s);

        // This week's Monday at 10:00 on the device's clock, every week.
        const QString zone = calendar::deviceZoneName();
        // The date is taken in the device's zone, as around midnight it can differ from the UTC
        // date.
        const QDate today = calendar::wallClockAt(QDateTime::currentDateTimeUtc(), zone).date;
        // dayOfWeek() counts from Monday as 1, so a Thursday goes back 1 - 4 = -3 days and a
        // Monday stays where it is.
        const QString monday = today.addDays(1 - today.dayOfWeek()).toString(Qt::ISODate);
        // A date picked from the month grid lands in its field.
        QVERIFY(m_ui->click(u"Elegir fecha de término"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Mes siguiente"_s) != nullptr; }));
        QTest::qWait(150);
        screenshots(u"date-picker"_s);
        QVERIFY(m_ui->click(u"Mes siguiente"_s));
        const QDate next = today.addMonths(1);
        // Every month has a 15th, and addMonths() shortens a date such as 31 January to the end of
        // February, so the month is right on any day of the year.
        const QDate fifteenth(next.year(), next.month(), 15);
        // Days are named in full Spanish, such as "15 de mayo de 2026", so the month name comes
        // from a Spanish locale and not from the system's.
        QVERIFY(
            m_ui->click(u"15 de %1 de %2"_s.arg(QLocale(QLocale::Spanish).monthName(next.month()))
                            .arg(next.year())));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Mes siguiente"_s) == nullptr; }));
        QCOMPARE(form()->endDate(), fifteenth.toString(Qt::ISODate));
        // And a time from the half hours of the day; the list opens around the typed one.
        form()->setStartTime(u"08:30"_s);
        QVERIFY(m_ui->click(u"Elegir hora de inicio"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"09:30"_s) != nullptr; }));
        QTest::qWait(150);
        screenshots(u"time-picker"_s);
        QVERIFY(m_ui->click(u"09:30"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"09:30"_s) == nullptr; }));
        QCOMPARE(form()->startTime(), u"09:30"_s);

        QVERIFY(m_ui->typeText(u"Añade un título"_s, u"Revisión semanal"_s));
        // From here the form is set directly, which also replaces the 15th and the 09:30 picked
        // above. The video call goes off because the editor was opened for a meeting.
        form()->setVideoCall(false);
        form()->setZone(zone);
        form()->setStartDate(monday);
        form()->setStartTime(u"10:00"_s);
        form()->setEndDate(monday);
        form()->setEndTime(u"11:00"_s);
        form()->setFreq(u"weekly"_s);
        // The zone list stands on the form's zone; the day toggles follow the form's days both
        // ways (Wednesday is day 2).
        QCOMPARE(form()->zoneChoices().at(form()->zoneIndex()).toMap().value(u"value"_s).toString(),
                 zone);
        // The day toggles are looked for only after the weekly choice, and may take a moment to
        // appear.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"X"_s) != nullptr; }));
        // Monday comes first, so the index of a name is the day number in weekdays(): 0 for L, 2
        // for X, 6 for D.
        const QString dayNames[] = {u"L"_s, u"M"_s, u"X"_s, u"J"_s, u"V"_s, u"S"_s, u"D"_s};
        // A missing toggle counts as a mismatch, so waitFor() can poll this while the row is still
        // being built.
        const auto togglesMatch = [&] {
            for (int d = 0; d < 7; ++d) {
                QQuickItem *toggle = m_ui->find(dayNames[d]);
                if (!toggle || toggle->property("on").toBool() != form()->weekdays().contains(d))
                    return false;
            }
            return true;
        };
        QVERIFY(m_ui->waitFor(togglesMatch));
        // The starting state is remembered, not assumed. The first click flips Wednesday and the
        // second puts it back, so the series is saved with the days it had.
        const bool wednesday = form()->weekdays().contains(2);
        QVERIFY(m_ui->click(u"X"_s));
        QVERIFY(m_ui->waitFor([&] { return form()->weekdays().contains(2) != wednesday; }));
        QVERIFY(m_ui->waitFor(togglesMatch));
        QVERIFY(m_ui->click(u"X"_s));
        QVERIFY(m_ui->waitFor([&] { return form()->weekdays().contains(2) == wednesday; }));
        QVERIFY(m_ui->waitFor(togglesMatch));
        QVERIFY(m_ui->click(u"Crear evento"_s));
        // The button goes away with the editor, which shows that saving went through before the
        // week is searched.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Crear evento"_s) == nullptr; }, 10000));
        QVERIFY(m_ui->waitFor([&] { return drawn(u"Revisión semanal"_s); }, 10000));
        // The company was created for this run, so company and title together find the one row.
        // Its id is needed for the check after the deletion.
        const QString id = m_env->sql(
            u"select id from public.calendar_events where org_id = '%1' and title = 'Revisión semanal'"_s
                .arg(m_org));
        QVERIFY(!id.isEmpty());
        screenshots(u"week"_s);

        QVERIFY(clickDrawn(u"Revisión semanal"_s));
        // Waits for both buttons, as the next steps need the details to be complete.
        QVERIFY(m_ui->waitFor(
            [&] {
                return m_ui->find(u"Editar"_s) != nullptr && m_ui->find(u"Eliminar"_s) != nullptr;
            },
            5000));
        QTest::qWait(250);
        screenshots(u"details"_s);
        QVERIFY(m_ui->click(u"Eliminar"_s));
        // Deleting from a series first asks how much of it to delete, and this choice shows that
        // the question is up.
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Este y los siguientes"_s) != nullptr; }));
        QTest::qWait(250);
        screenshots(u"delete-scope"_s);
        QVERIFY(m_ui->click(u"Sólo este evento"_s));
        QVERIFY(m_ui->waitFor([&] { return !drawn(u"Revisión semanal"_s); }, 10000));
        // Deleting one occurrence keeps the row and adds a single date to its exceptions. The
        // query result is text, so it is compared with "1".
        QCOMPARE(
            m_env->sql(
                u"select array_length(exdates, 1) from public.calendar_events where id = '%1'"_s
                    .arg(id)),
            u"1"_s);

        // The series goes on next week (once the scope dialog has gone).
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Sólo este evento"_s) == nullptr; }));
        QTest::qWait(150);
        // One week on, the same title must be drawn again, which shows that only one date was
        // taken out.
        QVERIFY(m_ui->click(u"Siguiente"_s));
        QVERIFY(m_ui->waitFor([&] { return drawn(u"Revisión semanal"_s); }, 10000));

        QVERIFY(m_ui->click(u"Calendarios"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Calendario de Aurora Textil"_s) != nullptr; }));
        QVERIFY(m_ui->find(u"Mi calendario"_s) && m_ui->find(u"Invitaciones"_s));
        QTest::qWait(150);
        screenshots(u"calendars"_s);
        QVERIFY(m_ui->click(u"Mi calendario"_s)); // my own series is hidden, then shown again
        // The filter works on what is drawn, so the block has to vanish and come back without a
        // change to the event.
        QVERIFY(m_ui->waitFor([&] { return !drawn(u"Revisión semanal"_s); }));
        QVERIFY(m_ui->click(u"Mi calendario"_s));
        QVERIFY(m_ui->waitFor([&] { return drawn(u"Revisión semanal"_s); }));
        // Closes the calendar list, which would otherwise lie over the view buttons.
        m_ui->pressKey(Qt::Key_Escape);

        QVERIFY(m_ui->click(u"Mes"_s));
        // The month is one drawn item: a click on the chip's place opens the occurrence.
        calendar::MonthGrid *grid = nullptr;
        QRectF chip;
        QVERIFY(m_ui->waitFor(
            [&] {
                // Grid and rectangle are looked up afresh on each poll, so after the wait both
                // belong to the grid now shown and to its latest layout.
                grid = findDrawn<calendar::MonthGrid>(m_ui->rootItem());
                chip = grid ? chipNamed(*grid, u"Revisión semanal"_s) : QRectF();
                return !chip.isEmpty();
            },
            10000));
        QTest::qWait(100);
        screenshots(u"month"_s);
        // The rectangle is in the grid's coordinates, while clickAt() works on the scene.
        m_ui->clickAt(grid->mapToScene(chip.center()));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar"_s) != nullptr; }, 5000));
        m_ui->pressKey(Qt::Key_Escape);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar"_s) == nullptr; }));
        // With a screen reader on, every chip has an accessible stand-in.
        QVERIFY(m_ui->find(u"Revisión semanal"_s) == nullptr);
        // Up to here no item carries the title, as the chip is only paint. With accessibility
        // active, targets() lists the chips and items can be made from it.
        QAccessible::setActive(true);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Revisión semanal"_s) != nullptr; }));
        QVERIFY(m_ui->click(u"Revisión semanal"_s));
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar"_s) != nullptr; }, 5000));
        m_ui->pressKey(Qt::Key_Escape);
        QAccessible::setActive(false);
        QVERIFY(m_ui->waitFor([&] { return m_ui->find(u"Editar"_s) == nullptr; }));
        QVERIFY(m_ui->click(u"Día"_s));
        QTest::qWait(300);
        screenshots(u"day"_s);
        QVERIFY(m_ui->click(u"Semana"_s));
    }

    // All-day chips sit under their own day even when the days before them are empty.
    void allDayRowOnItsDays()
    {
        const QString zone = calendar::deviceZoneName();
        const auto insertAllDay = [&](const QString &title, const QString &first,
                                      const QString &afterLast) {
            // The end is the midnight after the last day, so 30 December to 2 January covers three
            // days. `at time zone` reads the times as local midnights in the device's zone, and
            // arg() with all the strings at once leaves any percent sign in a title alone.
            m_env->sql(
                u"insert into public.calendar_events (org_id, created_by, title, calendar, "
                "all_day, starts_at, ends_at, timezone) values ('%1', '%2', '%3', 'org', true, "
                "timestamp '%4' at time zone '%6', timestamp '%5' at time zone '%6', '%6')"_s.arg(
                    m_org, m_ana, title, first, afterLast, zone));
        };
        insertAllDay(u"Navidad"_s, u"2026-12-25"_s, u"2026-12-26"_s);
        insertAllDay(u"Cierre de año"_s, u"2026-12-30"_s, u"2027-01-02"_s);
        auto *model = page()->property("model").value<QObject *>();

        // Columns (Monday = 0) under which the chips of one title are drawn.
        const auto columnsOf = [&](const QString &title) {
            QList<int> out;
            auto *blocks = findDrawn<calendar::TimeGridBlocks>(m_ui->rootItem());
            // Until the blocks are laid out the list is empty, which matches no case, so the
            // caller keeps polling.
            if (!blocks || blocks->width() <= 0)
                return out;
            // Holds only for the week view, where seven equal columns share the width.
            const double column = blocks->width() / 7;
            for (QQuickItem *chip : m_ui->findAll(title)) {
                if (!chip->isVisible())
                    continue;
                // The middle of the chip decides its column, which keeps small margins from
                // counting. With columns of 100 pixels, a middle at 450 gives 4, a Friday.
                const QPointF at = blocks->mapFromItem(chip, QPointF(chip->width() / 2, 0));
                out.append(int(at.x() / column));
            }
            // The order in which items are found need not run from left to right, so it is sorted
            // before the comparison.
            std::sort(out.begin(), out.end());
            return out;
        };
        const struct
        {
            const char *day;
            QString title;
            QList<int> columns;
        } cases[] = {
            {"2026-12-23", u"Navidad"_s, {4}},             // Fri 25 of 21–27 Dec
            {"2026-12-29", u"Cierre de año"_s, {2, 3, 4}}, // Wed 30 – Fri 1 of 28 Dec – 3 Jan
        };
        for (const auto &c : cases) {
            // The day chooses the week to show. The model is known here only as a QObject, so its
            // method is called by name.
            QMetaObject::invokeMethod(model, "showDay", Q_ARG(QString, QString::fromLatin1(c.day)));
            model->setProperty("view", u"week"_s);
            // The lists must be equal, so a chip in a wrong or additional column fails as well as
            // a missing one.
            QVERIFY(m_ui->waitFor([&] { return columnsOf(c.title) == c.columns; }, 10000));
        }
        // A 15-minute block and the title, at the width the calendar gets in the smallest window.
        m_env->sql(
            u"insert into public.calendar_events (org_id, created_by, title, calendar, "
            "starts_at, ends_at, timezone) values ('%1', '%2', 'Llamada rápida', 'org', "
            "timestamp '2026-12-29 09:00' at time zone '%3', "
            "timestamp '2026-12-29 09:15' at time zone '%3', '%3')"_s.arg(m_org, m_ana, zone));
        // The row was added behind the model's back, so it is asked to read again. The week of 29
        // December is still shown from the last case.
        QMetaObject::invokeMethod(model, "reload");
        QVERIFY(m_ui->waitFor([&] { return drawn(u"Llamada rápida"_s); }, 10000));
        // Leaves 952 by 624 pixels for the calendar.
        m_ui->window()->resize(1024 - 72, 680 - 56);
        QTest::qWait(200);
        screenshots(u"week-narrow"_s);
        // The window is shared, so the next test gets its full size back.
        m_ui->window()->resize(1280, 860);
    }

    // An event with an active meeting that I administer offers the meeting's guest link.
    void meetingEventOffersTheGuestPanel()
    {
        const QString zone = calendar::deviceZoneName();
        // The times are relative to the backend's clock, so the event lies ahead on whatever day
        // the test runs. The new id comes back from the insert.
        const QString ev = m_env->sql(
            u"insert into public.calendar_events (org_id, created_by, title, calendar, "
            "starts_at, ends_at, timezone) values ('%1', '%2', 'Demo con cliente', 'org', "
            "now() + interval '1 day', now() + interval '1 day 1 hour', '%3') returning id"_s.arg(
                m_org, m_ana, zone));
        // Runs as Ana, who also created the event, so the meeting is hers to administer.
        testing::sqlAs(*m_env, m_ana, u"select public.create_meeting_for_event('%1')"_s.arg(ev));
        QMetaObject::invokeMethod(page()->property("model").value<QObject *>(), "reload");
        // The address names the event by its id, so its week does not have to be brought into view
        // first.
        router()->navigate(u"/calendario?evento="_s + ev);
        // Kept in a variable because QVERIFY would leave the function at once; this way a picture
        // of the failure is taken first.
        const bool shown = m_ui->waitFor(
            [&] { return m_ui->find(u"Generar enlace para invitados"_s) != nullptr; }, 10000);
        if (!shown)
            m_ui->grab(u"calendar-details-guests-missing"_s);
        QVERIFY(shown);
        QVERIFY(m_ui->find(u"Invitar participantes externos"_s));
        QTest::qWait(200);
        screenshots(u"details-guests"_s);
        m_ui->pressKey(Qt::Key_Escape);
    }
};

// Supplies main() with an application object. The moc file has to come after the class, as a
// Q_OBJECT class declared in a source file needs its generated code in the same unit.
QTEST_MAIN(TestCalendarUi)
#include "tst_calendarui.moc"
