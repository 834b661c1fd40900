/*
 * Runs the session provider against the local backend: users come from the admin API, companies
 * and membership changes from SQL, and the provider has to show the result. A Client bundles the
 * store, backend client and provider of one running app, so a second one on the same store path
 * stands for a restart. Where a test needs a failing network, a Relay goes between client and
 * backend. The slots share the settings loaded in initTestCase() and one temporary directory, but
 * each uses its own user and store file.
 */
#include "authclient.h"
#include "backendclient.h"
#include "backendfixture.h"
#include "sessionprovider.h"
#include "sessionstore.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPassword = u"Prueba-Segura-2027"_s;

// Passes every connection on to the gateway; "down", it cuts the HTTP ones and turns new ones
// away while the realtime socket stays up, the way a flaky network drops single requests.
class Relay : public QObject
{
public:
    explicit Relay(const QUrl &target) : m_target(target)
    {
        // listen() is given no port, so the system picks a free one; url() then reports it.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const
    {
        // Only the port changes, while scheme, host and path stay the target's. The target must
        // therefore be a local address, because the relay listens on the loopback interface alone.
        QUrl u = m_target;
        u.setPort(m_server.serverPort());
        return u;
    }
    void setDown(bool down)
    {
        // Coming back up only clears the flag: connections that were cut stay closed, and the
        // client has to open new ones.
        m_down = down;
        if (!down)
            return;
        for (const auto &pair : std::as_const(m_pairs)) {
            // The pointer is null once its socket has been deleted. Aborting the client's side
            // also closes the backend's side, through the disconnected links made in accept().
            if (pair.first && !pair.first->property("websocket").toBool())
                pair.first->abort();
        }
    }
    int turnedAway() const { return m_turnedAway; }

private:
    void accept()
    {
        // One newConnection signal can stand for several waiting connections, so the queue is
        // emptied each time.
        while (QTcpSocket *in = m_server.nextPendingConnection()) {
            in->setParent(this);
            if (m_down) {
                // Counted so that a test can wait until its requests have really failed instead of
                // sleeping for a guessed time.
                ++m_turnedAway;
                in->abort();
                in->deleteLater();
                continue;
            }
            auto *out = new QTcpSocket(this);
            // Returns before the connection is made; bytes written to the socket meanwhile are
            // buffered by Qt and sent once it is up.
            out->connectToHost(m_target.host(), m_target.port());
            m_pairs.append(qMakePair(QPointer<QTcpSocket>(in), QPointer<QTcpSocket>(out)));
            // Passing the other socket as context removes the link when either one is destroyed,
            // so the lambda cannot run on a dead pointer.
            QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] {
                const QByteArray chunk = in->readAll();
                // The handshake's Upgrade header marks the connection as one that setDown()
                // spares. The chunk is lower-cased first because the header may be written in any
                // case.
                if (chunk.toLower().contains("upgrade: websocket"))
                    in->setProperty("websocket", true);
                out->write(chunk);
            });
            QObject::connect(out, &QTcpSocket::readyRead, in,
                             [in, out] { in->write(out->readAll()); });
            // disconnectFromHost() sends what is still buffered before closing, so the end of an
            // answer is not lost; abort() would drop it.
            QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
            QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        }
    }

    QUrl m_target;
    QTcpServer m_server;
    // Client socket first, backend socket second; both are weak pointers, since the relay owns the
    // sockets as their parent.
    QList<QPair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> m_pairs;
    bool m_down = false;
    int m_turnedAway = 0;
};

// One app instance. The member order matters: the backend takes the store's address and the
// provider the backend's, so they are built in this order and destroyed in reverse. The
// constructor already starts the provider, so a test sees it loading straight away. An empty api
// means the address from the settings; the network test passes the relay's instead.
struct Client
{
    explicit Client(const testing::BackendEnv &env, const QString &storePath, QUrl api = {})
        : store(storePath), backend(api.isEmpty() ? QUrl(env.apiUrl) : api, env.anonKey, &store),
          provider(&backend)
    {
        provider.start();
    }
    shell::SessionStore store;
    backend::BackendClient backend;
    account::SessionProvider provider;
};

