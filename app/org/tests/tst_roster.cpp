/*
 * Checks how loaded membership rows become a sorted list of people, how a profile change is merged
 * into a person, and how the picker filters and selects from that list. Everything runs on rows
 * built in memory, without a backend. The rows pass through buildRoster, which flattens the nested
 * role, title and profile into one object per person; that list then feeds the candidate filter
 * directly, or a roster that the picker model reads.
 */
#include "peoplepickermodel.h"
#include "peopleroster.h"
#include "rosterrules.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace korvi::org;
using namespace Qt::Literals::StringLiterals;

namespace {
QJsonObject membership(const QString &id, const QString &user, const QJsonValue &name,
                       const QString &status = u"active"_s,
                       const QJsonValue &title = QJsonValue::Null)
{
    QJsonObject row{
        {u"id"_s, id},
        {u"user_id"_s, user},
        {u"role_id"_s, u"r1"_s},
        {u"job_title_id"_s, QJsonValue::Null},
        {u"primary_unit_id"_s, u"u1"_s},
        {u"manager_user_id"_s, QJsonValue::Null},
        {u"show_phone"_s, true},
        {u"status"_s, status},
        {u"joined_at"_s, u"2025-01-02T10:00:00+00:00"_s},
        {u"roles"_s,
         QJsonObject{{u"name"_s, u"Trabajador"_s}, {u"key"_s, u"worker"_s}, {u"rank"_s, 10}}},
        {u"job_titles"_s, title.isNull() ? QJsonValue(QJsonValue::Null)
                                         : QJsonValue(QJsonObject{{u"name"_s, title}})}};
    // Undefined is the marker for a missing profile; testing for null here instead would merge it
    // with the case of a profile whose name is null.
    if (!name.isUndefined())
        row.insert(u"profiles"_s, QJsonObject{{u"full_name"_s, name},
                                              {u"email"_s, user + u"@korvi.test"_s},
                                              {u"avatar_path"_s, QJsonValue::Null},
                                              {u"presence"_s, u"busy"_s},
                                              {u"status_text"_s, QJsonValue::Null}});
    else
        row.insert(u"profiles"_s, QJsonValue::Null);
    return row;
}

// Keeps the order of the list, so one comparison checks both who is in it and how it is sorted.
QStringList names(const QList<QJsonObject> &people)
{
    QStringList out;
    for (const auto &p : people)
        out << p.value(u"full_name"_s).toString();
    return out;
}
} // namespace

class TestRoster : public QObject
{
    Q_OBJECT

private slots:
    // Order with Spanish collation, missing names first as empty text; no profile, no entry;
    // phones matched by membership id; missing role gives empty texts and rank 0.
    void buildFromLoads()
    {
        // Deliberately out of order, so that the expected list can only come from sorting. With
        // the row added below there are seven members, and six people result because "ghost" has
        // no profile.
        QJsonArray members{membership(u"m1"_s, u"zoe"_s, u"Zoe Ruiz"_s),
                           membership(u"m2"_s, u"nuria"_s, u"Ñandú Pérez"_s),
                           membership(u"m3"_s, u"nico"_s, u"Nicolás Soto"_s),
                           membership(u"m4"_s, u"alvaro"_s, u"Álvaro Gil"_s),
                           membership(u"m5"_s, u"ghost"_s, QJsonValue::Undefined),
                           membership(u"m6"_s, u"anon"_s, QJsonValue::Null)};
        QJsonObject noRole = membership(u"m7"_s, u"olga"_s, u"Olga Vera"_s);
        noRole.insert(u"roles"_s, QJsonValue::Null);
        members.append(noRole);
        // Listed in a different order from the members, so matching by position would give the
        // wrong phones. Zoe's row exists but holds a null phone, which must stay null.
        const QJsonArray contacts{
            QJsonObject{{u"membership_id"_s, u"m3"_s}, {u"work_phone"_s, u"+56 2 2345 6789"_s}},
            QJsonObject{{u"membership_id"_s, u"m1"_s}, {u"work_phone"_s, QJsonValue::Null}}};
        const auto people = buildRoster(members, contacts);
        // Álvaro comes before Nicolás, and Ñandú after Nicolás but before Olga. A plain comparison
        // by character code would put both accented initials after Zoe.
        QCOMPARE(names(people), (QStringList{u""_s, u"Álvaro Gil"_s, u"Nicolás Soto"_s,
                                             u"Ñandú Pérez"_s, u"Olga Vera"_s, u"Zoe Ruiz"_s}));
        const QJsonObject nico = people.at(2);
        // A person's id is the user id; the membership id is kept under a key of its own.
        QCOMPARE(nico.value(u"id"_s).toString(), u"nico"_s);
        QCOMPARE(nico.value(u"membership_id"_s).toString(), u"m3"_s);
        QCOMPARE(nico.value(u"work_phone"_s).toString(), u"+56 2 2345 6789"_s);
        // The profile's "presence" is stored as "manual_presence": it is the chosen status, not
        // the one finally shown.
        QCOMPARE(nico.value(u"manual_presence"_s).toString(), u"busy"_s);
        QCOMPARE(nico.value(u"role_key"_s).toString(), u"worker"_s);
        QCOMPARE(nico.value(u"role_rank"_s).toInt(), 10);
        QCOMPARE(nico.value(u"unit_id"_s).toString(), u"u1"_s);
        QVERIFY(nico.value(u"job_title"_s).isNull());
        QVERIFY(people.at(5).value(u"work_phone"_s).isNull());
        const QJsonObject olga = people.at(4);
        QCOMPARE(olga.value(u"role_name"_s).toString(), QString());
        QCOMPARE(olga.value(u"role_rank"_s).toInt(), 0);
    }

