// The start screen against the throwaway backend: a company owner with seven teams, today's
// events (one from a series that began months ago), an upcoming meeting, notifications and an
// unread direct message sees every card filled; the card choice is stored on the membership
// and read back. Screenshots land under the build tree.
#include "../../../org/tests/peoplefixture.h"
#include "homedata.h"
#include "notificationcentre.h"
#include "router.h"
#include "theme.h"
#include "uitesting.h"

#include "home_test_plugins.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <qcoro/qcoroqml.h>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;
using korvi::ui::testing::QuickHarness;

// Slots run in declaration order against one backend, one client and one window.
// cardChoiceIsStored therefore starts from what everyCardFilled leaves behind: the router back at
// "/" and every card still chosen.
class TestHomeUi : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds the client's ana.json. It is declared before m_client, so on destruction the directory
    // goes after the client that uses it.
    QTemporaryDir m_dir;
    // Ids returned by the fixture and pasted into the SQL below: the organisation, then the owner
    // who signs in, then the worker who writes to her.
    QString m_org, m_ana, m_beto;
    // The account inside is lent to SessionProvider as a raw pointer, so this must stay alive
    // until that pointer is cleared in cleanupTestCase.
    std::unique_ptr<testing::Client> m_client;
    std::unique_ptr<QuickHarness> m_ui;
    std::unique_ptr<QSignalSpy> m_joined;

    // Read through the QML properties on each call instead of being kept, so a test step sees the
    // object that the current screen holds.
    home::HomeData *home() const
    {
        auto *screen = m_ui->root()->property("screen").value<QObject *>();
        return screen->property("home").value<home::HomeData *>();
    }
    notifications::NotificationCentre *centre() const
    {
        return m_ui->root()->property("centre").value<notifications::NotificationCentre *>();
    }
    core::Router *router() const
    {
        return m_ui->root()->property("router").value<core::Router *>();
    }
    // Null-tolerant, so it can be polled while the screen has no HomeData yet; after that,
    // loading() has to become empty.
    bool loaded() const { return home() && home()->loading().isEmpty(); }

    // Saves four images per name, two sizes by two appearances, for example "home-full-dark-1024".
    void screenshots(const QString &name)
    {
        for (const QSize size : {QSize(1440, 900), QSize(1024, 680)}) {
            // Window and root item are both resized, so the layout under test has the same size as
            // the surface that is grabbed.
            m_ui->window()->resize(size);
            m_ui->rootItem()->setSize(size);
            for (const QString &appearance : {u"light"_s, u"dark"_s}) {
                ui::Theme::instance()->setAppearance(appearance);
                // Runs the event loop for a moment so the new size and colours reach the scene
                // before the grab.
                QTest::qWait(80);
                QVERIFY(m_ui->grab(u"home-"_s + name + u'-' + appearance + u'-' +
                                   QString::number(size.width())));
            }
        }
        // Puts back the appearance and size set up in initTestCase, so later clicks and lookups
        // don't depend on the last picture taken.
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui->window()->resize(QSize(1440, 900));
        m_ui->rootItem()->setSize(QSize(1440, 900));
    }

