// The conversation list, the unread counter and the channel actions against the throwaway
// backend, with two colleagues and a user of another company.
#include "../../org/tests/peoplefixture.h"
#include "chatactions.h"
#include "chatevents.h"
#include "conversationlist.h"
#include "unreadcounter.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace korvi;
using namespace korvi::messaging;
using namespace Qt::Literals::StringLiterals;

namespace {

// Receives what a QmlTask resolves to, the way a QML `.then(result => ...)` would.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QVariantMap result;
    bool done = false;
    Q_INVOKABLE void take(const QVariant &v)
    {
        result = v.toMap();
        done = true;
    }
};

QVariantMap await(QCoro::QmlTask task)
{
    QJSEngine engine;
    Receiver receiver;
    engine.globalObject().setProperty(u"receiver"_s, engine.newQObject(&receiver));
    QJSEngine::setObjectOwnership(&receiver, QJSEngine::CppOwnership);
    task.then(engine.evaluate(u"(function (r) { receiver.take(r); })"_s));
    if (!QTest::qWaitFor([&] { return receiver.done; }, 15000))
        return {{u"error"_s, u"timeout"_s}};
    return receiver.result;
}

QVariantMap rpcAs(testing::Client &c, const QString &name, const QJsonObject &args)
{
    auto task = [](backend::BackendClient *client, QString n,
                   QJsonObject a) -> QCoro::Task<QVariantMap> {
        auto r = co_await client->rpc(n, a).exec();
        if (!r)
            co_return QVariantMap{{u"error"_s, r.error().message}};
        const QVariant value = r->toVariant();
        co_return QVariantMap{{u"error"_s, QString()}, {u"value"_s, value}};
    }(&c.backend, name, args);
    return QCoro::waitFor(std::move(task));
}

QStringList titles(const ConversationRowsModel *m)
{
    QStringList out;
    for (int i = 0; i < m->rowCount(); ++i)
        out << m->index(i).data(ConversationRowsModel::TitleRole).toString();
    return out;
}

} // namespace

