// The account context against canned backend answers: orderings of answers that the live
// backend cannot be made to produce on demand.
#include "../../backend/tests/cannedtransport.h"
#include "authclient.h"
#include "backendclient.h"
#include "sessionprovider.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

namespace {

// One user and two companies shared by the canned answers: kBeta is the profile's last company,
// kAlfa the one the user moves to.
const QString kUser = u"00000000-0000-4000-8000-000000000001"_s;
const QString kBeta = u"00000000-0000-4000-8000-0000000000b0"_s;
const QString kAlfa = u"00000000-0000-4000-8000-0000000000a0"_s;

// Builds one membership row with its company and role embedded, the shape the provider reads names
// and role ids from. The user is fixed to kUser and the company is active in each row.
QJsonObject entry(const QString &orgId, const QString &tradeName, const QString &roleId,
                  const QString &roleKey)
{
    return {
        {u"org_id"_s, orgId},
        {u"user_id"_s, kUser},
        {u"role_id"_s, roleId},
        {u"org"_s,
         QJsonObject{{u"id"_s, orgId}, {u"trade_name"_s, tradeName}, {u"status"_s, u"active"_s}}},
        {u"role"_s, QJsonObject{{u"id"_s, roleId}, {u"key"_s, roleKey}}}};
}

QJsonArray permissionRows(const QStringList &keys)
{
    QJsonArray rows;
    for (const QString &k : keys)
        rows.append(QJsonObject{{u"permission_key"_s, k}});
    return rows;
}

// Reduces the sign-in result to a bool, which is default-constructible as QCoro::waitFor needs.
QCoro::Task<bool> signIn(backend::AuthClient *auth)
{
    auto r = co_await auth->signInWithPassword(u"ana@example.test"_s, u"irrelevante"_s);
    co_return r.ok();
}

// Joins a provider to a client that talks to canned answers. The role_permissions answer is left
// out on purpose, since each test sets its own before starting the provider. backend is declared
// before provider because the provider is built on its address and must be destroyed first.
struct CannedAccount
{
    CannedAccount() : backend(QUrl(u"http://127.0.0.1:9"_s), u"anon"_s, nullptr), provider(&backend)
    {
        auto owned = std::make_unique<testing::CannedTransport>();
        // Keeps a plain pointer before ownership moves to the backend; it is valid only while the
        // backend holds this transport.
        canned = owned.get();
        backend.setTransport(std::move(owned));
        canned->answer(
            "POST", u"/auth/v1/token"_s, u"grant_type=password"_s, 200,
            QJsonDocument(QJsonObject{
                {u"access_token"_s, u"acceso"_s},
                {u"refresh_token"_s, u"renovacion"_s},
                {u"expires_in"_s, 3600},
                {u"token_type"_s, u"bearer"_s},
                {u"user"_s, QJsonObject{{u"id"_s, kUser}, {u"email"_s, u"ana@example.test"_s}}}}));
        // last_org_id is kBeta, so a signed-in user lands there although kAlfa is a member company
        // too.
        canned->answer("GET", u"/rest/v1/profiles"_s, {}, 200,
                       QJsonDocument(QJsonObject{{u"id"_s, kUser},
                                                 {u"full_name"_s, u"Ana Rojas"_s},
                                                 {u"last_org_id"_s, kBeta}}));
        canned->answer("PATCH", u"/rest/v1/profiles"_s, {}, 204, {});
        canned->answer("GET", u"/rest/v1/memberships"_s, {}, 200,
                       QJsonDocument(QJsonArray{entry(kBeta, u"Beta"_s, u"r-beta"_s, u"worker"_s),
                                                entry(kAlfa, u"Alfa"_s, u"r-alfa"_s, u"admin"_s)}));
        canned->answer("GET", u"/rest/v1/platform_admins"_s, {}, 200, QJsonDocument(QJsonArray{}));
    }
    backend::BackendClient backend;
    account::SessionProvider provider;
    testing::CannedTransport *canned = nullptr;
};

} // namespace