private slots:
    void initTestCase()
    {
        // Has to precede loading the harness, since QML resolves its types when a document is
        // loaded.
        QCoro::Qml::registerTypes();
        m_env = testing::BackendEnv::load();
        // A skip in initTestCase skips the whole class, so without a backend no test function runs
        // with an empty m_env.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        // Kept in a variable because the same address is needed again to sign in; Beto never signs
        // in, so his is not.
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_ana = m_env->createUser(anaMail, testing::kPassword, u"Ana María Díaz"_s);
        m_beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s), testing::kPassword,
                                   u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        // Ana belongs to all eight units and only the eighth is archived. The daily event has a
        // single row dated 120 days back, so it reaches today's agenda only if its rule is
        // expanded. Of the two notifications, one links to a conversation and the other has an
        // empty link.
        const QString seed = uR"(
          with u as (
            insert into public.org_units (org_id, name, color, icon, is_archived)
            select '%1', 'Equipo ' || i, 'teal', 'users', i = 8
            from generate_series(1, 8) i returning id)
          insert into public.org_unit_members (unit_id, user_id, org_id)
          select id, '%2', '%1' from u;
          insert into public.calendar_events (org_id, created_by, title, calendar, starts_at,
                                              ends_at, timezone, rrule)
          values ('%1', '%2', 'Diaria de equipo', 'org',
                  date_trunc('day', now()) - interval '120 days' + interval '12 hours',
                  date_trunc('day', now()) - interval '120 days' + interval '12 hours 30 minutes',
                  'UTC', 'FREQ=DAILY');
          insert into public.meetings (org_id, title, scheduled_start, scheduled_end, host_id)
          values ('%1', 'Revisión trimestral', now() + interval '1 day',
                  now() + interval '1 day 1 hour', '%2');
          insert into public.notifications (org_id, user_id, kind, title, body, link)
          values ('%1', '%2', 'mention', 'Beto te mencionó', 'mira esto',
                  '{"conversation_id":"00000000-0000-0000-0000-000000000001"}'),
                 ('%1', '%2', 'other', 'Aviso sin enlace', null, '{}');
        )"_s.arg(m_org, m_ana);
        m_env->sql(seed);
        // A direct conversation with one unread message from Beto.
        const QString dm = m_env->sql(uR"(
          with c as (insert into public.conversations (org_id, kind, dm_key)
                     values ('%1', 'dm', least('%2', '%3') || ':' || greatest('%2', '%3'))
                     returning id),
               m as (insert into public.conversation_members (conversation_id, user_id, org_id)
                     select c.id, u, '%1' from c, unnest(array['%2', '%3']::uuid[]) u)
          select id from c;)"_s.arg(m_org, m_ana, m_beto));
        // The next insert needs this id. The dm key puts the smaller user id first, so a pair
        // gives the same key whichever of the two is named first.
        QVERIFY(!dm.isEmpty());
        // Beto is the sender, which is what makes the message unread for Ana.
        m_env->sql(u"insert into public.messages (conversation_id, org_id, sender_id, body) "
                   u"values ('%1', '%2', '%3', 'hola')"_s.arg(dm, m_org, m_beto));

        // Created after the seeding, so the first load already finds every row.
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"ana.json"_s));
        QVERIFY(testing::signIn(*m_client, anaMail));
        // Set before the harness loads, so code that asks for the session while the QML is being
        // built gets Ana's account.
        account::SessionProvider::setInstance(&m_client->account);
        ui::Theme::instance()->setAppearance(u"light"_s);
        m_ui = std::make_unique<QuickHarness>(QSize(1440, 900));
        QVERIFY(m_ui->load(QUrl(u"qrc:/home-tests/HomeHarness.qml"_s)));
        // A spy counts only what is emitted after its construction, so it is attached straight
        // after loading, once centre() can be found.
        m_joined =
            std::make_unique<QSignalSpy>(centre(), &notifications::NotificationCentre::subscribed);
    }

    // Teardown reverses the setup: the spy and the UI go first, then the shared account pointer is
    // cleared, and only then is the client that owns the account destroyed.
    void cleanupTestCase()
    {
        m_joined.reset();
        m_ui.reset();
        account::SessionProvider::setInstance(nullptr);
        m_client.reset();
    }

    void everyCardFilled()
    {
        // Everything below reads loaded data without waiting, so this wait has to come first.
        QVERIFY(m_ui->waitFor([&] { return loaded(); }, 20000));
        // Only the first word of "Ana María Díaz" is used in the greeting.
        QCOMPARE(home()->greeting(), u"¡Hola, Ana! 👋"_s);
        QVERIFY(m_ui->find(u"Bienvenido a tu espacio de trabajo en Aurora Textil."_s));
        // Nothing has been stored on this membership yet, and that means all cards, unlike the
        // stored empty list in cardChoiceIsStored.
        QCOMPARE(home()->cards(), home::HomeData::allCards());

        // Seven units, one archived: five tiles plus the owner's "Crear equipo".
        QCOMPARE(home()->teams().size(), 5);
        // The names come from the model, so this proves that each team it lists is also drawn; the
        // message tells which one is absent.
        for (const home::HomeTeam &team : home()->teams())
            QVERIFY2(m_ui->find(team.name), qPrintable(team.name));
        QVERIFY(m_ui->find(u"Crear equipo"_s));
        // Today's occurrence of the daily series. The meeting is a day ahead and must not be
        // counted here.
        QCOMPARE(home()->agenda().size(), 1);
        // Thirteen characters fit a range such as "12:00 – 12:30": five, three and five.
        QCOMPARE(home()->agenda()[0].time.size(), 13);
        QVERIFY(m_ui->find(u"Diaria de equipo"_s));
        QVERIFY(m_ui->find(u"Revisión trimestral"_s));
        // The start of the text varies with the day of the run, so only the host's name at the end
        // is compared.
        QCOMPARE(home()->meetings()[0].time.endsWith(u" · Ana María Díaz"_s), true);
        QCOMPARE(home()->messages().size(), 1);
        QCOMPARE(home()->messages()[0].name, u"Beto Lagos"_s);
        QVERIFY(m_ui->find(u"Beto Lagos"_s));
        // The two seeded ones and the one the backend wrote for the direct message.
        QCOMPARE(home()->activity().size(), 3);
        QVERIFY(m_ui->find(u"Iniciar reunión"_s));
        QVERIFY(m_ui->find(u"Programar reunión"_s));
        screenshots(u"full"_s);

        // The card is the frame's centre: a new notification shows at once, first.
        QCOMPARE(home()->notifications(), centre());
        // The insert below has to arrive through the live subscription, so the test waits until
        // that has been joined.
        QTRY_VERIFY_WITH_TIMEOUT(m_joined->count() > 0, 15000);
        // Baseline for two checks: one more after the insert, and back to this number once a
        // notification is read.
        const int unread = centre()->unread();
        m_env->sql(
            u"insert into public.notifications (org_id, user_id, kind, title, link) "
            u"values ('%1', '%2', 'meeting_invite', 'Nueva invitación', '{}')"_s.arg(m_org, m_ana));
        // Three from the first load plus the new one; no reload is requested in between.
        QTRY_COMPARE_WITH_TIMEOUT(home()->activity().size(), 4, 15000);
        QCOMPARE(home()->activity()[0].title, u"Nueva invitación"_s);
        // The icon follows from the kind, here "meeting_invite".
        QCOMPARE(home()->activity()[0].icon, u"video"_s);
        QCOMPARE(centre()->unread(), unread + 1);

        // Choosing a notification marks it read on the server and opens its target.
        QVERIFY(m_ui->click(u"Beto te mencionó"_s));
        // The path is built from the conversation_id in the notification's link.
        QTRY_COMPARE_WITH_TIMEOUT(router()->location(),
                                  u"/chat/00000000-0000-0000-0000-000000000001"_s, 10000);
        // Polled because the write reaches the server some time after the click. Exactly one of
        // Ana's four rows may be marked, which shows that the others were left alone; sql()
        // returns text, hence the string.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select count(*) from public.notifications where user_id = '%1' "
                       u"and read_at is not null"_s.arg(m_ana)),
            u"1"_s, 10000);
        // The bell's count follows, since it is the same store.
        QCOMPARE(centre()->unread(), unread);
        // The next test needs the start screen again.
        router()->navigate(u"/"_s);
    }

    void cardChoiceIsStored()
    {
        QVERIFY(m_ui->click(u"Personalizar"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Personalizar Inicio"_s) != nullptr; }, 10000));
        // All six cards start ticked, so one click on each label clears the whole choice.
        for (const QString &label :
             {u"Próximas reuniones"_s, u"Actividad reciente"_s, u"Tus equipos"_s,
              u"Accesos rápidos"_s, u"Agenda de hoy"_s, u"Mensajes pendientes"_s})
            QVERIFY2(m_ui->click(label), qPrintable(label));
        QVERIFY(m_ui->click(u"Guardar"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Tu panel está vacío"_s) != nullptr; }, 10000));
        // Clearing everything stores an explicit empty list. The comparison is on the exact text,
        // including the space after the colon.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select dashboard::text from public.memberships where org_id = '%1' "
                       u"and user_id = '%2'"_s.arg(m_org, m_ana)),
            uR"({"widgets": []})"_s, 10000);
        screenshots(u"empty"_s);

        // Two cards back, ticked in reverse order: each keeps its fixed column.
        QVERIFY(m_ui->click(u"Elegir secciones"_s));
        QVERIFY(
            m_ui->waitFor([&] { return m_ui->find(u"Personalizar Inicio"_s) != nullptr; }, 10000));
        QVERIFY(m_ui->click(u"Mensajes pendientes"_s));
        QVERIFY(m_ui->click(u"Tus equipos"_s));
        QVERIFY(m_ui->click(u"Guardar"_s));
        // The stored list keeps the order of ticking, messages before teams.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select dashboard::text from public.memberships where org_id = '%1' "
                       u"and user_id = '%2'"_s.arg(m_org, m_ana)),
            uR"({"widgets": ["messages", "teams"]})"_s, 10000);
        // Each side is compared as a full list, so a card in the wrong column or in both would
        // fail.
        QCOMPARE(home()->leftCards(), QStringList{u"teams"_s});
        QCOMPARE(home()->rightCards(), QStringList{u"messages"_s});

        // A fresh screen reads the stored choice back from the account.
        QTRY_VERIFY_WITH_TIMEOUT(m_client->account.current()
                                         .value(u"membership"_s)
                                         .toObject()
                                         .value(u"dashboard"_s)
                                         .toObject()
                                         .value(u"widgets"_s)
                                         .toArray()
                                         .size() == 2,
                                 10000);
        // cards() is read right after construction, with no time for a request, so the choice can
        // only come from the account data awaited above.
        home::HomeData fresh(&m_client->account);
        QCOMPARE(fresh.cards(), (QStringList{u"messages"_s, u"teams"_s}));
    }
};

QTEST_MAIN(TestHomeUi)
#include "tst_homeui.moc"
