// The conversation view's rules, and the timeline model fed by hand (no backend).
#include "conversationtimeline.h"
#include "timelinerules.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace korvi::messaging;
using namespace Qt::Literals::StringLiterals;
namespace tl = korvi::messaging::timeline;

namespace {
// Builds a message row whose body follows from its id: "p" gives "texto p", which the quote checks
// rely on. Entries in extra are written last and replace defaults with the same key, so a test can
// blank the body or set deleted_at.
QJsonObject msg(const QString &id, const QString &sender, const QDateTime &at,
                const QJsonObject &extra = {})
{
    QJsonObject m{{u"id"_s, id},
                  {u"sender_id"_s, sender},
                  {u"body"_s, u"texto "_s + id},
                  {u"created_at"_s, at.toUTC().toString(Qt::ISODateWithMs)},
                  {u"parent_id"_s, QJsonValue::Null},
                  {u"deleted_at"_s, QJsonValue::Null}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

// The read mark is a QJsonValue so that a test can pass null for a member without one.
QJsonObject member(const QString &user, const QJsonValue &lastRead)
{
    return {{u"user_id"_s, user}, {u"role"_s, u"member"_s}, {u"last_read_at"_s, lastRead}};
}

// Uses the same UTC format with milliseconds as created_at in msg, so read marks and message times
// can be compared.
QString isoAt(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Only the new row is filled in, which is enough for the INSERT and UPDATE events used here.
korvi::backend::PostgresChange change(const QString &table, const QString &type,
                                      const QJsonObject &row)
{
    korvi::backend::PostgresChange c;
    c.schema = u"public"_s;
    c.table = table;
    c.eventType = type;
    c.newRecord = row;
    return c;
}

// Local time matters because day dividers and labels depend on the local calendar day. Noon leaves
// room on both sides: the largest offset used with it is 601 seconds, so none of these messages
// slips into another day.
const QDateTime kNoon(QDate(2026, 3, 2), QTime(12, 0), Qt::LocalTime);
} // namespace

// The slots ending in _data supply rows for the slot of the same name and exercise the timeline
// rules as plain functions. The last slot feeds changes and broadcasts to a real model and reads
// the outcome back through its roles, with time under the test's control.
class TestTimeline : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data()
    {
        QTest::addColumn<QJsonObject>("previous");
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("divider");
        QTest::addColumn<bool>("compact");
        // Adding 180 seconds to 23:58 gives 00:01 on the next day. The gap is well under five
        // minutes, so it is the change of day that prevents the compact form.
        const QDateTime late(QDate(2026, 3, 2), QTime(23, 58), Qt::LocalTime);
        // Together with the next row this pins the limit: 299 seconds after the previous message
        // is still compact, 300 is not.
        QTest::newRow("4:59 later") << msg(u"a"_s, u"u1"_s, kNoon)
                                    << msg(u"b"_s, u"u1"_s, kNoon.addSecs(299)) << false << true;
        QTest::newRow("5:00 later") << msg(u"a"_s, u"u1"_s, kNoon)
                                    << msg(u"b"_s, u"u1"_s, kNoon.addSecs(300)) << false << false;
        QTest::newRow("other sender") << msg(u"a"_s, u"u1"_s, kNoon)
                                      << msg(u"b"_s, u"u2"_s, kNoon.addSecs(10)) << false << false;
        // Same sender and only ten seconds apart, so the parent_id alone makes the message lose
        // its compact form.
        QTest::newRow("a reply") << msg(u"a"_s, u"u1"_s, kNoon)
                                 << msg(u"b"_s, u"u1"_s, kNoon.addSecs(10),
                                        {{u"parent_id"_s, u"a"_s}})
                                 << false << false;
        QTest::newRow("across midnight")
            << msg(u"a"_s, u"u1"_s, late) << msg(u"b"_s, u"u1"_s, late.addSecs(180)) << true
            << false;
        QTest::newRow("first message")
            << QJsonObject() << msg(u"b"_s, u"u1"_s, kNoon) << true << false;
    }
    void grouping()
    {
        QFETCH(QJsonObject, previous);
        QFETCH(QJsonObject, message);
        QFETCH(bool, divider);
        QFETCH(bool, compact);
        // An empty object in the table stands for "no previous message", which the rules take as a
        // null pointer. In that case a day starts and the message is not compact.
        const QJsonObject *p = previous.isEmpty() ? nullptr : &previous;
        QCOMPARE(tl::startsDay(p, message), divider);
        QCOMPARE(tl::isCompact(p, message), compact);
    }

    void dayLabels_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("label");
        // Labels are Spanish with a capitalised weekday, a lower-case month and no year.
        QTest::newRow("monday") << QDate(2026, 3, 2) << u"Lunes 2 de marzo"_s;
        QTest::newRow("saturday") << QDate(2026, 8, 15) << u"Sábado 15 de agosto"_s;
        QTest::newRow("wednesday") << QDate(2026, 12, 30) << u"Miércoles 30 de diciembre"_s;
    }
    void dayLabels()
    {
        QFETCH(QDate, day);
        QFETCH(QString, label);
        QCOMPARE(tl::dayLabel(day), label);
    }

    // The newest own message that is confirmed and not deleted; other members whose read
    // mark reached it; "Visto" alone in a dm, three names and the rest counted elsewhere.
    void seenMarker_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<QJsonObject>>("messages");
        QTest::addColumn<QList<QJsonObject>>("members");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<QString>("text");
        const QString after = isoAt(kNoon.addSecs(60));
        // This mark lies between m1 at -120 seconds and m2 at noon, so such a member has read m1
        // but not m2.
        const QString before = isoAt(kNoon.addSecs(-60));
        // m2 is the newest own message. o1 is newer but comes from Ana, so it must not carry the
        // marker.
        const QList<QJsonObject> mine{msg(u"m1"_s, u"me"_s, kNoon.addSecs(-120)),
                                      msg(u"m2"_s, u"me"_s, kNoon),
                                      msg(u"o1"_s, u"ana"_s, kNoon.addSecs(30))};
        QTest::newRow("dm read") << u"dm"_s << mine
                                 << QList<QJsonObject>{member(u"me"_s, before),
                                                       member(u"ana"_s, after)}
                                 << u"m2"_s << u"Visto"_s;
        // Ana's mark covers m1 only, yet the result is empty: the marker does not fall back to an
        // older message that was read. The user's own later mark doesn't count as a reader either.
        QTest::newRow("dm not yet")
            << u"dm"_s << mine
            << QList<QJsonObject>{member(u"me"_s, after), member(u"ana"_s, before)} << QString()
            << QString();
        // A null mark counts as not having read anything.
        QTest::newRow("null mark")
            << u"dm"_s << mine << QList<QJsonObject>{member(u"ana"_s, QJsonValue::Null)}
            << QString() << QString();
        // Without "me" and with Fede's mark too early, five readers remain. Three are named and 5
        // - 3 = 2 gives "y 2 más".
        QTest::newRow("five readers")
            << u"group"_s << mine
            << QList<QJsonObject>{member(u"me"_s, after),    member(u"ana"_s, after),
                                  member(u"beto"_s, after),  member(u"carla"_s, after),
                                  member(u"dario"_s, after), member(u"elena"_s, after),
                                  member(u"fede"_s, before)}
            << u"m2"_s << u"Visto por Ana, Beto, Carla y 2 más"_s;
        // With no remainder to count, the names are joined by a comma alone, without "y".
        QTest::newRow("two readers")
            << u"public"_s << mine
            << QList<QJsonObject>{member(u"ana"_s, after), member(u"beto"_s, after)} << u"m2"_s
            << u"Visto por Ana, Beto"_s;
        QList<QJsonObject> pendingLast = mine;
        // Both additions are own messages newer than m2, and Ana's mark at +60 seconds is earlier
        // than either. Choosing one of them would leave the marker empty, so the expected m2
        // proves that both were passed over.
        pendingLast << msg(u"m3"_s, u"me"_s, kNoon.addSecs(600), {{u"pending"_s, true}})
                    << msg(u"m4"_s, u"me"_s, kNoon.addSecs(601), {{u"deleted_at"_s, after}});
        QTest::newRow("skips pending and deleted")
            << u"dm"_s << pendingLast << QList<QJsonObject>{member(u"ana"_s, after)} << u"m2"_s
            << u"Visto"_s;
    }
    void seenMarker()
    {
        QFETCH(QString, kind);
        QFETCH(QList<QJsonObject>, messages);
        QFETCH(QList<QJsonObject>, members);
        QFETCH(QString, messageId);
        QFETCH(QString, text);
        // Turns an id into a display name by raising its first letter, so "ana" becomes "Ana" in
        // the expected texts.
        const auto names = [](const QString &u) { return u.left(1).toUpper() + u.mid(1); };
        const auto marker = tl::seenMarker(kind, messages, members, u"me"_s, names);
        QCOMPARE(marker.messageId, messageId);
        QCOMPARE(marker.text, text);
    }

