// The top bar's bell in the real frame: the dot and panel follow the user's notifications,
// an item opens its route and is marked read, Escape closes, mark-all clears the action.
#include "frame_test_plugins.h"
#include "frameapp.h"
#include "theme.h"

#include <QTemporaryDir>
#include <QTest>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

// Runs one long scenario against a local backend, checking both what the window shows and what the
// database holds.
class TestFrameBell : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;

    // Keeps the last line of the output, because a statement with two selects also prints the row
    // of the first one.
    QString last(const QString &statement) const
    {
        return m_env->sql(statement).section(u'\n', -1).trimmed();
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        // Skipping here skips the test functions too, so they can dereference m_env without
        // checking it.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
    }

    void bellPanel()
    {
        const QString mail = testing::BackendEnv::uniqueEmail(u"nora"_s);
        const QString user = m_env->createUser(mail, u"Prueba-Segura-2027"_s, u"Nora Paz"_s);
        // The claims must be set in the same statement as the call: with false as its last
        // argument, set_config holds for the session, and the second select then runs as this
        // user. The random part of the identifier keeps repeated runs from colliding.
        const QString org = last(
            u"select set_config('request.jwt.claims', '{\"sub\":\"%1\",\"role\":"
            "\"authenticated\"}', false); select public.create_organization('Lumen SpA', "
            "'Lumen', 't-%2')"_s.arg(user, QUuid::createUuid().toString(QUuid::Id128).left(10)));
        const QString event = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The id of this notification is kept to check its read mark in the database later; the
        // second notification stays unread until the mark-all step.
        const QString first = last(
            u"insert into public.notifications (org_id, user_id, kind, title, body, link) values "
            "('%1', '%2', 'event_invite', 'Te invitaron a Revisión trimestral', "
            "'Jueves 10:00', '{\"event_id\":\"%3\"}') returning id"_s.arg(org, user, event));
        m_env->sql(u"insert into public.notifications (org_id, user_id, kind, title, link) "
                   "values ('%1', '%2', 'file_shared', 'Compartieron «Plan 2027.pdf» contigo', "
                   "'{\"file_id\":\"f\"}')"_s.arg(org, user));

        testing::FrameApp app(*m_env, m_dir.filePath(u"a"_s));
        QVERIFY(app.load());
        QVERIFY(app.signIn(mail, u"Prueba-Segura-2027"_s));
        QVERIFY(
            QuickHarness::waitFor([&] { return app.ui.find(u"Navegación principal"_s); }, 15000));
        auto *bell = app.ui.require(u"Notificaciones"_s);
        // The notifications load after the frame appears, so the dot needs its own wait.
        QVERIFY(QuickHarness::waitFor([&] { return bell->property("badge").toBool(); }, 10000));

        QVERIFY(app.ui.click(bell));
        QVERIFY(QuickHarness::waitFor([&] { return app.ui.find(u"Marcar todo como leído"_s); }));
        QVERIFY(app.ui.find(u"Compartieron «Plan 2027.pdf» contigo"_s));
        // The picture waits for the opening fade to end.
        QVERIFY(QuickHarness::waitFor([&] {
            qreal opacity = 1;
            // An item's opacity does not include that of its parents, so the values are multiplied
            // up the chain: 0.9 inside a parent at 0.9 gives 0.81, and the wait goes on.
            for (QQuickItem *i = app.ui.find(u"Marcar todo como leído"_s); i; i = i->parentItem())
                opacity *= i->opacity();
            return opacity > 0.99;
        }));
        app.ui.grab(u"bell-panel-light"_s);
        ui::Theme::instance()->setAppearance(u"dark"_s);
        app.ui.grab(u"bell-panel-dark"_s);
        // The theme is one shared instance, so it goes back to light for the steps that follow.
        ui::Theme::instance()->setAppearance(u"light"_s);
        app.grabSizes(u"bell-panel"_s);
        QVERIFY(app.ui.find(u"Marcar todo como leído"_s)); // a resize keeps the panel open

        app.ui.pressKey(Qt::Key_Escape);
        QVERIFY(QuickHarness::waitFor([&] { return !app.ui.find(u"Marcar todo como leído"_s); }));

        // Activating an item marks it read, closes the panel and opens its route.
        QVERIFY(app.ui.click(bell));
        QVERIFY(QuickHarness::waitFor(
            [&] { return app.ui.find(u"Te invitaron a Revisión trimestral"_s); }));
        QVERIFY(app.ui.click(u"Te invitaron a Revisión trimestral"_s));
        QVERIFY(QuickHarness::waitFor([&] { return !app.ui.find(u"Marcar todo como leído"_s); }));
        // The panel may close before the update reaches the database, so the row is polled for up
        // to ten seconds. The database prints a true boolean as "t".
        QVERIFY(QuickHarness::waitFor(
            [&] {
                return last(u"select read_at is not null from public.notifications where id = "
                            "'%1'"_s.arg(first)) == u"t"_s;
            },
            10000));

        QVERIFY(app.ui.click(bell));
        // The action is still offered because the shared-file notification has not been read.
        QVERIFY(QuickHarness::waitFor([&] { return app.ui.find(u"Marcar todo como leído"_s); }));
        QVERIFY(app.ui.click(u"Marcar todo como leído"_s));
        QVERIFY(QuickHarness::waitFor([&] { return !app.ui.find(u"Marcar todo como leído"_s); }));
        // Read once without waiting: the dot has to be gone by the time the action disappears.
        QVERIFY(!bell->property("badge").toBool());
    }
};

QTEST_MAIN(TestFrameBell)
#include "tst_framebell.moc"
