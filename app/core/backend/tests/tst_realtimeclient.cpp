/*
 * Runs the realtime client against a small WebSocket server in the same process and checks both
 * directions of the traffic. The server records each message it gets, answers joins with numbered
 * change bindings, and lets the test push raw messages back. One test walks a channel through its
 * life: join, incoming changes, a new token, a burst of sends, and leaving. The steps share one
 * connection and one message log, so their order matters. Both ends run on the same event loop, so
 * results are awaited with QTRY macros, signal spies or timed waits.
 */
#include "backendclient.h"
#include "realtimeclient.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace Qt::Literals::StringLiterals;
using namespace korvi::backend;

namespace {

// Just enough of the server side to see what the client sends and to answer joins.
class FakeServer : public QObject
{
    Q_OBJECT
public:
    // Non-secure mode needs no certificate, which is enough on the loopback interface.
    FakeServer() : m_server(u"fake"_s, QWebSocketServer::NonSecureMode)
    {
        // The system chooses the port, so parallel runs don't collide; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // Only the latest connection is kept, and replies go to it. The socket is a child of
            // the server, so it needs no delete here.
            m_socket = m_server.nextPendingConnection();
            // Removing scheme and authority leaves path and query, still percent-encoded, so the
            // test can check how the key was escaped.
            m_path = m_socket->requestUrl().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
            connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
                const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
                // Logged before any answer is sent, so once the client sees a join reply the join
                // is already in the list.
                received.append(o);
                if (o.value(u"event").toString() == u"phx_join") {
                    QJsonArray bindings;
                    // Incremented before use: the first binding of a join gets 101, the second
                    // 102. The test relies on these numbers.
                    qint64 id = 100;
                    for (const auto &b : o.value(u"payload"_s)
                                             .toObject()
                                             .value(u"config")
                                             .toObject()
                                             .value(u"postgres_changes")
                                             .toArray()) {
                        // Echoes the binding as it came, adding only the id, so a client that
                        // compares the echo with its own binding finds a match.
                        QJsonObject e = b.toObject();
                        e.insert(u"id"_s, ++id);
                        bindings.append(e);
                    }
                    reply(o, QJsonObject{{u"postgres_changes"_s, bindings}});
                }
            });
        });
    }
    // Copies topic and ref from the request, which is how the client can match the answer to its
    // join.
    void reply(const QJsonObject &to, const QJsonObject &response)
    {
        sendRaw(QJsonObject{
            {u"topic"_s, to.value(u"topic")},
            {u"event"_s, u"phx_reply"_s},
            {u"payload"_s, QJsonObject{{u"status"_s, u"ok"_s}, {u"response"_s, response}}},
            {u"ref"_s, to.value(u"ref")}});
    }
    // Needs a connected client, because m_socket is null until the first connection.
    void sendRaw(const QJsonObject &o)
    {
        m_socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    // Filters the log by event name and keeps the order of arrival, so first() and last() are
    // meaningful to callers.
    QList<QJsonObject> events(const QString &name) const
    {
        QList<QJsonObject> out;
        for (const auto &o : received)
            if (o.value(u"event").toString() == name)
                out.append(o);
        return out;
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_server.serverPort())); }

    QList<QJsonObject> received;
    QByteArray m_path;

private:
    QWebSocketServer m_server;
    QWebSocket *m_socket = nullptr;
};

} // namespace

