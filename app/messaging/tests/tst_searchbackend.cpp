// The global search against the throwaway backend: people, conversations and messages of the
// current company, never another company's nor a conversation the user cannot read.
#include "../../org/tests/peoplefixture.h"
#include "globalsearch.h"
#include "peopleroster.h"

#include <QTemporaryDir>

using namespace korvi;
using namespace korvi::messaging;
using namespace Qt::Literals::StringLiterals;

namespace {

// Keeps the titles of one kind in the order entries() returns them. Comparing the result with a
// one-element list therefore also proves that no second hit of that kind came back, while hits of
// other kinds don't disturb the check.
QStringList titles(const GlobalSearch &s, const QString &kind)
{
    QStringList out;
    for (const QVariant &v : s.entries()) {
        const QVariantMap e = v.toMap();
        if (e.value(u"kind"_s).toString() == kind)
            out << e.value(u"title"_s).toString();
    }
    return out;
}

} // namespace

// Rows are written through SQL as each of three users, then searched through a client signed in as
// Ana only, so whatever she may not read has to be absent from her results. The SQL helpers
// dereference m_env and may run only once initTestCase has filled it.
class TestSearchBackend : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;

    // Writes as the user who is also the sender. The $b$ quoting lets a body contain apostrophes,
    // while the three ids sit in plain quotes. All four values go into one arg() call, so a "%1"
    // inside a body is not substituted again. Callers check the returned id.
    QString post(const QString &user, const QString &org, const QString &conv, const QString &body)
    {
        return testing::sqlAs(
            *m_env, user,
            u"insert into public.messages (org_id, conversation_id, sender_id, "
            "body) values ('%1', '%2', '%3', $b$%4$b$) returning id"_s.arg(org, conv, user, body));
    }
    QString channel(const QString &user, const QString &org, const QString &kind,
                    const QString &name)
    {
        return testing::sqlAs(
            *m_env, user,
            u"select public.create_conversation('%1', '%2', '%3')"_s.arg(org, kind, name));
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        // A skip raised in initTestCase skips the test functions too, so without a backend nothing
        // below touches the empty optional.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
    }

    void findsOnlyWhatTheUserMayRead()
    {
        const QString anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        const QString ana = m_env->createUser(anaMail, testing::kPassword, u"Ana Núñez"_s);
        const QString beto = m_env->createUser(testing::BackendEnv::uniqueEmail(u"beto"_s),
                                               testing::kPassword, u"Beto Lagos"_s);
        // Olga's surname differs from Ana's only in its accent, so the last query would match both
        // if people of another company were included.
        const QString olga = m_env->createUser(testing::BackendEnv::uniqueEmail(u"olga"_s),
                                               testing::kPassword, u"Olga Nuñez"_s);
        const QString org = testing::createOrg(*m_env, ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, org, beto, u"worker"_s);
        const QString other = testing::createOrg(*m_env, olga, u"Boreal Minería"_s);

        const QString pub = channel(ana, org, u"public"_s, u"planificacion"_s);
        // Text that is not a UUID parses to a null one, so a failed statement stops the test here
        // instead of showing up later as a missing hit.
        QVERIFY(!QUuid::fromString(pub).isNull());
        // Beto creates this one and Ana is never added to it. Its name begins like the public
        // channel's, so only read access can keep it out of her results.
        const QString secret = channel(beto, org, u"private"_s, u"planificacion-secreta"_s);
        QVERIFY(!QUuid::fromString(secret).isNull());
        const QString foreign = channel(olga, other, u"public"_s, u"planificacion-boreal"_s);
        QVERIFY(!QUuid::fromString(foreign).isNull());
        const QString mine = post(ana, org, pub, u"Preparamos la reunión del lunes"_s);
        QVERIFY(!QUuid::fromString(mine).isNull());
        QVERIFY(
            !QUuid::fromString(post(beto, org, secret, u"Otra reunión a escondidas"_s)).isNull());
        QVERIFY(!QUuid::fromString(post(olga, other, foreign, u"La reunión de Boreal"_s)).isNull());

        testing::Client a(*m_env, m_dir.filePath(u"a.json"_s));
        QVERIFY(testing::signIn(a, anaMail));
        QTRY_COMPARE_WITH_TIMEOUT(a.account.currentOrgId(), org, 10000);
        org::PeopleRoster roster(&a.account, nullptr);
        // Ana and Beto make two; Olga belongs to the other company. The wait matters because the
        // last query expects its person from this roster.
        QTRY_COMPARE_WITH_TIMEOUT(roster.count(), 2, 10000);

        GlobalSearch search(&a.account, nullptr);
        // Spanish stemming: the plural finds the singular with its accent.
        search.setQuery(u"reuniones"_s);
        // Results arrive asynchronously, so entries are read only when a search has run and none
        // is pending.
        QTRY_VERIFY_WITH_TIMEOUT(search.searched() && !search.pending(), 10000);
        // All three posted messages contain "reunión", yet only the one in Ana's public channel
        // may come back.
        QCOMPARE(titles(search, u"message"_s), QStringList{u"Preparamos la reunión del lunes"_s});
        // The comparison above has shown that a message hit exists, so the list is not empty here;
        // taking the last entry relies on messages coming after the other kinds.
        const QVariantMap hit = search.entries().constLast().toMap();
        QCOMPARE(hit.value(u"route"_s).toString(), u"/chat/%1?m=%2"_s.arg(pub, mine));
        QVERIFY(hit.value(u"subtitle"_s).toString().startsWith(u"#planificacion · "_s));

        search.setQuery(u"planific"_s);
        QTRY_VERIFY_WITH_TIMEOUT(search.searched() && !search.pending(), 10000);
        // "planific" begins all three channel names; the private one and the other company's must
        // be missing.
        QCOMPARE(titles(search, u"conversation"_s), QStringList{u"#planificacion"_s});

        // Web-search syntax: a "-word" excludes.
        search.setQuery(u"reunión -lunes"_s);
        QTRY_VERIFY_WITH_TIMEOUT(search.searched() && !search.pending(), 10000);
        // The one message Ana can read contains both words, so excluding "lunes" leaves nothing.
        QVERIFY(titles(search, u"message"_s).isEmpty());

        // People come from the roster only: Olga of the other company never shows.
        search.setQuery(u"nunez"_s);
        QTRY_VERIFY_WITH_TIMEOUT(search.searched() && !search.pending(), 10000);
        // The unaccented query has to match "Núñez", and the signed-in user's own entry carries
        // "(tú)".
        QCOMPARE(titles(search, u"person"_s), QStringList{u"Ana Núñez (tú)"_s});
    }
};

QTEST_GUILESS_MAIN(TestSearchBackend)
#include "tst_searchbackend.moc"