class TestAccountCanned : public QObject
{
    Q_OBJECT

private slots:
    // The worker role's keys arrive after the user has already moved to the other company:
    // the older answer must not overwrite the newer company's permissions.
    void laterSwitchWinsOverSlowPermissions()
    {
        CannedAccount a;
        // Only the answer for the kBeta role is held back. The kAlfa one below comes at once, so
        // the two can arrive in the opposite order to their requests.
        auto slowWorker =
            a.canned->hold("GET", u"/rest/v1/role_permissions"_s, u"role_id=eq.r-beta"_s, 200,
                           QJsonDocument(permissionRows({u"channels.create"_s})));
        a.canned->answer("GET", u"/rest/v1/role_permissions"_s, u"role_id=eq.r-alfa"_s, 200,
                         QJsonDocument(permissionRows({u"audit.view"_s, u"members.manage"_s})));
        a.provider.start();
        QTRY_VERIFY_WITH_TIMEOUT(!a.provider.loading(), 10000);
        QVERIFY(QCoro::waitFor(signIn(a.backend.auth())));
        QTRY_COMPARE_WITH_TIMEOUT(a.provider.currentOrgId(), kBeta, 10000);
        // Waits until the kBeta read has really gone out; switching earlier could leave no older
        // answer to arrive late.
        QTRY_VERIFY_WITH_TIMEOUT(a.canned->requests().join(u'\n').contains(u"role_id=eq.r-beta"_s),
                                 10000);
        QVERIFY(!a.provider.permsReady());

        a.provider.switchOrg(kAlfa);
        QTRY_VERIFY_WITH_TIMEOUT(a.provider.permsReady(), 10000);
        QVERIFY(a.provider.can(u"audit.view"_s));

        // Created after kAlfa's permissions are in, so the signals of the normal switch are not
        // counted and the final count of 0 speaks only for what follows.
        QSignalSpy perms(&a.provider, &account::SessionProvider::permsChanged);
        slowWorker->release();
        // The held answer is delivered and dropped; give it a chance to be (wrongly) applied.
        QTRY_VERIFY_WITH_TIMEOUT(
            a.canned->requests().join(u'\n').contains(u"PATCH /rest/v1/profiles"_s), 10000);
        // Runs events that are already queued, so a late answer has its chance to act before the
        // state is compared.
        QCoreApplication::processEvents();
        QCOMPARE(a.provider.currentOrgId(), kAlfa);
        QVERIFY(a.provider.permsReady());
        QVERIFY(a.provider.can(u"audit.view"_s));
        // channels.create occurs only in the kBeta rows, so finding it here would mean the late
        // answer had replaced kAlfa's set.
        QVERIFY(!a.provider.can(u"channels.create"_s));
        QCOMPARE(perms.count(), 0);
    }

    // A failed permissions answer is no answer: gated entries stay hidden (not ready) and the
    // read is tried again.
    void failedPermissionsAreRetried()
    {
        CannedAccount a;
        a.canned->answer("GET", u"/rest/v1/role_permissions"_s, {}, 500,
                         QJsonDocument(QJsonObject{{u"message"_s, u"fallo"_s}}));
        a.provider.start();
        QTRY_VERIFY_WITH_TIMEOUT(!a.provider.loading(), 10000);
        QVERIFY(QCoro::waitFor(signIn(a.backend.auth())));
        // Counts the permission reads sent so far by path; each match adds 1 because the
        // comparison converts to an int.
        const auto permReads = [&] {
            int n = 0;
            for (const backend::HttpRequest &r : a.canned->seen())
                n += r.url.path() == u"/rest/v1/role_permissions";
            return n;
        };
        // The first read fails with 500, so a second one proves the retry. The 15 s leave room for
        // the pause between attempts.
        QTRY_VERIFY_WITH_TIMEOUT(permReads() >= 2, 15000);
        QCOMPARE(a.provider.currentOrgId(), kBeta);
        // An empty set alone could also mean a role without permissions; permsReady() staying
        // false is what tells a failed read from that.
        QVERIFY(!a.provider.permsReady());
        QVERIFY(a.provider.perms().isEmpty());
        // Signed-in reads carry the anonymous key and the user's token.
        bool seen = false;
        for (const backend::HttpRequest &r : a.canned->seen()) {
            if (r.url.path() != u"/rest/v1/role_permissions")
                continue;
            seen = true;
            // The request's headers are copied into a response object just to use its header()
            // look-up by name.
            backend::HttpResponse headers;
            headers.headers = r.headers;
            QCOMPARE(headers.header("apikey"), QByteArray("anon"));
            QCOMPARE(headers.header("Authorization"), QByteArray("Bearer acceso"));
            QVERIFY(r.url.query().contains(u"role_id=eq.r-beta"_s));
        }
        // Without this the loop would also pass when no request matched the path.
        QVERIFY(seen);
    }
};

QTEST_GUILESS_MAIN(TestAccountCanned)
#include "tst_accountcanned.moc"
