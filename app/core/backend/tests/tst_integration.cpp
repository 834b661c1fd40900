/*
 * Exercises the backend clients against a running local backend: sign-in and refresh, table
 * queries, storage, functions and realtime. initTestCase() reads the backend's settings from an
 * env file, creates a uniquely named table, function and bucket through psql, and registers two
 * users that the later tests share. Each test builds its own client with its own session file, and
 * blocks on coroutines with QCoro::waitFor or on signals with QSignalSpy. Rows stay in the shared
 * table from one test to the next, so labels must not collide, as the column is unique.
 */
#include "authclient.h"
#include "backendclient.h"
#include "functionsclient.h"
#include "realtimeclient.h"
#include "sessionstore.h"
#include "storageclient.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace korvi::backend;
using korvi::shell::SessionStore;

namespace {

// createUser() registers each account with this password and signedIn() uses it again, so the two
// must agree.
constexpr auto kPassword = "Korvi-Test-Pass-2024";

// An empty id means that the account could not be created.
struct TestUser
{
    QString id;
    QString email;
};

// A client with its own session store, as one running app would have.
struct App
{
    // Declared before the client because the client is given a raw pointer to it: members are
    // destroyed in reverse order, so the store goes last.
    std::unique_ptr<SessionStore> store;
    std::unique_ptr<BackendClient> client;
};

} // namespace

class TestIntegration : public QObject
{
    Q_OBJECT

    QMap<QString, QString> m_env;
    // Holds the session files and deletes them when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_table;
    TestUser m_ana;
    TestUser m_beto;
    // Numbers the unnamed session files: app1, app2 and so on.
    int m_apps = 0;

    // Builds a signed-out client. Without a name it gets a fresh session file, so two users signed
    // in at once don't overwrite each other's session; a given name fixes the file for that test.
    App makeApp(const QString &storeName = {})
    {
        const QString name = storeName.isEmpty() ? u"app%1"_s.arg(++m_apps) : storeName;
        App a;
        a.store = std::make_unique<SessionStore>(m_dir.filePath(name + u".json"_s));
        a.client = std::make_unique<BackendClient>(QUrl(m_env.value(u"KORVI_API_URL"_s)),
                                                   m_env.value(u"KORVI_ANON_KEY"_s), a.store.get());
        a.client->setRequestTimeout(std::chrono::milliseconds(10000));
        // Much shorter than the client's default delays of 1 to 10 seconds, so that a reconnection
        // fits into the 8 seconds the realtime test waits for it.
        a.client->realtime()->setReconnectDelays({100, 200, 500});
        return a;
    }

    // Runs SQL with the database URL from the env file, outside the API and its user tokens. A
    // failed check in here returns from this helper only: the test is marked failed, but the
    // calling slot goes on to its next statement.
    void psql(const QString &sql)
    {
        QProcess p;
        // -X keeps a personal psqlrc from changing the run. All statements go in one -c string,
        // which the server treats as one transaction, so an error in a later statement undoes the
        // earlier ones.
        p.start(u"psql"_s, {m_env.value(u"KORVI_DB_URL"_s), u"-X"_s, u"-q"_s, u"-v"_s,
                            u"ON_ERROR_STOP=1"_s, u"-c"_s, sql});
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    // Registers an account through the auth admin endpoint, which takes the service role key in
    // both headers. On a timeout or an answer without an id the returned id is empty, and
    // initTestCase() checks for that.
    TestUser createUser(const QString &prefix)
    {
        // Twelve random hex digits keep the address unique when runs share one database.
        const QString email =
            prefix + u'-' + QUuid::createUuid().toString(QUuid::Id128).left(12) + u"@example.com"_s;
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(m_env.value(u"KORVI_API_URL"_s) + u"/auth/v1/admin/users"_s));
        const QByteArray key = m_env.value(u"KORVI_SERVICE_ROLE_KEY"_s).toUtf8();
        req.setRawHeader("apikey", key);
        req.setRawHeader("Authorization", "Bearer " + key);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        // Shorter than the 15 second wait below, so a stalled transfer is aborted and finishes the
        // reply before the spy gives up.
        req.setTransferTimeout(10000);
        // Confirming the address here lets the account sign in without a confirmation mail.
        const QByteArray body =
            QJsonDocument(QJsonObject{{u"email"_s, email},
                                      {u"password"_s, QString::fromLatin1(kPassword)},
                                      {u"email_confirm"_s, true}})
                .toJson(QJsonDocument::Compact);
        // Declared after the manager, so the reply is deleted first; the manager is its parent and
        // would otherwise delete it a second time.
        std::unique_ptr<QNetworkReply> reply(nam.post(req, body));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        if (!done.wait(15000))
            return {};
        const QJsonObject user = QJsonDocument::fromJson(reply->readAll()).object();
        return {user.value(u"id").toString(), email};
    }