class TestRealtimeClient : public QObject
{
    Q_OBJECT

private slots:
    void joinRoutingTokenAndRateCap()
    {
        FakeServer server;
        // The key contains +, / and =, which must be escaped in the URL but appear unchanged in
        // the join payload; both are checked below.
        BackendClient client(server.url(), u"anon.key+/="_s, nullptr);
        RealtimeClient *rt = client.realtime();
        // The values come back in the join config as broadcast self, broadcast ack, presence key
        // and private flag. The channel is held by a unique_ptr so that the test can destroy it at
        // a chosen moment.
        std::unique_ptr<RealtimeChannel> ch(
            rt->channel(u"conv:1"_s, {false, false, u"u1"_s, true}));
        QStringList inserts, all;
        // Bindings are registered before subscribe() because the join message carries them. Their
        // order decides the ids: messages gets 101, reactions 102.
        ch->onPostgresChanges(
            ChangeEvent::Insert, u"messages"_s, u"conversation_id=eq.1"_s,
            [&](const PostgresChange &c) { inserts << c.newRecord.value(u"id").toString(); });
        ch->onPostgresChanges(ChangeEvent::All, u"reactions"_s, {},
                              [&](const PostgresChange &c) { all << c.eventType; });
        // Created before subscribe(), so the signal can't be missed.
        QSignalSpy joined(ch.get(), &RealtimeChannel::subscribed);
        ch->subscribe();
        QVERIFY(joined.wait(5000));
        QCOMPARE(server.m_path,
                 QByteArray("/realtime/v1/websocket?apikey=anon.key%2B%2F%3D&vsn=1.0.0"));

        const QJsonObject join = server.events(u"phx_join"_s).first();
        QCOMPARE(join.value(u"topic").toString(), u"realtime:conv:1"_s);
        // A join opens the channel, so its own ref also serves as the join reference.
        QCOMPARE(join.value(u"join_ref"), join.value(u"ref"));
        const QJsonObject config = join.value(u"payload").toObject().value(u"config").toObject();
        QCOMPARE(config.value(u"broadcast").toObject(),
                 (QJsonObject{{u"self"_s, false}, {u"ack"_s, false}}));
        QCOMPARE(config.value(u"presence").toObject().value(u"key").toString(), u"u1"_s);
        QCOMPARE(config.value(u"private").toBool(), true);
        // A binding without a filter carries no filter key: the server echoes exactly what it got.
        QVERIFY(!config.value(u"postgres_changes").toArray().at(1).toObject().contains(u"filter"));
        QCOMPARE(join.value(u"payload").toObject().value(u"access_token").toString(),
                 u"anon.key+/="_s);

        // Changes reach only the bindings whose ids the server lists, filtered by event.
        auto change = [&](QJsonArray ids, const char *table, const char *type, const char *id) {
            // Imitates a change pushed by the server: ids says which bindings it is meant for, and
            // data holds the table, event type and new record. The null ref marks it as
            // unrequested.
            server.sendRaw(QJsonObject{
                {u"topic"_s, u"realtime:conv:1"_s},
                {u"event"_s, u"postgres_changes"_s},
                {u"payload"_s,
                 QJsonObject{
                     {u"ids"_s, ids},
                     {u"data"_s, QJsonObject{{u"table"_s, QString::fromLatin1(table)},
                                             {u"type"_s, QString::fromLatin1(type)},
                                             {u"record"_s,
                                              QJsonObject{{u"id"_s, QString::fromLatin1(id)}}}}}}},
                {u"ref"_s, QJsonValue()}});
        };
        // Four changes with two expected hits: 101 with INSERT and 102 with DELETE. 999 belongs to
        // no binding, and the last one has a known id but an UPDATE, while that binding asked for
        // inserts.
        change({101}, "messages", "INSERT", "m1");
        change({102}, "reactions", "DELETE", "r1");
        change({999}, "messages", "INSERT", "stranger");
        change({101}, "messages", "UPDATE", "m1");
        QTRY_COMPARE(all, (QStringList{u"DELETE"_s}));
        // No waiting is needed here: m1 was sent before the DELETE, and a WebSocket keeps messages
        // in order.
        QCOMPARE(inserts, (QStringList{u"m1"_s}));

        // A new token goes to the joined channel at once.
        rt->setAccessToken(u"user.jwt"_s);
        // Exactly one message is expected, since one channel is joined.
        QTRY_COMPARE(server.events(u"access_token"_s).size(), 1);
        QCOMPARE(server.events(u"access_token"_s)
                     .first()
                     .value(u"payload")
                     .toObject()
                     .value(u"access_token")
                     .toString(),
                 u"user.jwt"_s);

        // At most 20 user events leave per second; the rest follow, in order, not dropped.
        for (int i = 0; i < 25; ++i)
            QVERIFY(ch->send(u"typing"_s, QJsonObject{{u"n"_s, i}}));
        // Long enough for the first batch to arrive, yet well inside the one-second window, so the
        // last five of the 25 must still be held back.
        QTest::qWait(300);
        QCOMPARE(server.events(u"broadcast"_s).size(), RealtimeClient::kEventsPerSecond);
        QTRY_COMPARE_WITH_TIMEOUT(server.events(u"broadcast"_s).size(), 25, 3000);
        // The outer payload is the broadcast envelope and the inner one is what send() was given.
        // The last number, 24, shows that the queue kept its order.
        QCOMPARE(server.events(u"broadcast"_s)
                     .last()
                     .value(u"payload")
                     .toObject()
                     .value(u"payload")
                     .toObject()
                     .value(u"n")
                     .toInt(),
                 24);

        // Destroying the channel leaves it.
        ch.reset();
        // Destruction alone must send the leave message; the test doesn't unsubscribe first.
        QTRY_COMPARE(server.events(u"phx_leave"_s).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRealtimeClient)
#include "tst_realtimeclient.moc"
