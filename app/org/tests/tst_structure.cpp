// Structure rules, the directory filter and the organisation chart's forest and layout.
#include "directorymodel.h"
#include "orgchart.h"
#include "structurerules.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvi::org;

namespace {

// Builds one roster row the way the backend would send it. An empty manager becomes JSON null
// instead of an empty string, so leaving it out means "reports to nobody". The e-mail comes from
// the id, and the default rank of 20 makes people tie unless a case sets ranks apart.
QJsonObject person(const QString &id, const QString &name, const QString &manager = {},
                   const QString &status = u"active"_s, int rank = 20)
{
    return {{u"id"_s, id},
            {u"full_name"_s, name},
            {u"email"_s, id + u"@empresa.cl"_s},
            {u"manager_user_id"_s,
             manager.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(manager)},
            {u"status"_s, status},
            {u"role_rank"_s, rank}};
}

// The defaults give a live top-level team without a lead. As with people, an empty parent or lead
// is written as JSON null.
QJsonObject unit(const QString &id, const QString &name, const QString &parent = {},
                 bool archived = false, const QString &kind = u"team"_s, const QString &lead = {})
{
    return {{u"id"_s, id},
            {u"name"_s, name},
            {u"kind"_s, kind},
            {u"parent_id"_s, parent.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(parent)},
            {u"lead_user_id"_s, lead.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lead)},
            {u"is_archived"_s, archived}};
}

// Turns indexes into the forest's people into names and keeps their order, so a joined result
// checks the sorting as well as who is in the list.
QStringList names(const OrgChartForest &f, const QList<int> &people)
{
    QStringList out;
    for (int p : people)
        out.append(f.people.at(p).value(u"full_name"_s).toString());
    return out;
}

// Who the drawn chart holds: every card's name, in drawing order.
QStringList drawn(const OrgChartForest &f, const OrgChartLayout &l)
{
    QStringList out;
    // A card holds an index into the people list, so the forest passed in must be the one the
    // layout was made from.
    for (const OrgChartCard &c : l.cards)
        out.append(f.people.at(c.person).value(u"full_name"_s).toString());
    return out;
}

} // namespace