    void profilePatchTouchesOnlyItsFields()
    {
        // Dereferenced without a check, which holds because this row has a profile; a row without
        // one gives no person.
        QJsonObject p = *personFromMembership(membership(u"m1"_s, u"ana"_s, u"Ana"_s), {});
        // A copy taken first, since the patch changes the person in place.
        const QJsonObject before = p;
        // Carries two fields that must not get through: "email", which the person already has and
        // must keep, and "appearance", which a person does not have and must not gain.
        patchFromProfile(p, QJsonObject{{u"id"_s, u"ana"_s},
                                        {u"full_name"_s, u"Ana María"_s},
                                        {u"presence"_s, u"dnd"_s},
                                        {u"avatar_path"_s, u"ana/a.png"_s},
                                        {u"status_text"_s, u"En terreno"_s},
                                        {u"email"_s, u"otro@x.test"_s},
                                        {u"appearance"_s, u"dark"_s}});
        QCOMPARE(p.value(u"full_name"_s).toString(), u"Ana María"_s);
        QCOMPARE(p.value(u"manual_presence"_s).toString(), u"dnd"_s);
        QCOMPARE(p.value(u"avatar_path"_s).toString(), u"ana/a.png"_s);
        QCOMPARE(p.value(u"status_text"_s).toString(), u"En terreno"_s);
        QCOMPARE(p.value(u"email"_s), before.value(u"email"_s));
        QVERIFY(!p.contains(u"appearance"_s));
    }