class TestChatBackend : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_anaMail, m_betoMail, m_olgaMail, m_gemaMail;

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        m_anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_olgaMail = testing::BackendEnv::uniqueEmail(u"olga"_s);
        m_ana = m_env->createUser(m_anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        const QString olga = m_env->createUser(m_olgaMail, testing::kPassword, u"Olga Otra"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        m_gemaMail = testing::BackendEnv::uniqueEmail(u"gema"_s);
        testing::addMember(*m_env, m_org,
                           m_env->createUser(m_gemaMail, testing::kPassword, u"Gema Invitada"_s),
                           u"guest"_s);
        testing::createOrg(*m_env, olga, u"Boreal Minería"_s);
    }

    // Ana creates channels through the dialogs' actions; Beto sees the public one only as
    // browsable until he joins, never the private one.
    void channelsListedAndJoined()
    {
        testing::Client a(*m_env, m_dir.filePath(u"a1.json"_s));
        testing::Client b(*m_env, m_dir.filePath(u"b1.json"_s));
        QVERIFY(testing::signIn(a, m_anaMail));
        QVERIFY(testing::signIn(b, m_betoMail));
        account::SessionProvider::setInstance(&a.account);
        ChatActions actions;
        QVariantMap made = await(actions.createChannel(u"public"_s, u"  Proyecto Andes 2025!! "_s,
                                                       u"Tema del canal"_s, {}, {}));
        QCOMPARE(made.value(u"error"_s).toString(), QString());
        const QString publicId = made.value(u"id"_s).toString();
        QVERIFY(!QUuid::fromString(publicId).isNull());
        made = await(actions.createChannel(u"private"_s, u"Diseño Ñandú"_s, {}, {}, {}));
        QCOMPARE(made.value(u"error"_s).toString(), QString());
        // Validation runs before any call.
        QCOMPARE(await(actions.createChannel(u"public"_s, u"#"_s, {}, {}, {}))
                     .value(u"error"_s)
                     .toString(),
                 u"El nombre debe tener al menos 2 caracteres."_s);

        ConversationList mine(&a.account, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!mine.loading(), 10000);
        QCOMPARE(titles(mine.channels()),
                 (QStringList{u"diseño-ñandú"_s, u"proyecto-andes-2025"_s}));
        QCOMPARE(mine.summary(publicId).topic, u"Tema del canal"_s);

        ConversationList theirs(&b.account, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!theirs.loading(), 10000);
        QCOMPARE(theirs.channels()->rowCount(), 0);
        QCOMPARE(theirs.browsableCount(), 1);
        QCOMPARE(theirs.browsable(u"andes"_s).size(), 1);

        account::SessionProvider::setInstance(&b.account);
        QCOMPARE(await(actions.join(publicId)).value(u"error"_s).toString(), QString());
        theirs.reload();
        QTRY_COMPARE_WITH_TIMEOUT(theirs.channels()->rowCount(), 1, 5000);
        QCOMPARE(theirs.browsableCount(), 0);

        // A guest may open a direct conversation but not create channels or groups: the
        // backend refuses with its own text.
        testing::Client g(*m_env, m_dir.filePath(u"g1.json"_s));
        QVERIFY(testing::signIn(g, m_gemaMail));
        account::SessionProvider::setInstance(&g.account);
        QCOMPARE(actions.gates({}).value(u"public"_s).toBool(), false);
        QCOMPARE(actions.gates({}).value(u"group"_s).toBool(), false);
        QCOMPARE(await(actions.createChannel(u"public"_s, u"ventas"_s, {}, {}, {}))
                     .value(u"error"_s)
                     .toString(),
                 u"No tienes permiso para crear canales."_s);
        QVERIFY(!await(actions.createGroup({}, {m_ana, m_beto}))
                     .value(u"error"_s)
                     .toString()
                     .isEmpty());
        const QVariantMap direct = await(actions.openDirect(m_ana));
        QCOMPARE(direct.value(u"error"_s).toString(), QString());
        QVERIFY(!direct.value(u"id"_s).toString().isEmpty());

        // Ana's list follows the new member through the convlist feed.
        m_env->sql(u"update public.conversations set topic = 'Nuevo tema' where id = '%1'"_s.arg(
            publicId));
        QTRY_COMPARE_WITH_TIMEOUT(mine.summary(publicId).topic, u"Nuevo tema"_s, 5000);
        account::SessionProvider::setInstance(nullptr);
    }

    // A user of another company can neither list nor join the company's channels.
    void otherCompanySeesNothing()
    {
        testing::Client a(*m_env, m_dir.filePath(u"a2.json"_s));
        testing::Client o(*m_env, m_dir.filePath(u"o2.json"_s));
        QVERIFY(testing::signIn(a, m_anaMail));
        QVERIFY(testing::signIn(o, m_olgaMail));
        const QVariantMap made = rpcAs(a, u"create_conversation"_s,
                                       QJsonObject{{u"p_org"_s, m_org},
                                                   {u"p_kind"_s, u"public"_s},
                                                   {u"p_name"_s, u"abierto"_s}});
        QCOMPARE(made.value(u"error"_s).toString(), QString());
        const QString channel = made.value(u"value"_s).toString();

        const QVariantMap listed =
            rpcAs(o, u"my_conversations"_s, QJsonObject{{u"p_org"_s, m_org}});
        QCOMPARE(listed.value(u"value"_s).toList().size(), 0);
        QVERIFY(!rpcAs(o, u"join_conversation"_s, QJsonObject{{u"p_conv"_s, channel}})
                     .value(u"error"_s)
                     .toString()
                     .isEmpty());
        QCOMPARE(
            m_env->sql(
                u"select count(*) from public.conversation_members where conversation_id = '%1'"_s
                    .arg(channel)),
            u"1"_s);
        // Nor through the table itself.
        auto rows = QCoro::waitFor(
            o.backend.from(u"conversations"_s).select().eq(u"org_id"_s, m_org).exec());
        QVERIFY(rows.ok());
        QCOMPARE(rows->toArray().size(), 0);
    }

    // Two simultaneous calls for the same pair give one direct conversation.
    void directConversationIsUnique()
    {
        testing::Client a(*m_env, m_dir.filePath(u"a3.json"_s));
        testing::Client b(*m_env, m_dir.filePath(u"b3.json"_s));
        QVERIFY(testing::signIn(a, m_anaMail));
        QVERIFY(testing::signIn(b, m_betoMail));
        auto first = a.backend
                         .rpc(u"get_or_create_dm"_s,
                              QJsonObject{{u"p_org"_s, m_org}, {u"p_other"_s, m_beto}})
                         .exec();
        auto second =
            b.backend
                .rpc(u"get_or_create_dm"_s, QJsonObject{{u"p_org"_s, m_org}, {u"p_other"_s, m_ana}})
                .exec();
        auto r1 = QCoro::waitFor(std::move(first));
        auto r2 = QCoro::waitFor(std::move(second));
        QVERIFY(r1.ok() && r2.ok());
        QCOMPARE(r1->toString(), r2->toString());
        QCOMPARE(
            m_env->sql(
                u"select count(*) from public.conversations c where c.org_id = '%1' and c.kind = "
                u"'dm' "
                "and exists (select 1 from public.conversation_members m where m.conversation_id = "
                "c.id and m.user_id = '%2') "
                "and exists (select 1 from public.conversation_members m where m.conversation_id = c.id and m.user_id = '%3')"_s
                    .arg(m_org, m_ana, m_beto)),
            u"1"_s);
    }

    // A message raises the other user's total through the unread feed (one fetch for the
    // burst); muting removes it; a read mark with korvi:read clears it at once.
    void unreadFollowsMessages()
    {
        testing::Client a(*m_env, m_dir.filePath(u"a4.json"_s));
        testing::Client b(*m_env, m_dir.filePath(u"b4.json"_s));
        QVERIFY(testing::signIn(a, m_anaMail));
        QVERIFY(testing::signIn(b, m_betoMail));
        const QVariantMap dm = rpcAs(a, u"get_or_create_dm"_s,
                                     QJsonObject{{u"p_org"_s, m_org}, {u"p_other"_s, m_beto}});
        const QString conv = dm.value(u"value"_s).toString();
        rpcAs(b, u"mark_conversation_read"_s, QJsonObject{{u"p_conv"_s, conv}});

        ChatEvents &events = *ChatEvents::instance();
        UnreadCounter counter(&b.account, &events);
        QSignalSpy fetched(&counter, &UnreadCounter::fetched);
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 10000);
        QCOMPARE(counter.total(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!counter.channelName().isEmpty(), 1000);
        QTest::qWait(500); // the feed is joined
        fetched.clear();

        // One request, so that the burst reaches the feed within the debounce however busy the
        // machine is (rows sent one by one may come further apart than that, and rightly cost
        // a fetch each).
        QJsonArray burst;
        for (int i = 0; i < 3; ++i) {
            burst.append(QJsonObject{{u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                     {u"org_id"_s, m_org},
                                     {u"conversation_id"_s, conv},
                                     {u"sender_id"_s, m_ana},
                                     {u"body"_s, u"Hola %1"_s.arg(i)}});
        }
        auto sent = QCoro::waitFor(a.backend.from(u"messages"_s).insert(burst).exec());
        QVERIFY(sent.ok());
        QTRY_COMPARE_WITH_TIMEOUT(counter.total(), 3, 5000);
        QTest::qWait(UnreadCounter::kDebounceMs + 200);
        QCOMPARE(fetched.size(), 1); // the burst collapsed into one fetch

        // Muting (an update of Beto's member row) takes it off the badge.
        auto muted = QCoro::waitFor(b.backend.from(u"conversation_members"_s)
                                        .update(QJsonObject{{u"muted"_s, true}})
                                        .eq(u"conversation_id"_s, conv)
                                        .eq(u"user_id"_s, m_beto)
                                        .exec());
        QVERIFY(muted.ok());
        QTRY_COMPARE_WITH_TIMEOUT(counter.total(), 0, 5000);
        QVERIFY(QCoro::waitFor(b.backend.from(u"conversation_members"_s)
                                   .update(QJsonObject{{u"muted"_s, false}})
                                   .eq(u"conversation_id"_s, conv)
                                   .eq(u"user_id"_s, m_beto)
                                   .exec())
                    .ok());
        QTRY_COMPARE_WITH_TIMEOUT(counter.total(), 3, 5000);

        // The read mark: korvi:read refetches without waiting for the timer.
        counter.debouncer().setClock([] { return qint64(0); }); // the timer never comes due
        rpcAs(b, u"mark_conversation_read"_s, QJsonObject{{u"p_conv"_s, conv}});
        events.raiseRead();
        QTRY_COMPARE_WITH_TIMEOUT(counter.total(), 0, 3000);
    }
};

QTEST_MAIN(TestChatBackend)
#include "tst_chatbackend.moc"