    void replyQuotes_data()
    {
        QTest::addColumn<QJsonObject>("parent");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Without a parent both texts are generic, and the sender name handed to replyQuote is not
        // used.
        QTest::newRow("not loaded") << QJsonObject() << u"Mensaje"_s << u"Mensaje anterior"_s;
        QTest::newRow("with body") << msg(u"p"_s, u"u1"_s, kNoon) << u"Ana Díaz"_s << u"texto p"_s;
        // This row and the next both have an empty body. Only deleted_at separates a deleted
        // message from one that had no text, so it has to be considered before the empty body is
        // read as an attachment.
        QTest::newRow("deleted") << msg(u"p"_s, u"u1"_s, kNoon,
                                        {{u"deleted_at"_s, isoAt(kNoon)}, {u"body"_s, u""_s}})
                                 << u"Ana Díaz"_s << u"Mensaje eliminado"_s;
        QTest::newRow("only files") << msg(u"p"_s, u"u1"_s, kNoon, {{u"body"_s, u""_s}})
                                    << u"Ana Díaz"_s << u"Archivo adjunto"_s;
    }
    void replyQuotes()
    {
        QFETCH(QJsonObject, parent);
        QFETCH(QString, name);
        QFETCH(QString, text);
        // As in grouping, an empty object becomes a null pointer, here meaning that the quoted
        // message is not loaded.
        const auto quote = tl::replyQuote(parent.isEmpty() ? nullptr : &parent, u"Ana Díaz"_s);
        QCOMPARE(quote.name, name);
        QCOMPARE(quote.text, text);
    }