// QTest runs each slot on its own, and a slot with a matching _data slot once per row of its
// table. The class has no fields: every test builds its own people and units, so order does not
// matter. Rows keep names unique where cards are compared by name.
class TestStructure : public QObject
{
    Q_OBJECT

private slots:
    void countLabel_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        // Zero takes the plural; the singular is for exactly one.
        QTest::newRow("none") << 0 << u"0 personas"_s;
        QTest::newRow("one") << 1 << u"1 persona"_s;
        QTest::newRow("two") << 2 << u"2 personas"_s;
        // The number is written without a thousands separator.
        QTest::newRow("many") << 2000 << u"2000 personas"_s;
    }
    void countLabel()
    {
        // The names and types fetched here must match the columns added in the _data slot, or
        // QTest aborts the test.
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(korvi::org::countLabel(n, u"persona"_s, u"personas"_s), expected);
    }

    void channelName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The accent is dropped from the letter, and the whole run of space, ampersand and space
        // becomes a single hyphen.
        QTest::newRow("accents and symbols") << u"Logística & Compras"_s << u"logistica-compras"_s;
        QTest::newRow("ñ and upper case") << u"DISEÑO Ágil"_s << u"diseno-agil"_s;
        // Leading spaces and hyphens vanish, the inner space becomes a hyphen, and the closing "!"
        // with its spaces leaves no hyphen behind.
        QTest::newRow("edges trimmed") << u"  --Ventas 2027!  "_s << u"ventas-2027"_s;
        // With nothing usable left the name would be empty, so a fixed word takes its place.
        QTest::newRow("no letters or digits") << u"¡¿ & ?!"_s << u"equipo"_s;
        // The Greek letter is removed, not transliterated, and leaves no hyphen at the front.
        QTest::newRow("other scripts drop out") << u"Ωmega Team"_s << u"mega-team"_s;
    }
    void channelName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(unitChannelName(name), expected);
    }

    void keysFallBack()
    {
        // A known key comes back unchanged; an unknown one falls back to a fixed default, teal for
        // colours and users for icons, so a stored value the app does not know still draws.
        QCOMPARE(unitColorKey(u"violet"_s), u"violet"_s);
        QCOMPARE(unitColorKey(u"purple"_s), u"teal"_s);
        QCOMPARE(unitIconKey(u"cart"_s), u"cart"_s);
        QCOMPARE(unitIconKey(u"rocket"_s), u"users"_s);
        // The sizes are pinned, so adding or removing a key has to be done here as well.
        QCOMPARE(unitColorKeys().size(), 11);
        QCOMPARE(unitIconKeys().size(), 11);
        QCOMPARE(unitKindLabel(u"area"_s), u"Área"_s);
    }

    void equiposTabs()
    {
        // One live unit of each kind plus an archived team. Unit b is led by someone who appears
        // in none of the member rows below.
        const QJsonArray units{unit(u"a"_s, u"Finanzas"_s, {}, false, u"department"_s),
                               unit(u"b"_s, u"Flota"_s, u"a"_s, false, u"team"_s, u"lead"_s),
                               unit(u"c"_s, u"Norte"_s, {}, false, u"area"_s),
                               unit(u"d"_s, u"Antigua"_s, {}, true, u"team"_s)};
        // "me" belongs to a live unit and to an archived one, so the tab of own units has to do
        // more than look up membership.
        const MemberIndex members =
            indexMembers({QJsonObject{{u"unit_id"_s, u"a"_s}, {u"user_id"_s, u"me"_s}},
                          QJsonObject{{u"unit_id"_s, u"d"_s}, {u"user_id"_s, u"me"_s}}});
        // Joins the ids with commas, so one comparison covers both which units pass the filter and
        // their order.
        const auto ids = [&](UnitTab tab, const QString &search, const QString &user) {
            QStringList out;
            for (const QJsonValue &v : filterUnits(units, members, tab, search, user))
                out.append(v.toObject().value(u"id"_s).toString());
            return out.join(u',');
        };
        QCOMPARE(ids(UnitTab::Mine, {}, u"me"_s), u"a"_s); // archived membership left out
        // Leading a unit is enough to make it one's own: this user has no member row, but b names
        // them as its lead.
        QCOMPARE(ids(UnitTab::Mine, {}, u"lead"_s), u"b"_s);
        QCOMPARE(ids(UnitTab::All, {}, u"me"_s), u"a,b,c"_s);
        QCOMPARE(ids(UnitTab::Departments, {}, u"me"_s), u"a"_s);
        QCOMPARE(ids(UnitTab::Areas, {}, u"me"_s), u"c"_s);
        QCOMPARE(ids(UnitTab::Teams, {}, u"me"_s), u"b"_s);
        // Unit d is a team too, yet it shows here and not under Teams: being archived outweighs
        // the kind.
        QCOMPARE(ids(UnitTab::Archived, {}, u"me"_s), u"d"_s);
        // The search ignores case, so "FL" finds "Flota".
        QCOMPARE(ids(UnitTab::All, u"FL"_s, u"me"_s), u"b"_s);
        // A lead who is in no member list still lands on "Todos".
        QVERIFY(belongsToAnyUnit(members, u"me"_s));
        // This check reads member rows alone and does not count leading a unit, unlike the Mine
        // tab above.
        QVERIFY(!belongsToAnyUnit(members, u"lead"_s));
        QCOMPARE(unitTabFromKey(u"archivados"_s), UnitTab::Archived);
        // An unknown key opens the Mine tab.
        QCOMPARE(unitTabFromKey(u"?"_s), UnitTab::Mine);
    }

    void unitTree()
    {
        // The units are listed out of name order on purpose: Operaciones before Finanzas, Zeta
        // before Logística. The last two name each other as parent, so no walk down from a
        // top-level unit can reach them.
        QJsonArray units{unit(u"ops"_s, u"Operaciones"_s),
                         unit(u"fin"_s, u"Finanzas"_s),
                         unit(u"z"_s, u"Zeta"_s, u"ops"_s),
                         unit(u"l"_s, u"Logística"_s, u"ops"_s),
                         unit(u"old"_s, u"Antigua"_s, u"fin"_s, true),
                         unit(u"orphan"_s, u"Bajo archivada"_s, u"old"_s),
                         unit(u"x"_s, u"Ciclo X"_s, u"y"_s),
                         unit(u"y"_s, u"Ciclo Y"_s, u"x"_s)};
        // A chain 13 deep under Finanzas: levels past 10 below the top are not drawn.
        QString parent = u"fin"_s;
        // Each pass hangs a unit under the one before it. As the chain starts at Finanzas, which
        // has depth 0, the number in the id is also the unit's depth.
        for (int i = 1; i <= 13; ++i) {
            const QString id = u"deep"_s + QString::number(i);
            units.append(unit(id, u"Nivel "_s + QString::number(i), parent));
            parent = id;
        }
        QStringList rows;
        int deepest = 0;
        // Writes each row as depth and id, such as "2:deep2", so nesting and order can be compared
        // as plain text.
        for (const UnitTreeRow &r : unitTreeRows(units)) {
            rows.append(QString::number(r.depth) + u':' + r.id);
            deepest = std::max(deepest, r.depth);
        }
        // Finanzas comes before Operaciones although it was added later, and a child follows its
        // parent directly instead of waiting for the other top-level units.
        QCOMPARE(rows.mid(0, 3), (QStringList{u"0:fin"_s, u"1:deep1"_s, u"2:deep2"_s}));
        QCOMPARE(deepest, 10);
        // The limit is inclusive: depth 10 is drawn and depth 11 is the first to be cut.
        QVERIFY(rows.contains(u"10:deep10"_s));
        QVERIFY(!rows.contains(u"11:deep11"_s));
        // Children in name order under their parent; archived units and their subtree, and
        // units on a parent loop, are not drawn.
        QCOMPARE(rows.mid(rows.indexOf(u"0:ops"_s)), (QStringList{u"0:ops"_s, u"1:l"_s, u"1:z"_s}));
        // The colon in front of the id makes the match exact, so "x" cannot match the tail of some
        // longer id, and the depth plays no part.
        for (const QString &hidden : {u"old"_s, u"orphan"_s, u"x"_s, u"y"_s})
            QVERIFY2(std::none_of(rows.begin(), rows.end(),
                                  [&](const QString &r) { return r.endsWith(u':' + hidden); }),
                     qPrintable(hidden));
    }

    // Directory: name, e-mail and title search with case and accents; units (primary or
    // member, archived left out); role; suspended people only for member managers.
    void directory_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("unitId");
        QTest::addColumn<QString>("roleId");
        QTest::addColumn<bool>("manages");
        QTest::addColumn<QString>("expected");
        // An empty filter lets everyone through. Carla is missing because she is suspended and
        // this user does not manage members.
        QTest::newRow("everyone active")
            << QString() << QString() << QString() << false << u"Ángela,bruno,Óscar"_s;
        QTest::newRow("managers also see suspended")
            << QString() << QString() << QString() << true << u"Ángela,bruno,Carla,Óscar"_s;
        QTest::newRow("upper-case accented search")
            << u"ÁNGELA"_s << QString() << QString() << false << u"Ángela"_s;
        // Case is folded but accents are not: "logistica" misses "Analista de Logística", while
        // the upper-case accented form in the next row finds it.
        QTest::newRow("accents count")
            << u"logistica"_s << QString() << QString() << false << QString();
        QTest::newRow("upper-case accented title")
            << u"LOGÍSTICA"_s << QString() << QString() << false << u"Óscar"_s;
        QTest::newRow("lower-case name matches capitals")
            << u"ósc"_s << QString() << QString() << false << u"Óscar"_s;
        // The "@" occurs in the e-mail and not in the name, so this match cannot come from the
        // name field.
        QTest::newRow("by e-mail") << u"BRUNO@"_s << QString() << QString() << false << u"bruno"_s;
        QTest::newRow("by job title")
            << u"jefa"_s << QString() << QString() << false << u"Ángela"_s;
        QTest::newRow("across fields")
            << u"cl jefa"_s << QString() << QString() << false << u"Ángela"_s;
        // Ángela matches by her primary unit and Óscar by a member row. Carla has the same primary
        // unit but is suspended.
        QTest::newRow("primary unit")
            << QString() << u"ops"_s << QString() << false << u"Ángela,Óscar"_s;
        // Nobody here has fin as primary unit, so both matches come from member rows.
        QTest::newRow("member of unit")
            << QString() << u"fin"_s << QString() << false << u"bruno,Óscar"_s;
        // Óscar's primary unit is this one, yet he is not found. The user manages members in this
        // row, so the suspended rule cannot be what empties the list.
        QTest::newRow("archived unit matches nobody")
            << QString() << u"old"_s << QString() << true << QString();
        QTest::newRow("role") << QString() << QString() << u"r-admin"_s << false << u"bruno"_s;
        // The letter and the unit leave bruno and Óscar; the role then removes bruno, who is
        // r-admin.
        QTest::newRow("all filters together")
            << u"o"_s << u"fin"_s << u"r-worker"_s << false << u"Óscar"_s;
        QTest::newRow("suspended hidden even when matching")
            << u"carla"_s << QString() << QString() << false << QString();
    }
    void directory()
    {
        QFETCH(QString, search);
        QFETCH(QString, unitId);
        QFETCH(QString, roleId);
        QFETCH(bool, manages);
        QFETCH(QString, expected);
        // Directory rows carry a title, a primary unit and a role, which the shared person()
        // helper does not write.
        const auto p = [](const QString &id, const QString &name, const QString &title,
                          const QString &unitId, const QString &role, const QString &status) {
            return QJsonObject{{u"id"_s, id},
                               {u"full_name"_s, name},
                               {u"email"_s, id + u"@empresa.cl"_s},
                               {u"job_title"_s, title},
                               {u"unit_id"_s, unitId},
                               {u"role_id"_s, role},
                               {u"status"_s, status}};
        };
        // Between them the four cover the cases: a plain match, no primary unit, a suspended
        // person, and a primary unit that is archived.
        const QList<QJsonObject> people{
            p(u"angela"_s, u"Ángela"_s, u"Jefa de Operaciones"_s, u"ops"_s, u"r-worker"_s,
              u"active"_s),
            p(u"bruno"_s, u"bruno"_s, {}, {}, u"r-admin"_s, u"active"_s),
            p(u"carla"_s, u"Carla"_s, {}, u"ops"_s, u"r-worker"_s, u"suspended"_s),
            p(u"oscar"_s, u"Óscar"_s, u"Analista de Logística"_s, u"old"_s, u"r-worker"_s,
              u"active"_s)};
        QHash<QString, QJsonObject> units{{u"ops"_s, unit(u"ops"_s, u"Operaciones"_s)},
                                          {u"fin"_s, unit(u"fin"_s, u"Finanzas"_s)},
                                          {u"old"_s, unit(u"old"_s, u"Antigua"_s, {}, true)}};
        // Óscar is in two live units through these rows, although his primary unit is archived.
        const MemberIndex members =
            indexMembers({QJsonObject{{u"unit_id"_s, u"fin"_s}, {u"user_id"_s, u"bruno"_s}},
                          QJsonObject{{u"unit_id"_s, u"fin"_s}, {u"user_id"_s, u"oscar"_s}},
                          QJsonObject{{u"unit_id"_s, u"ops"_s}, {u"user_id"_s, u"oscar"_s}}});

        DirectoryModel model;
        // The tester is attached before the source is set, so the signals sent while the model
        // fills and refilters are checked too. A broken model rule then fails the running test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSource(people, units, members);
        // The filters are set one after another on a filled model, so each change has to be
        // combined with those already in place.
        model.setCanManageMembers(manages);
        model.setSearch(search);
        model.setUnitId(unitId);
        model.setRoleId(roleId);
        QStringList shown;
        for (int r = 0; r < model.rowCount(); ++r)
            shown.append(model.data(model.index(r, 0), DirectoryModel::FullNameRole).toString());
        // When nobody matches, the list joins to an empty string, which Qt treats as equal to the
        // null QString those rows expect.
        QCOMPARE(shown.join(u','), expected);
        // The total is every roster person, whatever is shown.
        QCOMPARE(model.countText(), QString::number(shown.size()) + u" de 4"_s);
    }

    void directoryUnitColumn()
    {
        QHash<QString, QJsonObject> units{{u"ops"_s, unit(u"ops"_s, u"Operaciones"_s)},
                                          {u"fin"_s, unit(u"fin"_s, u"Finanzas"_s)},
                                          {u"old"_s, unit(u"old"_s, u"Antigua"_s, {}, true)}};
        // Unit ops is both the primary unit and a member row, so it would show twice without a
        // check for duplicates. The id "gone" has no entry in the unit map.
        const MemberIndex members =
            indexMembers({QJsonObject{{u"unit_id"_s, u"fin"_s}, {u"user_id"_s, u"x"_s}},
                          QJsonObject{{u"unit_id"_s, u"ops"_s}, {u"user_id"_s, u"x"_s}},
                          QJsonObject{{u"unit_id"_s, u"old"_s}, {u"user_id"_s, u"x"_s}},
                          QJsonObject{{u"unit_id"_s, u"gone"_s}, {u"user_id"_s, u"x"_s}}});
        // Primary unit once, first; then the others by name; archived and unknown left out.
        const QJsonObject x{{u"id"_s, u"x"_s}, {u"unit_id"_s, u"ops"_s}};
        QCOMPARE(personUnitIds(x, units, members), (QStringList{u"ops"_s, u"fin"_s}));
    }

    // The chart's forest for the reporting cases that matter.
    void forest_data()
    {
        // Roots and loners are expected as comma-joined names, in order. "absent" lists people who
        // must not get a card anywhere.
        QTest::addColumn<QList<QJsonObject>>("people");
        QTest::addColumn<QString>("roots");
        QTest::addColumn<QString>("loners");
        QTest::addColumn<bool>("note");
        QTest::addColumn<QStringList>("absent");

        QTest::newRow("one tree") << QList<QJsonObject>{person(u"a"_s, u"Ana"_s),
                                                        person(u"b"_s, u"Bea"_s, u"a"_s),
                                                        person(u"c"_s, u"Ciro"_s, u"a"_s)}
                                  << u"Ana"_s << QString() << false << QStringList();
        // Bea leads with rank 90; Ana and Ciro tie at 20 and keep their roster order. Each of the
        // three has a report, which is what makes them roots and not loose cards.
        QTest::newRow("several roots by rank, ties in roster order")
            << QList<QJsonObject>{person(u"a"_s, u"Ana"_s, {}, u"active"_s, 20),
                                  person(u"b"_s, u"Bea"_s, {}, u"active"_s, 90),
                                  person(u"c"_s, u"Ciro"_s, {}, u"active"_s, 20),
                                  person(u"d"_s, u"Dani"_s, u"a"_s),
                                  person(u"e"_s, u"Eva"_s, u"b"_s),
                                  person(u"f"_s, u"Fede"_s, u"c"_s)}
            << u"Bea,Ana,Ciro"_s << QString() << false << QStringList();
        // Without a single reporting line there are no trees. Both people become loose cards,
        // again by rank, 80 before 20.
        QTest::newRow("nobody reports: note and loose cards")
            << QList<QJsonObject>{person(u"a"_s, u"Ana"_s),
                                  person(u"b"_s, u"Bea"_s, {}, u"active"_s, 80)}
            << QString() << u"Bea,Ana"_s << true << QStringList();
        // Ana is dropped first, which leaves Bea without a manager. Bea still has Ciro under her,
        // so she heads a tree.
        QTest::newRow("suspended manager makes a root, suspended people left out")
            << QList<QJsonObject>{person(u"a"_s, u"Ana"_s, {}, u"suspended"_s),
                                  person(u"b"_s, u"Bea"_s, u"a"_s),
                                  person(u"c"_s, u"Ciro"_s, u"b"_s)}
            << u"Bea"_s << QString() << false << QStringList{u"Ana"_s};
        // The unknown manager counts as none. Bea has no reports of her own either, so she joins
        // Ciro among the loose cards, and with no line left the note shows.
        QTest::newRow("manager outside the roster makes a root")
            << QList<QJsonObject>{person(u"b"_s, u"Bea"_s, u"ghost"_s), person(u"c"_s, u"Ciro"_s)}
            << QString() << u"Bea,Ciro"_s << true << QStringList();
        // Ana and Bea both have a manager, so neither is a root, and both have a report, so
        // neither is loose. Ciro's tree is unaffected and keeps the note away.
        QTest::newRow("two people reporting to each other are nowhere")
            << QList<QJsonObject>{person(u"a"_s, u"Ana"_s, u"b"_s),
                                  person(u"b"_s, u"Bea"_s, u"a"_s), person(u"c"_s, u"Ciro"_s),
                                  person(u"d"_s, u"Dani"_s, u"c"_s)}
            << u"Ciro"_s << QString() << false << QStringList{u"Ana"_s, u"Bea"_s};
        // Ana reports to Ciro, Ciro to Bea and Bea to Ana, so Dani's way up never reaches a root
        // either. The note shows even though the data holds reporting lines, because none of them
        // yields a tree.
        QTest::newRow("a loop with a tail hanging off it is nowhere")
            << QList<QJsonObject>{person(u"a"_s, u"Ana"_s, u"c"_s),
                                  person(u"b"_s, u"Bea"_s, u"a"_s),
                                  person(u"c"_s, u"Ciro"_s, u"b"_s),
                                  person(u"d"_s, u"Dani"_s, u"a"_s), person(u"e"_s, u"Eva"_s)}
            << QString() << u"Eva"_s << true
            << QStringList{u"Ana"_s, u"Bea"_s, u"Ciro"_s, u"Dani"_s};
        // A loop of one is treated differently from longer loops: the line is ignored and Ana
        // stays visible as a loose card.
        QTest::newRow("self manager counts as none")
            << QList<QJsonObject>{person(u"a"_s, u"Ana"_s, u"a"_s)} << QString() << u"Ana"_s << true
            << QStringList();
    }
    void forest()
    {
        QFETCH(QList<QJsonObject>, people);
        QFETCH(QString, roots);
        QFETCH(QString, loners);
        QFETCH(bool, note);
        QFETCH(QStringList, absent);
        const OrgChartForest f = buildOrgChart(people);
        // The order of the names is part of the check, since both lists are compared as joined
        // text.
        QCOMPARE(names(f, f.roots).join(u','), roots);
        QCOMPARE(names(f, f.loners).join(u','), loners);
        QCOMPARE(f.showNote(), note);
        // Whoever is drawn is drawn once; people on a loop are never drawn.
        const OrgChartLayout l = layoutOrgChart(f, {}, 1200);
        const QStringList cards = drawn(f, l);
        // A set drops repeats, so equal sizes mean nobody was drawn twice. This relies on the
        // names within a row being different.
        QCOMPARE(QSet<QString>(cards.begin(), cards.end()).size(), cards.size());
        for (const QString &n : absent)
            QVERIFY2(!cards.contains(n), qPrintable(n));
    }

    void deepChainStopsAtTwelve()
    {
        // Sixteen people in one line, P0 to P15, each reporting to the one before, so the number
        // in the name is the depth.
        QList<QJsonObject> people{person(u"p0"_s, u"P0"_s)};
        for (int i = 1; i <= 15; ++i)
            people.append(person(u"p"_s + QString::number(i), u"P"_s + QString::number(i),
                                 u"p"_s + QString::number(i - 1)));
        const OrgChartForest f = buildOrgChart(people);
        const OrgChartLayout l = layoutOrgChart(f, {}, 800);
        QCOMPARE(l.cards.size(), 13); // depths 0..12
        QCOMPARE(drawn(f, l).last(), u"P12"_s);
        // The deepest card drawn has no pill: there is nothing it could unfold.
        QVERIFY(!l.cards.last().toggle);
        // The card just before the last one still has its pill, because P12 below it is drawn and
        // can be folded away.
        QVERIFY(l.cards.at(11).toggle);
    }

    void layoutGeometry()
    {
        // A boss with two managers; one has 5 reports without reports (a column), the other two
        // reports side by side, one of whom has a report of her own.
        QList<QJsonObject> people{person(u"boss"_s, u"Jefa"_s),
                                  person(u"m1"_s, u"Gerente 1"_s, u"boss"_s),
                                  person(u"m2"_s, u"Gerente 2"_s, u"boss"_s)};
        // None of these five has reports, which is what makes the layout stack them in a column.
        for (int i = 0; i < 5; ++i)
            people.append(
                person(u"a"_s + QString::number(i), u"A"_s + QString::number(i), u"m1"_s));
        for (int i = 0; i < 2; ++i)
            people.append(
                person(u"b"_s + QString::number(i), u"B"_s + QString::number(i), u"m2"_s));
        // One of the two reports under m2 gets a report, so that level holds more than people
        // without reports and is laid out side by side.
        people.append(person(u"c0"_s, u"C0"_s, u"b0"_s));
        people.append(person(u"solo"_s, u"Sola"_s));
        const OrgChartForest f = buildOrgChart(people);
        const OrgChartMetrics m;
        const OrgChartLayout l = layoutOrgChart(f, {}, 1000, m);
        // Goes from id to person index to card index. value() gives 0 for an unknown key, so a
        // mistyped id would measure some other card and not fail here.
        const auto rectOf = [&](const QString &id) {
            return l.cards.at(l.cardOf.value(f.index.value(id))).rect;
        };

        // No two cards overlap, and all lie inside the chart.
        for (int i = 0; i < l.cards.size(); ++i) {
            QVERIFY(QRectF(QPointF(0, 0), l.size).contains(l.cards.at(i).rect));
            // Starting at i + 1 compares each pair once and never a card with itself.
            for (int j = i + 1; j < l.cards.size(); ++j)
                QVERIFY2(!l.cards.at(i).rect.intersects(l.cards.at(j).rect),
                         qPrintable(drawn(f, l).at(i) + u" / "_s + drawn(f, l).at(j)));
        }
        // Reports sit below their manager; a side-by-side level is centred under it.
        QVERIFY(rectOf(u"m1"_s).top() > rectOf(u"boss"_s).bottom());
        // The manager's centre is the mean of the two reports' centres, even though b0 has a
        // branch of its own below it. QCOMPARE on doubles allows for rounding.
        QCOMPARE(rectOf(u"m2"_s).center().x(),
                 (rectOf(u"b0"_s).center().x() + rectOf(u"b1"_s).center().x()) / 2);
        QCOMPARE(rectOf(u"b0"_s).top(), rectOf(u"b1"_s).top());
        // Five reports without reports stack in one column under their manager.
        for (int i = 1; i < 5; ++i) {
            // Equal left edges together with strictly increasing tops are what define a column
            // here.
            QCOMPARE(rectOf(u"a"_s + QString::number(i)).left(), rectOf(u"a0"_s).left());
            QVERIFY(rectOf(u"a"_s + QString::number(i)).top() >
                    rectOf(u"a"_s + QString::number(i - 1)).bottom());
        }
        // The column is indented from the manager's left edge.
        QVERIFY(rectOf(u"a0"_s).left() > rectOf(u"m1"_s).left());
        // A single report sits straight below.
        QCOMPARE(rectOf(u"c0"_s).center().x(), rectOf(u"b0"_s).center().x());
        // The person without a line is listed below every tree.
        QVERIFY(l.lonersTop > rectOf(u"a4"_s).bottom());
        // lonersTop lies between the lowest tree card checked and the first loose card, so it can
        // serve as the dividing height.
        QVERIFY(rectOf(u"solo"_s).top() > l.lonersTop);
        QVERIFY(l.cards.at(l.cardOf.value(f.index.value(u"solo"_s))).loner);

        // Viewport queries find exactly the cards that meet the area.
        const QRectF area(rectOf(u"m2"_s).adjusted(-2, -2, 2, 2));
        QStringList hit;
        for (int i : l.cardsIn(area))
            hit.append(drawn(f, l).at(i));
        QCOMPARE(hit, QStringList{u"Gerente 2"_s});
        QVERIFY(!l.connectorsIn(area).isEmpty());

        // Folding a branch hides everyone under it and narrows nothing else.
        const OrgChartLayout folded = layoutOrgChart(f, {u"m1"_s}, 1000, m);
        // The five are a0 to a4. The folded manager keeps a card, now marked as collapsed.
        QCOMPARE(folded.cards.size(), l.cards.size() - 5);
        QVERIFY(folded.cards.at(folded.cardOf.value(f.index.value(u"m1"_s))).collapsed);
        // A hidden person has no entry in cardOf at all, so a lookup has to test contains() first.
        QVERIFY(!folded.cardOf.contains(f.index.value(u"a0"_s)));
        // The ancestors run from the nearest manager up to the root and leave out the person asked
        // about.
        QCOMPARE(chartAncestors(f, f.index.value(u"a3"_s)),
                 (QList<int>{f.index.value(u"m1"_s), f.index.value(u"boss"_s)}));
    }

    void bigChartsOpenFolded()
    {
        // 1 + 20 + 400 people: past 300 in trees, people from depth 2 with reports fold.
        QList<QJsonObject> small{person(u"r"_s, u"R"_s)}, big{person(u"r"_s, u"R"_s)};
        // The big roster gets 20 people under each of the 20 managers, the small one 5. That makes
        // 421 against 1 + 20 + 100 = 121, one on each side of the limit.
        for (int i = 0; i < 20; ++i) {
            const QString m = u"m"_s + QString::number(i);
            big.append(person(m, m, u"r"_s));
            small.append(person(m, m, u"r"_s));
            for (int j = 0; j < 20; ++j) {
                const QString id = m + u"-"_s + QString::number(j);
                big.append(person(id, id, m));
                if (j < 5)
                    small.append(person(id, id, m));
            }
        }
        // Without this person nobody at depth 2 would have reports, and there would be nothing to
        // fold at the default depth.
        big.append(person(u"deep"_s, u"deep"_s, u"m0-0"_s));
        QVERIFY(defaultFolds(buildOrgChart(small)).isEmpty());
        const OrgChartForest f = buildOrgChart(big);
        QCOMPARE(defaultFolds(f), QSet<QString>{u"m0-0"_s});
        // Starting one level higher folds the 20 managers as well as m0-0, which gives 21.
        QCOMPARE(defaultFolds(f, 300, 1).size(), 21);
    }

    void wideLevelsStayApart()
    {
        // 40 managers with 3 reports each under one root: siblings never overlap.
        QList<QJsonObject> people{person(u"root"_s, u"Raíz"_s)};
        for (int i = 0; i < 40; ++i) {
            const QString m = u"m"_s + QString::number(i);
            people.append(person(m, m, u"root"_s));
            for (int j = 0; j < 3; ++j)
                people.append(
                    person(m + u"r"_s + QString::number(j), m + u"r"_s + QString::number(j), m));
        }
        const OrgChartForest f = buildOrgChart(people);
        const OrgChartLayout l = layoutOrgChart(f, {}, 800);
        // Nobody may be missing, or the overlap check below would pass on too few cards.
        QCOMPARE(l.cards.size(), people.size());
        QList<QRectF> rects;
        for (const OrgChartCard &c : l.cards)
            rects.append(c.rect);
        // Sorting by left edge lets the inner loop below stop at the first card that starts at or
        // past the right edge of the current one, since neither it nor those after it can overlap.
        std::sort(rects.begin(), rects.end(),
                  [](const QRectF &a, const QRectF &b) { return a.left() < b.left(); });
        for (int i = 0; i < rects.size(); ++i)
            for (int j = i + 1; j < rects.size() && rects.at(j).left() < rects.at(i).right(); ++j)
                QVERIFY(!rects.at(i).intersects(rects.at(j)));
    }
};

// Runs on a QCoreApplication without a window system, so the tested code must not need fonts or a
// screen. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestStructure)
#include "tst_structure.moc"