// Empty on success, else the error text (waitFor needs a default-constructible result).
QCoro::Task<QString> signInTask(backend::AuthClient *auth, QString email)
{
    auto r = co_await auth->signInWithPassword(email, kPassword);
    // The added space keeps the result non-empty when the error carries no message, as an empty
    // string would read as success.
    co_return r.ok() ? QString() : r.error().message + u" "_s;
}

// Keeps the provider's order, which the sorting check depends on. An entry without a company or
// name gives an empty string instead of being dropped, so it shows in the comparison.
QStringList tradeNames(const QJsonArray &orgs)
{
    QStringList names;
    for (const auto &e : orgs)
        names << e.toObject().value(u"org"_s).toObject().value(u"trade_name"_s).toString();
    return names;
}

} // namespace

class TestSessionProvider : public QObject
{
    Q_OBJECT

    std::optional<testing::BackendEnv> m_env;
    // Holds the session files of all slots and is deleted with the test object, so no session
    // carries over to the next run.
    QTemporaryDir m_dir;

    // Creates a company as `userId` through the same function the app uses.
    QString createOrg(const QString &userId, const QString &tradeName)
    {
        // Ten random hex digits keep the identifier unique when the tests run again on the same
        // database.
        const QString slug = u"t-"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
        // The claims are set with false as last argument, so they last for the session and not
        // just one transaction, and create_organization in the same psql call sees the user. The
        // output has a line for each select; section(-1) keeps the last one, the new company's id.
        return m_env
            ->sql(u"select set_config('request.jwt.claims', "
                  u"'{\"sub\":\"%1\",\"role\":\"authenticated\"}', false);"
                  "select public.create_organization('%2 SpA', '%2', '%3');"_s.arg(userId,
                                                                                   tradeName, slug))
            .section(u'\n', -1);
    }

    void signIn(Client &c, const QString &email)
    {
        const QString error = QCoro::waitFor(signInTask(c.backend.auth(), email));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A successful sign-in does not mean that the provider has read its data. Both conditions
        // are needed: while still signed out it may be idle too, with loading() false and no user
        // id.
        QTRY_VERIFY_WITH_TIMEOUT(!c.provider.loading() && !c.provider.userId().isEmpty(), 10000);
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        // Skipping here skips the whole class, which is why the other slots use m_env without
        // checking it.
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
    }