    void texts()
    {
        // Nobody typing gives an empty string, which is also what the model returns once its
        // typing entries have expired.
        QCOMPARE(tl::typingLine({}), QString());
        QCOMPARE(tl::typingLine({u"Ana"_s}), u"Ana está escribiendo…"_s);
        QCOMPARE(tl::typingLine({u"Ana"_s, u"Beto"_s}), u"Ana, Beto están escribiendo…"_s);
        // The kind decides how the name is dressed: a dm gets a phrase around it, a group's list
        // of names stays bare, and a department is shown with "#".
        QCOMPARE(tl::historyTitle(u"dm"_s, u"Ana Díaz"_s), u"Conversación con Ana Díaz"_s);
        QCOMPARE(tl::historyTitle(u"group"_s, u"Ana, Beto"_s), u"Ana, Beto"_s);
        QCOMPARE(tl::historyTitle(u"department"_s, u"ventas"_s), u"Bienvenido a #ventas"_s);
        QCOMPARE(tl::historyLine(u"private"_s),
                 u"Este es el inicio del historial de este canal privado."_s);
        QCOMPARE(tl::historyLine(u"public"_s), u"Este es el inicio del historial."_s);
        QCOMPARE(tl::composerPlaceholder(u"public"_s, u"general"_s), u"Mensaje para #general"_s);
        QCOMPARE(tl::composerPlaceholder(u"dm"_s, u"Ana Díaz"_s), u"Mensaje para Ana Díaz"_s);
        QCOMPARE(tl::composerPlaceholder(u"group"_s, u"Ana, Beto"_s), u"Mensaje para Ana, Beto"_s);
        QCOMPARE(tl::memberCountLabel(1), u"1 miembro(s)"_s);
        QCOMPARE(tl::memberCountLabel(3), u"3 miembro(s)"_s);
        // Leading spaces are skipped before the first word is taken, so they can't produce an
        // empty name.
        QCOMPARE(tl::firstName(u"  María José Pérez"_s), u"María"_s);
        QCOMPARE(tl::pickerEmojis().size(), 32);
        // The quick reactions must equal the first three picker entries, in the same order, so
        // reordering the start of the picker affects both.
        QCOMPARE(tl::pickerEmojis().mid(0, 3), tl::quickReactions());
        QCOMPARE(tl::pickerEmojis().last(), u"💡"_s);
    }

