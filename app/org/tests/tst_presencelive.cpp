// Presence between two signed-in clients of the same company, each with its own socket,
// against the throwaway backend.
#include "incallflag.h"
#include "peoplefixture.h"
#include "peopleroster.h"
#include "structuredata.h"

#include "realtimechannel.h"
#include "realtimeclient.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

// Each test creates its own users and companies with unique addresses, so the tests do not depend
// on each other's rows. Effects that travel through the backend are awaited with timeouts, since
// they arrive through the event loop.
class TestPresenceLive : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Holds one file per client, under a different name each, so two clients in one process do not
    // share a file. The directory goes away with the test object.
    QTemporaryDir m_dir;

private slots:
    // A skip here skips every test of the class, which is why the tests dereference m_env without
    // checking it.
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
    }

    void twoClientsSeeEachOther()
    {
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        const QString betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        const QString ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
        const QString beto = m_env->createUser(betoMail, testing::kPassword, u"Beto Lagos"_s);
        const QString org = testing::createOrg(*m_env, ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, org, beto, u"worker"_s);
        // Someone of another company never shows up in this roster.
        const QString outsider = m_env->createUser(testing::BackendEnv::uniqueEmail(u"olga"_s),
                                                   testing::kPassword, u"Olga Otra"_s);
        testing::createOrg(*m_env, outsider, u"Boreal Minería"_s);
        // Takes the membership id from the row just added, so it must run after addMember. It also
        // comes before the rosters exist, so the phone is there for their first load.
        m_env->sql(
            u"insert into public.member_contacts (membership_id, org_id, user_id, work_phone) "
            "select id, org_id, user_id, '+56 2 1111 2222' from public.memberships where org_id = '%1' and user_id = '%2'"_s
                .arg(org, beto));

        testing::Client a(*m_env, m_dir.filePath(u"a.json"_s));
        testing::Client b(*m_env, m_dir.filePath(u"b.json"_s));
        QVERIFY(testing::signIn(a, anaMail));
        QVERIFY(testing::signIn(b, betoMail));

        // The flags and betoIdle are declared before the rosters and so outlive them; the rosters
        // are given the flags' addresses, and the idle source refers to betoIdle.
        org::InCallFlag anaCall, betoCall;
        double betoIdle = 0;
        org::PeopleRoster ra(&a.account, &anaCall);
        org::PeopleRoster rb(&b.account, &betoCall);
        // Captures by reference: assigning betoIdle later changes what the next reading returns.
        // Ana's source stays at 0, so she never turns idle.
        rb.setIdleSource([&] { return betoIdle; });
        ra.setIdleSource([] { return 0.0; });

        // The entries are read directly below, so both first loads have to be finished by then.
        QTRY_VERIFY_WITH_TIMEOUT(!ra.loading() && !rb.loading(), 10000);
        QCOMPARE(ra.entries().size(), 2);
        QCOMPARE(ra.entries().first().value(u"full_name"_s).toString(), u"Ana Díaz"_s);
        QCOMPARE(ra.byId(beto).value(u"role_key"_s).toString(), u"worker"_s);
        // Beto did not choose to show the phone: only he sees it.
        QVERIFY(ra.byId(beto).value(u"work_phone"_s).isNull());
        QCOMPARE(rb.byId(beto).value(u"work_phone"_s).toString(), u"+56 2 1111 2222"_s);

        // Needs both sides: the chosen status from the loaded profile and a live entry that has
        // come over the other client's socket. Until that entry arrives the person shows as
        // offline.
        QTRY_COMPARE_WITH_TIMEOUT(ra.presenceOf(beto), u"available"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rb.presenceOf(ana), u"available"_s, 10000);
        QCOMPARE(ra.presenceOf(ana), u"available"_s); // oneself

        // Beto goes idle: at his next tick Ana sees him away; back, available again.
        betoIdle = 301;
        rb.tick();
        QTRY_COMPARE_WITH_TIMEOUT(ra.presenceOf(beto), u"away"_s, 5000);
        betoIdle = 1;
        rb.tick();
        QTRY_COMPARE_WITH_TIMEOUT(ra.presenceOf(beto), u"available"_s, 5000);

        // A call publishes at once; a chosen dnd wins over it (profile feed, no reload).
        betoCall.setActive(true);
        QTRY_COMPARE_WITH_TIMEOUT(ra.presenceOf(beto), u"call"_s, 5000);
        // The call is still active here, so this also checks that dnd outranks it, with the new
        // status arriving from a row changed directly in the database.
        m_env->sql(u"update public.profiles set presence = 'dnd' where id = '%1'"_s.arg(beto));
        QTRY_COMPARE_WITH_TIMEOUT(ra.presenceOf(beto), u"dnd"_s, 5000);

        // A new colleague arrives through the memberships feed.
        const QString carla = m_env->createUser(testing::BackendEnv::uniqueEmail(u"carla"_s),
                                                testing::kPassword, u"Carla Ruiz"_s);
        testing::addMember(*m_env, org, carla, u"worker"_s);
        QTRY_VERIFY_WITH_TIMEOUT(ra.contains(carla), 5000);
        QVERIFY(!ra.contains(outsider));
        // Carla never signs in, so she has no live entry and shows as offline whatever her profile
        // says.
        QCOMPARE(ra.presenceOf(carla), u"offline"_s);

        // The owner removes Carla: the delete carries only the membership id, yet it reaches
        // both rosters.
        const QString carlaMembership = m_env->sql(
            u"select id from public.memberships where org_id = '%1' and user_id = '%2'"_s.arg(
                org, carla));
        // Runs as Ana, the owner, and takes the membership id, which had to be read while the row
        // still existed.
        testing::sqlAs(*m_env, ana, u"select public.remove_member('%1')"_s.arg(carlaMembership));
        QTRY_VERIFY_WITH_TIMEOUT(!ra.contains(carla), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!rb.contains(carla), 5000);
        // The removal must take out Carla alone and leave the other two in each other's rosters.
        QVERIFY(ra.contains(beto) && rb.contains(ana));
    }

    // A unit a manager deletes leaves a colleague's open structure at once, though the delete
    // carries only the unit's id.
    void structureSeesDeletedUnit()
    {
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        const QString betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        const QString ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Díaz"_s);
        const QString beto = m_env->createUser(betoMail, testing::kPassword, u"Beto Lagos"_s);
        const QString org = testing::createOrg(*m_env, ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, org, beto, u"worker"_s);
        testing::Client a(*m_env, m_dir.filePath(u"sa.json"_s));
        testing::Client b(*m_env, m_dir.filePath(u"sb.json"_s));
        QVERIFY(testing::signIn(a, anaMail));
        QVERIFY(testing::signIn(b, betoMail));
        // The "returning id" clause makes the new unit's id the result of the statement; the
        // checks below look it up by that id.
        const QString unit = testing::sqlAs(
            *m_env, ana,
            u"insert into public.org_units (org_id, name) values ('%1', 'Bodega') returning id"_s
                .arg(org));
        org::StructureData structure(&b.account);
        // Beto's structure must hold the unit first; otherwise its absence at the end would prove
        // nothing about the delete.
        QTRY_VERIFY_WITH_TIMEOUT(structure.unitIndex().contains(unit), 10000);

        // Deletes through Ana's client, not Beto's, so his structure can learn of it only from the
        // backend. waitFor keeps the event loop running until the request ends.
        const auto removed =
            QCoro::waitFor(a.backend.from(u"org_units"_s).delete_().eq(u"id"_s, unit).exec());
        QVERIFY(removed.ok());
        QTRY_VERIFY_WITH_TIMEOUT(!structure.unitIndex().contains(unit), 5000);
    }

    // The company presence channel is private to its members.
    void outsiderCannotJoinPresence()
    {
        const QString mail = testing::BackendEnv::uniqueEmail(u"oscar"_s);
        const QString oscar = m_env->createUser(mail, testing::kPassword, u"Óscar Núñez"_s);
        // Oscar is a full member of a company of his own, so the refusal below concerns the other
        // company and not a user without any.
        testing::createOrg(*m_env, oscar, u"Cóndor Ltda"_s);
        const QString owner = m_env->createUser(testing::BackendEnv::uniqueEmail(u"pia"_s),
                                                testing::kPassword, u"Pía"_s);
        const QString other = testing::createOrg(*m_env, owner, u"Delta SpA"_s);
        testing::Client c(*m_env, m_dir.filePath(u"c.json"_s));
        QVERIFY(testing::signIn(c, mail));
        backend::ChannelOptions options;
        // His own user id is the key, so the company id in the channel name is the part that does
        // not belong to him.
        options.presenceKey = oscar;
        options.isPrivate = true;
        auto *ch = c.backend.realtime()->channel(u"org:"_s + other, options, this);
        // Both spies are attached before subscribe(), so no signal from the join can be missed.
        QSignalSpy errors(ch, &backend::RealtimeChannel::channelError);
        QSignalSpy joined(ch, &backend::RealtimeChannel::subscribed);
        ch->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
        // Checked after the error has arrived: the join was refused and had not succeeded before
        // that either.
        QVERIFY(joined.isEmpty());
        c.backend.realtime()->removeChannel(ch);
    }
};

QTEST_MAIN(TestPresenceLive)
#include "tst_presencelive.moc"
