/*
 * Exercises call chat without a room, using text, bytes and a log in memory. Typed text is trimmed
 * and measured before sending. A message is then encoded as a JSON packet, read back, and refused
 * when its fields are unusable. Finally a log takes messages both through add() and as packets
 * through addPacket(), and the returned Change tells whether an entry was added, replaced or left
 * alone.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "callchat.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;

class TestCallChat : public QObject
{
    Q_OBJECT

private slots:
    void textToSend_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("trimmed") << u"  hola \n"_s << u"hola"_s;
        // QString() stands for nothing to send; QCOMPARE holds a null and an empty QString equal,
        // so either result passes.
        QTest::newRow("only spaces") << u"   \t "_s << QString();
        QTest::newRow("inner line breaks kept") << u" a\nb "_s << u"a\nb"_s;
        QTest::newRow("exactly 1000") << QString(1000, u'x') << QString(1000, u'x');
        // The limit applies after trimming: 1004 characters are typed, 1000 remain, and they go
        // out whole.
        QTest::newRow("1000 after trimming")
            << (u"  "_s + QString(1000, u'x') + u"  "_s) << QString(1000, u'x');
        // One character over gives an empty result, not the first 1000.
        QTest::newRow("too long") << QString(1001, u'x') << QString();
    }
    void textToSend()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QCOMPARE(chatTextToSend(typed), sent);
    }

    void packetWireFormat()
    {
        const QByteArray bytes =
            encodeChatPacket(u"m-1"_s, 1734567890123, u"¿Qué tal? \"ok\""_s, true);
        // Reading with plain Qt JSON pins the field names; a key misspelt alike in encoder and
        // decoder would pass the round trip below.
        const auto o = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(o.value(u"id"_s).toString(), u"m-1"_s);
        QCOMPARE(o.value(u"timestamp"_s).toDouble(), 1734567890123.0);
        QCOMPARE(o.value(u"message"_s).toString(), u"¿Qué tal? \"ok\""_s);
        QCOMPARE(o.value(u"ignoreLegacy"_s).toBool(), true);
        const auto back = decodeChatPacket(bytes);
        QVERIFY(back);
        QCOMPARE(back->timestamp, 1734567890123);
        QCOMPARE(back->ignoreLegacy, true);
    }

    void unreadablePackets_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("not json") << QByteArray("hola");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("no id") << QByteArray(R"({"message":"x","timestamp":1})");
        // An empty id is refused like a missing one, since sender and id together identify an
        // entry.
        QTest::newRow("empty id") << QByteArray(R"({"id":"","message":"x"})");
        QTest::newRow("message not text") << QByteArray(R"({"id":"a","message":5})");
    }
    void unreadablePackets()
    {
        QFETCH(QByteArray, payload);
        QVERIFY(!decodeChatPacket(payload));
        CallChatLog log;
        QCOMPARE(log.addPacket(u"alice"_s, payload), CallChatLog::Change::None);
        QVERIFY(log.messages().isEmpty());
    }

    // A peer that sends both paths is seen once, whichever path arrives first.
    void bothPathsGiveOneMessage()
    {
        // The true flag says the text also travels by stream, so the packet is dropped even when
        // it arrives first and the log is still empty.
        const QByteArray packet = encodeChatPacket(u"m-1"_s, 100, u"hola"_s, true);
        for (bool streamFirst : {true, false}) {
            CallChatLog log;
            if (streamFirst)
                QCOMPARE(log.add({u"m-1"_s, 100, u"hola"_s, u"alice"_s, std::nullopt}),
                         CallChatLog::Change::Added);
            QCOMPARE(log.addPacket(u"alice"_s, packet), CallChatLog::Change::None);
            if (!streamFirst)
                QCOMPARE(log.add({u"m-1"_s, 100, u"hola"_s, u"alice"_s, std::nullopt}),
                         CallChatLog::Change::Added);
            QCOMPARE(log.messages().size(), 1);
            QVERIFY(!log.messages().first().editTimestamp);
        }
    }

    void legacyOnlyPeerAndReplacement()
    {
        CallChatLog log;
        QCOMPARE(log.addPacket(u"bob"_s, encodeChatPacket(u"m-2"_s, 200, u"uno"_s, false)),
                 CallChatLog::Change::Added);
        // The same id from another sender is another message.
        QCOMPARE(log.addPacket(u"carol"_s, encodeChatPacket(u"m-2"_s, 210, u"otro"_s, false)),
                 CallChatLog::Change::Added);
        // The same sender and id replaces the text, keeps the first time and records the edit.
        QCOMPARE(log.addPacket(u"bob"_s, encodeChatPacket(u"m-2"_s, 300, u"dos"_s, false)),
                 CallChatLog::Change::Replaced);
        // bob's edit stays in his first slot, so the order is still bob, then carol.
        QCOMPARE(log.messages().size(), 2);
        const auto &m = log.messages().first();
        QCOMPARE(m.from, u"bob"_s);
        QCOMPARE(m.message, u"dos"_s);
        QCOMPARE(m.timestamp, 200);
        // A missing edit time would show up as 0 against 300.
        QCOMPARE(m.editTimestamp.value_or(0), 300);
        QCOMPARE(log.messages().at(1).from, u"carol"_s);
    }
};

QTEST_GUILESS_MAIN(TestCallChat)
#include "tst_callchat.moc"
