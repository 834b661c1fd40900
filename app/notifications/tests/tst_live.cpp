// The centre against the throwaway backend: Beto works in two companies; Ana writes to him in
// the first. Rows of the other company never enter his list, raise nothing and keep unread.
#include "../../org/tests/peoplefixture.h"
#include "notificationcentre.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace korvi;
using namespace korvi::notifications;
using namespace Qt::Literals::StringLiterals;

namespace {

// One call to the native poster, kept so that the test can count the posts and read their text.
struct Posted
{
    QString title;
    QString body;
};

// Titles in list order, so first() is the row at the top of the list.
QStringList titles(NotificationCentre &c)
{
    QStringList out;
    for (const Notification &n : c.items()->rows())
        out << n.title;
    return out;
}

} // namespace

class TestLive : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    // Each test gives its client a file name of its own in this directory, which is removed with
    // the test object.
    QTemporaryDir m_dir;
    QString m_orgA, m_orgB, m_ana, m_beto, m_olga, m_betoMail, m_dm, m_private;

    // A notification row as the backend's writers make it (the API cannot insert them).
    QString insertRow(const QString &org, const QString &title, const QString &body = {})
    {
        // An empty body is written as SQL null, not as an empty string. Title and body go between
        // quotes as they are, so a test text must not contain a single quote. The id is taken from
        // the last line of the output.
        return m_env
            ->sql(u"insert into public.notifications (org_id, user_id, kind, title, body, link) "
                  "values ('%1', '%2', 'file_shared', '%3', %4, '{\"file_id\":\"f\"}') "
                  "returning id"_s.arg(org, m_beto, title,
                                       body.isEmpty() ? u"null"_s : u"'"_s + body + u"'"_s))
            .section(u'\n', -1)
            .trimmed();
    }

    // Asks the database instead of the centre, so a check on it proves that a change was persisted
    // and not only applied to the local list. The count comes back as text, hence the comparisons
    // with "0" and "2".
    QString unreadInDb(const QString &org)
    {
        return m_env
            ->sql(u"select count(*) from public.notifications where user_id = '%1' and org_id = "
                  "'%2' and read_at is null"_s.arg(m_beto, org))
            .section(u'\n', -1)
            .trimmed();
    }

    // Runs the insert as Ana, and no notification is written here: the backend has to derive it
    // from the message. With mention set, the array holds Beto's id; otherwise it is empty.
    void say(const QString &conversation, const QString &body, bool mention)
    {
        testing::sqlAs(*m_env, m_ana,
                       u"insert into public.messages (org_id, conversation_id, body, mentions) "
                       "values ('%1', '%2', '%3', %4)"_s.arg(
                           m_orgA, conversation, body,
                           mention ? u"array['%1']::uuid[]"_s.arg(m_beto) : u"'{}'"_s));
    }

    // Beto signed in with the first company current and the centre subscribed.
    bool ready(testing::Client &b, NotificationCentre &centre)
    {
        // The spies exist before sign-in starts, so a signal emitted while signIn() is still
        // running is counted too.
        QSignalSpy subscribed(&centre, &NotificationCentre::subscribed);
        QSignalSpy loaded(&centre, &NotificationCentre::loaded);
        if (!testing::signIn(b, m_betoMail))
            return false;
        // Beto belongs to two companies and may come up in the other one. After the switch, the
        // counts gathered for that company are cleared; otherwise they would satisfy the final
        // wait before the first company is ready.
        if (b.account.currentOrgId() != m_orgA) {
            b.account.switchOrg(m_orgA);
            if (!QTest::qWaitFor([&] { return centre.channelName().contains(m_orgA); }, 10000))
                return false;
            subscribed.clear();
            loaded.clear();
        }
        // Both signals are needed: without the subscription a live row could be missed, and
        // without the load the starting row count would mean nothing.
        return QTest::qWaitFor(
            [&] {
                return subscribed.count() > 0 && loaded.count() > 0 &&
                       centre.channelName().contains(m_orgA);
            },
            15000);
    }

