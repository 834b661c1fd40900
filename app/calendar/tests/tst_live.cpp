// The calendar holders against the throwaway backend: the reminder engine driven by a
// controllable clock, the editor's save sequence, and the details actions.
#include "../../org/tests/peoplefixture.h"
#include "calendarmodel.h"
#include "caltime.h"
#include "dialogservice.h"
#include "eventdetails.h"
#include "eventeditor.h"
#include "expansion.h"
#include "realtimechannel.h"
#include "reminderengine.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace korvi;
using namespace korvi::calendar;
using namespace Qt::Literals::StringLiterals;

// Drives the reminder engine, the event editor, the details model and the calendar model through a
// signed-in client, then reads the resulting rows back with SQL to check what was stored. One
// company, two users, one client and the clock value `m_now` are set up once and shared by the
// test slots, which run in declaration order. Each holder given a clock reads `m_now` through a
// lambda, so a test sets it before building the holder. Results arrive through signals: a spy is
// attached, the action is started, and the test waits up to ten seconds.
class TestCalendarLive : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the clients' json files. It is declared before `m_client`, so the client is destroyed
    // first and the directory is still there while it shuts down.
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_anaMail, m_betoMail;
    std::unique_ptr<testing::Client> m_client;
    // Read afresh by each clock lambda, so assigning it moves the time for a holder that already
    // exists.
    QDateTime m_now;

    // Needs `m_env` loaded and `m_ana` filled, so it is usable only after initTestCase has got
    // that far. Inserts go through here so that they are made as the event's owner.
    QString asAna(const QString &statement) { return testing::sqlAs(*m_env, m_ana, statement); }
    QString sql(const QString &statement) { return m_env->sql(statement); }
    int reminderNotifications()
    {
        // Counts over all of Ana's events, so the expected value is a running total across steps
        // and not the number fired by the last tick.
        return sql(u"select count(*) from public.notifications where user_id = '%1' and kind = 'event_reminder'"_s
                       .arg(m_ana))
            .toInt();
    }

    // Runs one tick at `at` and returns how many reminders it fired.
    int tickAt(ReminderEngine &engine, const QString &at)
    {
        m_now = parseTimestamp(at);
        // Attached before the tick because the tick may finish inside the call. `wait` sees only
        // later emissions, so the spy is checked for an existing one first; waiting
        // unconditionally would time out after a synchronous tick.
        QSignalSpy done(&engine, &ReminderEngine::tickFinished);
        engine.tick(); // without a reload or a call it ends at once
        // No expected count is negative, so a timeout shows up as a failed comparison in the
        // caller.
        if (done.isEmpty() && !done.wait(10000))
            return -1;
        return done.first().first().toInt();
    }

    // Builds the map that the editor and the details model are opened with, from the row as stored
    // at this moment. `index` is zero-based within the window from `from` to `to`. An index past
    // the end gives an empty map, which editorAndDetails uses to prove that a series has no
    // occurrences left.
    QVariantMap occurrenceOf(const QString &eventId, const QString &from, const QString &to,
                             int index)
    {
        // `row_to_json` keys the object by column name, the shape `CalendarEvent::fromJson` is
        // given here. A map obtained earlier does not follow later changes to the row, so tests
        // call this again when they need current exdates.
        const QString json = sql(
            u"select row_to_json(e) from public.calendar_events e where id = '%1'"_s.arg(eventId));
        const CalendarEvent event =
            CalendarEvent::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        const QList<Occurrence> all = expandEvent(event, parseTimestamp(from), parseTimestamp(to));
        return index < all.size() ? occurrenceToVariant(all.at(index)) : QVariantMap{};
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        // A skip in initTestCase skips the whole class, so the slots below may dereference `m_env`
        // without checking it.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        m_anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_ana = m_env->createUser(m_anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        // Beto has to belong to the company because editorAndDetails invites him and later signs
        // in as him.
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        QVERIFY(!m_org.isEmpty());
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, m_anaMail));
    }

    // Fires within the first tick after the fire time, never more than ten minutes late,
    // never for a removed occurrence, and stops with the company.
    void reminderEngine()
    {
        // Starts at the same moment as the daily series' occurrence on 6 May. With reminders ten
        // minutes before, both fall due at 08:50, which is why one tick below is expected to fire
        // two.
        const QString single = asAna(
            u"insert into public.calendar_events (org_id, created_by, title, calendar, starts_at, "
            u"ends_at, timezone) "
            "values ('%1', '%2', 'Revisión', 'personal', '2030-05-06 09:00Z', '2030-05-06 10:00Z', 'UTC') returning id"_s
                .arg(m_org, m_ana));
        // Daily at 09:00 from 1 May, with 8 May already in `exdates`, so that day must stay silent
        // although the rule alone would produce it.
        const QString series =
            asAna(u"insert into public.calendar_events (org_id, created_by, title, calendar, "
                  u"starts_at, ends_at, timezone, rrule, exdates) "
                  "values ('%1', '%2', 'Diaria', 'personal', '2030-05-01 09:00Z', '2030-05-01 "
                  "09:15Z', 'UTC', 'FREQ=DAILY;INTERVAL=1', "
                  "array['2030-05-08 09:00Z']::timestamptz[]) returning id"_s.arg(m_org, m_ana));
        for (const QString &event : {single, series}) {
            asAna(
                u"insert into public.event_reminders (event_id, user_id, org_id, minutes_before) values ('%1', '%2', '%3', 10)"_s
                    .arg(event, m_ana, m_org));
        }
        QVERIFY(!single.isEmpty() && !series.isEmpty());

        // Ten minutes before the first fire time, so the engine's own starting tick has nothing to
        // fire.
        m_now = parseTimestamp(u"2030-05-06T08:40:00Z"_s);
        ReminderEngine engine(
            &m_client->account, [this] { return m_now; }, false);
        // The spy can only be attached once the engine exists, so this relies on the starting tick
        // finishing later, from the event loop.
        QSignalSpy first(&engine, &ReminderEngine::tickFinished);
        QVERIFY(first.wait(10000)); // the tick on start: nothing due yet
        QCOMPARE(first.first().first().toInt(), 0);
        // The name carries both user and company. The company switch further down is recognised by
        // the change of its ending.
        QCOMPARE(engine.channelName(), u"reminders:"_s + m_ana + u':' + m_org);

        struct Step
        {
            const char *at;
            int fired;
        };
        // The rows share one engine and run in time order, and some depend on earlier ones: the
        // third expects 0 only because the second has just fired. For the late cases the fire time
        // is 08:50, so 09:01 is eleven minutes late and is dropped, while 08:55 is five minutes
        // late and still fires.
        const Step steps[] = {
            {"2030-05-06T08:49:59Z", 0}, // just before 08:50
            {"2030-05-06T08:50:10Z", 2}, // both 09:00 events
            {"2030-05-06T08:50:20Z", 0}, // already fired on this device
            {"2030-05-08T08:50:05Z", 0}, // the series' removed occurrence
            {"2030-05-09T09:01:00Z", 0}, // eleven minutes late
            {"2030-05-10T08:55:00Z", 1}, // opened five minutes late: fires at once
        };
        for (const Step &s : steps) {
            const int fired = tickAt(engine, QString::fromLatin1(s.at));
            if (fired != s.fired)
                qWarning("at %s", s.at);
            QCOMPARE(fired, s.fired);
        }
        // Two from 6 May and one from 10 May; each fired reminder left exactly one notification.
        QCOMPARE(reminderNotifications(), 3);

        // After a reload the backend's last_fired_for decides: no second notification.
        engine.changeArrived();
        // 08:55:30 is still inside the ten-minute window of the 08:50 reminder, so a reload that
        // lost track of what had fired would fire it again here.
        QCOMPARE(tickAt(engine, u"2030-05-10T08:55:30Z"_s), 0);
        QCOMPARE(reminderNotifications(), 3);

        // Another company: the first company's reminders stop firing.
        const QString other = testing::createOrg(*m_env, m_ana, u"Otra Empresa"_s);
        // The company was created through SQL, behind the client's back. Its list must be
        // refreshed, and must contain the new id, before switching to it.
        m_client->account.refresh();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QJsonValue &o : m_client->account.orgs()) {
                    if (o.toObject().value(u"org").toObject().value(u"id").toString() == other)
                        return true;
                }
                return false;
            },
            10000));
        // Attached before the switch, since the restarted engine may finish its tick while the
        // test is still waiting for the channel name to change.
        QSignalSpy restarted(&engine, &ReminderEngine::tickFinished);
        m_client->account.switchOrg(other);
        QVERIFY(QTest::qWaitFor([&] { return engine.channelName().endsWith(other); }, 10000));
        // `wait` accepts only a new emission; the second condition accepts a tick that already
        // finished during the previous wait.
        QVERIFY(restarted.wait(10000) || !restarted.isEmpty());
        // The daily series would be due at 08:50 on 11 May, so 0 shows that the switch silenced it
        // and not that nothing was scheduled.
        QCOMPARE(tickAt(engine, u"2030-05-11T08:50:10Z"_s), 0);
        QCOMPARE(reminderNotifications(), 3);
        // The later tests use the same client and expect the first company. Waiting for the
        // permissions as well keeps them from starting halfway through the switch.
        m_client->account.switchOrg(m_org);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return m_client->account.currentOrgId() == m_org && m_client->account.permsReady();
            },
            10000));
    }

    // Create a weekly series with an attendee and reminders, detach one occurrence, then the
    // details: the organiser's view, the attendee's answer and withdrawal, "Este y los
    // siguientes" on the first occurrence.
    void editorAndDetails()
    {
        m_now = parseTimestamp(u"2030-06-01T10:00:00Z"_s);
        EventEditorForm form(
            &m_client->account, [this] { return m_now; }, u"UTC"_s);
        form.openCreate(u"2030-06-03T09:00:00Z"_s, false);
        // The refusal is set before `save` returns, so the message can be compared without waiting
        // for a signal.
        form.save();
        QCOMPARE(form.message(), u"Escribe un título."_s); // nothing written
        // The surrounding spaces must be trimmed on saving: the query below looks for exactly
        // 'Comité'.
        form.setTitle(u"  Comité  "_s);
        form.setZone(u"America/Santiago"_s);
        form.setStartDate(u"2030-06-03"_s);
        form.setStartTime(u"09:00"_s);
        form.setEndDate(u"2030-06-03"_s);
        // One minute before the start on the same day, the nearest value that has to be refused.
        form.setEndTime(u"08:59"_s);
        form.save();
        QCOMPARE(form.message(), u"El término debe ser posterior al inicio."_s);
        form.setEndTime(u"10:00"_s);
        form.setFreq(u"weekly"_s);
        form.setAttendees({m_beto, m_ana}); // the creator is never an attendee
        // A new form already carries the ten-minute reminder, so this adds a second one and the
        // stored rows read "10,60".
        form.toggleReminder(60);
        QSignalSpy saved(&form, &EventEditorForm::saved);
        form.save();
        QVERIFY(saved.wait(10000));
        const QString series = sql(
            u"select id from public.calendar_events where org_id = '%1' and title = 'Comité'"_s.arg(
                m_org));
        QVERIFY(!series.isEmpty());
        // The times typed are local to the chosen zone: 09:00 in Santiago is 13:00 UTC in June. 3
        // June 2030 is a Monday, hence BYDAY=MO.
        QCOMPARE(
            sql(u"select rrule || '|' || timezone || '|' || to_char(starts_at at time zone 'UTC', 'HH24:MI') from public.calendar_events where id = '%1'"_s
                    .arg(series)),
            u"FREQ=WEEKLY;INTERVAL=1;BYDAY=MO|America/Santiago|13:00"_s);
        // Ana was passed in the attendee list, yet she ends up with a single row, already accepted
        // as organiser, while Beto's waits for his answer. Ordering by response puts hers first.
        QCOMPARE(
            sql(u"select string_agg(case when user_id = '%2' then 'ana' else 'beto' end || '=' || response, ',' order by response) from public.event_attendees where event_id = '%1'"_s
                    .arg(series, m_ana)),
            u"ana=accepted,beto=pending"_s);
        QCOMPARE(
            sql(u"select string_agg(minutes_before::text, ',' order by minutes_before) from public.event_reminders where event_id = '%1'"_s
                    .arg(series)),
            u"10,60"_s);

        // Edit only the second occurrence.
        const QVariantMap second =
            occurrenceOf(series, u"2030-06-01T00:00:00Z"_s, u"2030-07-01T00:00:00Z"_s, 1);
        // The Mondays in the window are 3, 10, 17 and 24 June, so index 1 is 10 June.
        QVERIFY(!second.isEmpty());
        QSignalSpy loaded(&form, &EventEditorForm::detailsLoaded);
        form.openEdit(second, u"this"_s);
        // Attendees and reminders are not part of the occurrence map and arrive later. Saving
        // before they are loaded could not carry them over to the detached event, which is checked
        // below.
        QVERIFY(loaded.wait(10000));
        QCOMPARE(form.dialogTitle(), u"Editar este evento"_s);
        QCOMPARE(form.attendees(), QStringList{m_beto});
        form.setTitle(u"Comité especial"_s);
        form.save();
        QVERIFY(saved.wait(10000));
        // Detaching takes two writes that belong together: the series gets the old date in
        // `exdates`, and a separate event without a rule takes its place. If either were absent,
        // the day would show twice or not at all.
        QCOMPARE(
            sql(u"select array_length(exdates, 1) from public.calendar_events where id = '%1'"_s
                    .arg(series)),
            u"1"_s);
        const QString detached = sql(
            u"select id from public.calendar_events where title = 'Comité especial' and rrule is null and org_id = '%1'"_s
                .arg(m_org));
        QVERIFY(!detached.isEmpty());
        QCOMPARE(
            sql(u"select count(*) from public.event_attendees where event_id = '%1' and user_id = '%2'"_s
                    .arg(detached, m_beto)),
            u"1"_s);
        QCOMPARE(
            sql(u"select string_agg(minutes_before::text, ',' order by minutes_before) from public.event_reminders where event_id = '%1'"_s
                    .arg(detached)),
            u"10,60"_s);

        // The organiser's details of the first occurrence.
        const QVariantMap first =
            occurrenceOf(series, u"2030-06-01T00:00:00Z"_s, u"2030-07-01T00:00:00Z"_s, 0);
        EventDetailsModel mine(&m_client->account, u"Europe/Madrid"_s);
        QSignalSpy mineLoaded(&mine, &EventDetailsModel::loaded);
        mine.open(first);
        QVERIFY(mineLoaded.wait(10000));
        QCOMPARE(mine.attendeesHeading(), u"2 participantes"_s);
        QCOMPARE(mine.attendees().first().organiser, true);
        // The model was given Madrid as the viewer's zone: 13:00 UTC is 15:00 there in June. The
        // name in brackets is the event's own zone, not the one the times are shown in.
        QCOMPARE(mine.timeLine(), u"Lunes 3 de junio · 15:00 – 16:00 (America/Santiago)"_s);
        QCOMPARE(mine.reminderLine(), u"10 minutos antes, 1 hora antes"_s);
        // Managing and answering exclude each other here: the organiser sees no answer buttons,
        // and Beto below sees them but may not manage.
        QVERIFY(mine.mayManage() && !mine.showAnswer());

        // Beto answers, then withdraws from the detached occurrence.
        testing::Client beto(*m_env, m_dir.filePath(u"beto.json"_s));
        QVERIFY(testing::signIn(beto, m_betoMail));
        EventDetailsModel his(&beto.account, u"UTC"_s);
        QSignalSpy hisLoaded(&his, &EventDetailsModel::loaded);
        his.open(first);
        QVERIFY(hisLoaded.wait(10000));
        QVERIFY(his.showAnswer() && !his.mayManage() && his.hasMyRow());
        QCOMPARE(his.myResponse(), u"pending"_s);
        hisLoaded.clear();
        his.answer(u"tentative"_s);
        // Answering is followed by another load, and the new response is read only after that.
        QVERIFY(hisLoaded.wait(10000));
        QCOMPARE(his.myResponse(), u"tentative"_s);
        QSignalSpy hisClosed(&his, &EventDetailsModel::closeRequested);
        // The detached event is a single one on 10 June, so it is at index 0 of the window.
        his.open(occurrenceOf(detached, u"2030-06-01T00:00:00Z"_s, u"2030-07-01T00:00:00Z"_s, 0));
        QVERIFY(hisLoaded.wait(10000));
        his.withdraw();
        QVERIFY(hisClosed.wait(10000));
        QCOMPARE(
            sql(u"select count(*) from public.event_attendees where event_id = '%1' and user_id = '%2'"_s
                    .arg(detached, m_beto)),
            u"0"_s);
        // Deleting is refused to him by row security, and reported as a failure.
        QSignalSpy hisChanged(&his, &EventDetailsModel::changed);
        his.open(first);
        QVERIFY(hisLoaded.wait(10000));
        his.remove(u"this"_s);
        // A refused removal gives no closing signal to wait for, so the end of the busy state
        // marks completion. That `changed` stayed silent and `exdates` still has one entry shows
        // nothing was removed.
        QVERIFY(QTest::qWaitFor([&] { return !his.busy(); }, 10000));
        QCOMPARE(hisChanged.size(), 0);
        QCOMPARE(
            sql(u"select array_length(exdates, 1) from public.calendar_events where id = '%1'"_s
                    .arg(series)),
            u"1"_s);

        // "Este y los siguientes" on the first occurrence leaves no occurrence at all.
        QSignalSpy closed(&mine, &EventDetailsModel::closeRequested);
        // `mine` still has the first occurrence open from above. The check afterwards spans two
        // years, so a weekly remainder anywhere in that time would be found.
        mine.remove(u"following"_s);
        QVERIFY(closed.wait(10000));
        QVERIFY(occurrenceOf(series, u"2030-01-01T00:00:00Z"_s, u"2031-12-31T00:00:00Z"_s, 0)
                    .isEmpty());

        // "Todos los eventos" asks first.
        mine.open(occurrenceOf(detached, u"2030-06-01T00:00:00Z"_s, u"2030-07-01T00:00:00Z"_s, 0));
        QVERIFY(mineLoaded.wait(10000));
        mine.remove(u"all"_s);
        auto *dialogs = ui::DialogService::instance();
        // The question is already open when `remove` returns, and the deletion goes ahead only
        // after the answer below.
        QVERIFY(dialogs->confirmOpen());
        QCOMPARE(dialogs->confirmText(), u"Se eliminará el evento para todos los participantes."_s);
        dialogs->answer(true);
        QVERIFY(closed.wait(10000));
        QCOMPARE(
            sql(u"select count(*) from public.calendar_events where id = '%1'"_s.arg(detached)),
            u"0"_s);
    }

    // The video-call box attaches a meeting; editing the whole event keeps it ("ya incluida");
    // deleting everything goes through even where cancelling the meeting fails.
    void videoCall()
    {
        m_now = parseTimestamp(u"2030-07-01T10:00:00Z"_s);
        EventEditorForm form(
            &m_client->account, [this] { return m_now; }, u"UTC"_s);
        // The second argument ticks the video-call box, as the next check shows; the other tests
        // pass false.
        form.openCreate(u"2030-07-02T15:00:00Z"_s, true);
        QVERIFY(form.videoCall() && form.videoEnabled());
        form.setTitle(u"Demo con cliente"_s);
        QSignalSpy saved(&form, &EventEditorForm::saved);
        form.save();
        QVERIFY(saved.wait(10000));
        const QString id = sql(
            u"select id from public.calendar_events where org_id = '%1' and title = 'Demo con cliente'"_s
                .arg(m_org));
        // The join yields a row only if the event points at its meeting, so this checks the link
        // as well as the status.
        QCOMPARE(
            sql(u"select m.status from public.calendar_events e join public.meetings m on m.id = e.meeting_id where e.id = '%1'"_s
                    .arg(id)),
            u"scheduled"_s);
        // The own row is written as accepted because of the video call.
        QCOMPARE(
            sql(u"select response from public.event_attendees where event_id = '%1' and user_id = '%2'"_s
                    .arg(id, m_ana)),
            u"accepted"_s);

        const QVariantMap occurrence =
            occurrenceOf(id, u"2030-07-01T00:00:00Z"_s, u"2030-07-03T00:00:00Z"_s, 0);
        QSignalSpy loaded(&form, &EventEditorForm::detailsLoaded);
        form.openEdit(occurrence, u"all"_s);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(form.videoLabel(), u"Añadir videollamada de KORVI (ya incluida)"_s);
        // The box is locked while the event already has a meeting, so an edit cannot ask for
        // another.
        QVERIFY(!form.videoEnabled());
        form.setLocation(u"  Sala 2  "_s);
        form.save();
        QVERIFY(saved.wait(10000));
        // One value covers two rules: the location was stored trimmed, and saving the whole event
        // again left a single meeting instead of creating a second.
        QCOMPARE(
            sql(u"select location || '|' || (select count(*) from public.meetings where event_id = '%1') from public.calendar_events where id = '%1'"_s
                    .arg(id)),
            u"Sala 2|1"_s);

        EventDetailsModel details(&m_client->account, u"UTC"_s);
        QSignalSpy detailsLoaded(&details, &EventDetailsModel::loaded);
        details.open(occurrenceOf(id, u"2030-07-01T00:00:00Z"_s, u"2030-07-03T00:00:00Z"_s, 0));
        QVERIFY(detailsLoaded.wait(10000));
        QCOMPARE(details.meetingLine(), u"Videollamada de KORVI"_s);
        QVERIFY(details.meetingActive());
        QSignalSpy closed(&details, &EventDetailsModel::closeRequested);
        details.remove(u"all"_s);
        auto *dialogs = ui::DialogService::instance();
        QVERIFY(dialogs->confirmOpen());
        // The wording differs from that for the detached event in editorAndDetails because this
        // one has an active meeting.
        QCOMPARE(dialogs->confirmText(),
                 u"Se eliminará el evento y se cancelará su videollamada."_s);
        dialogs->answer(true);
        QVERIFY(closed.wait(10000));
        QCOMPARE(sql(u"select count(*) from public.calendar_events where id = '%1'"_s.arg(id)),
                 u"0"_s);
    }

    // Two "Sólo este evento" removals made from the same stale copy both stay removed.
    void exdatesAppendToStoredRow()
    {
        const QString series = asAna(
            u"insert into public.calendar_events (org_id, created_by, title, calendar, starts_at, "
            u"ends_at, timezone, rrule) "
            "values ('%1', '%2', 'Diaria', 'personal', '2030-08-05 09:00Z', '2030-08-05 09:30Z', 'UTC', 'FREQ=DAILY;INTERVAL=1') returning id"_s
                .arg(m_org, m_ana));
        QVERIFY(!series.isEmpty());
        const QString from = u"2030-08-01T00:00:00Z"_s, to = u"2030-09-01T00:00:00Z"_s;
        // Both maps are taken before any removal, so each has an empty list of removed dates: 5
        // August here and 6 August next.
        const QVariantMap first = occurrenceOf(series, from, to, 0);
        const QVariantMap second = occurrenceOf(series, from, to, 1);
        EventDetailsModel a(&m_client->account, u"UTC"_s), b(&m_client->account, u"UTC"_s);
        QSignalSpy aLoaded(&a, &EventDetailsModel::loaded), bLoaded(&b, &EventDetailsModel::loaded);
        a.open(first);
        b.open(second);
        // The two loads may finish in either order, so both spies are polled together instead of
        // being waited on one after the other.
        QTRY_VERIFY_WITH_TIMEOUT(!aLoaded.isEmpty() && !bLoaded.isEmpty(), 10000);
        QSignalSpy aClosed(&a, &EventDetailsModel::closeRequested);
        a.remove(u"this"_s);
        QVERIFY(aClosed.wait(10000));
        QSignalSpy bClosed(&b, &EventDetailsModel::closeRequested);
        // Starts once the first removal is complete, while `b` still knows nothing of it. Writing
        // back its own copy of the list would bring 5 August back; adding to the stored row keeps
        // both dates.
        b.remove(u"this"_s);
        QVERIFY(bClosed.wait(10000));
        QCOMPARE(
            sql(u"select string_agg(to_char(x at time zone 'UTC', 'DD HH24:MI'), ',' order by x) from public.calendar_events, unnest(exdates) x where id = '%1'"_s
                    .arg(series)),
            u"05 09:00,06 09:00"_s);

        // The editor's "Este evento" goes through the same append.
        m_now = parseTimestamp(u"2030-08-01T10:00:00Z"_s);
        EventEditorForm form(
            &m_client->account, [this] { return m_now; }, u"UTC"_s);
        QSignalSpy detailsLoaded(&form, &EventEditorForm::detailsLoaded);
        // The window opens on 7 August, so index 0 is that day, the first not yet removed.
        // Detaching it makes the third entry in `exdates`.
        form.openEdit(occurrenceOf(series, u"2030-08-07T00:00:00Z"_s, to, 0), u"this"_s);
        QVERIFY(detailsLoaded.wait(10000));
        form.setTitle(u"Diaria movida"_s);
        QSignalSpy saved(&form, &EventEditorForm::saved);
        form.save();
        QVERIFY(saved.wait(10000));
        QCOMPARE(
            sql(u"select array_length(exdates, 1) from public.calendar_events where id = '%1'"_s
                    .arg(series)),
            u"3"_s);
    }

    // A stored interval beyond the field's 1–30 survives an edit of something else; a value
    // the user types is still held to the range.
    void storedIntervalKept()
    {
        const QString series = asAna(
            u"insert into public.calendar_events (org_id, created_by, title, calendar, starts_at, "
            u"ends_at, timezone, rrule) "
            "values ('%1', '%2', 'Trimestral', 'personal', '2030-09-02 09:00Z', '2030-09-02 10:00Z', 'UTC', 'FREQ=DAILY;INTERVAL=45') returning id"_s
                .arg(m_org, m_ana));
        m_now = parseTimestamp(u"2030-09-01T10:00:00Z"_s);
        EventEditorForm form(
            &m_client->account, [this] { return m_now; }, u"UTC"_s);
        QSignalSpy loaded(&form, &EventEditorForm::detailsLoaded);
        QSignalSpy saved(&form, &EventEditorForm::saved);
        // The order matters, since both cases edit the same row: the first must leave 45 in place,
        // and the second then starts from it.
        const struct
        {
            QString typed; // empty: the field is left as it opened
            QString rule;
        } cases[] = {
            {QString(), u"FREQ=DAILY;INTERVAL=45"_s},
            {u"60"_s, u"FREQ=DAILY;INTERVAL=30"_s},
        };
        for (const auto &c : cases) {
            form.openEdit(
                occurrenceOf(series, u"2030-09-01T00:00:00Z"_s, u"2030-09-03T00:00:00Z"_s, 0),
                u"all"_s);
            QVERIFY(loaded.wait(10000));
            // The field shows the stored number even outside its own range, so 45 appears as 45
            // when the form opens.
            QCOMPARE(
                form.intervalText(),
                sql(u"select substring(rrule from 'INTERVAL=(\\d+)') from public.calendar_events where id = '%1'"_s
                        .arg(series)));
            // Gives each pass a real change to save, which in the first one is the only change;
            // the interval is left untouched there.
            form.setLocation(u"Sala "_s + c.typed);
            // Typed values are held to 1–30, so 60 is stored as 30.
            if (!c.typed.isEmpty())
                form.setIntervalText(c.typed);
            form.save();
            QVERIFY(saved.wait(10000));
            QCOMPARE(sql(u"select rrule from public.calendar_events where id = '%1'"_s.arg(series)),
                     c.rule);
        }
    }

    // Typing in one field tells only what reads that field: a binding on another field is not
    // re-read (and cannot snap back) while the user types.
    void fieldsNotifyApart()
    {
        m_now = parseTimestamp(u"2030-10-01T10:00:00Z"_s);
        EventEditorForm form(
            &m_client->account, [this] { return m_now; }, u"UTC"_s);
        form.openCreate(u"2030-10-02T09:00:00Z"_s, false);
        // The spies are attached after the form was opened, so the signals of that first opening
        // are not counted.
        QSignalSpy title(&form, &EventEditorForm::titleChanged);
        QSignalSpy startTime(&form, &EventEditorForm::startTimeChanged);
        QSignalSpy location(&form, &EventEditorForm::locationChanged);
        QSignalSpy all(&form, &EventEditorForm::formChanged);
        form.setTitle(u"Comité"_s);
        form.setLocation(u"Sala 1"_s);
        QCOMPARE(title.size(), 1);
        QCOMPARE(location.size(), 1);
        QCOMPARE(startTime.size(), 0);
        QCOMPARE(all.size(), 0);
        // Opening again refreshes every field.
        form.openCreate(u"2030-10-03T09:00:00Z"_s, false);
        // One from typing and one from opening again. The start time was never typed, so its
        // single signal comes from the second opening alone.
        QCOMPARE(title.size(), 2);
        QCOMPARE(startTime.size(), 1);
        QVERIFY(all.size() >= 1);
    }

    // A deletion made elsewhere reaches an open calendar although the delete carries only the
    // event's id, which the company filter cannot match.
    void deletionsReachOpenCalendar()
    {
        // Uses the real time, unlike the other tests. The event starts at the very moment the
        // model takes as now, which puts it among the events the model loads.
        m_now = QDateTime::currentDateTimeUtc();
        const QString start = formatTimestamp(m_now);
        const QString id = asAna(
            u"insert into public.calendar_events (org_id, created_by, title, calendar, starts_at, "
            u"ends_at, timezone) "
            "values ('%1', '%2', 'Visita', 'org', '%3', '%3'::timestamptz + interval '1 hour', 'UTC') returning id"_s
                .arg(m_org, m_ana, start));
        QCOMPARE(sql(u"select count(*) from public.calendar_events where id = '%1'"_s.arg(id)),
                 u"1"_s);
        CalendarModel model(
            &m_client->account, nullptr, [this] { return m_now; }, u"UTC"_s);
        // Both conditions must hold before the delete: a change sent before the channel has joined
        // could be missed, and an event that was never held would make the final check pass for
        // nothing. The channel is looked up as a child object and may not exist yet, hence the
        // null check.
        QTRY_VERIFY_WITH_TIMEOUT(model.findChild<backend::RealtimeChannel *>() &&
                                     model.findChild<backend::RealtimeChannel *>()->state() ==
                                         backend::RealtimeChannel::State::Joined &&
                                     model.holdsEvent(id),
                                 10000);
        // `returning 1` proves that a row was really deleted. The delete bypasses the model, and
        // the test never asks it to reload, so it has to learn of the deletion by itself.
        QCOMPARE(sql(u"delete from public.calendar_events where id = '%1' returning 1"_s.arg(id)),
                 u"1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!model.holdsEvent(id), 10000);
    }
};

// Supplies `main` and runs the slots. The moc include after it is needed because the class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestCalendarLive)
#include "tst_live.moc"