    void editRule()
    {
        // No value means there is nothing to save. "  hola  " trims to the current text, and the
        // blank edit below trims to nothing, so an edit can't empty a message.
        QCOMPARE(tl::editedBody(u"hola"_s, u"  hola  "_s), std::nullopt);
        QCOMPARE(tl::editedBody(u"hola"_s, u"   "_s), std::nullopt);
        // When the text did change, the trimmed form is returned, without the leading space or the
        // newline.
        QCOMPARE(tl::editedBody(u"hola"_s, u" hola mundo\n"_s),
                 std::optional<QString>(u"hola mundo"_s));
    }

    void reactionChips()
    {
        // Four entries with two distinct emojis give two chips. They appear in order of first use,
        // so the thumbs-up of the first entry leads although the user's own first reaction was the
        // other emoji.
        const QList<tl::ReactionEntry> r{
            {u"ana"_s, u"👍"_s}, {u"me"_s, u"🎉"_s}, {u"beto"_s, u"👍"_s}, {u"me"_s, u"👍"_s}};
        const auto chips = tl::reactionChips(r, u"me"_s);
        QCOMPARE(chips.size(), 2);
        QCOMPARE(chips[0].emoji, u"👍"_s);
        // User ids keep the order of the entries, with the current user in third place rather than
        // moved to the front.
        QCOMPARE(chips[0].userIds, (QStringList{u"ana"_s, u"beto"_s, u"me"_s}));
        QVERIFY(chips[0].mine && chips[1].mine);
        QVERIFY(!tl::reactionChips({{u"ana"_s, u"👍"_s}}, u"me"_s).first().mine);
    }