private slots:
    void initTestCase()
    {
        // Without a backend there is nothing to test against, and a skip in initTestCase() skips
        // the test functions as well.
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        // Fresh addresses let the suite run again on a backend that still holds the users of an
        // earlier run.
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_ana = m_env->createUser(testing::BackendEnv::uniqueEmail(u"ana"_s), testing::kPassword,
                                  u"Ana Díaz"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_olga = m_env->createUser(testing::BackendEnv::uniqueEmail(u"olga"_s), testing::kPassword,
                                   u"Olga Otra"_s);
        // The companies are created for different users, and Beto then joins both as a worker.
        // That double membership is what the separation checks rest on.
        m_orgA = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s).trimmed();
        m_orgB = testing::createOrg(*m_env, m_olga, u"Boreal Minería"_s).trimmed();
        testing::addMember(*m_env, m_orgA, m_beto, u"worker"_s);
        testing::addMember(*m_env, m_orgB, m_beto, u"worker"_s);
        m_dm = testing::sqlAs(*m_env, m_ana,
                              u"select public.get_or_create_dm('%1', '%2')"_s.arg(m_orgA, m_beto))
                   .trimmed();
        // If the call returned something other than an id, the run stops here instead of failing
        // later with a misleading message.
        QVERIFY(!QUuid::fromString(m_dm).isNull());
        // A private group Beto is not in.
        m_private = m_env
                        ->sql(u"insert into public.conversations (org_id, kind, name, created_by) "
                              "values ('%1', 'private', 'directorio', '%2') returning id"_s.arg(
                                  m_orgA, m_ana))
                        .section(u'\n', -1)
                        .trimmed();
        m_env->sql(u"insert into public.conversation_members (conversation_id, user_id) values "
                   "('%1', '%2')"_s.arg(m_private, m_ana));
        QVERIFY(!QUuid::fromString(m_private).isNull());
    }

    // Arrivals: a DM and a mention reach the list and the native post at once; a row of the
    // other company does neither; a mention where Beto cannot read writes nothing; under
    // "No molestar" rows enter silently.
    void liveFeed()
    {
        testing::Client b(*m_env, m_dir.filePath(u"b1.json"_s));
        NotificationCentre centre(&b.account);
        QList<Posted> posted;
        // Set before ready(), so that every post from sign-in onwards lands in the list.
        centre.setNativePoster([&](const QString &t, const QString &body) {
            posted.append({t, body});
        });
        QVERIFY(ready(b, centre));
        QCOMPARE(centre.channelName(), u"notif:"_s + m_beto + u':' + m_orgA);
        // The exact counts below start from an empty list, so no earlier test may leave rows for
        // Beto in this company.
        QCOMPARE(centre.items()->rowCount(), 0);

        say(m_dm, u"¿Revisaste el pedido?"_s, false);
        QTRY_COMPARE_WITH_TIMEOUT(centre.items()->rowCount(), 1, 10000);
        QCOMPARE(centre.unread(), 1);
        QCOMPARE(titles(centre), QStringList{u"Mensaje de Ana Díaz"_s});
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.at(0).body, u"¿Revisaste el pedido?"_s);
        // The test does not know the id of the new message, so only the part of the route before
        // it is compared.
        QVERIFY(centre.items()
                    ->index(0)
                    .data(NotificationItems::RouteRole)
                    .toString()
                    .startsWith(u"/chat/"_s + m_dm + u"?m="_s));

        // The one row that must arrive is written last. When the count reaches 2, the two cases
        // that must stay silent are already in the database, and the checks for exactly 2 rows and
        // 2 posts would expose them.
        insertRow(m_orgB, u"De la otra empresa"_s);
        say(m_private, u"Solo para el directorio"_s, true);
        say(m_dm, u"Mira esto"_s, true); // a mention in the DM: one notification, not two
        QTRY_COMPARE_WITH_TIMEOUT(centre.items()->rowCount(), 2, 10000);
        QCOMPARE(titles(centre).first(), u"Ana Díaz te mencionó en una conversación directa"_s);
        QCOMPARE(posted.size(), 2);
        // An absent row in the list could also be the result of filtering, so the database is
        // asked whether the mention in the private group wrote anything.
        QCOMPARE(m_env
                     ->sql(u"select count(*) from public.notifications where user_id = '%1' "
                           "and link->>'conversation_id' = '%2'"_s.arg(m_beto, m_private))
                     .section(u'\n', -1)
                     .trimmed(),
                 u"0"_s);

        // The row may only be inserted once the client itself knows the new presence; if it
        // arrived earlier, it would still be posted and the check below would fail.
        m_env->sql(u"update public.profiles set presence = 'dnd' where id = '%1'"_s.arg(m_beto));
        QTRY_COMPARE_WITH_TIMEOUT(b.account.profileValue().presence, u"dnd"_s, 10000);
        const QString quiet = insertRow(m_orgA, u"Archivo compartido"_s);
        QTRY_COMPARE_WITH_TIMEOUT(centre.items()->rowCount(), 3, 10000);
        // The quiet row counts as unread like the others, while the number of posts stays at 2.
        QCOMPARE(centre.unread(), 3);
        QCOMPARE(posted.size(), 2);
        m_env->sql(
            u"update public.profiles set presence = 'available' where id = '%1'"_s.arg(m_beto));
        // The other company's row stayed out of the list (a reload reads only this company).
        centre.reload();
        // The spy is attached after reload() has been called, so this relies on loaded being
        // emitted later, from the event loop.
        QSignalSpy loaded(&centre, &NotificationCentre::loaded);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(centre.items()->rowCount(), 3);
        QVERIFY(!titles(centre).contains(u"De la otra empresa"_s));
        QCOMPARE(titles(centre).first(), u"Archivo compartido"_s);
        // The row inserted last is expected at the top.
        QCOMPARE(centre.items()->indexOf(quiet), 0);
    }

    // Marking one and all read, and removing, change the list at once and persist; mark-all
    // leaves the other company's rows unread; the realtime UPDATE replaces the held row.
    void readAndRemove()
    {
        testing::Client b(*m_env, m_dir.filePath(u"b2.json"_s));
        NotificationCentre centre(&b.account);
        centre.setNativePoster([](const QString &, const QString &) {});
        QVERIFY(ready(b, centre));
        // Relies on the rows that liveFeed() left in the first company, so the order of the two
        // tests matters and this one cannot run alone.
        const int held = centre.items()->rowCount();
        QVERIFY(held >= 3);
        const QString other = insertRow(m_orgB, u"Pendiente en Boreal"_s);
        QVERIFY(!other.isEmpty());
        const QString first = centre.items()->rows().at(0).id;
        const int before = centre.unread();

        centre.markRead(first);
        QCOMPARE(centre.unread(), before - 1); // local first
        // The local count has already dropped at this point; the write reaches the database later,
        // so it is polled.
        QTRY_COMPARE_WITH_TIMEOUT(m_env
                                      ->sql(u"select read_at is not null from "
                                            "public.notifications where id = '%1'"_s.arg(first))
                                      .section(u'\n', -1)
                                      .trimmed(),
                                  u"t"_s, 10000);

        // A row marked read elsewhere arrives as an UPDATE.
        const QString second = centre.items()->rows().at(1).id;
        // Written directly in the database, so the centre can only learn of it through the
        // realtime channel.
        m_env->sql(
            u"update public.notifications set read_at = now() where id = '%1'"_s.arg(second));
        QTRY_VERIFY_WITH_TIMEOUT(!centre.items()->rows().at(1).unread(), 10000);
        QCOMPARE(centre.unread(), before - 2);

        // Without an id, every row of the current company is marked read.
        centre.markRead();
        QCOMPARE(centre.unread(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(unreadInDb(m_orgA), u"0"_s, 10000);
        // One unread row of the second company comes from liveFeed() and one from the insert
        // above.
        QCOMPARE(unreadInDb(m_orgB), u"2"_s);

        centre.remove(first);
        QCOMPARE(centre.items()->rowCount(), held - 1);
        QCOMPARE(centre.items()->indexOf(first), -1);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(u"select count(*) from public.notifications where id = '%1'"_s.arg(first))
                .section(u'\n', -1)
                .trimmed(),
            u"0"_s, 10000);

        // Switching company replaces the list with that company's rows.
        b.account.switchOrg(m_orgB);
        // If three rows were held at the start, the list is already down to two after the removal,
        // so the row count alone would not show the switch. The channel name is awaited first, and
        // the unread count of 2 then tells the new rows from the old ones, which were all read.
        QTRY_VERIFY_WITH_TIMEOUT(centre.channelName().contains(m_orgB), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(centre.items()->rowCount(), 2, 10000);
        QCOMPARE(centre.unread(), 2);
        QVERIFY(titles(centre).contains(u"Pendiente en Boreal"_s));
    }
};

// The waits need a running event loop, which a core application provides without a display.
QTEST_GUILESS_MAIN(TestLive)
#include "tst_live.moc"