    // A failed sign-in is only logged and the app is returned without a session, so the calling
    // test meets the failure at its first check that needs one.
    App signedIn(const TestUser &user)
    {
        App a = makeApp();
        auto r = QCoro::waitFor(
            a.client->auth()->signInWithPassword(user.email, QString::fromLatin1(kPassword)));
        if (!r)
            qWarning() << "sign-in failed" << r.error().message;
        return a;
    }

private slots:
    // Qt Test runs this slot before the others and skips them if it fails. Settings come first,
    // then the schema, then the users.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString envPath = qEnvironmentVariable("KORVI_TEST_ENV");
        QFile f(envPath);
        // A build that includes the gateway must have produced the env file, so its absence is a
        // failure there. Without the gateway the tests are skipped instead.
        if (envPath.isEmpty() || !f.open(QIODevice::ReadOnly)) {
#ifdef KORVI_HAVE_GATEWAY
            QFAIL("the test backend did not start (no env file)");
#else
            QSKIP("no local backend in this build (gateway not built)");
#endif
        }
        for (const QByteArray &line : f.readAll().split('\n')) {
            // Cutting at the first equals sign keeps later ones in the value: "A=b=c" gives key A
            // and value "b=c". Lines without a sign, or starting with one, are ignored, and
            // trimming also removes a carriage return.
            const int eq = line.indexOf('=');
            if (eq > 0)
                m_env.insert(QString::fromUtf8(line.left(eq)),
                             QString::fromUtf8(line.mid(eq + 1)).trimmed());
        }
        QVERIFY(m_env.contains(u"KORVI_API_URL"_s));

