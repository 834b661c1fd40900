/*
 * Takes one conversation list, built with null constructor arguments, through loading, a first
 * answer, a roster that arrives late and an answer with no rows. JSON rows from the helpers pass
 * through normalizeSummaries into setSummaries, and the expectations read the two section models
 * through their roles, as a view would. The steps build on each other, because the same list and
 * models are used to the end.
 */
#include "conversationlist.h"
#include "peopleroster.h"
#include "rosterrules.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace korvi;
using namespace korvi::messaging;
using namespace Qt::Literals::StringLiterals;

namespace {
// An omitted `other` becomes JSON null. The timestamp is fixed in the past, so the expected label
// does not depend on the day the test runs.
QJsonObject conv(const QString &id, const QString &kind, const QJsonValue &name, bool member,
                 const QJsonValue &unread, bool muted, const QString &other = {})
{
    return QJsonObject{
        {u"id"_s, id},
        {u"kind"_s, kind},
        {u"name"_s, name},
        {u"is_member"_s, member},
        {u"unread"_s, unread},
        {u"muted"_s, muted},
        {u"last_message_at"_s, u"2020-03-05T10:15:00+00:00"_s},
        {u"other_user_id"_s, other.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(other)}};
}

QJsonObject person(const QString &id, const QString &name)
{
    return QJsonObject{{u"id"_s, id}, {u"full_name"_s, name}, {u"status"_s, u"active"_s}};
}
} // namespace

class TestList : public QObject
{
    Q_OBJECT

private slots:
    // The two section models as the screen reads them: titles from the roster, pill versus
    // time label, icons; the roster arriving later renames the direct conversation.
    void sectionRows()
    {
        ConversationList list(nullptr, nullptr);
        // Attached while the models are still empty, so later changes to their rows are checked
        // for consistency too, and a violation fails the test.
        QAbstractItemModelTester channelsTester(
            list.channels(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester directTester(
            list.direct(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(list.loading());
        QTest::qWait(0); // init runs on the next turn
        list.setSummaries(normalizeSummaries(
            QJsonArray{conv(u"c1"_s, u"private"_s, u"proyecto"_s, true, u"3"_s, true),
                       conv(u"c2"_s, u"public"_s, u"general"_s, true, 4, false),
                       conv(u"d1"_s, u"dm"_s, QJsonValue::Null, true, 0, false, u"ana"_s),
                       conv(u"g1"_s, u"group"_s, QJsonValue::Null, true, 1, false),
                       conv(u"b1"_s, u"public"_s, u"ventas"_s, false, 0, false)}));
        QVERIFY(!list.loading());
        // Only b1 is a public channel the user has not joined; the other four rows split two and
        // two between the sections.
        QCOMPARE(list.browsableCount(), 1);
        auto *ch = list.channels();
        QCOMPARE(ch->rowCount(), 2);
        QCOMPARE(ch->index(0).data(ConversationRowsModel::TitleRole).toString(), u"general"_s);
        QVERIFY(ch->index(0).data(ConversationRowsModel::ShowUnreadRole).toBool());
        QCOMPARE(ch->index(0).data(ConversationRowsModel::IconRole).toString(), u"hash"_s);
        // Muted with unread: no pill, the time label instead.
        const QModelIndex muted = ch->index(1);
        QVERIFY(muted.data(ConversationRowsModel::MutedRole).toBool());
        QVERIFY(!muted.data(ConversationRowsModel::ShowUnreadRole).toBool());
        // The count came in as the string "3"; muting hides the pill but leaves the number
        // readable.
        QCOMPARE(muted.data(ConversationRowsModel::UnreadRole).toInt(), 3);
        QCOMPARE(muted.data(ConversationRowsModel::TimeLabelRole).toString(), u"5 mar"_s);
        QCOMPARE(muted.data(ConversationRowsModel::IconRole).toString(), u"lock"_s);

        auto *dm = list.direct();
        // No roster exists yet, so d1 gets the generic title although its partner id is known.
        QCOMPARE(dm->index(0).data(ConversationRowsModel::TitleRole).toString(),
                 u"Mensaje directo"_s);
        QCOMPARE(dm->index(1).data(ConversationRowsModel::TitleRole).toString(), u"Grupo"_s);
        QCOMPARE(dm->index(1).data(ConversationRowsModel::IconRole).toString(), u"users"_s);

        org::PeopleRoster roster(nullptr, nullptr);
        // Lets the event loop run until the hub hands out this roster. The spy starts after that,
        // so the signal it sees comes from the names arriving.
        QTRY_COMPARE(org::PeopleHub::instance()->roster(), &roster);
        QSignalSpy changed(dm, &QAbstractItemModel::dataChanged);
        roster.setPeople({person(u"ana"_s, u"Ana Díaz"_s)});
        QVERIFY(!changed.isEmpty());
        QCOMPARE(dm->index(0).data(ConversationRowsModel::TitleRole).toString(), u"Ana Díaz"_s);
        QCOMPARE(list.title(u"d1"_s), u"Ana Díaz"_s);

        // A failed answer empties both sections.
        list.setSummaries({});
        QCOMPARE(ch->rowCount(), 0);
        QCOMPARE(dm->rowCount(), 0);
        QCOMPARE(list.browsableCount(), 0);
    }
};

QTEST_MAIN(TestList)
#include "tst_list.moc"