    void pickerCandidates_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("excludeSelf");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<int>("max");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("everyone active but me")
            << QString() << true << QStringList() << 300
            << QStringList{u"Ana Díaz"_s, u"Beto Lagos"_s, u"Carla Ruiz"_s};
        QTest::newRow("me included")
            << QString() << false << QStringList() << 300
            << QStringList{u"Ana Díaz"_s, u"Beto Lagos"_s, u"Carla Ruiz"_s, u"Yo Mismo"_s};
        // Matching ignores case for accented letters too: "DÍAZ" finds "Díaz".
        QTest::newRow("by name, any case")
            << u"DÍAZ"_s << true << QStringList() << 300 << QStringList{u"Ana Díaz"_s};
        QTest::newRow("by e-mail")
            << u"beto@"_s << true << QStringList() << 300 << QStringList{u"Beto Lagos"_s};
        QTest::newRow("by job title")
            << u"diseñ"_s << true << QStringList() << 300 << QStringList{u"Carla Ruiz"_s};
        QTest::newRow("left out ids") << QString() << true << QStringList{u"ana"_s} << 300
                                      << QStringList{u"Beto Lagos"_s, u"Carla Ruiz"_s};
        // The cap keeps the first people in roster order, so Carla is the one cut off.
        QTest::newRow("at most two") << QString() << true << QStringList() << 2
                                     << QStringList{u"Ana Díaz"_s, u"Beto Lagos"_s};
        // The search text is part of Sara's name and would match her; it is her status that keeps
        // her out.
        QTest::newRow("suspended never offered")
            << u"suspendida"_s << true << QStringList() << 300 << QStringList();
    }
    void pickerCandidates()
    {
        QFETCH(QString, search);
        QFETCH(bool, excludeSelf);
        QFETCH(QStringList, excluded);
        QFETCH(int, max);
        QFETCH(QStringList, expected);
        const QJsonArray rows{
            membership(u"m1"_s, u"ana"_s, u"Ana Díaz"_s),
            membership(u"m2"_s, u"beto"_s, u"Beto Lagos"_s),
            membership(u"m3"_s, u"carla"_s, u"Carla Ruiz"_s, u"active"_s, u"Diseñadora"_s),
            membership(u"m4"_s, u"me"_s, u"Yo Mismo"_s),
            membership(u"m5"_s, u"sus"_s, u"Sara Suspendida"_s, u"suspended"_s)};
        PickerFilter f;
        f.search = search;
        f.selfId = u"me"_s;
        f.excludeSelf = excludeSelf;
        f.excluded = QSet<QString>(excluded.cbegin(), excluded.cend());
        f.maxShown = max;
        // The qualified name is needed: inside this method the plain name finds the test method,
        // which hides the free function.
        QCOMPARE(names(korvi::org::pickerCandidates(buildRoster(rows, {}), f)), expected);
    }

    // The picker model over a roster: roles, filtering, single and multiple choice.
    void pickerModel()
    {
        // Built without an account or call flag; the people are set by hand instead of being
        // loaded.
        PeopleRoster roster(nullptr, nullptr);
        roster.setPeople(buildRoster(
            {membership(u"m1"_s, u"ana"_s, u"Ana Díaz"_s),
             membership(u"m2"_s, u"beto"_s, u"Beto Lagos"_s, u"active"_s, u"Contador"_s)},
            {}));
        PeoplePickerModel model;
        // Watches the model's signals and structure through every change below and reports an
        // inconsistency as a test failure. It is attached before the roster is set so that it sees
        // that change too.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRoster(&roster);
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex beto = model.index(1);
        // The subtitle is the job title if there is one, otherwise the e-mail: Beto shows
        // "Contador", Ana her address.
        QCOMPARE(beto.data(PeoplePickerModel::SubtitleRole).toString(), u"Contador"_s);
        QCOMPARE(model.index(0).data(PeoplePickerModel::SubtitleRole).toString(),
                 u"ana@korvi.test"_s);
        // The rows say "busy", but nobody is connected in this roster, so offline is shown.
        QCOMPARE(beto.data(PeoplePickerModel::PresenceRole).toString(), u"offline"_s);

        // Multiple choice is on without being asked for: a toggle adds a person, in the order
        // chosen, and a second toggle takes that person out again.
        model.toggle(u"ana"_s);
        model.toggle(u"beto"_s);
        QCOMPARE(model.chosen(), (QStringList{u"ana"_s, u"beto"_s}));
        QCOMPARE(model.selectedText(), u"2 seleccionada(s)"_s);
        QVERIFY(beto.data(PeoplePickerModel::ChosenRole).toBool());
        model.toggle(u"ana"_s);
        QCOMPARE(model.chosen(), QStringList{u"beto"_s});

        model.setMultiple(false);
        // In single choice a toggle replaces the previous choice, so Beto, left over from before,
        // gives way to Ana. The count text is empty in this mode.
        model.toggle(u"ana"_s);
        QCOMPARE(model.chosen(), QStringList{u"ana"_s});
        QCOMPARE(model.selectedText(), QString());
        model.toggle(u"ana"_s); // the chosen person again: still chosen
        QCOMPARE(model.chosen(), QStringList{u"ana"_s});
        model.toggle(u"beto"_s);
        QCOMPARE(model.chosen(), QStringList{u"beto"_s});

        // The row count follows the search text at once: no name, e-mail or title contains "zzz",
        // and "lagos" matches Beto's name in any case.
        model.setSearch(u"zzz"_s);
        QCOMPARE(model.rowCount(), 0);
        model.setSearch(u"lagos"_s);
        QCOMPARE(model.rowCount(), 1);
    }
};

// A core application without a GUI is enough here. The .moc include after it supplies the
// meta-object code that a Q_OBJECT class defined in a .cpp file needs to link.
QTEST_GUILESS_MAIN(TestRoster)
#include "tst_roster.moc"