        // A private table with awkward values and row security, watched by realtime.
        m_table = u"client_rt_"_s + QUuid::createUuid().toString(QUuid::Id128).left(10);
        // arg() replaces every %1 with the table name, which also names the bucket. The owner
        // column defaults to the caller's id, so the tests insert rows without naming an owner and
        // still pass the policy. Adding the table to the publication is what makes its changes
        // reach realtime. The bucket policy wants the user's id as the first folder. The final
        // notify makes the REST layer reload its schema, so that it finds the new table and
        // function.
        psql(uR"(
            create table public.%1 (
              id bigserial primary key,
              label text not null unique,
              tags text[] not null default '{}',
              data jsonb,
              at timestamptz,
              flag boolean,
              owner uuid not null default auth.uid());
            alter table public.%1 enable row level security;
            create policy own on public.%1 for all to authenticated
              using (owner = auth.uid()) with check (owner = auth.uid());
            grant select, insert, update, delete on public.%1 to authenticated;
            grant usage on sequence public.%1_id_seq to authenticated;
            alter publication supabase_realtime add table public.%1;
            create function public.%1_echo(p_text text) returns text language sql stable
              as $$ select p_text $$;
            grant execute on function public.%1_echo(text) to authenticated, anon;
            insert into storage.buckets (id, name) values ('%1', '%1');
            create policy own_files on storage.objects for all to authenticated
              using (bucket_id = '%1' and (storage.foldername(name))[1] = auth.uid()::text)
              with check (bucket_id = '%1' and (storage.foldername(name))[1] = auth.uid()::text);
            notify pgrst, 'reload schema';
        )"_s.arg(m_table));
        m_ana = createUser(u"ana"_s);
        m_beto = createUser(u"beto"_s);
        QVERIFY(!m_ana.id.isEmpty());
        QVERIFY(!m_beto.id.isEmpty());
    }

    // Covers three starts on one session file: a fresh sign-in, a restart with a stored session,
    // and a restart with a damaged entry.
    void signInPersistsAndRestores()
    {
        App a = makeApp(u"restore"_s);
        // Watching starts before the wrong password is tried, so the count of one below also shows
        // that the failed attempt emitted nothing.
        QSignalSpy events(a.client->auth(), &AuthClient::authStateChanged);
        auto wrong =
            QCoro::waitFor(a.client->auth()->signInWithPassword(m_ana.email, u"nope-nope"_s));
        QVERIFY(!wrong);
        QCOMPARE(wrong.error().message, u"Invalid login credentials"_s);
        QCOMPARE(wrong.error().status, 400);

        auto r = QCoro::waitFor(
            a.client->auth()->signInWithPassword(m_ana.email, QString::fromLatin1(kPassword)));
        // The message can be evaluated even when the check passes, and error() throws on a result
        // that holds a value, hence the conditional.
        QVERIFY2(r, qPrintable(r ? QString() : r.error().message));
        QCOMPARE(r->userId(), m_ana.id);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthClient::Event>(), AuthClient::Event::SignedIn);
        const QJsonObject stored = a.store->get(u"korvi-auth"_s).toObject();
        QCOMPARE(stored.value(u"refresh_token").toString(), r->refreshToken);
        // The next store reads the same file, so the session must be on disk by then.
        a.store->flush();

        // A second start with the same store: the session comes back without signing in.
        SessionStore again(a.store->filePath());
        BackendClient restarted(QUrl(m_env.value(u"KORVI_API_URL"_s)),
                                m_env.value(u"KORVI_ANON_KEY"_s), &again);
        // The spy must exist before initialize(), which announces the restored session.
        QSignalSpy restored(restarted.auth(), &AuthClient::authStateChanged);
        QCoro::waitFor(restarted.auth()->initialize());
        QCOMPARE(restored.size(), 1);
        QCOMPARE(restored.at(0).at(0).value<AuthClient::Event>(),
                 AuthClient::Event::InitialSession);
        QCOMPARE(restarted.auth()->session().userId(), m_ana.id);
        // Goes beyond the locally restored session: the user's data must be obtainable with it as
        // well.
        auto user = QCoro::waitFor(restarted.auth()->getUser());
        QVERIFY(user);
        QCOMPARE(user->value(u"email").toString(), m_ana.email);

        // An unusable stored entry is dropped, and the start is signed out.
        again.set(u"korvi-auth"_s, QJsonObject{{u"access_token"_s, u"x"_s}});
        // The entry just written has an access token but no refresh token or user, so no session
        // can be rebuilt from it.
        BackendClient broken(QUrl(m_env.value(u"KORVI_API_URL"_s)),
                             m_env.value(u"KORVI_ANON_KEY"_s), &again);
        QCoro::waitFor(broken.auth()->initialize());
        QVERIFY(broken.auth()->session().isNull());
        QVERIFY(!again.contains(u"korvi-auth"_s));
    }

    // Follows one session through a timed refresh, normal use afterwards, and a refresh that the
    // server refuses.
    void refreshRotatesAndKeepsWorking()
    {
        App a = signedIn(m_ana);
        AuthClient *auth = a.client->auth();
        // A copy, so it still holds the old tokens after the refresh replaces the session.
        const AuthSession before = auth->session();
        QVERIFY(!before.isNull());
        QSignalSpy events(auth, &AuthClient::authStateChanged);

        // Waking up near expiry: the periodic check refreshes at once.
        const qint64 offset = (before.expiresAt - QDateTime::currentSecsSinceEpoch() - 30) * 1000;
        // Shifts the client's clock to 30 seconds before expiry. With 3600 seconds left, the
        // offset is (3600 - 30) * 1000 = 3,570,000 ms.
        auth->setClock([offset] { return QDateTime::currentMSecsSinceEpoch() + offset; });
        auth->checkExpiry();
        QVERIFY(events.wait(10000));
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::TokenRefreshed);
        const AuthSession after = auth->session();
        QVERIFY(after.refreshToken != before.refreshToken);
        // The new refresh token must also be in the store: a restart with the old, already rotated
        // one would start from an outdated session.
        QCOMPARE(a.store->get(u"korvi-auth"_s).toObject().value(u"refresh_token").toString(),
                 after.refreshToken);
        // The real clock has to be back before the schedule is read, or the new token would look
        // almost an hour older than it is.
        auth->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
        QVERIFY(auth->msUntilScheduledRefresh() > 60'000);

        // A query shows that the REST side accepts the new access token.
        auto rows = QCoro::waitFor(a.client->from(m_table).select(u"id"_s).exec());
        QVERIFY2(rows, qPrintable(rows ? QString() : rows.error().message));

        // Signed out everywhere from another device: the next refresh fails and signs out here.
        App other = signedIn(m_ana);
        auto out = QCoro::waitFor(other.client->auth()->signOut(AuthClient::SignOutScope::Global));
        QVERIFY(out);
        QVERIFY(other.client->auth()->session().isNull());
        // Forget the earlier refresh event, so the count below covers only the refused refresh.
        events.clear();
        auto failed = QCoro::waitFor(auth->refreshSession());
        QVERIFY(!failed);
        // The server's refusal must not be reported as a network failure, since this one ends the
        // session.
        QVERIFY(!failed.error().network);
        QVERIFY(auth->session().isNull());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthClient::Event>(), AuthClient::Event::SignedOut);
        QVERIFY(!a.store->contains(u"korvi-auth"_s));
    }

    // Sends values that are special in URLs, filter syntax, arrays and JSON through inserts and
    // filters, and expects the same text back each time.
    void restRoundTripOfAwkwardValues()
    {
        App a = signedIn(m_ana);
        BackendClient *c = a.client.get();
        // Commas, parentheses, quotes, backslashes, braces, outer spaces and the word null each
        // break a filter that is quoted wrongly. Later checks use positions in this list, so
        // reordering it changes what they test.
        const QStringList labels{
            u"a,b"_s,        u"f(x)"_s,          u"quo\"te"_s,         u"back\\slash"_s,
            u"ünï cødé ✓"_s, u"100% & +1 = #"_s, u"dots.and:colons"_s, u" padded "_s,
            u"null"_s,       u"{braces}"_s};
        // A zone two hours ahead of UTC and a fraction of a second: 12:30:15.250 here is
        // 10:30:15.250 UTC.
        const QDateTime at(QDate(2024, 5, 1), QTime(12, 30, 15, 250), QTimeZone(7200));
        QJsonArray rows;
        // Each row gets its own second, so a time filter finds exactly one. The flag is true at
        // even positions and null at odd ones: five of each among ten labels.
        for (int i = 0; i < labels.size(); ++i)
            rows.append(QJsonObject{{u"label"_s, labels.at(i)},
                                    {u"tags"_s, QJsonArray{u"x y"_s, u"p,q"_s, labels.at(i)}},
                                    {u"data"_s, QJsonObject{{u"k"_s, labels.at(i)}}},
                                    {u"at"_s, at.addSecs(i).toString(Qt::ISODateWithMs)},
                                    {u"flag"_s, i % 2 == 0 ? QJsonValue(true) : QJsonValue()}});
        WriteOptions rep;
        // Asks for the written rows back; the update and the delete further down reuse these
        // options.
        rep.returning = Returning::Representation;
        auto inserted = QCoro::waitFor(c->from(m_table).insert(rows, rep).exec());
        QVERIFY2(inserted, qPrintable(inserted ? QString() : inserted.error().message));
        QCOMPARE(inserted->toArray().size(), labels.size());

        for (int i = 0; i < labels.size(); ++i) {
            const QString &label = labels.at(i);
            auto one =
                QCoro::waitFor(c->from(m_table).select().eq(u"label"_s, label).single().exec());
            QVERIFY2(one, qPrintable(label + u": "_s + (one ? QString() : one.error().message)));
            QCOMPARE(one->toObject().value(u"label").toString(), label);
            // QDateTime compares instants, so the check holds whatever offset the server answers
            // with.
            QCOMPARE(
                QDateTime::fromString(one->toObject().value(u"at").toString(), Qt::ISODateWithMs),
                at.addSecs(i));

            // The second condition matches no row, but its comma and parentheses would split the
            // list if the values were not quoted.
            auto viaOr = QCoro::waitFor(
                c->from(m_table)
                    .select(u"label"_s)
                    .or_(QStringList{cond::make(u"label"_s, u"eq"_s, label),
                                     cond::make(u"label"_s, u"eq"_s, u"no, such (row)"_s)})
                    .exec());
            QVERIFY2(viaOr && viaOr->toArray().size() == 1, qPrintable(label));

            // Each row has the tag "p,q", so the label is what narrows the match to one. A comma
            // left unquoted would change the array's elements.
            auto viaTags = QCoro::waitFor(c->from(m_table)
                                              .select(u"label"_s)
                                              .cs(u"tags"_s, QStringList{label, u"p,q"_s})
                                              .exec());
            QVERIFY2(viaTags && viaTags->toArray().size() == 1, qPrintable(label));

            auto viaJson = QCoro::waitFor(c->from(m_table)
                                              .select(u"label"_s)
                                              .cs(u"data"_s, QJsonObject{{u"k"_s, label}})
                                              .exec());
            QVERIFY2(viaJson && viaJson->toArray().size() == 1, qPrintable(label));

            // The row was written with a two-hour offset and is looked up in UTC; both name the
            // same instant.
            auto viaTime = QCoro::waitFor(
                c->from(m_table).select(u"label"_s).eq(u"at"_s, at.addSecs(i).toUTC()).exec());
            QVERIFY2(viaTime && viaTime->toArray().size() == 1, qPrintable(label));
        }

        // The list filter has to quote each label separately. Ids grow in insertion order, so the
        // descending sort puts the last label first.
        auto all = QCoro::waitFor(c->from(m_table)
                                      .select(u"label"_s)
                                      .in(u"label"_s, labels)
                                      .order(u"id"_s, {false, {}, {}})
                                      .exec());
        QVERIFY(all);
        QCOMPARE(all->toArray().size(), labels.size());
        QCOMPARE(all->toArray().first().toObject().value(u"label").toString(), labels.last());

        // Counts the null flags, five of ten, and expects no rows along with the number.
        auto counted = QCoro::waitFor(c->from(m_table)
                                          .select()
                                          .is(u"flag"_s, nullptr)
                                          .count(Count::Exact, true)
                                          .execWithCount());
        QVERIFY(counted);
        QCOMPARE(counted->count.value_or(-1), qint64(labels.size() / 2));
        QVERIFY(counted->data.isNull());

        // The filter text is 100\%*: the backslash makes the percent sign literal and the star
        // matches the rest, so only the label starting with "100%" fits.
        auto like = QCoro::waitFor(
            c->from(m_table).select(u"label"_s).like(u"label"_s, u"100\\%*"_s).exec());
        QVERIFY(like);
        QCOMPARE(like->toArray().size(), 1);

        // maybe-single: none → null, several → error; single with none → 406.
        auto none = QCoro::waitFor(
            c->from(m_table).select().eq(u"label"_s, u"missing"_s).maybeSingle().exec());
        QVERIFY(none);
        QVERIFY(none->isNull());
        // Five rows have a true flag, which is more than maybeSingle() accepts.
        auto many =
            QCoro::waitFor(c->from(m_table).select().eq(u"flag"_s, true).maybeSingle().exec());
        QVERIFY(!many);
        QCOMPARE(many.error().code, u"PGRST116"_s);
        auto single =
            QCoro::waitFor(c->from(m_table).select().eq(u"label"_s, u"missing"_s).single().exec());
        QVERIFY(!single);
        QCOMPARE(single.error().status, 406);
        QCOMPARE(single.error().code, u"PGRST116"_s);

        // Writes with returning, upsert on the unique label, delete.
        auto updated = QCoro::waitFor(c->from(m_table)
                                          .update(QJsonObject{{u"flag"_s, false}}, rep)
                                          .eq(u"label"_s, labels.at(2))
                                          .exec());
        QVERIFY(updated);
        // The default of true makes a missing field fail the check; this row's flag was true
        // before the update.
        QCOMPARE(updated->toArray().first().toObject().value(u"flag").toBool(true), false);
        WriteOptions up;
        // Conflicts are resolved on the label, not on the primary key, which the upserted object
        // doesn't carry.
        up.onConflict = u"label"_s;
        up.returning = Returning::Representation;
        auto upserted = QCoro::waitFor(
            c->from(m_table)
                .upsert(QJsonObject{{u"label"_s, labels.at(0)}, {u"flag"_s, true}}, up)
                .exec());
        QVERIFY2(upserted, qPrintable(upserted ? QString() : upserted.error().message));
        // The upsert sent no tags, so three of them show that the existing row was updated; a new
        // row would have the column's empty default.
        QCOMPARE(upserted->toArray().first().toObject().value(u"tags").toArray().size(), 3);
        auto dup =
            QCoro::waitFor(c->from(m_table).insert(QJsonObject{{u"label"_s, labels.at(0)}}).exec());
        QVERIFY(!dup);
        // PostgreSQL's code for a unique violation, which the REST layer answers with status 409.
        QCOMPARE(dup.error().code, u"23505"_s);
        QCOMPARE(dup.error().status, 409);
        auto removed =
            QCoro::waitFor(c->from(m_table).delete_(rep).eq(u"label"_s, labels.at(1)).exec());
        QVERIFY(removed);
        QCOMPARE(removed->toArray().size(), 1);

        // The function returns a single text, so the data is a plain JSON string and not a list of
        // rows. The label used has accented letters and a symbol.
        auto echo =
            QCoro::waitFor(c->rpc(m_table + u"_echo"_s, {{u"p_text"_s, labels.at(4)}}).exec());
        QVERIFY2(echo, qPrintable(echo ? QString() : echo.error().message));
        QCOMPARE(echo->toString(), labels.at(4));

        // Row security: another user sees none of these rows.
        App b = signedIn(m_beto);
        // Row security filters on reading, so the other user gets an empty list and not an error.
        auto theirs = QCoro::waitFor(b.client->from(m_table).select().exec());
        QVERIFY(theirs);
        QCOMPARE(theirs->toArray().size(), 0);
    }

    // Takes one object through upload, refused and accepted overwrite, download by signed URL, and
    // removal.
    void storageUploadSignRemove()
    {
        App a = signedIn(m_ana);
        StorageClient *st = a.client->storage();
        // The first folder is the user's id because the bucket's policy demands it. The spaces,
        // parentheses, ampersand and plus sign test the path encoding.
        const QString path = m_ana.id + u"/notes (v2) & more+1.txt"_s;
        const QByteArray bytes("hola\n");
        auto up = QCoro::waitFor(st->upload(m_table, path, bytes, u"text/plain"_s));
        // A gateway without a storage route skips this test; other upload errors fail it.
        if (!up && up.error().message.contains(u"no Route matched"))
            QSKIP("the gateway has no storage endpoint yet");
        QVERIFY2(up, qPrintable(up ? QString() : up.error().message));
        // The server's key must show the plain name, which proves that the encoding was undone
        // exactly once.
        QCOMPARE(up->fullPath, m_table + u'/' + path);

        // Without upsert, an existing name is a conflict; the next upload sets it and replaces the
        // content.
        auto again = QCoro::waitFor(st->upload(m_table, path, bytes, u"text/plain"_s));
        QVERIFY(!again);
        QCOMPARE(again.error().status, 409);
        auto replaced = QCoro::waitFor(st->upload(m_table, path, "adios\n", u"text/plain"_s, true));
        QVERIFY(replaced);

        auto url = QCoro::waitFor(st->createSignedUrl(m_table, path, 60, u"informe final.txt"_s));
        QVERIFY2(url, qPrintable(url ? QString() : url.error().message));
        QNetworkAccessManager nam;
        // Strict parsing rejects a badly encoded URL where the tolerant mode would repair it and
        // hide the mistake.
        QNetworkRequest req{QUrl::fromEncoded(url->toUtf8(), QUrl::StrictMode)};
        req.setTransferTimeout(10000);
        // A plain manager sends no key or session header, so the token in the URL has to grant
        // access by itself.
        std::unique_ptr<QNetworkReply> reply(nam.get(req));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // The second upload's content, so the overwrite did take effect.
        QCOMPARE(reply->readAll(), QByteArray("adios\n"));
        QVERIFY(reply->rawHeader("Content-Disposition").startsWith("attachment"));

        // One name exists and one doesn't; the answer lists just the object that was removed.
        auto removed = QCoro::waitFor(st->remove(m_table, {path, m_ana.id + u"/missing.txt"_s}));
        QVERIFY(removed);
        QCOMPARE(removed->size(), 1);
        auto gone = QCoro::waitFor(st->createSignedUrl(m_table, path, 60));
        QVERIFY(!gone);
        QCOMPARE(gone.error().status, 404);
    }

    // An unknown function is still an answer from the server, so the error has a status and is not
    // marked as a network failure.
    void functionsAnswerVersusNetworkFailure()
    {
        App a = signedIn(m_ana);
        auto missing =
            QCoro::waitFor(a.client->functions()->invoke(u"no-such-function"_s, QJsonObject{}));
        QVERIFY(!missing);
        QVERIFY(!missing.error().network);
        QCOMPARE(missing.error().status, 404);
    }

    // Keeps one change feed through a token refresh and a lost connection, then tests broadcasts
    // between two users. Each insert adds one change, so the running count shows whether the feed
    // survived the step before it.
    void realtimeChangesAndBroadcast()
    {
        App a = signedIn(m_ana);
        App b = signedIn(m_beto);
        RealtimeClient *rt = a.client->realtime();

        // The handler below holds a reference to this list, so the list must live until the feed
        // is removed.
        QList<PostgresChange> changes;
        RealtimeChannel *feed = rt->channel(u"rows:"_s + m_ana.id);
        // The filter matches Ana's inserts, as the owner column is filled from her token.
        feed->onPostgresChanges(ChangeEvent::Insert, m_table, u"owner=eq."_s + m_ana.id,
                                [&changes](const PostgresChange &c) { changes.append(c); });
        QSignalSpy subscribed(feed, &RealtimeChannel::subscribed);
        QSignalSpy errorsSpy(feed, &RealtimeChannel::channelError);
        feed->subscribe();
        // With no connection at all the endpoint is taken as absent and the test is skipped. A
        // connection without a join is a real failure, reported with the channel's first error or
        // as a timeout.
        if (!subscribed.wait(8000)) {
            if (!rt->isConnected())
                QSKIP("the gateway has no realtime endpoint yet");
            QFAIL(qPrintable(u"join failed: "_s + (errorsSpy.isEmpty()
                                                       ? u"timeout"_s
                                                       : errorsSpy.first().first().toString())));
        }
        QVERIFY(feed->presenceState().isEmpty());

        auto ins = QCoro::waitFor(
            a.client->from(m_table).insert(QJsonObject{{u"label"_s, u"live, one"_s}}).exec());
        QVERIFY(ins);
        // The change arrives over the socket, independently of the insert's own answer, so the
        // count is polled for up to 8 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 8000);
        QCOMPARE(changes.first().newRecord.value(u"label").toString(), u"live, one"_s);
        QCOMPARE(changes.first().eventType, u"INSERT"_s);

        // A refreshed token is pushed to the joined channel; changes keep flowing.
        auto refreshed = QCoro::waitFor(a.client->auth()->refreshSession());
        QVERIFY(refreshed);
        // The realtime client must already hold the new token when the refresh returns.
        QCOMPARE(rt->accessToken(), refreshed->accessToken);
        ins = QCoro::waitFor(
            a.client->from(m_table).insert(QJsonObject{{u"label"_s, u"live (two)"_s}}).exec());
        QVERIFY(ins);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 8000);
        QCOMPARE(feed->state(), RealtimeChannel::State::Joined);

        // A lost connection comes back and rejoins; the owner hears about it.
        QSignalSpy rejoined(feed, &RealtimeChannel::rejoined);
        rt->simulateConnectionLoss();
        QVERIFY(rejoined.wait(8000));
        // Inserted only after the rejoin, so the third change must come through the new
        // connection.
        ins = QCoro::waitFor(
            a.client->from(m_table).insert(QJsonObject{{u"label"_s, u"live three"_s}}).exec());
        QVERIFY(ins);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 8000);

        // Broadcast between two people, never echoed to the sender.
        const QString room = u"room:"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
        // Both users join the same random room, each over their own client's socket.
        RealtimeChannel *sa = rt->channel(room, {});
        RealtimeChannel *sb = b.client->realtime()->channel(room, {});
        QSignalSpy aJoined(sa, &RealtimeChannel::subscribed);
        QSignalSpy bJoined(sb, &RealtimeChannel::subscribed);
        QSignalSpy aGot(sa, &RealtimeChannel::broadcastReceived);
        QSignalSpy bGot(sb, &RealtimeChannel::broadcastReceived);
        sa->subscribe();
        sb->subscribe();
        // Both joins run in the same event loop, so the second can finish while the first is
        // awaited. wait() sees only new signals, so the count is checked first.
        QVERIFY(aJoined.count() || aJoined.wait(8000));
        QVERIFY(bJoined.count() || bJoined.wait(8000));
        QVERIFY(sa->send(u"typing"_s, QJsonObject{{u"user"_s, m_ana.id}}));
        QVERIFY(bGot.wait(8000));
        QCOMPARE(bGot.first().at(0).toString(), u"typing"_s);
        // The signal passes the whole broadcast message, with the sender's data nested under its
        // "payload" field.
        QCOMPARE(bGot.first()
                     .at(1)
                     .toJsonObject()
                     .value(u"payload")
                     .toObject()
                     .value(u"user")
                     .toString(),
                 m_ana.id);
        // An echo that doesn't come can't be waited for, so the test allows a short time for one
        // to show up.
        QTest::qWait(300);
        QCOMPARE(aGot.size(), 0);

        // Removing the channel frees it: no more changes reach its handler.
        rt->removeChannel(feed);
        ins = QCoro::waitFor(
            a.client->from(m_table).insert(QJsonObject{{u"label"_s, u"after removal"_s}}).exec());
        QVERIFY(ins);
        // Leaves time for a stray change to arrive; the count must stay at the three from before
        // the removal.
        QTest::qWait(500);
        QCOMPARE(changes.size(), 3);
    }
};

// Runs the tests under a QCoreApplication: sockets and timers need its event loop, but no display
// is required.
QTEST_GUILESS_MAIN(TestIntegration)
#include "tst_integration.moc"