    void signedOutStartAndStoredSessionRestore()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"ana"_s);
        const QString uid = m_env->createUser(email, kPassword, u"Ana Rojas"_s);
        QVERIFY(!uid.isEmpty());
        createOrg(uid, u"Zeta Consultores"_s);
        const QString store = m_dir.filePath(u"restore.json"_s);
        {
            // The inner block destroys this client before the next one is built, so the second can
            // only get the session from the file.
            Client c(*m_env, store);
            QTRY_VERIFY(!c.provider.loading());
            QVERIFY(c.provider.userId().isEmpty()); // signed out
            signIn(c, email);
            QCOMPARE(c.provider.profile().value(u"full_name"_s).toString(), u"Ana Rojas"_s);
        }
        Client again(*m_env, store);
        // Checked before any event is processed: a stored session must show as loading at once,
        // not as signed out for a moment.
        QVERIFY(again.provider.loading());
        QTRY_VERIFY_WITH_TIMEOUT(!again.provider.loading(), 10000);
        QCOMPARE(again.provider.userId(), uid);
        QCOMPARE(tradeNames(again.provider.orgs()), QStringList{u"Zeta Consultores"_s});
        QVERIFY(!again.provider.currentOrgId().isEmpty());
    }

    void companyChoiceAndOwnerCatalogue()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"bruno"_s);
        const QString uid = m_env->createUser(email, kPassword, u"Bruno Díaz"_s);
        // The variable names don't follow the trade names: "Andes Logística", held in beta, is the
        // one that sorts first of the two remaining companies.
        const QString zeta = createOrg(uid, u"Zapatería Sur"_s);
        const QString alfa = createOrg(uid, u"Ñandú Digital"_s);
        const QString beta = createOrg(uid, u"Andes Logística"_s);
        // last_org_id names a company the user has since left.
        m_env->sql(u"update public.profiles set last_org_id = '%1' where id = '%2';"
                   "delete from public.memberships where org_id = '%1' and user_id = '%2';"_s.arg(
                       zeta, uid));
        Client c(*m_env, m_dir.filePath(u"choice.json"_s));
        signIn(c, email);
        // Spanish collation: Ñ sorts after N, not at the end.
        QCOMPARE(tradeNames(c.provider.orgs()),
                 (QStringList{u"Andes Logística"_s, u"Ñandú Digital"_s}));
        // The remembered company is gone from the memberships, so the provider has to settle on
        // another; here it is the first of the sorted list.
        QCOMPARE(c.provider.currentOrgId(), beta);
        QTRY_VERIFY(c.provider.permsReady());
        // The creator is expected to hold every permission there is. The count is read from the
        // database, so adding a permission does not break the test.
        const QString catalogueSize = m_env->sql(u"select count(*) from public.permissions"_s);
        QCOMPARE(QString::number(c.provider.perms().size()), catalogueSize);
        QVERIFY(c.provider.can(u"audit.view"_s));

        c.provider.switchOrg(alfa);
        // The switch shows at once, without waiting, while the profile is written afterwards; that
        // is why the next check polls the database.
        QCOMPARE(c.provider.currentOrgId(), alfa);
        QTRY_COMPARE(
            m_env->sql(u"select last_org_id from public.profiles where id = '%1'"_s.arg(uid)),
            alfa);
    }

    void liveMembershipChanges()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"carla"_s);
        const QString uid = m_env->createUser(email, kPassword, u"Carla Muñoz"_s);
        const QString first = createOrg(uid, u"Aurora Textil"_s);
        const QString second = createOrg(uid, u"Boreal Minería"_s);
        // Makes the second company the current one, so that leaving it later forces a move to the
        // first.
        m_env->sql(
            u"update public.profiles set last_org_id = '%1' where id = '%2'"_s.arg(second, uid));
        Client c(*m_env, m_dir.filePath(u"live.json"_s));
        signIn(c, email);
        QCOMPARE(c.provider.currentOrgId(), second);
        QTRY_VERIFY(c.provider.permsReady());

        // Role change: the permission set follows the new role.
        QSignalSpy perms(&c.provider, &account::SessionProvider::permsChanged);
        // Roles belong to a company, so the worker role's id is looked up within this one.
        m_env->sql(u"update public.memberships set role_id = (select id from public.roles where "
                   u"org_id = '%1' and key = 'worker') "
                   "where org_id = '%1' and user_id = '%2'"_s.arg(second, uid));
        // Waits for the signal first: right after the SQL, permsReady() is still true for the old
        // role and would let the checks below run on the old set.
        QTRY_VERIFY_WITH_TIMEOUT(perms.count() > 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(c.provider.permsReady(), 5000);
        // One permission must be gone and another present, so neither the old set nor an empty one
        // passes.
        QVERIFY(!c.provider.can(u"audit.view"_s));
        QVERIFY(c.provider.can(u"meetings.create"_s));

        // Removal from the current company moves the user; none left: no company.
        m_env->sql(u"delete from public.memberships where org_id = '%1' and user_id = '%2'"_s.arg(
            second, uid));
        // Nothing calls refresh() here; the provider has to notice the deleted membership by
        // itself within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(c.provider.currentOrgId(), first, 5000);
        m_env->sql(u"delete from public.memberships where org_id = '%1' and user_id = '%2'"_s.arg(
            first, uid));
        QTRY_VERIFY_WITH_TIMEOUT(c.provider.currentOrgId().isEmpty(), 5000);
        QVERIFY(c.provider.orgs().isEmpty());
        QVERIFY(!c.provider.permsReady());
    }

    // A refresh whose reads fail keeps the companies and the current one, and is tried again
    // until it gets an answer; only then does the new state show.
    void failedRefreshKeepsStateAndRetries()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"elena"_s);
        const QString uid = m_env->createUser(email, kPassword, u"Elena Vidal"_s);
        const QString org = createOrg(uid, u"Delta Agrícola"_s);
        // Only the client goes through the relay. The SQL helper connects to the database
        // directly, so the rename below works while the client is cut off.
        Relay relay{QUrl(m_env->apiUrl)};
        Client c(*m_env, m_dir.filePath(u"flaky.json"_s), relay.url());
        signIn(c, email);
        QCOMPARE(c.provider.currentOrgId(), org);
        QTRY_VERIFY(c.provider.permsReady());
        QStringList seen; // every company list and current company shown meanwhile
        // Each change is noted as names, a bar and the current id, so a state that lasts only a
        // moment is kept for the check at the end.
        connect(&c.provider, &account::SessionProvider::orgsChanged, this, [&] {
            seen << tradeNames(c.provider.orgs()).join(u',') + u'|' + c.provider.currentOrgId();
        });
        connect(&c.provider, &account::SessionProvider::currentChanged, this, [&] {
            seen << tradeNames(c.provider.orgs()).join(u',') + u'|' + c.provider.currentOrgId();
        });

        relay.setDown(true);
        m_env->sql(
            u"update public.organizations set trade_name = 'Delta Agrícola Sur' where id = '%1'"_s
                .arg(org));
        c.provider.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(relay.turnedAway() >= 3, 10000); // the three reads failed
        // The database already has the new name, so the old one here shows that the failed reads
        // changed nothing.
        QCOMPARE(tradeNames(c.provider.orgs()), QStringList{u"Delta Agrícola"_s});
        QCOMPARE(c.provider.currentOrgId(), org);
        QVERIFY(!c.provider.loading());

        // refresh() is not called again, so the new name has to come from the provider's own
        // further attempts.
        relay.setDown(false);
        QTRY_COMPARE_WITH_TIMEOUT(tradeNames(c.provider.orgs()),
                                  QStringList{u"Delta Agrícola Sur"_s}, 15000);
        QCOMPARE(c.provider.currentOrgId(), org);
        // The final state alone would not reveal a brief loss of the company. A recorded state
        // with an empty current id ends in a bare '|' and fails here.
        for (const QString &state : std::as_const(seen))
            QVERIFY2(state.endsWith(u'|' + org), qPrintable(state));
    }

    void signOutClearsEverything()
    {
        const QString email = testing::BackendEnv::uniqueEmail(u"dario"_s);
        const QString uid = m_env->createUser(email, kPassword, u"Darío Soto"_s);
        createOrg(uid, u"Cumbre Solar"_s);
        const QString storePath = m_dir.filePath(u"signout.json"_s);
        Client c(*m_env, storePath);
        signIn(c, email);
        c.provider.signOut();
        // Signing out finishes later than the call returns, so the test polls; once the user id is
        // empty, companies and current company must be empty too.
        QTRY_VERIFY(c.provider.userId().isEmpty());
        QVERIFY(c.provider.orgs().isEmpty());
        QVERIFY(c.provider.currentOrgId().isEmpty());
        // Flushed first so that the check covers the store after its pending work. The entry has
        // to be absent, leaving a later start on this file no session to restore.
        c.store.flush();
        QVERIFY(c.store.get(u"korvi-auth"_s).isUndefined());
    }
};

QTEST_GUILESS_MAIN(TestSessionProvider)
#include "tst_sessionprovider.moc"
