// The conversation timeline against the throwaway backend: two signed-in clients, each with
// its own view of the same conversation.
#include "../../org/tests/peoplefixture.h"
#include "chatevents.h"
#include "conversationtimeline.h"
#include "dialogservice.h"
#include "realtimechannel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace korvi;
using namespace korvi::messaging;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

bool joined(const ConversationTimeline &view)
{
    return view.channel() && view.channel()->state() == backend::RealtimeChannel::State::Joined;
}

int occurrences(const ConversationTimeline &view, const QString &id)
{
    int n = 0;
    for (const QJsonObject &m : view.messages())
        n += m.value(u"id"_s).toString() == id ? 1 : 0;
    return n;
}

QJsonObject held(const ConversationTimeline &view, const QString &id)
{
    const int i = view.indexOf(id);
    return i >= 0 ? view.messages().at(i) : QJsonObject();
}

QVariantMap outgoing(const QString &body)
{
    return {{u"body"_s, body}, {u"mentions"_s, QVariantList()}, {u"attachments"_s, QVariantList()}};
}

} // namespace

class TestConversation : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    QString m_org, m_ana, m_beto, m_anaMail, m_betoMail;
    std::unique_ptr<testing::Client> m_a, m_b;

    QString newChannel(const QString &name)
    {
        return testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_conversation('%1', 'public', '%2', array['%3']::uuid[])"_s.arg(
                m_org, name, m_beto));
    }

    // `count` messages by Ana, `spacing` seconds apart, the newest a minute old.
    void seed(const QString &conv, int count, int spacing = 60)
    {
        m_env->sql(
            u"insert into public.messages (org_id, conversation_id, sender_id, body, created_at) "
            "select '%1', '%2', '%3', 'n' || g, now() - make_interval(secs => 60 + %5 * (%4 - g)) "
            "from generate_series(1, %4) g"_s.arg(m_org, conv, m_ana)
                .arg(count)
                .arg(spacing));
    }

    // Seeds and waits until the change feed has gone past the new rows (a view opened later
    // would otherwise receive their INSERTs as live messages).
    void seedSettled(const QString &conv, int count, int spacing = 60)
    {
        ConversationTimeline probe(&m_b->account, nullptr);
        probe.setConversationId(conv);
        QVERIFY(opened(probe));
        seed(conv, count, spacing);
        QTRY_COMPARE_WITH_TIMEOUT(probe.rowCount(), count, 15000);
    }

    static bool opened(ConversationTimeline &view)
    {
        return QTest::qWaitFor([&] { return !view.loading() && joined(view); }, 10000);
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        m_anaMail = testing::BackendEnv::uniqueEmail(u"ana"_s);
        m_betoMail = testing::BackendEnv::uniqueEmail(u"beto"_s);
        m_ana = m_env->createUser(m_anaMail, testing::kPassword, u"Ana Díaz"_s);
        m_beto = m_env->createUser(m_betoMail, testing::kPassword, u"Beto Lagos"_s);
        m_org = testing::createOrg(*m_env, m_ana, u"Aurora Textil"_s);
        testing::addMember(*m_env, m_org, m_beto, u"worker"_s);
        m_a = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"a.json"_s));
        m_b = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"b.json"_s));
        QVERIFY(testing::signIn(*m_a, m_anaMail));
        QVERIFY(testing::signIn(*m_b, m_betoMail));
    }

    // A message appears exactly once on both sides, whichever of the insert's answer and its
    // realtime INSERT reaches the sender first.
    void sentOnceOnBothSides()
    {
        const QString conv = newChannel(u"envios"_s);
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, nullptr);
        a.setConversationId(conv);
        b.setConversationId(conv);
        QVERIFY(opened(a) && opened(b));
        QCOMPARE(a.rowCount(), 0);

        // Usual order: answer first.
        QSignalSpy sent(&a, &ConversationTimeline::sent);
        a.send(outgoing(u"  Hola Beto  "_s));
        QCOMPARE(sent.size(), 1);
        const QString first = a.messages().last().value(u"id"_s).toString();
        QVERIFY(held(a, first).value(u"pending"_s).toBool());
        QCOMPARE(held(a, first).value(u"body"_s).toString(), u"Hola Beto"_s);
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(b, first), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!held(a, first).value(u"pending"_s).toBool(), 5000);

        // The feed first: the answer is held back until the feed's row replaced the pending one.
        bool feedWasFirst = false;
        a.setInserter(
            [this, &a, &feedWasFirst](QJsonObject row) -> QCoro::Task<backend::Result<QJsonValue>> {
                backend::WriteOptions options;
                options.returning = backend::Returning::Representation;
                auto query = m_a->backend.from(u"messages"_s).insert(row, options);
                auto answer = co_await query.exec();
                const QString id = row.value(u"id"_s).toString();
                for (int i = 0; i < 500 && held(a, id).value(u"pending"_s).toBool(); ++i)
                    co_await QCoro::sleepFor(10ms);
                feedWasFirst = !held(a, id).value(u"pending"_s).toBool();
                co_return answer;
            });
        a.send(outgoing(u"Segundo"_s));
        const QString second = a.messages().last().value(u"id"_s).toString();
        QTRY_VERIFY_WITH_TIMEOUT(feedWasFirst, 8000);
        QTest::qWait(200); // the held-back answer lands too
        QCOMPARE(occurrences(a, second), 1);
        QCOMPARE(a.rowCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(b, second), 1, 5000);
        QCOMPARE(b.rowCount(), 2);
        QCOMPARE(
            m_env->sql(
                u"select count(*) from public.messages where conversation_id = '%1'"_s.arg(conv)),
            u"2"_s);
    }

    // A failed insert stays in place as failed; retrying a failed reply sends a new id that
    // still quotes the same parent.
    void failedSendRetries()
    {
        const QString conv = newChannel(u"reintentos"_s);
        ConversationTimeline a(&m_a->account, nullptr);
        a.setConversationId(conv);
        QVERIFY(opened(a));
        a.send(outgoing(u"Pregunta"_s));
        const QString parent = a.messages().last().value(u"id"_s).toString();
        QTRY_VERIFY_WITH_TIMEOUT(!held(a, parent).value(u"pending"_s).toBool(), 5000);

        a.setInserter([](QJsonObject) -> QCoro::Task<backend::Result<QJsonValue>> {
            co_return backend::BackendError{u"Failed to fetch"_s, {}, {}, {}, 0, true};
        });
        a.setReplyTarget(parent);
        QCOMPARE(a.replyTo().id, parent);
        QCOMPARE(a.replyTo().sender_id, m_a->account.userId());
        QCOMPARE(a.replyTo().body, u"Pregunta"_s);
        QVERIFY(!a.replyTo().sender_name.isEmpty());
        a.send(outgoing(u"Respuesta"_s));
        QVERIFY(a.replyTo().id.isEmpty());
        const QString failed = a.messages().last().value(u"id"_s).toString();
        QTRY_VERIFY_WITH_TIMEOUT(held(a, failed).value(u"failed"_s).toBool(), 3000);
        QVERIFY(!held(a, failed).value(u"pending"_s).toBool());

        a.setInserter({});
        a.retry(failed);
        QCOMPARE(a.indexOf(failed), -1);
        const QString retried = a.messages().last().value(u"id"_s).toString();
        QVERIFY(retried != failed);
        QTRY_VERIFY_WITH_TIMEOUT(!held(a, retried).value(u"pending"_s).toBool(), 5000);
        QCOMPARE(
            m_env->sql(u"select parent_id from public.messages where id = '%1'"_s.arg(retried)),
            parent);
        QCOMPARE(a.rowCount(), 2);
    }

    // A reload of the same conversation (a rejoin of its channel, a new `m`) keeps the rows
    // not yet stored, and an insert answering after it still reaches its row: stored once, or
    // failed with its retry. A later reload keeps the failed row beside the fresh page.
    void localRowsSurviveReloads()
    {
        const QString conv = newChannel(u"recargas"_s);
        ConversationTimeline a(&m_a->account, nullptr);
        a.setConversationId(conv);
        QVERIFY(opened(a));
        bool release = false;
        a.setInserter(
            [this, &release](QJsonObject row) -> QCoro::Task<backend::Result<QJsonValue>> {
                while (!release)
                    co_await QCoro::sleepFor(10ms);
                if (row.value(u"body"_s).toString() == u"falla"_s)
                    co_return backend::BackendError{u"Failed to fetch"_s, {}, {}, {}, 0, true};
                backend::WriteOptions options;
                options.returning = backend::Returning::Representation;
                auto query = m_a->backend.from(u"messages"_s).insert(row, options);
                co_return co_await query.exec();
            });
        a.send(outgoing(u"llega"_s));
        const QString arrives = a.messages().last().value(u"id"_s).toString();
        a.send(outgoing(u"falla"_s));
        const QString fails = a.messages().last().value(u"id"_s).toString();

        a.setJumpTo(
            QUuid::createUuid().toString(QUuid::WithoutBraces)); // not found: a plain reload
        QTRY_VERIFY_WITH_TIMEOUT(!a.loading(), 10000);
        QVERIFY(held(a, arrives).value(u"pending"_s).toBool());
        QVERIFY(held(a, fails).value(u"pending"_s).toBool());

        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(held(a, fails).value(u"failed"_s).toBool(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            a.indexOf(arrives) >= 0 && !held(a, arrives).value(u"pending"_s).toBool(), 5000);
        QCOMPARE(occurrences(a, arrives), 1);

        a.setJumpTo(QString());
        QTRY_VERIFY_WITH_TIMEOUT(!a.loading(), 10000);
        QCOMPARE(a.rowCount(), 2);
        QCOMPARE(occurrences(a, arrives), 1);
        QVERIFY(held(a, fails).value(u"failed"_s).toBool());
        QCOMPARE(a.messages().last().value(u"id"_s).toString(), fails);
    }

    // The typing throttle belongs to one conversation: the first signal in the next one goes
    // out even within 2500 ms of the last one (the clock is frozen here).
    void typingThrottleIsPerConversation()
    {
        const QString first = newChannel(u"tecleo-uno"_s), second = newChannel(u"tecleo-dos"_s);
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, nullptr);
        const QDateTime frozen = QDateTime::currentDateTimeUtc();
        a.setClock([frozen] { return frozen; });
        a.setConversationId(first);
        b.setConversationId(second);
        QVERIFY(opened(a) && opened(b));
        a.typed();
        a.setConversationId(second);
        QVERIFY(opened(a));
        a.typed();
        QTRY_COMPARE_WITH_TIMEOUT(b.typingText(), u"Usuario está escribiendo…"_s, 5000);
    }

    // Someone who has not joined an open channel may react there; taking the reaction back
    // reaches the other views too (the broadcast follows who may read the channel).
    void nonMemberTakesBackAReaction()
    {
        const QString conv = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_conversation('%1', 'public', 'reacciones-abiertas')"_s.arg(
                m_org));
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, nullptr);
        a.setConversationId(conv);
        b.setConversationId(conv);
        QVERIFY(opened(a) && opened(b));
        QVERIFY(!b.amMember());
        a.send(outgoing(u"¿Vamos el viernes?"_s));
        const QString id = a.messages().last().value(u"id"_s).toString();
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(b, id), 1, 5000);
        const auto chips = [](const ConversationTimeline &v) {
            return v.index(0).data(ConversationTimeline::ReactionsRole).toList();
        };
        b.toggleReaction(id, u"👍"_s);
        QTRY_COMPARE_WITH_TIMEOUT(chips(a).size(), 1, 5000);
        b.toggleReaction(id, u"👍"_s);
        QTRY_COMPARE_WITH_TIMEOUT(chips(a).size(), 0, 5000);
        QVERIFY(!b.amMember());
    }

    // Reacting twice removes the reaction; the other view drops it through the broadcast.
    // Edits and soft deletions reach both views through UPDATE.
    void reactionsEditsAndDeletes()
    {
        const QString conv = newChannel(u"reacciones"_s);
        seed(conv, 1);
        const QString id =
            m_env->sql(u"select id from public.messages where conversation_id = '%1'"_s.arg(conv));
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, nullptr);
        a.setConversationId(conv);
        b.setConversationId(conv);
        QVERIFY(opened(a) && opened(b));
        const auto chips = [](const ConversationTimeline &v) {
            return v.index(0).data(ConversationTimeline::ReactionsRole).toList();
        };

        b.toggleReaction(id, u"🎉"_s);
        QCOMPARE(chips(b).size(), 1); // at once, before the answer
        QTRY_COMPARE_WITH_TIMEOUT(chips(a).size(), 1, 5000);
        QCOMPARE(chips(a).first().value<ReactionChipValue>().mine, false);
        b.toggleReaction(id, u"🎉"_s);
        QCOMPARE(chips(b).size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(chips(a).size(), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(
                u"select count(*) from public.message_reactions where message_id = '%1'"_s.arg(id)),
            u"0"_s, 3000);

        // Reactions load with the page.
        b.toggleReaction(id, u"👍"_s);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_env->sql(
                u"select count(*) from public.message_reactions where message_id = '%1'"_s.arg(id)),
            u"1"_s, 3000);
        // A second device of Ana's (one socket joins a topic once).
        testing::Client other(*m_env, m_dir.filePath(u"a-other.json"_s));
        QVERIFY(testing::signIn(other, m_anaMail));
        ConversationTimeline late(&other.account, nullptr);
        late.setConversationId(conv);
        QVERIFY(opened(late));
        QCOMPARE(chips(late).size(), 1);

        // Only a changed, non-empty text is stored; the edit shows through the feed.
        QVERIFY(!a.edit(id, u"  n1 "_s));
        QVERIFY(a.edit(id, u" corregido "_s));
        QTRY_VERIFY_WITH_TIMEOUT(b.index(0).data(ConversationTimeline::EditedRole).toBool(), 5000);
        QCOMPARE(b.index(0).data(ConversationTimeline::BodyRole).toString(), u"corregido"_s);

        a.requestDelete(id);
        QVERIFY(ui::DialogService::instance()->confirmOpen());
        QCOMPARE(ui::DialogService::instance()->confirmTitle(), u"Eliminar mensaje"_s);
        ui::DialogService::instance()->answer(true);
        QTRY_VERIFY_WITH_TIMEOUT(b.index(0).data(ConversationTimeline::DeletedRole).toBool(), 5000);
        QCOMPARE(b.rowCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(a.index(0).data(ConversationTimeline::DeletedRole).toBool(), 5000);

        // A deleted message can no longer be edited: the backend's text as a danger toast.
        auto *toasts = ui::DialogService::instance()->toasts();
        const int before = toasts->rowCount();
        QVERIFY(a.edit(id, u"otra vez"_s));
        QTRY_VERIFY_WITH_TIMEOUT(toasts->rowCount() > before, 5000);
        QCOMPARE(toasts->index(toasts->rowCount() - 1).data(ui::ToastModel::TextRole).toString(),
                 u"El mensaje fue eliminado."_s);
        QVERIFY(a.index(0).data(ConversationTimeline::DeletedRole).toBool());
    }

    // Exactly 50 rows keep the has-older flag; the next, empty page turns it off.
    void pagingOfExactlyFifty()
    {
        const QString conv = newChannel(u"historial"_s);
        seedSettled(conv, 50);
        ConversationTimeline view(&m_a->account, nullptr);
        view.setConversationId(conv);
        QVERIFY(opened(view));
        QCOMPARE(view.rowCount(), 50);
        QVERIFY(view.hasOlder());
        QCOMPARE(view.index(0).data(ConversationTimeline::BodyRole).toString(), u"n1"_s);
        QSignalSpy prepended(&view, &ConversationTimeline::olderPrepended);
        view.loadOlder();
        QVERIFY(view.loadingOlder());
        view.loadOlder(); // refused while one runs
        QTRY_COMPARE_WITH_TIMEOUT(prepended.size(), 1, 5000);
        QCOMPARE(prepended.first().first().toInt(), 0);
        QVERIFY(!view.hasOlder());
        QCOMPARE(view.rowCount(), 50);

        // 120 rows: two full pages and a short one, in order.
        const QString longer = newChannel(u"largo"_s);
        seedSettled(longer, 120);
        view.setConversationId(longer);
        QVERIFY(opened(view));
        prepended.clear();
        view.loadOlder();
        QTRY_COMPARE_WITH_TIMEOUT(prepended.size(), 1, 5000);
        QVERIFY(view.hasOlder());
        view.loadOlder();
        QTRY_COMPARE_WITH_TIMEOUT(prepended.size(), 2, 5000);
        QCOMPARE(prepended.last().first().toInt(), 20);
        QVERIFY(!view.hasOlder());
        QCOMPARE(view.rowCount(), 120);
        for (int i = 0; i < 120; ++i)
            QCOMPARE(view.index(i).data(ConversationTimeline::BodyRole).toString(),
                     u"n%1"_s.arg(i + 1));
    }

    // Opening with `m` loads the hour before the target and everything newer (at most 200)
    // and marks the target; an unknown `m` falls back to the newest 50. A superseded opening
    // leaves no trace.
    void openingWithJumpTarget()
    {
        const QString conv = newChannel(u"saltos"_s);
        seedSettled(conv, 300, 70); // 70 s apart: no row sits on the one-hour boundary
        const QString target = m_env->sql(
            u"select id from public.messages where conversation_id = '%1' and body = 'n250'"_s.arg(
                conv));
        ConversationTimeline view(&m_a->account, nullptr);
        view.setJumpTo(target);
        view.setConversationId(conv);
        QVERIFY(opened(view));
        QCOMPARE(view.jumpTargetId(), target);
        // From an hour before n250 (n199, 51 rows of 70 s) to the newest: 102 rows.
        QCOMPARE(view.rowCount(), 102);
        QCOMPARE(view.index(0).data(ConversationTimeline::BodyRole).toString(), u"n199"_s);
        QVERIFY(view.hasOlder());

        view.setJumpTo(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(opened(view));
        QCOMPARE(view.jumpTargetId(), QString());
        QCOMPARE(view.rowCount(), 50);
        QCOMPARE(view.index(49).data(ConversationTimeline::BodyRole).toString(), u"n300"_s);

        // Two openings in a row: only the second one's rows stay.
        const QString other = newChannel(u"otro"_s);
        seedSettled(other, 3);
        view.setJumpTo({});
        view.setConversationId(conv);
        view.setConversationId(other);
        QVERIFY(opened(view));
        QTest::qWait(300);
        QCOMPARE(view.rowCount(), 3);
        QCOMPARE(view.conversation().id, other);
    }

    // Another person's message is marked read only while the window is visible; becoming
    // visible marks it and raises korvi:read. Seen markers follow the reader's mark live.
    void readMarksFollowVisibility()
    {
        const QString conv = testing::sqlAs(
            *m_env, m_ana, u"select public.get_or_create_dm('%1', '%2')"_s.arg(m_org, m_beto));
        ChatEvents *events = ChatEvents::instance();
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, events);
        a.setConversationId(conv);
        b.setWindowVisible(false);
        b.setConversationId(conv);
        QVERIFY(opened(a) && opened(b));
        const auto betoRead = [&] {
            return m_env->sql(
                u"select coalesce(last_read_at::text, '') from public.conversation_members "
                "where conversation_id = '%1' and user_id = '%2'"_s.arg(conv, m_beto));
        };
        const QString initial = betoRead();
        QCOMPARE(a.kind(), u"dm"_s);
        QCOMPARE(a.otherUserId(), m_beto);

        a.send(outgoing(u"¿Lo viste?"_s));
        const QString id = a.messages().last().value(u"id"_s).toString();
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(b, id), 1, 5000);
        QTest::qWait(300);
        QCOMPARE(betoRead(), initial);
        QCOMPARE(a.index(a.indexOf(id)).data(ConversationTimeline::SeenRole).toString(), QString());

        QSignalSpy read(events, &ChatEvents::read);
        b.setWindowVisible(true);
        QTRY_VERIFY_WITH_TIMEOUT(!read.isEmpty(), 5000);
        QVERIFY(betoRead() != initial);
        // Ana's view moves the marker when Beto's member row changes.
        QTRY_COMPARE_WITH_TIMEOUT(
            a.index(a.indexOf(id)).data(ConversationTimeline::SeenRole).toString(), u"Visto"_s,
            5000);
    }

    // Typing reaches the other view (never one's own), and the line empties after a message.
    void typingReachesTheOtherView()
    {
        const QString conv = newChannel(u"escribiendo"_s);
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, nullptr);
        a.setConversationId(conv);
        b.setConversationId(conv);
        QVERIFY(opened(a) && opened(b));
        a.typed();
        QTRY_COMPARE_WITH_TIMEOUT(b.typingText(), u"Usuario está escribiendo…"_s, 5000);
        QCOMPARE(a.typingText(), QString());
        a.send(outgoing(u"listo"_s));
        QTRY_COMPARE_WITH_TIMEOUT(b.typingText(), QString(), 5000);
    }

    // Someone of the company who has not joined an open channel follows it live; their first
    // post joins them, and the view then knows them as a member.
    void nonMemberFollowsAndJoinsByPosting()
    {
        const QString conv = testing::sqlAs(
            *m_env, m_ana,
            u"select public.create_conversation('%1', 'public', 'abierto')"_s.arg(m_org));
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, nullptr);
        a.setConversationId(conv);
        b.setConversationId(conv);
        QVERIFY(opened(a) && opened(b));
        QVERIFY(!b.amMember());
        a.send(outgoing(u"Bienvenidos"_s));
        const QString first = a.messages().last().value(u"id"_s).toString();
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(b, first), 1, 5000);
        b.send(outgoing(u"Gracias"_s));
        QTRY_VERIFY_WITH_TIMEOUT(b.amMember(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(a.rowCount(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(a.members().size(), 2, 5000); // the member INSERT reloads
    }

    // Header actions: mute flips the member row and says so; a call creates a meeting with the
    // other members invited and opens it; leaving asks, removes the membership and tells the
    // other open views, which reload their members.
    void headerActions()
    {
        const QString conv = newChannel(u"acciones"_s);
        ConversationTimeline a(&m_a->account, nullptr), b(&m_b->account, nullptr);
        a.setConversationId(conv);
        b.setConversationId(conv);
        QVERIFY(opened(a) && opened(b));
        QCOMPARE(b.members().size(), 2);
        auto *dialogs = ui::DialogService::instance();
        auto *toasts = dialogs->toasts();
        const auto lastToast = [&] {
            return toasts->rowCount() == 0 ? QString()
                                           : toasts->index(toasts->rowCount() - 1)
                                                 .data(ui::ToastModel::TextRole)
                                                 .toString();
        };
        const auto muted = [&] {
            return m_env->sql(
                u"select muted from public.conversation_members where conversation_id = '%1' and user_id = '%2'"_s
                    .arg(conv, m_ana));
        };

        a.toggleMute(false);
        QTRY_COMPARE_WITH_TIMEOUT(lastToast(), u"Notificaciones silenciadas"_s, 5000);
        QCOMPARE(muted(), u"t"_s);
        a.toggleMute(true);
        QTRY_COMPARE_WITH_TIMEOUT(lastToast(), u"Notificaciones activadas"_s, 5000);
        QCOMPARE(muted(), u"f"_s);

        // A call from the conversation is an instant meeting with the other members invited.
        QSignalSpy call(&a, &ConversationTimeline::callStarted);
        a.startCall();
        QTRY_COMPARE_WITH_TIMEOUT(call.size(), 1, 10000);
        const QString meeting = call.first().first().toString();
        QCOMPARE(m_env->sql(u"select title from public.meetings where id = '%1'"_s.arg(meeting)),
                 u"Llamada: acciones"_s);
        QCOMPARE(m_env->sql(u"select invited from public.meeting_participants "
                            u"where meeting_id = '%1' and user_id = '%2'"_s.arg(meeting, m_beto)),
                 u"t"_s);

        QSignalSpy left(&a, &ConversationTimeline::left);
        a.requestLeave();
        QVERIFY(dialogs->confirmOpen());
        QCOMPARE(dialogs->confirmTitle(), u"Salir de la conversación"_s);
        QCOMPARE(dialogs->confirmLabel(), u"Salir"_s);
        dialogs->answer(true);
        QTRY_COMPARE_WITH_TIMEOUT(left.size(), 1, 5000);
        QCOMPARE(
            m_env->sql(
                u"select count(*) from public.conversation_members where conversation_id = '%1' and user_id = '%2'"_s
                    .arg(conv, m_ana)),
            u"0"_s);
        QTRY_COMPARE_WITH_TIMEOUT(b.members().size(), 1, 5000);
    }

    // A conversation the user cannot read shows the not-available state.
    void unknownConversationIsNotAvailable()
    {
        ConversationTimeline view(&m_a->account, nullptr);
        view.setConversationId(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QTRY_VERIFY_WITH_TIMEOUT(view.notFound(), 5000);
        QVERIFY(!view.loading());
    }
};

QTEST_MAIN(TestConversation)
#include "tst_conversation.moc"