    // Feed events on a model without a backend: an INSERT never doubles a held id, an UPDATE
    // never appends, reactions follow inserts and `reaction_removed`, typing entries expire.
    void feedEvents()
    {
        ConversationTimeline model(nullptr, nullptr);
        // The tester watches the model's signals during every change below and reports an
        // inconsistent row update as a failure of this test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QDateTime clock = kNoon;
        // The lambda captures the variable by reference, so assigning to clock later moves the
        // model's time without waiting.
        model.setClock([&] { return clock; });

        model.applyChange(change(u"messages"_s, u"INSERT"_s, msg(u"a"_s, u"ana"_s, kNoon)));
        model.applyChange(
            change(u"messages"_s, u"INSERT"_s, msg(u"b"_s, u"ana"_s, kNoon.addSecs(60))));
        // The id "a" is already held, so this third insert leaves two rows.
        model.applyChange(change(u"messages"_s, u"INSERT"_s, msg(u"a"_s, u"ana"_s, kNoon)));
        QCOMPARE(model.rowCount(), 2);
        // b follows a by 60 seconds from the same sender, which is under the 300-second limit.
        QCOMPARE(model.index(1).data(ConversationTimeline::CompactRole).toBool(), true);
        QCOMPARE(model.index(0).data(ConversationTimeline::DayLabelRole).toString(),
                 u"Lunes 2 de marzo"_s);

        // The id is unknown to the model, so the update is dropped instead of becoming a third
        // row.
        model.applyChange(change(u"messages"_s, u"UPDATE"_s, msg(u"zz"_s, u"ana"_s, kNoon)));
        QCOMPARE(model.rowCount(), 2);
        // A deletion arrives as an update that sets deleted_at. The row stays in place and only
        // its deleted role changes.
        model.applyChange(change(
            u"messages"_s, u"UPDATE"_s,
            msg(u"a"_s, u"ana"_s, kNoon, {{u"body"_s, u""_s}, {u"deleted_at"_s, isoAt(kNoon)}})));
        QCOMPARE(model.index(0).data(ConversationTimeline::DeletedRole).toBool(), true);

        const QJsonObject reply =
            msg(u"c"_s, u"beto"_s, kNoon.addSecs(90), {{u"parent_id"_s, u"b"_s}});
        model.applyChange(change(u"messages"_s, u"INSERT"_s, reply));
        // The quote is taken from the parent b that the model already holds, hence its default
        // body.
        QCOMPARE(model.index(2).data(ConversationTimeline::QuoteTextRole).toString(), u"texto b"_s);
        // With no source of people the model can't name b's sender and uses the generic "Usuario".
        QCOMPARE(model.index(2).data(ConversationTimeline::QuoteNameRole).toString(), u"Usuario"_s);

        const QJsonObject reaction{
            {u"message_id"_s, u"b"_s}, {u"user_id"_s, u"beto"_s}, {u"emoji"_s, u"👍"_s}};
        model.applyChange(change(u"message_reactions"_s, u"INSERT"_s, reaction));
        // The same user, emoji and message arrive a second time and must not raise the count.
        model.applyChange(change(u"message_reactions"_s, u"INSERT"_s, reaction));
        QVariantList chips = model.index(1).data(ConversationTimeline::ReactionsRole).toList();
        QCOMPARE(chips.size(), 1);
        QCOMPARE(chips.first().value<ReactionChipValue>().count, 1);
        // Removal comes as a broadcast carrying the same three fields as the insert, not as a
        // table change. Taking away the last reaction removes the chip itself.
        model.applyBroadcast(u"reaction_removed"_s, reaction);
        QVERIFY(model.index(1).data(ConversationTimeline::ReactionsRole).toList().isEmpty());

        QSignalSpy typing(&model, &ConversationTimeline::typingChanged);
        model.applyBroadcast(u"typing"_s, {{u"user_id"_s, u"beto"_s}});
        QCOMPARE(model.typingText(), u"Usuario está escribiendo…"_s);
        // The entry lives for 4000 ms by the injected clock: at 3999 the sweep keeps it, and one
        // millisecond later the sweep removes it.
        clock = clock.addMSecs(3999);
        model.sweepTyping();
        QVERIFY(!model.typingText().isEmpty());
        clock = clock.addMSecs(1);
        model.sweepTyping();
        QCOMPARE(model.typingText(), QString());
        // A message from the typist clears the line at once.
        model.applyBroadcast(u"typing"_s, {{u"user_id"_s, u"beto"_s}});
        // The clock has not moved since the broadcast and no sweep is called, so only the insert
        // from Beto can have cleared the line.
        model.applyChange(
            change(u"messages"_s, u"INSERT"_s, msg(u"d"_s, u"beto"_s, kNoon.addSecs(120))));
        QCOMPARE(model.typingText(), QString());
    }
};

QTEST_MAIN(TestTimeline)
#include "tst_timeline.moc"
